#include "shader_loader.h"

#include <gtest/gtest.h>

TEST(GlesShaderText, VersionLineBecomesEsAndLinesKeepTheirNumbers)
{
    struct Case {
        const char *what;
        bool fragment;
        const char *text;
        const char *es;
    };
    const char *body = "out vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    const Case cases[] = {
        {"core, vertex", false, "#version 330 core\nvoid main() {}\n", "#version 300 es\nvoid main() {}\n"},
        {"no profile, vertex", false, "#version 330\nvoid main() {}\n", "#version 300 es\nvoid main() {}\n"},
        {"core, fragment", true, "#version 330 core\nX\n",
         "#version 300 es\nprecision highp float; precision highp int;\n#line 2\nX\n"},
        {"no profile, fragment", true, "#version 330\nX\n",
         "#version 300 es\nprecision highp float; precision highp int;\n#line 2\nX\n"},
        {"a comment before", true, "// the moor\n#version 330 core\nX\n",
         "// the moor\n#version 300 es\nprecision highp float; precision highp int;\n#line 3\nX\n"},
        {"a block comment and a blank line before", true, "/* the\n   moor */\n\n#version 330 core\nX\n",
         "/* the\n   moor */\n\n#version 300 es\nprecision highp float; precision highp int;\n#line 5\nX\n"},
        {"CR LF", true, "#version 330 core\r\nX\r\n",
         "#version 300 es\r\nprecision highp float; precision highp int;\r\n#line 2\r\nX\r\n"},
        {"CR LF, vertex", false, "// a\r\n#version 330 core\r\nX\r\n", "// a\r\n#version 300 es\r\nX\r\n"},
        // A lone CR ends a line for the driver too.
        {"CR only", true, "// a\r#version 330 core\rX\r",
         "// a\r#version 300 es\rprecision highp float; precision highp int;\r#line 3\rX\r"},
        {"CR only, a comment after", true, "#version 330 core // b\rX\r",
         "#version 300 es // b\rprecision highp float; precision highp int;\r#line 2\rX\r"},
        // ES refuses an #extension after the first statement.
        {"#extension lines", true, "#version 330 core\n#extension A : enable\n\n  # extension B : warn\nX\n",
         "#version 300 es\n#extension A : enable\n\n  # extension B : warn\nprecision highp float; precision "
         "highp int;\n#line "
         "5\nX\n"},
        {"an #extension line last", true, "#version 330 core\r\n// c\r\n#extension A : enable",
         "#version 300 es\r\n// c\r\n#extension A : enable\r\nprecision highp float; precision highp "
         "int;\r\n#line 4\r\n"},
        {"#extension, vertex", false, "#version 330 core\n#extension A : enable\nX\n",
         "#version 300 es\n#extension A : enable\nX\n"},
        {"another directive before an #extension", true,
         "#version 330 core\n#define A\n#extension B : enable\n",
         "#version 300 es\nprecision highp float; precision highp int;\n#line 2\n#define A\n#extension B : "
         "enable\n"},
        // The file's own statement comes later and is the one that holds.
        {"its own precision line", true, "#version 330 core\nprecision mediump float;\nX\n",
         "#version 300 es\nprecision highp float; precision highp int;\n#line 2\nprecision mediump "
         "float;\nX\n"},
        {"spaced out, with a comment after", true, "  #  version\t330  core // GLSL\nX\n",
         "  #version 300 es // GLSL\nprecision highp float; precision highp int;\n#line 2\nX\n"},
        {"nothing after the version line", true, "#version 330 core",
         "#version 300 es\nprecision highp float; precision highp int;\n#line 2\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(glesShaderText(c.text, c.fragment), c.es) << c.what;
        // What follows the version line passes through untouched.
        std::string text = c.text;
        if (!text.empty() && text.back() == '\n') {
            EXPECT_EQ(glesShaderText(text + body, c.fragment), c.es + std::string(body)) << c.what;
        }
    }
}

TEST(GlesShaderText, AnythingButAVersion330LineIsLeftToTheDriver)
{
    const char *unchanged[] = {
        "void main() {}\n",                          // no version line: GLSL 1.10, as the driver takes it
        "// only a comment\nvoid main() {}\n",       // nor after a comment
        "#define X 1\n#version 330 core\n",          // not first, so not a version line
        "#version 410 core\nvoid main() {}\n",       // another version
        "#version 3300\n",                           // not 330
        "#version 330 compatibility\n",              // a profile ES has no match for
        "#version 330 core /* runs on\n */\n",       // a comment that would swallow the line after
        "#version 300 es\nprecision highp float;\n", // already ES
        "/* never closed #version 330 core\n",
        "",
    };
    for (const char *text : unchanged) {
        EXPECT_EQ(glesShaderText(text, true), text) << text;
    }
}
