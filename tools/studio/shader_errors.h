#pragma once

#include <string>
#include <vector>

// Turns a GL driver's compile or link log into lines an editor can jump
// from: "shader.frag:12: error: message". Knows Mesa's "0:12(5): error:
// ...", NVIDIA's "0(12) : error C0000: ..." and the "ERROR: 0:12: ..." of
// AMD's and Intel's Windows drivers; a line with no number it recognises
// becomes "shader.frag: message", and blank lines and the drivers' closing
// counts ("1 compilation errors.") are left out. file names the source the
// log is about.
std::vector<std::string> mapShaderLog(const std::string &file, const std::string &log);
