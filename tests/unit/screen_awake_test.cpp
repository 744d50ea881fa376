#include "screen_awake_parts.h"

#include <gtest/gtest.h>

TEST(SessionBusAddress, TheSessionsOwnFirstThenTheUserBus)
{
    struct Case {
        const char *address;
        const char *runtimeDir;
        bool runtimeBusExists;
        const char *expected;
    };
    const char *session = "unix:path=/tmp/dbus-x,guid=1";
    const Case cases[] = {
        {session, "/run/user/1000", true, session},
        {session, nullptr, false, session},
        {nullptr, "/run/user/1000", true, "unix:path=/run/user/1000/bus"},
        {"", "/run/user/1000", true, "unix:path=/run/user/1000/bus"}, // set but empty names no bus
        {nullptr, "/run/user/1000", false, ""},
        {nullptr, "run/user/1000", true, ""}, // a relative runtime directory is not one
        // The address's own separators, its escape and a space, written %xx.
        {nullptr, "/tmp/a,b;c=d%e f", true, "unix:path=/tmp/a%2cb%3bc%3dd%25e%20f/bus"},
        {nullptr, "/tmp/\xc3\xa9t\xc3\xa9", true, "unix:path=/tmp/%c3%a9t%c3%a9/bus"},
        {nullptr, nullptr, false, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sessionBusAddress(c.address, c.runtimeDir, c.runtimeBusExists), c.expected)
            << (c.address ? c.address : "(unset)") << " " << (c.runtimeDir ? c.runtimeDir : "(unset)");
    }
}
