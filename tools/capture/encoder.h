#pragma once

#include "options.h"
#include "sound.h"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// Whether ffmpeg and ffprobe are where starting them would look (PATH, or
// the C library's default folders where PATH is unset), so that a missing
// ffmpeg is said before anything renders. Returns false after a message.
bool encoderInstalled();

// ffmpeg's command line for the capture: the frames as raw RGBA on its
// input 3 and, for a video, the sound track as f32le on input 4; written to
// partial, named to ffmpeg as "file:partial" so that no character in it is
// read as syntax.
std::vector<std::string> encoderArguments(const Options &options, const Music &music,
                                          const std::string &partial);

// One running ffmpeg with its pipes and its partial output file. Unless the
// capture is committed, the destructor ends ffmpeg (its whole process group)
// and removes the partial file, on every path out of the capture.
class Encoder
{
  public:
    Encoder() = default;
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;
    ~Encoder();

    // Starts ffmpeg with arguments, which write to partial; sound, when
    // given, is fed to its input 4 alongside the frames. Returns false after
    // a message.
    bool start(const std::vector<std::string> &arguments, const std::string &partial, SoundTrack *sound);

    // Hands ffmpeg one frame, feeding the sound track while ffmpeg takes it.
    // Returns false when a stop signal came or ffmpeg stopped reading, and
    // after a message when it took nothing for a minute.
    bool sendFrame(const void *pixels, size_t size);

    // Ends the inputs, feeds the rest of the sound track, waits for ffmpeg
    // and checks what it made: it exited 0, said nothing at its error level,
    // and the partial file holds exactly frames video frames (and, for a
    // video, sound). ffmpeg and ffprobe each get a time limit to finish.
    // Returns false after a message, or when a stop signal came.
    bool finish(int frames, bool video);

    // Moves the partial file to output; from then on it is the user's.
    bool commit(const std::string &output);

  private:
    bool waitReady(int fd, short events);
    void closeInputs();

    pid_t pid = -1;
    int videoInput = -1;
    int soundInput = -1;
    int log = -1;
    SoundTrack *sound = nullptr;
    std::string partial;
    bool committed = false;
    // ffmpeg took nothing for the stall limit; finish gives up at once.
    bool stalled = false;
};
