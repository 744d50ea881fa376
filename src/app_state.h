#pragma once

#include <cstdint>

// Program-wide state. Written once during start-up by main and the quad
// set-up, read by the frame draw and the resize handler; never freed.

// Name of the linked shader program, or -1 after a failed load.
inline int32_t shaderID = -1;
// Uniform locations in shaderID; -1 when the shader does not use the uniform.
inline int32_t viewportSizeLoc = -1;
inline int32_t timeLoc = -1;
// Where this screen's lower-left corner lies on a canvas larger than the
// screen (the wall's); the show never sets it, so a shader reads (0, 0).
inline int32_t viewportOriginLoc = -1;
// The music's spectrum and waveform (music_spectrum.h), a texture on its own
// unit, bound once when the program is set up.
inline int32_t musicSpectrumLoc = -1;
inline constexpr int musicSpectrumUnit = 1;

// Asset paths, relative to the working directory: the program is started
// from a directory that sits beside assets/.
inline constexpr const char *vertexShaderSource = "../assets/shader.vert";
inline constexpr const char *fragmentShaderSource = "../assets/shader.frag";
inline constexpr const char *musicFile = "../assets/music.wav";
