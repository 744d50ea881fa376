#include "file_read.h"

#include <cstdio>

static FILE *openForReading(const std::string &path)
{
    return fopen(path.c_str(), "rb");
}

bool readWholeFile(const std::string &path, std::string *bytes)
{
    FILE *file = openForReading(path);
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
