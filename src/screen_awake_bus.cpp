#include "screen_awake_parts.h"

#include <SDL3/SDL.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

// libdbus is opened at run time, as GLFW opens the window system's
// libraries: a system without it runs the show all the same. Its objects
// are opaque here, so only these few entry points are named.
using OpenFn = void *(*)(const char *, void *);
using NewCallFn = void *(*)(const char *, const char *, const char *, const char *);
using AppendArgsFn = unsigned (*)(void *, int, ...);
using GetArgsFn = unsigned (*)(void *, void *, int, ...);
using SendWithReplyFn = unsigned (*)(void *, void *, void **, int);
using SendFn = unsigned (*)(void *, void *, unsigned *);
using ObjectFn = void (*)(void *);
using FlagFn = void (*)(void *, unsigned);
using ReadWriteFn = unsigned (*)(void *, int);
using TestFn = unsigned (*)(void *);
using StealFn = void *(*)(void *);
using TypeFn = int (*)(void *);

constexpr int typeInvalid = 0;
constexpr int typeString = 's';
constexpr int typeUint32 = 'u';
constexpr int methodReturn = 2;

// The longest the show's end waits on the bus daemon (for the worker, for
// the reply, then for the last message to go). A daemon answers a local
// client in well under a millisecond; the screen saver service itself is
// never waited for at the start, its reply is picked up at the end.
constexpr auto busWait = std::chrono::milliseconds(25);
// The worker's own wait to hand over the two messages at the start. Nothing
// waits on the worker then, and a busy machine can leave it unscheduled far
// longer than the daemon takes: held to busWait, it gave up on a loaded
// machine, and the show kept the screen saver off no more.
constexpr auto handOverWait = std::chrono::seconds(10);

// Owned by this unit: the connection from inhibitOnSessionBus to
// uninhibitOnSessionBus; the library stays open until the process ends.
// The worker that connects owns it all until done is set, for good if it
// is still connecting when the show ends.
static struct {
    SDL_Thread *worker;
    SDL_AtomicInt done;
    char *address; // the worker's, freed once it has connected
    OpenFn open;
    NewCallFn newCall;
    AppendArgsFn appendArgs;
    GetArgsFn getArgs;
    SendWithReplyFn sendWithReply;
    SendFn send;
    ObjectFn unrefMessage, unrefPending, close, unrefConnection;
    FlagFn setExitOnDisconnect, setNoReply;
    ReadWriteFn readWriteDispatch;
    TestFn hasMessagesToSend, completed;
    StealFn stealReply;
    TypeFn messageType;
    void *connection;
    void *inhibit; // the pending Inhibit call, until its reply is taken
} bus;

std::string sessionBusAddress(const char *address, const char *runtimeDir, bool runtimeBusExists)
{
    if (address != nullptr && address[0] != '\0') {
        return address;
    }
    if (runtimeDir == nullptr || runtimeDir[0] != '/' || !runtimeBusExists) {
        return "";
    }
    // A systemd user session's bus, where the session did not name it. In
    // an address, a ',' ';' or '=' in the folder's name would end the
    // path: every byte but the few always taken as they are is written as
    // %xx.
    std::string path = "unix:path=";
    for (const char *c = runtimeDir; *c != '\0'; c++) {
        bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                     *c == '-' || *c == '_' || *c == '/' || *c == '.';
        if (plain) {
            path += *c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02x", static_cast<unsigned char>(*c));
            path += escaped;
        }
    }
    return path + "/bus";
}

static bool openBusLibrary()
{
    void *library = dlopen("libdbus-1.so.3", RTLD_LAZY | RTLD_LOCAL);
    return library != nullptr && loadSymbol(library, "dbus_connection_open_private", &bus.open) &&
           loadSymbol(library, "dbus_message_new_method_call", &bus.newCall) &&
           loadSymbol(library, "dbus_message_append_args", &bus.appendArgs) &&
           loadSymbol(library, "dbus_message_get_args", &bus.getArgs) &&
           loadSymbol(library, "dbus_connection_send_with_reply", &bus.sendWithReply) &&
           loadSymbol(library, "dbus_connection_send", &bus.send) &&
           loadSymbol(library, "dbus_message_unref", &bus.unrefMessage) &&
           loadSymbol(library, "dbus_pending_call_unref", &bus.unrefPending) &&
           loadSymbol(library, "dbus_connection_close", &bus.close) &&
           loadSymbol(library, "dbus_connection_unref", &bus.unrefConnection) &&
           loadSymbol(library, "dbus_connection_set_exit_on_disconnect", &bus.setExitOnDisconnect) &&
           loadSymbol(library, "dbus_message_set_no_reply", &bus.setNoReply) &&
           loadSymbol(library, "dbus_connection_read_write_dispatch", &bus.readWriteDispatch) &&
           loadSymbol(library, "dbus_connection_has_messages_to_send", &bus.hasMessagesToSend) &&
           loadSymbol(library, "dbus_pending_call_get_completed", &bus.completed) &&
           loadSymbol(library, "dbus_pending_call_steal_reply", &bus.stealReply) &&
           loadSymbol(library, "dbus_message_get_type", &bus.messageType);
}

