#pragma once

#include <string>

// The streams ffprobe counted, from its "type,packets" lines.
struct PacketCount {
    unsigned long video = 0;
    unsigned long audio = 0;
};

// Adds up ffprobe's csv lines ("video,120", "audio,44"); other lines are
// passed over.
PacketCount countPackets(const std::string &said);

// Whether the file ffmpeg wrote at path is whole: ffprobe reads it as an MP4
// (video) or a PNG and finds exactly frames video frames and, for a video,
// sound. ffprobe gets a second more than its base for each thousand frames.
// Returns false after a message, or when a stop signal came.
bool probeWhole(const std::string &path, bool video, int frames);
