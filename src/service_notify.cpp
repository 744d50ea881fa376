#include "service_notify.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#endif

// Decimal digits alone, at most 18 of them so the value fits with room to
// spare; false for anything else, as the manager would not have sent it.
static bool parseCount(const char *text, uint64_t *value)
{
    if (text == nullptr || text[0] == '\0' || std::strlen(text) > 18) {
        return false;
    }
    uint64_t result = 0;
    for (const char *c = text; *c != '\0'; c++) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        result = result * 10 + static_cast<uint64_t>(*c - '0');
    }
    *value = result;
    return true;
}

uint64_t watchdogIntervalNs(const char *usec, const char *pid, long selfPid, long parentPid)
{
    uint64_t timeout = 0;
    if (!parseCount(usec, &timeout) || timeout == 0) {
        return 0;
    }
    if (pid != nullptr) {
        uint64_t owner = 0;
        if (!parseCount(pid, &owner)) {
            return 0;
        }
        if (owner != static_cast<uint64_t>(selfPid) && owner != static_cast<uint64_t>(parentPid)) {
            return 0;
        }
    }
    // Half the timeout, so one late frame does not cost a restart. A
    // timeout of thousands of years would wrap round to a ping every frame:
    // it is held at the longest pause instead.
    if (timeout > UINT64_MAX / 500) {
        return UINT64_MAX;
    }
    return timeout * 500;
}

bool watchdogPingDue(uint64_t nowNs, uint64_t lastNs, uint64_t intervalNs)
{
    return intervalNs != 0 && nowNs >= lastNs && nowNs - lastNs >= intervalNs;
}

#ifdef _WIN32

void serviceNotifyOpen(uint64_t) {}
void serviceNotifyFrame(uint64_t) {}
void serviceNotifyStatus(const char *) {}
void serviceNotifyClose() {}
bool serviceNotifyWantsReady()
{
    return false;
}

#else

// The one conversation with the service manager. Opened by main before the
// loop, closed after it; socket is -1 when there is no manager to tell.
static struct {
    int socket = -1;
    sockaddr_un address = {};
    socklen_t addressLength = 0;
    bool readySent = false;
    uint64_t pingIntervalNs = 0;
    uint64_t lastPingNs = 0;
} notify;

// Fills in the address NOTIFY_SOCKET names: a path, or an abstract name
// after '@'. False when it names neither or is too long for one.
static bool notifyAddress(const char *name)
{
    if (name == nullptr || (name[0] != '/' && name[0] != '@')) {
        return false;
    }
    size_t length = std::strlen(name);
    if (length < 2 || length >= sizeof notify.address.sun_path) {
        return false;
    }
    notify.address.sun_family = AF_UNIX;
    std::memcpy(notify.address.sun_path, name, length);
    if (name[0] == '@') {
        // An abstract name is all of its bytes, with no terminator.
        notify.address.sun_path[0] = '\0';
        notify.addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    } else {
        notify.addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + 1);
    }
    return true;
}

static void notifySend(const char *message)
{
    if (notify.socket == -1) {
        return;
    }
    // A full queue, a refused or vanished receiver: the message is dropped,
    // and the next one tries again.
    sendto(notify.socket, message, std::strlen(message), MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr *>(&notify.address), notify.addressLength);
}

void serviceNotifyOpen(uint64_t nowNs)
{
    // Each conversation starts afresh, as a manager hears it.
    notify.readySent = false;
    if (!notifyAddress(std::getenv("NOTIFY_SOCKET"))) {
        return;
    }
    notify.socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    notify.pingIntervalNs = watchdogIntervalNs(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"),
                                               static_cast<long>(getpid()), static_cast<long>(getppid()));
    notify.lastPingNs = nowNs;
}

bool serviceNotifyWantsReady()
{
    return notify.socket != -1 && !notify.readySent;
}

void serviceNotifyFrame(uint64_t nowNs)
{
    if (notify.socket == -1) {
        return;
    }
    if (!notify.readySent) {
        notifySend("READY=1");
        notify.readySent = true;
    }
    if (watchdogPingDue(nowNs, notify.lastPingNs, notify.pingIntervalNs)) {
        notifySend("WATCHDOG=1");
        notify.lastPingNs = nowNs;
    }
}

void serviceNotifyStatus(const char *line)
{
    if (notify.socket == -1) {
        return;
    }
    char message[128];
    snprintf(message, sizeof message, "STATUS=%s", line);
    notifySend(message);
}

void serviceNotifyClose()
{
    if (notify.socket == -1) {
        return;
    }
    notifySend("STOPPING=1");
    close(notify.socket);
    notify.socket = -1;
}

#endif
