#include "signals.h"

#include <pthread.h>

#include <csignal>
#include <cstring>

static const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Written by the handlers, read by every wait; lives for the process.
static volatile std::sig_atomic_t caught = 0;

static void noteStop(int signal)
{
    caught = signal;
}

void installStopHandlers()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    // An ignored SIGCHLD, inherited from the parent, would have the kernel
    // reap ffmpeg unseen and waitpid fail.
    sigaction(SIGCHLD, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
    // No SA_RESTART: a blocked call returns EINTR, and the loop around it
    // looks at the flag.
    action.sa_handler = noteStop;
    for (int signal : stopSignals) {
        struct sigaction old;
        sigaction(signal, nullptr, &old);
        if (old.sa_handler != SIG_IGN || signal == SIGTERM) {
            sigaction(signal, &action, nullptr);
        }
    }
    blockStopSignals(false);
}

int stopSignal()
{
    return caught;
}

void blockStopSignals(bool block)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : stopSignals) {
        sigaddset(&set, signal);
    }
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "INT";
    case SIGTERM:
        return "TERM";
    case SIGHUP:
        return "HUP";
    case SIGQUIT:
        return "QUIT";
    default:
        return "?";
    }
}
