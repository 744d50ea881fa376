#pragma once

// A GPU reset loses the GL context and everything in it, and the show
// cannot build it again from inside; it ends with this status instead, so
// whatever started it (a service manager, a log-on script) starts it
// afresh.
inline constexpr int gpuResetExitStatus = 3;

// What a reset status from glGetGraphicsResetStatus means for the show:
// nullptr to carry on (no reset, or no robustness extension to ask), or the
// line (with its "\r\n") to write before ending.
const char *gpuResetMessage(bool extension, unsigned status);

// Asks the current context whether the GPU was reset; the line to write
// before ending, or nullptr to carry on. Call once the context is current
// and the loader has run.
const char *checkGpuReset();
