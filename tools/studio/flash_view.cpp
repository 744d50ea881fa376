#include "flash_view.h"

#include "console.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>

// Sizes the small picture for a window of width x height; false, once
// said, when the GL cannot make it.
static bool fitSmallPicture(FlashView *view, int width, int height, int sampleWidth, int sampleHeight)
{
    bool complete = sizeColourTarget(&view->small, sampleWidth, sampleHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        // Whatever would be read back is no picture; better no check than a
        // wrong one.
        say("flashes: the GL cannot make the picture small; the flash check is off until the studio "
            "starts again");
        view->off = true;
        return false;
    }
    view->pixels.resize(static_cast<size_t>(sampleWidth) * sampleHeight * 4);
    view->windowWidth = width;
    view->windowHeight = height;
    view->cut = true;
    return true;
}

// The window's back buffer is scaled down into the small framebuffer and
// read from there, so only a few hundred kilobytes cross back a frame.
void watchFlashes(FlashView *view, GLFWwindow *window, int ticks)
{
    if (view->off) {
        return;
    }
    int width, height;
    glfwGetFramebufferSize(window, &width, &height);
    int sampleWidth, sampleHeight;
    flashSampleSize(width, height, &sampleWidth, &sampleHeight);
    if (sampleWidth == 0) {
        // Minimised: nothing is shown, and the picture on return is a cut.
        view->cut = true;
        return;
    }
    if ((width != view->windowWidth || height != view->windowHeight) &&
        !fitSmallPicture(view, width, height, sampleWidth, sampleHeight)) {
        return;
    }
    if (view->cut) {
        restartFlashWatch(&view->watch, sampleWidth, sampleHeight);
        view->cut = false;
    }
    if (ticks == 0) {
        return;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, view->small.framebuffer);
    glBlitFramebuffer(0, 0, width, height, 0, 0, sampleWidth, sampleHeight, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, view->small.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, sampleWidth, sampleHeight, GL_RGBA, GL_UNSIGNED_BYTE, view->pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    FlashNews news = feedFlashWatch(&view->watch, view->pixels.data(), ticks);
    if (news != FlashNews::none) {
        say(flashNewsLine(news, view->watch.last));
    }
}
