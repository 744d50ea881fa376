#include "file_read.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <filesystem>

std::wstring widePath(const std::string &path)
{
    return std::filesystem::u8path(path).wstring();
}

// The C runtime's fopen shares reading and writing but not deleting, and
// renaming another file over this one deletes it.
FILE *openToRead(const std::string &path)
{
    HANDLE handle = CreateFileW(widePath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE *file = _fdopen(fd, "rb");
    if (file == nullptr) {
        // Closes the handle with it.
        _close(fd);
    }
    return file;
}

// A directory is all that the attributes tell apart; a device or a pipe
// under a plain path is not found at all.
bool notRegularFile(const std::string &path)
{
    DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
#else
#include <sys/stat.h>

FILE *openToRead(const std::string &path)
{
    return fopen(path.c_str(), "rb");
}

bool notRegularFile(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}
#endif

bool readWholeFile(const std::string &path, std::string *bytes)
{
    FILE *file = openToRead(path);
    if (file == nullptr) {
        return false;
    }
    std::string read;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        read.append(buffer, got);
    }
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        return false;
    }
    *bytes = std::move(read);
    return true;
}
