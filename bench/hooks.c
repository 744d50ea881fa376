// Timing hooks for the benchmarks, preloaded into the program under test.
//
// Each wrapped library call is timed on entry and exit against
// CLOCK_MONOTONIC and passed on unchanged; at exit the log is written to
// the file named by KETTLEMOOR_BENCH_LOG, one "name enter exit" line per
// call (seconds). Only calls made through the dynamic linker are seen:
// GLFW's and SDL's entry points, not GL functions loaded by glad.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#define MAX_EVENTS (1 << 20)

static struct {
    const char *name;
    double enter, exit;
} events[MAX_EVENTS];
static int eventCount;

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static void record(const char *name, double enter)
{
    // Audio calls also come from the program's own worker thread.
    int i = __atomic_fetch_add(&eventCount, 1, __ATOMIC_RELAXED);
    if (i < MAX_EVENTS) {
        events[i].name = name;
        events[i].enter = enter;
        events[i].exit = now();
    }
}

__attribute__((destructor)) static void writeLog(void)
{
    const char *path = getenv("KETTLEMOOR_BENCH_LOG");
    FILE *out = path ? fopen(path, "w") : NULL;
    if (out == NULL) {
        return;
    }
    for (int i = 0; i < eventCount && i < MAX_EVENTS; i++) {
        fprintf(out, "%s %.6f %.6f\n", events[i].name, events[i].enter, events[i].exit);
    }
    fclose(out);
}

// Defines a wrapper for function name with the given return type, typed
// parameter list and argument list.
#define WRAP(ret, name, params, args)                                                                        \
    ret name params                                                                                          \
    {                                                                                                        \
        static ret(*real) params;                                                                            \
        if (real == NULL) {                                                                                  \
            *(void **)&real = dlsym(RTLD_NEXT, #name);                                                       \
        }                                                                                                    \
        double enter = now();                                                                                \
        ret result = real args;                                                                              \
        record(#name, enter);                                                                                \
        return result;                                                                                       \
    }

#define WRAP_VOID(name, params, args)                                                                        \
    void name params                                                                                         \
    {                                                                                                        \
        static void(*real) params;                                                                           \
        if (real == NULL) {                                                                                  \
            *(void **)&real = dlsym(RTLD_NEXT, #name);                                                       \
        }                                                                                                    \
        double enter = now();                                                                                \
        real args;                                                                                           \
        record(#name, enter);                                                                                \
    }

typedef struct GLFWwindow GLFWwindow;
typedef struct GLFWmonitor GLFWmonitor;
typedef struct SDL_AudioSpec SDL_AudioSpec;
typedef struct SDL_AudioStream SDL_AudioStream;
typedef struct SDL_Thread SDL_Thread;
typedef union SDL_Event SDL_Event;
typedef void (*Proc)(void);

WRAP(int, glfwInit, (void), ())
WRAP(GLFWwindow *, glfwCreateWindow, (int w, int h, const char *t, GLFWmonitor *m, GLFWwindow *s),
     (w, h, t, m, s))
WRAP_VOID(glfwMakeContextCurrent, (GLFWwindow * w), (w))
WRAP(Proc, glfwGetProcAddress, (const char *name), (name))
WRAP(void *, glfwSetKeyCallback, (GLFWwindow * w, void *cb), (w, cb))
WRAP_VOID(glfwSwapBuffers, (GLFWwindow * w), (w))
WRAP(bool, SDL_Init, (unsigned flags), (flags))
WRAP(bool, SDL_LoadWAV, (const char *path, SDL_AudioSpec *spec, unsigned char **buf, unsigned *len),
     (path, spec, buf, len))
WRAP(SDL_AudioStream *, SDL_OpenAudioDeviceStream,
     (unsigned dev, const SDL_AudioSpec *spec, void *cb, void *ud), (dev, spec, cb, ud))
WRAP(bool, SDL_ResumeAudioStreamDevice, (SDL_AudioStream * s), (s))
WRAP(bool, SDL_PutAudioStreamData, (SDL_AudioStream * s, const void *buf, int len), (s, buf, len))
WRAP(bool, SDL_PutAudioStreamDataNoCopy, (SDL_AudioStream * s, const void *buf, int len, void *cb, void *ud),
     (s, buf, len, cb, ud))
// What the frame loop's music update calls while it looks after the device.
WRAP(int, SDL_GetAudioStreamQueued, (SDL_AudioStream * s), (s))
WRAP(bool, SDL_PollEvent, (SDL_Event * e), (e))
WRAP(SDL_Thread *, SDL_CreateThreadRuntime,
     (int (*fn)(void *), const char *name, void *data, Proc begin, Proc end), (fn, name, data, begin, end))
WRAP_VOID(SDL_WaitThread, (SDL_Thread * t, int *status), (t, status))