// Runs the connection's input and output until done says so or wait has
// passed; whether done came true.
template <typename Done> static bool pumpUntil(Done done, std::chrono::milliseconds wait = busWait)
{
    auto end = std::chrono::steady_clock::now() + wait;
    while (!done()) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !bus.readWriteDispatch(bus.connection, static_cast<int>(left.count()))) {
            return done();
        }
    }
    return true;
}

static bool allSent()
{
    return !bus.hasMessagesToSend(bus.connection);
}

static void *screenSaverCall(const char *method)
{
    return bus.newCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                       "org.freedesktop.ScreenSaver", method);
}

static void closeBus()
{
    if (bus.inhibit != nullptr) {
        bus.unrefPending(bus.inhibit);
        bus.inhibit = nullptr;
    }
    bus.close(bus.connection);
    bus.unrefConnection(bus.connection);
    bus.connection = nullptr;
}

// Runs on the worker: connecting blocks for as long as a stalled daemon
// leaves its socket's queue full, which the show must never wait for.
static void connectAndInhibit()
{
    // A connection of our own, not the library's shared one, so closing it
    // touches nothing another part of the process may use.
    bus.connection = bus.open(bus.address, nullptr);
    SDL_free(bus.address);
    bus.address = nullptr;
    if (bus.connection == nullptr) {
        return;
    }
    bus.setExitOnDisconnect(bus.connection, 0);
    // The daemon's greeting is sent without waiting for its answer, and the
    // Inhibit call straight after it: the daemon takes them in order.
    void *hello =
        bus.newCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello");
    void *inhibit = screenSaverCall("Inhibit");
    const char *application = "Kettlemoor";
    const char *reason = "Playing the presentation";
    bool queued = hello != nullptr && inhibit != nullptr && bus.send(bus.connection, hello, nullptr) &&
                  bus.appendArgs(inhibit, typeString, &application, typeString, &reason, typeInvalid) &&
                  bus.sendWithReply(bus.connection, inhibit, &bus.inhibit, -1) && bus.inhibit != nullptr;
    if (hello != nullptr) {
        bus.unrefMessage(hello);
    }
    if (inhibit != nullptr) {
        bus.unrefMessage(inhibit);
    }
    if (!queued || !pumpUntil(allSent, handOverWait)) {
        closeBus();
    }
}

static int SDLCALL runWorker(void *)
{
    connectAndInhibit();
    SDL_SetAtomicInt(&bus.done, 1);
    return 0;
}

void inhibitOnSessionBus()
{
    const char *runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    struct stat socket;
    bool runtimeBus = runtimeDir != nullptr &&
                      stat((std::string(runtimeDir) + "/bus").c_str(), &socket) == 0 &&
                      S_ISSOCK(socket.st_mode);
    std::string address = sessionBusAddress(std::getenv("DBUS_SESSION_BUS_ADDRESS"), runtimeDir, runtimeBus);
    if (address.empty() || bus.worker != nullptr || !openBusLibrary()) {
        return;
    }
    bus.address = SDL_strdup(address.c_str());
    SDL_SetAtomicInt(&bus.done, 0);
    // SDL's threads block the stop signals, which stay with the frame loop.
    bus.worker = SDL_CreateThread(runWorker, "ScreenAwakeBus", nullptr);
    if (bus.worker == nullptr) {
        SDL_free(bus.address);
        bus.address = nullptr;
    }
}

// Whether the worker has finished within busWait (and is collected); one
// still connecting is left to the process's end, with all it holds.
static bool collectWorker()
{
    auto end = std::chrono::steady_clock::now() + busWait;
    while (SDL_GetAtomicInt(&bus.done) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            SDL_DetachThread(bus.worker);
            bus.worker = nullptr;
            return false;
        }
        SDL_Delay(1);
    }
    SDL_WaitThread(bus.worker, nullptr);
    bus.worker = nullptr;
    return true;
}

void uninhibitOnSessionBus()
{
    if (bus.worker == nullptr || !collectWorker() || bus.connection == nullptr) {
        return;
    }
    // The reply has normally been waiting in the socket since the start.
    // Without it there is no cookie to give back, and closing the
    // connection makes the service drop the inhibition itself.
    unsigned cookie = 0;
    bool answered = pumpUntil([] { return bus.completed(bus.inhibit) != 0; });
    void *reply = answered ? bus.stealReply(bus.inhibit) : nullptr;
    if (reply != nullptr) {
        bool took = bus.messageType(reply) == methodReturn &&
                    bus.getArgs(reply, nullptr, typeUint32, &cookie, typeInvalid);
        bus.unrefMessage(reply);
        void *uninhibit = took ? screenSaverCall("UnInhibit") : nullptr;
        if (uninhibit != nullptr) {
            bus.setNoReply(uninhibit, 1);
            if (bus.appendArgs(uninhibit, typeUint32, &cookie, typeInvalid) &&
                bus.send(bus.connection, uninhibit, nullptr)) {
                pumpUntil(allSent);
            }
            bus.unrefMessage(uninhibit);
        }
    }
    closeBus();
}
