#include "child.h"

#include "report.h"
#include "signals.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char **environ;

std::chrono::steady_clock::time_point after(int seconds)
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

int finishLimitS(int baseS, int frames)
{
    return baseS + frames / 1000;
}

int memoryFile(const char *name)
{
    return memfd_create(name, MFD_CLOEXEC);
}

std::string lastLines(std::string text, int count)
{
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    size_t start = text.size();
    while (count-- > 0 && start != std::string::npos && start > 0) {
        start = text.rfind('\n', start - 1);
    }
    return start == std::string::npos || start == text.size() ? text : text.substr(start + 1);
}

bool spawnChild(const std::vector<std::string> &arguments, const std::vector<std::pair<int, int>> &moves,
                pid_t *pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (const auto &move : moves) {
        posix_spawn_file_actions_adddup2(&actions, move.first, move.second);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int error = posix_spawnp(pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        *pid = -1;
        complain("cannot run " + arguments[0] + ": " + strerror(error) + " (install ffmpeg)");
        return false;
    }
    return true;
}

bool waitChild(pid_t pid, const char *name, int limitS, int *status)
{
    auto deadline = after(limitS);
    while (stopSignal() == 0) {
        pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid) {
            return true;
        }
        if (done < 0 && errno != EINTR) {
            complain(std::string("cannot wait for ") + name + ": " + strerror(errno));
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            complain(std::string(name) + " did not finish within " + std::to_string(limitS) +
                     " s; it was ended");
            return false;
        }
        poll(nullptr, 0, patienceMs / 4);
    }
    return false;
}

void endChild(pid_t pid)
{
    kill(-pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string describeStatus(int status)
{
    if (WIFEXITED(status)) {
        return "with status " + std::to_string(WEXITSTATUS(status));
    }
    return "by signal " + std::to_string(WTERMSIG(status));
}

void closeFd(int *fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

bool onPath(const std::string &name, const std::string &path)
{
    size_t start = 0;
    while (true) {
        size_t end = path.find(':', start);
        std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string file = (folder.empty() ? "." : folder) + "/" + name;
        struct stat info;
        if (stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(file.c_str(), X_OK) == 0) {
            return true;
        }
        if (end == std::string::npos) {
            return false;
        }
        start = end + 1;
    }
}
