#include "gpu_reset.h"

#include "gl_context.h"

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
    // Under ES the extensions' functions carry their suffixes; a desktop
    // name there may still resolve, to a stub that answers nothing.
    if (glesContext) {
        if (GLAD_GL_KHR_robustness && glad_glGetGraphicsResetStatusKHR != nullptr) {
            return gpuResetMessage(true, glGetGraphicsResetStatusKHR());
        }
        if (GLAD_GL_EXT_robustness && glad_glGetGraphicsResetStatusEXT != nullptr) {
            return gpuResetMessage(true, glGetGraphicsResetStatusEXT());
        }
        return gpuResetMessage(false, GL_NO_ERROR);
    }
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
