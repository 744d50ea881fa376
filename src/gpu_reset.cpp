#include "gpu_reset.h"

#include <glad/gl.h>

const char *gpuResetMessage(bool extension, unsigned status)
{
    if (!extension || status == GL_NO_ERROR) {
        return nullptr;
    }
    if (status == GL_GUILTY_CONTEXT_RESET) {
        return "Lost the GPU: a reset caused by the show\r\n";
    }
    if (status == GL_INNOCENT_CONTEXT_RESET) {
        return "Lost the GPU: a reset caused elsewhere\r\n";
    }
    // GL_UNKNOWN_CONTEXT_RESET, and any value a driver adds: the context is
    // gone all the same.
    return "Lost the GPU: a reset of unknown cause\r\n";
}

const char *checkGpuReset()
{
    // The two extensions answer the same question under two names; the
    // driver may offer either.
    if (GLAD_GL_KHR_robustness && glad_glGetGraphicsResetStatus != nullptr) {
        return gpuResetMessage(true, glGetGraphicsResetStatus());
    }
    if (GLAD_GL_ARB_robustness && glad_glGetGraphicsResetStatusARB != nullptr) {
        return gpuResetMessage(true, glGetGraphicsResetStatusARB());
    }
    return gpuResetMessage(false, GL_NO_ERROR);
}
