#pragma once

#include <cstddef>
#include <cstdint>

// What one poll saw of a watched file: whether it is there, its size in
// bytes and its modification time in nanoseconds (of whatever epoch the
// file system uses; only changes matter).
struct FileSample {
    bool exists = false;
    int64_t size = 0;
    int64_t modifiedNs = 0;
};

bool operator==(const FileSample &a, const FileSample &b);

// One file's watch between polls. Starts as "never read".
struct FileWatch {
    // The previous poll's sample, to see whether the file has settled.
    FileSample previous;
    bool polled = false;
    // The sample the file had when it was last read (whether or not its
    // content had changed), so a file that stays as it was is read once.
    FileSample read;
    bool everRead = false;
    // Whether the file's absence has been said since it was last there.
    bool missingSaid = false;
};

enum class WatchVerdict {
    // Nothing to do: unchanged since it was read, or not yet settled.
    wait,
    // Settled since the last poll and changed since the last read: read it
    // now and compare its content with what was loaded.
    read,
    // Gone and settled gone: say so (once; later polls wait).
    missing,
};

// The decision for one poll of one file. A file is acted on only once it
// has kept its size and time for one whole poll, which lets an editor's
// save (truncate and write, write and rename, delete and create) finish
// first. An empty file is an editor half way through a save, never a file
// to load. After verdict read, the caller reads the file and then calls
// watchRead with the same sample.
WatchVerdict watchPoll(FileWatch *watch, const FileSample &sample);

// Records that the file was read as it was in sample.
void watchRead(FileWatch *watch, const FileSample &sample);

// A 64-bit FNV-1a hash of bytes, to see whether a save changed the content.
uint64_t contentHash(const void *bytes, size_t length);
