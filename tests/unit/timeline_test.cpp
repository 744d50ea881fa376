#include "timeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Press {
    TimelineKey key;
    bool large;
};

struct TimelineCase {
    const char *name;
    Timeline start;
    std::vector<Press> presses;
    TimelineEvent lastEvent;
    double at;
    bool paused;
    bool looping;
};

constexpr Timeline playingAt5{5.0, false, -1.0, -1.0, false};
constexpr Timeline pausedAt5{5.0, true, -1.0, -1.0, false};

const TimelineCase timelineCases[] = {
    {"space pauses", playingAt5, {{TimelineKey::pause, false}}, TimelineEvent::paused, 5.0, true, false},
    {"space again resumes",
     playingAt5,
     {{TimelineKey::pause, false}, {TimelineKey::pause, false}},
     TimelineEvent::resumed,
     5.0,
     false,
     false},
    {"shift moves ten", playingAt5, {{TimelineKey::forward, true}}, TimelineEvent::moved, 15.0, false, false},
    {"never before 0", playingAt5, {{TimelineKey::back, true}}, TimelineEvent::moved, 0.0, false, false},
    {"a frame on while paused",
     pausedAt5,
     {{TimelineKey::frameForward, false}},
     TimelineEvent::moved,
     5.0 + 1.0 / 60,
     true,
     false},
    {"no frame steps while playing",
     playingAt5,
     {{TimelineKey::frameBack, false}},
     TimelineEvent::none,
     5.0,
     false,
     false},
    {"home", playingAt5, {{TimelineKey::home, false}}, TimelineEvent::moved, 0.0, false, false},
    {"no loop without a section",
     playingAt5,
     {{TimelineKey::loop, false}},
     TimelineEvent::noSection,
     5.0,
     false,
     false},
    {"an end before the start is refused",
     playingAt5,
     {{TimelineKey::markStart, false}, {TimelineKey::back, false}, {TimelineKey::markEnd, false}},
     TimelineEvent::noSection,
     4.0,
     false,
     false},
    {"looping from outside the section goes to its start",
     playingAt5,
     {{TimelineKey::markStart, false},
      {TimelineKey::forward, false},
      {TimelineKey::markEnd, false},
      {TimelineKey::forward, false},
      {TimelineKey::loop, false}},
     TimelineEvent::loopOn,
     5.0,
     false,
     true},
    {"a new start after the end drops the loop",
     playingAt5,
     {{TimelineKey::markStart, false},
      {TimelineKey::forward, false},
      {TimelineKey::markEnd, false},
      {TimelineKey::loop, false},
      {TimelineKey::forward, true},
      {TimelineKey::markStart, false}},
     TimelineEvent::markedStart,
     15.0,
     false,
     false},
};

static void PrintTo(const TimelineCase &c, std::ostream *out)
{
    *out << c.name;
}

class TimelineTest : public testing::TestWithParam<TimelineCase>
{
};

TEST_P(TimelineTest, KeysMoveTime)
{
    const TimelineCase &test = GetParam();
    Timeline timeline = test.start;
    TimelineEvent event = TimelineEvent::none;
    for (const Press &press : test.presses) {
        event = timelineKey(&timeline, press.key, press.large);
    }
    EXPECT_EQ(event, test.lastEvent) << test.name;
    EXPECT_DOUBLE_EQ(timeline.at, test.at) << test.name;
    EXPECT_EQ(timeline.paused, test.paused) << test.name;
    EXPECT_EQ(timeline.looping, test.looping) << test.name;
}

INSTANTIATE_TEST_SUITE_P(Keys, TimelineTest, testing::ValuesIn(timelineCases));

TEST(Timeline, ALoopComesRoundAndAPausedOneHoldsStill)
{
    Timeline timeline{3.0, false, 3.0, 4.0, true};
    EXPECT_FALSE(timelineAdvance(&timeline, 0.5));
    EXPECT_DOUBLE_EQ(timeline.at, 3.5);
    EXPECT_TRUE(timelineAdvance(&timeline, 0.6));
    EXPECT_DOUBLE_EQ(timeline.at, 3.0);
    timeline.paused = true;
    EXPECT_FALSE(timelineAdvance(&timeline, 2.0));
    EXPECT_DOUBLE_EQ(timeline.at, 3.0);
}

} // namespace
