#include "colour_target.h"

#include <glad/gl.h>

bool sizeColourTarget(ColourTarget *target, int width, int height)
{
    if (target->framebuffer == 0) {
        glGenFramebuffers(1, &target->framebuffer);
        glGenRenderbuffers(1, &target->colour);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, target->colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target->colour);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}
