#include "service_notify.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(ServiceNotify, WatchdogIntervalIsHalfTheTimeoutForThisProcessOrItsParent)
{
    struct Case {
        const char *usec, *pid;
        uint64_t intervalNs;
    };
    const long self = 4242, parent = 17;
    const Case cases[] = {
        {"1000000", nullptr, 500000000},
        {"30000000", "4242", 15000000000},
        {"30000000", "17", 15000000000}, // the kiosk compositor's child
        {"30000000", "99", 0},           // another process's watchdog
        {"1", nullptr, 500},
        {nullptr, nullptr, 0},
        {nullptr, "4242", 0},
        {"", nullptr, 0},
        {"0", nullptr, 0},
        {"-5", nullptr, 0},
        {"1s", nullptr, 0},
        {" 100", nullptr, 0},
        {"1000000", "", 0},
        {"1000000", "42x", 0},
        {"36893488147419103", nullptr, 36893488147419103ull * 500}, // the longest that fits
        {"36893488147419104", nullptr, UINT64_MAX},                 // would wrap to 384 ns
        {"999999999999999999", nullptr, UINT64_MAX},
        {"9999999999999999999", nullptr, 0}, // would overflow
    };
    for (const Case &c : cases) {
        EXPECT_EQ(watchdogIntervalNs(c.usec, c.pid, self, parent), c.intervalNs)
            << (c.usec ? c.usec : "(unset)") << " " << (c.pid ? c.pid : "(unset)");
    }
}

TEST(ServiceNotify, PingDueOnceTheIntervalHasPassed)
{
    struct Case {
        uint64_t now, last, interval;
        bool due;
    };
    const Case cases[] = {
        {1000, 0, 1000, true},     {999, 0, 1000, false}, {5000, 1000, 1000, true},
        {1500, 1000, 1000, false}, {1000, 0, 0, false}, // no watchdog
        {10, 1000, 1000, false},                        // a clock behind the last ping
    };
    for (const Case &c : cases) {
        EXPECT_EQ(watchdogPingDue(c.now, c.last, c.interval), c.due)
            << c.now << " " << c.last << " " << c.interval;
    }
}

// A receiver that never reads: its queue fills after a few hundred
// messages, and then every send would block if it were allowed to.
TEST(ServiceNotify, AFullOrMissingReceiverNeverBlocksOrSpeaks)
{
    std::string name = "@kettlemoor-notify-test-" + std::to_string(getpid());
    int receiver = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_NE(receiver, -1);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path + 1, name.size() - 1, 1);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr *>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
              0);

    for (const std::string &target : {name, std::string("/nonexistent/notify"), std::string("relative")}) {
        setenv("NOTIFY_SOCKET", target.c_str(), 1);
        setenv("WATCHDOG_USEC", "1", 1);
        CaptureStdout();
        auto start = std::chrono::steady_clock::now();
        serviceNotifyOpen(0);
        for (uint64_t i = 1; i <= 20000; i++) {
            serviceNotifyFrame(i * 1000);
            serviceNotifyStatus("Time : 1|FPS : 60");
        }
        serviceNotifyClose();
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(GetCapturedStdout(), "") << target;
        EXPECT_LT(took, std::chrono::seconds(10)) << target;
    }
    close(receiver);
}

// A path as long as the address has room for (its terminator included) is
// spoken to; one byte longer, or a name of neither form, opens nothing.
TEST(ServiceNotify, NamesThatFitTheAddressAndNoOthers)
{
    char dir[] = "/tmp/kettlemoor-notify-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const size_t longest = sizeof(sockaddr_un::sun_path) - 1;
    std::string path = std::string(dir) + "/";
    path += std::string(longest - path.size(), 'n');
    int receiver = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_NE(receiver, -1);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    serviceNotifyOpen(0);
    EXPECT_TRUE(serviceNotifyWantsReady());
    serviceNotifyFrame(1);
    serviceNotifyClose();
    char message[32] = {};
    EXPECT_EQ(recv(receiver, message, sizeof message - 1, MSG_DONTWAIT), 7);
    EXPECT_STREQ(message, "READY=1");

    for (const std::string &name : {path + "n", "@" + std::string(longest + 1, 'a'), std::string(),
                                    std::string("@"), std::string("notify")}) {
        setenv("NOTIFY_SOCKET", name.c_str(), 1);
        serviceNotifyOpen(0);
        EXPECT_FALSE(serviceNotifyWantsReady()) << name;
        serviceNotifyClose();
    }
    close(receiver);
    unlink(path.c_str());
    rmdir(dir);
}
