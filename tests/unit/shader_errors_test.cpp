#include "shader_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct LogCase {
    const char *driver;
    const char *log;
    std::vector<std::string> lines;
};

const LogCase logCases[] = {
    // Mesa (llvmpipe, radeonsi, iris: one compiler front end), as it writes
    // them, with the column in brackets.
    {"Mesa syntax error",
     "0:12(5): error: syntax error, unexpected IDENTIFIER, expecting ',' or ';'\n",
     {"shader.frag:12: error: syntax error, unexpected IDENTIFIER, expecting ',' or ';'"}},
    {"Mesa undeclared name and a warning",
     "0:7(9): warning: `x' used uninitialized\n0:9(14): error: `colr' undeclared\n"
     "0:9(2): error: value of type float cannot be assigned to variable of type vec4\n",
     {"shader.frag:7: warning: `x' used uninitialized", "shader.frag:9: error: `colr' undeclared",
      "shader.frag:9: error: value of type float cannot be assigned to variable of type vec4"}},
    {"Mesa version refused",
     "0:1(10): error: GLSL 4.60 is not supported. Supported versions are: 1.10, 1.20, 1.30, 1.40, 1.50, "
     "3.30, "
     "1.00 ES, and 3.00 ES\n",
     {"shader.frag:1: error: GLSL 4.60 is not supported. Supported versions are: 1.10, 1.20, 1.30, 1.40, "
      "1.50, "
      "3.30, 1.00 ES, and 3.00 ES"}},
    // NVIDIA: the line in brackets, a code after the kind.
    {"NVIDIA",
     "0(12) : error C1008: undefined variable \"colr\"\n0(3) : warning C7022: unrecognized profile specifier "
     "\"cor\"\n",
     {"shader.frag:12: error C1008: undefined variable \"colr\"",
      "shader.frag:3: warning C7022: unrecognized profile specifier \"cor\""}},
    // AMD and Intel on Windows: the kind in capitals first, then a count.
    {"AMD",
     "ERROR: 0:12: 'colr' : undeclared identifier \nERROR: 0:12: 'assign' :  cannot convert from 'float' to "
     "'4-component vector of float'\nERROR: 2 compilation errors.  No code generated.\n\n",
     {"shader.frag:12: error: 'colr' : undeclared identifier",
      "shader.frag:12: error: 'assign' :  cannot convert from 'float' to '4-component vector of float'"}},
    {"Intel warning",
     "WARNING: 0:4: 'x' : variable may be used before it is set\r\n",
     {"shader.frag:4: warning: 'x' : variable may be used before it is set"}},
    // Link logs name no line; they still name the file.
    {"Mesa link error",
     "error: fragment shader output `color' has no location\n",
     {"shader.frag: error: fragment shader output `color' has no location"}},
    {"empty log", "", {}},
    // A line that only looks like a position is passed on whole.
    {"not a position", "0:12 something else\n", {"shader.frag: 0:12 something else"}},
};

static void PrintTo(const LogCase &c, std::ostream *out)
{
    *out << c.driver;
}

class ShaderLogTest : public testing::TestWithParam<LogCase>
{
};

TEST_P(ShaderLogTest, NamesFileAndLine)
{
    EXPECT_EQ(mapShaderLog("shader.frag", GetParam().log), GetParam().lines) << GetParam().driver;
}

INSTANTIATE_TEST_SUITE_P(Drivers, ShaderLogTest, testing::ValuesIn(logCases));

} // namespace
