#include "file_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr FileSample absent{false, 0, 0};

FileSample file(int64_t size, int64_t modifiedNs)
{
    return FileSample{true, size, modifiedNs};
}

// What a sequence of polls says, with each read acknowledged as the studio
// does.
std::string verdicts(FileWatch *watch, const std::vector<FileSample> &polls)
{
    std::string said;
    for (const FileSample &sample : polls) {
        switch (watchPoll(watch, sample)) {
        case WatchVerdict::wait:
            said += '.';
            break;
        case WatchVerdict::read:
            said += 'R';
            watchRead(watch, sample);
            break;
        case WatchVerdict::missing:
            said += 'M';
            break;
        }
    }
    return said;
}

struct WatchCase {
    const char *name;
    std::vector<FileSample> polls;
    const char *expected;
};

// Each save style as the polls see it. The first sample is the file as the
// studio loaded it at start, so it has been read already.
const WatchCase watchCases[] = {
    {"untouched", {file(10, 1), file(10, 1), file(10, 1)}, "..."},
    {"in place, settles after one poll", {file(10, 1), file(12, 2), file(12, 2), file(12, 2)}, "..R."},
    {"still being written", {file(10, 1), file(5, 2), file(9, 3), file(12, 4), file(12, 4)}, "....R"},
    {"truncated, then written after a pause",
     {file(10, 1), file(0, 2), file(0, 2), file(0, 2), file(14, 3), file(14, 3)},
     ".....R"},
    {"same size, time to the nanosecond",
     {file(10, 1000000000), file(10, 1000000001), file(10, 1000000001)},
     "..R"},
    {"renamed over between two polls", {file(10, 1), file(11, 5), file(11, 5)}, "..R"},
    {"deleted and created between two polls", {file(10, 1), absent, file(10, 7), file(10, 7)}, "...R"},
    {"gone for good, said once", {file(10, 1), absent, absent, absent, absent}, "..M.."},
    {"gone and back", {file(10, 1), absent, absent, file(10, 9), file(10, 9), file(10, 9)}, "..M.R."},
    {"touched back to the time it was read", {file(10, 1), file(10, 2), file(10, 1), file(10, 1)}, "...."},
};

static void PrintTo(const WatchCase &c, std::ostream *out)
{
    *out << c.name;
}

class WatchTest : public testing::TestWithParam<WatchCase>
{
};

TEST_P(WatchTest, ActsOnceASaveHasSettled)
{
    const WatchCase &test = GetParam();
    FileWatch watch;
    watchPoll(&watch, test.polls.front());
    watchRead(&watch, test.polls.front());
    std::vector<FileSample> later(test.polls.begin() + 1, test.polls.end());
    EXPECT_EQ("." + verdicts(&watch, later), test.expected) << test.name;
}

INSTANTIATE_TEST_SUITE_P(SaveStyles, WatchTest, testing::ValuesIn(watchCases));

TEST(Watch, MissingFromTheStartIsSaidOnceThenReadWhenItComes)
{
    FileWatch watch;
    EXPECT_EQ(verdicts(&watch, {absent, absent, absent, file(3, 1), file(3, 1)}), ".M..R");
}

TEST(ContentHash, TellsContentApartAndSameContentAlike)
{
    std::string a = "void main() {}\n", b = "void main() {}\r\n";
    EXPECT_EQ(contentHash(a.data(), a.size()), contentHash(std::string(a).data(), a.size()));
    EXPECT_NE(contentHash(a.data(), a.size()), contentHash(b.data(), b.size()));
    // The FNV-1a offset basis: nothing hashed.
    EXPECT_EQ(contentHash("", 0), 14695981039346656037ull);
}

} // namespace
