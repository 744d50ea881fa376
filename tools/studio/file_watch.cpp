#include "file_watch.h"

#include <cstddef>

bool operator==(const FileSample &a, const FileSample &b)
{
    // An absent file has no size or time worth comparing.
    if (!a.exists || !b.exists) {
        return a.exists == b.exists;
    }
    return a.size == b.size && a.modifiedNs == b.modifiedNs;
}

WatchVerdict watchPoll(FileWatch *watch, const FileSample &sample)
{
    bool settled = watch->polled && watch->previous == sample;
    watch->previous = sample;
    watch->polled = true;
    if (!settled) {
        return WatchVerdict::wait;
    }
    if (!sample.exists) {
        if (watch->missingSaid) {
            return WatchVerdict::wait;
        }
        watch->missingSaid = true;
        return WatchVerdict::missing;
    }
    watch->missingSaid = false;
    // The size and time alone cannot tell a changed file from one saved
    // twice in the same clock tick with the same length, but they can tell
    // that nothing has touched it: then there is nothing to read.
    if (sample.size == 0 || (watch->everRead && watch->read == sample)) {
        return WatchVerdict::wait;
    }
    return WatchVerdict::read;
}

void watchRead(FileWatch *watch, const FileSample &sample)
{
    watch->read = sample;
    watch->everRead = true;
}

uint64_t contentHash(const void *bytes, size_t length)
{
    uint64_t hash = 14695981039346656037ull;
    const unsigned char *byte = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < length; i++) {
        hash = (hash ^ byte[i]) * 1099511628211ull;
    }
    return hash;
}
