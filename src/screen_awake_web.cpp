#include "screen_awake.h"

#include <GLFW/glfw3.h>

#include <emscripten.h>

// The Screen Wake Lock API. The browser drops the lock whenever the page
// is hidden, so it is asked for again each time the page is shown; a
// browser without the API, or one that refuses (no secure context, battery
// saving), leaves the screen to itself without a word.
EM_JS(void, holdWakeLock, (), {
    if (!navigator.wakeLock) {
        return;
    }
    var lock = Module.kettlemoorWakeLock = {wanted : true, sentinel : null};
    lock.ask = function()
    {
        if (!lock.wanted || document.visibilityState != 'visible') {
            return;
        }
        navigator.wakeLock.request('screen')
            .then(function(sentinel) {
                if (lock.wanted) {
                    lock.sentinel = sentinel;
                } else {
                    sentinel.release();
                }
            })
            .catch(function(){});
    };
    document.addEventListener('visibilitychange', lock.ask);
    lock.ask();
});

EM_JS(void, releaseWakeLock, (), {
    var lock = Module.kettlemoorWakeLock;
    if (!lock) {
        return;
    }
    lock.wanted = false;
    document.removeEventListener('visibilitychange', lock.ask);
    if (lock.sentinel) {
        lock.sentinel.release().catch(function(){});
        lock.sentinel = null;
    }
});

void keepScreenAwake(GLFWwindow *)
{
    holdWakeLock();
}

void letScreenSleep()
{
    releaseWakeLock();
}

void setWindowMonitorKeepingSaver(GLFWwindow *window, GLFWmonitor *monitor, int xpos, int ypos, int width,
                                  int height, int refreshRate)
{
    glfwSetWindowMonitor(window, monitor, xpos, ypos, width, height, refreshRate);
}
