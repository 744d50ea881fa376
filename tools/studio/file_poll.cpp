#include "file_poll.h"

#include "console.h"

#include "file_read.h"
#include "music.h"

#include <filesystem>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#ifdef _WIN32
// The C runtime's stat, and so std::filesystem here, keeps whole seconds;
// two saves of the same length within a second would look alike. The
// attributes carry the time to 100 ns, and reading them opens nothing.
static FileSample sampleFile(const std::string &path)
{
    FileSample sample;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return sample;
    }
    sample.exists = true;
    sample.size = static_cast<int64_t>(static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
    uint64_t ticks =
        static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    sample.modifiedNs = static_cast<int64_t>(ticks * 100);
    return sample;
}
#else
static FileSample sampleFile(const std::string &path)
{
    FileSample sample;
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return sample;
    }
    sample.exists = true;
    sample.size = static_cast<int64_t>(info.st_size);
    sample.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return sample;
}
#endif

// Reads a shader whose watch says so; true when its content changed.
static bool takeShader(Watched *file, const FileSample &sample)
{
    // Read or not, this version of the file is dealt with: one that cannot
    // be read is said once and tried again when it changes.
    watchRead(&file->watch, sample);
    std::string text;
    if (!readWholeFile(file->path, &text)) {
        say("cannot read " + file->path + "; the last good version stays");
        return false;
    }
    uint64_t hash = contentHash(text.data(), text.size());
    if (file->loaded && hash == file->hash) {
        return false;
    }
    file->text = std::move(text);
    file->hash = hash;
    file->loaded = true;
    return true;
}

// Polls one shader file; true when it was saved with new content.
static bool pollShader(Watched *file)
{
    FileSample sample = sampleFile(file->path);
    switch (watchPoll(&file->watch, sample)) {
    case WatchVerdict::missing:
        say("missing " + file->path + "; the last good version stays");
        return false;
    case WatchVerdict::read:
        return takeShader(file, sample);
    case WatchVerdict::wait:
        break;
    }
    return false;
}

void pollMusic(WatchedFiles *files)
{
    Watched *music = &files->music;
    FileSample sample = sampleFile(music->path);
    switch (watchPoll(&music->watch, sample)) {
    case WatchVerdict::missing:
        say("missing " + music->path + "; the music plays on");
        break;
    case WatchVerdict::read:
        if (musicStartLoading(music->path.c_str())) {
            watchRead(&music->watch, sample);
        }
        break;
    case WatchVerdict::wait:
        break;
    }
}

void watchFiles(WatchedFiles *files, const std::string &assets)
{
    files->vertex.name = "shader.vert";
    files->fragment.name = "shader.frag";
    files->music.name = "music.wav";
    for (Watched *file : {&files->vertex, &files->fragment, &files->music}) {
        // The folder's name is UTF-8 (on Windows by the manifest's code
        // page), as SDL and the reads here take it; the C++ library would
        // read a narrow name otherwise.
        file->path = (std::filesystem::u8path(assets) / file->name).u8string();
    }
}

void lookAtFiles(WatchedFiles *files)
{
    for (Watched *file : {&files->vertex, &files->fragment, &files->music}) {
        FileSample sample = sampleFile(file->path);
        file->watch.previous = sample;
        file->watch.polled = true;
        if (!sample.exists) {
            say("missing " + file->path);
            file->watch.missingSaid = true;
        } else if (file != &files->music) {
            takeShader(file, sample);
        } else {
            watchRead(&file->watch, sample);
        }
    }
}

ShaderNews pollShaders(WatchedFiles *files)
{
    ShaderNews news;
    news.vertex = pollShader(&files->vertex);
    news.fragment = pollShader(&files->fragment);
    return news;
}
