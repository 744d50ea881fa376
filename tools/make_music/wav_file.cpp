#include "wav_file.h"

#include "loop.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::vector<unsigned char> wavFile(const std::vector<int16_t> &samples)
{
    uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<unsigned char> file;
    auto bytes = [&](const char *text) { file.insert(file.end(), text, text + strlen(text)); };
    auto u32 = [&](uint32_t v) {
        file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    auto u16 = [&](uint16_t v) { file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    bytes("RIFF");
    u32(36 + dataBytes);
    bytes("WAVEfmt ");
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    bytes("data");
    u32(dataBytes);
    for (int16_t s : samples) {
        u16(static_cast<uint16_t>(s));
    }
    return file;
}

// The name a write to path lands on: path itself or, when it is a symbolic
// link, the name at the end of its chain (which need not exist yet), so the
// link stays a link and its target takes the music. Empty, with errno set,
// for a chain too long to be anything but a loop.
static std::string linkTarget(const char *path)
{
    std::string name = path;
    for (int hops = 0; hops < 40; hops++) {
        struct stat info;
        char link[PATH_MAX];
        ssize_t length;
        if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) ||
            (length = readlink(name.c_str(), link, sizeof link)) <= 0 ||
            static_cast<size_t>(length) == sizeof link) {
            // What cannot be followed is left to the write to report.
            return name;
        }
        std::string next(link, static_cast<size_t>(length));
        size_t slash = name.rfind('/');
        name = next[0] == '/' || slash == std::string::npos ? next : name.substr(0, slash + 1) + next;
    }
    errno = ELOOP;
    return "";
}

// Writes the file under a temporary name beside it and renames it into
// place, so a full disk or a failed write never leaves a partial WAV where
// the music belongs. A path that is not a regular file (a device, a pipe)
// is written in place: renaming over it would replace it. A new file gets
// the permissions the umask leaves; one written over keeps its own.
bool writeWhole(const char *path, const std::vector<unsigned char> &data)
{
    std::string name = linkTarget(path);
    if (name.empty()) {
        fprintf(stderr, "make_music: cannot create %s: %s\n", path, strerror(errno));
        return false;
    }
    struct stat info;
    bool exists = stat(name.c_str(), &info) == 0;
    bool inPlace = exists && !S_ISREG(info.st_mode);
    mode_t mode = 0666;
    if (exists) {
        mode = info.st_mode & 07777;
    } else {
        // The only way to read the umask is to set it.
        mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    std::string target = inPlace ? name : name + ".partXXXXXX";
    int fd = inPlace ? open(name.c_str(), O_WRONLY) : mkstemp(target.data());
    if (fd < 0) {
        fprintf(stderr, "make_music: cannot create %s: %s\n", path, strerror(errno));
        return false;
    }
    // mkstemp makes the file readable by its owner alone.
    if (!inPlace) {
        fchmod(fd, mode);
    }
    const char *failed = nullptr;
    size_t done = 0;
    while (failed == nullptr && done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno != EINTR) {
            failed = "write";
        } else if (n > 0) {
            done += static_cast<size_t>(n);
        }
    }
    int error = errno;
    if (failed == nullptr && !inPlace && fsync(fd) != 0) {
        failed = "sync";
        error = errno;
    }
    if (close(fd) != 0 && failed == nullptr) {
        failed = "close";
        error = errno;
    }
    if (failed == nullptr && !inPlace && rename(target.c_str(), name.c_str()) != 0) {
        failed = "rename";
        error = errno;
    }
    if (failed != nullptr) {
        fprintf(stderr, "make_music: cannot %s %s: %s\n", failed, path, strerror(error));
        if (!inPlace) {
            unlink(target.c_str());
        }
        return false;
    }
    return true;
}
