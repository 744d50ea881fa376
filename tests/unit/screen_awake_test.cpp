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
        {nullptr, nullptr, false, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sessionBusAddress(c.address, c.runtimeDir, c.runtimeBusExists), c.expected)
            << (c.address ? c.address : "(unset)") << " " << (c.runtimeDir ? c.runtimeDir : "(unset)");
    }
}
