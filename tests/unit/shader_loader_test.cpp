#include "shader_loader.h"
#include "support.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

static const char *goodVertex = "#version 330 core\n"
                                "layout(location = 0) in vec3 position;\n"
                                "void main() { gl_Position = vec4(position, 1.0); }\n";
static const char *goodFragment = "#version 330 core\n"
                                  "out vec4 color;\n"
                                  "void main() { color = vec4(1.0); }\n";

class ShaderLoader : public testing::Test
{
  protected:
    void SetUp() override
    {
        window = openTestWindow(64, 64);
        ASSERT_NE(window, nullptr);
        dir = makeTempDir();
    }
    void TearDown() override { closeTestWindow(window); }

    // Loads the pair written from the two texts; stdout is captured.
    int32_t load(const std::string &vertex, const std::string &fragment)
    {
        writeFile(path("v"), vertex);
        writeFile(path("f"), fragment);
        return loadPaths(path("v"), path("f"));
    }
    int32_t loadPaths(const std::string &vertex, const std::string &fragment)
    {
        CaptureStdout();
        int32_t program = loadShader(vertex.c_str(), fragment.c_str());
        output = GetCapturedStdout();
        return program;
    }
    std::string path(const std::string &name) { return dir + "/" + name; }

    // No shader object outlives a load: each is deleted, or only flagged for
    // deletion while attached to the returned program.
    void expectNoLooseShaders(GLuint program)
    {
        for (GLuint name = 1; name < 64; name++) {
            if (!glIsShader(name)) {
                continue;
            }
            GLint flagged = 0;
            glGetShaderiv(name, GL_DELETE_STATUS, &flagged);
            EXPECT_TRUE(flagged && program != 0) << "shader " << name << " left alive";
        }
    }

    GLFWwindow *window = nullptr;
    std::string dir;
    std::string output;
};

TEST_F(ShaderLoader, GoodPairLinksSilently)
{
    int32_t program = load(goodVertex, goodFragment);
    ASSERT_GT(program, 0);
    EXPECT_EQ(output, "");
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_TRUE(linked);
    expectNoLooseShaders(program);
}

// The GL receives the file's bytes exactly: nothing added but the
// terminator, CR LF line ends included.
TEST_F(ShaderLoader, TextReachesTheGlUnchanged)
{
    std::string vertex = "#version 330 core\r\nlayout(location = 0) in vec3 p;\r\n"
                         "void main() { gl_Position = vec4(p, 1.0); }\r\n";
    std::string fragment = std::string(goodFragment) + "// \xc3\xa9t\xc3\xa9\n";
    int32_t program = load(vertex, fragment);
    ASSERT_GT(program, 0);
    EXPECT_EQ(output, "");
    GLuint shaders[2];
    GLsizei count = 0;
    glGetAttachedShaders(program, 2, &count, shaders);
    ASSERT_EQ(count, 2);
    std::string sources[2];
    for (int i = 0; i < 2; i++) {
        char text[512];
        glGetShaderSource(shaders[i], sizeof text, nullptr, text);
        sources[i] = text;
    }
    EXPECT_EQ(sources[0], vertex);
    EXPECT_EQ(sources[1], fragment);
}

TEST_F(ShaderLoader, MissingFilesAreNamed)
{
    writeFile(path("v"), goodVertex);
    EXPECT_EQ(loadPaths(path("none.vert"), path("v")), -1);
    EXPECT_EQ(output, "Cannot open " + path("none.vert"));

    EXPECT_EQ(loadPaths(path("v"), path("none.frag")), -1);
    EXPECT_EQ(output, "Cannot open " + path("none.frag"));
    expectNoLooseShaders(0);
}

struct FailureCase {
    const char *name;
    const char *vertex;
    const char *fragment;
    const char *heading;
    bool programReturned;
};

static void PrintTo(const FailureCase &c, std::ostream *out)
{
    *out << c.name;
}

class ShaderFailures : public ShaderLoader, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(ShaderFailures, ReportTheGlLogUnderTheirHeading)
{
    const FailureCase &c = GetParam();
    int32_t program = load(c.vertex, c.fragment);
    std::string heading = std::string("ERROR::SHADER::") + c.heading + "\n";
    ASSERT_EQ(output.substr(0, heading.size()), heading) << output;
    ASSERT_GT(output.size(), heading.size() + 1);
    EXPECT_EQ(output.back(), '\n');
    EXPECT_EQ(output.find('\r'), std::string::npos);
    if (c.programReturned) {
        ASSERT_GT(program, 0);
        GLint linked = 1;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        EXPECT_FALSE(linked);
        char log[512] = "";
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        EXPECT_EQ(output, heading + log + "\n");
    } else {
        EXPECT_EQ(program, -1);
    }
    expectNoLooseShaders(program > 0 ? program : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShaderFailures,
    testing::Values(FailureCase{"VertexSyntax", "#version 330 core\nvoid main() { oops }\n", goodFragment,
                                "VERTEX::COMPILATION_FAILED", false},
                    // The fragment text is never read once the vertex stage has failed.
                    FailureCase{"VertexSyntaxBeforeBrokenFragment", "#version 330 core\nvoid main( {\n", "",
                                "VERTEX::COMPILATION_FAILED", false},
                    FailureCase{"FragmentSyntax", goodVertex, "#version 330 core\nvoid main() { x = 1; }\n",
                                "FRAGMENT::COMPILATION_FAILED", false},
                    FailureCase{"EmptyVertex", "", goodFragment, "VERTEX::COMPILATION_FAILED", false},
                    FailureCase{"BinaryGarbage",
                                "\x7f"
                                "ELF\x02\x01\x01\xff\xfe\x80",
                                goodFragment, "VERTEX::COMPILATION_FAILED", false},
                    FailureCase{"StageTypesDisagree",
                                "#version 330 core\nlayout(location = 0) in vec3 p;\nout vec3 v;\n"
                                "void main() { v = p; gl_Position = vec4(p, 1.0); }\n",
                                "#version 330 core\nin vec4 v;\nout vec4 c;\nvoid main() { c = v; }\n",
                                "PROGRAM::LINKING_FAILED", true}),
    [](const testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

TEST_F(ShaderLoader, LongLogIsCutTo511Characters)
{
    std::string fragment = "#version 330 core\nvoid main() {\n";
    for (int i = 0; i < 40; i++) {
        fragment += "  undeclared" + std::to_string(i) + " = 1;\n";
    }
    fragment += "}\n";

    const char *text = fragment.c_str();
    GLuint probe = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(probe, 1, &text, nullptr);
    glCompileShader(probe);
    GLint fullLength = 0;
    glGetShaderiv(probe, GL_INFO_LOG_LENGTH, &fullLength);
    std::string fullLog(fullLength, '\0');
    glGetShaderInfoLog(probe, fullLength, nullptr, fullLog.data());
    glDeleteShader(probe);
    ASSERT_GT(fullLength, 512) << "the fixture should produce a long log";

    EXPECT_EQ(load(goodVertex, fragment), -1);
    EXPECT_EQ(output, "ERROR::SHADER::FRAGMENT::COMPILATION_FAILED\n" + fullLog.substr(0, 511) + "\n");
}

// Files whose size cannot be had, or does not fit, or changes under the
// read, fail the load with a message instead of overrunning the buffer.
TEST_F(ShaderLoader, UnreadableFilesFailCleanly)
{
    writeFile(path("f"), goodFragment);

    // Each names its path; a directory is never called too large.
    mkdir(path("dir").c_str(), 0755);
    EXPECT_EQ(loadPaths(path("dir"), path("f")), -1);
    EXPECT_EQ(output, "Is a directory: " + path("dir"));
    writeFile(path("v"), goodVertex);
    EXPECT_EQ(loadPaths(path("v"), path("dir")), -1);
    EXPECT_EQ(output, "Is a directory: " + path("dir"));

    // Sparse, so it costs no disk.
    std::string huge = path("huge.vert");
    writeFile(huge, goodVertex);
    ASSERT_EQ(truncate(huge.c_str(), 2147483648LL + 16), 0);
    EXPECT_EQ(loadPaths(huge, path("f")), -1);
    EXPECT_EQ(output, "File too large: " + huge);

    // procfs reports size 0 and then delivers text.
    EXPECT_EQ(loadPaths("/proc/version", path("f")), -1);
    EXPECT_EQ(output, "File grew while reading /proc/version");

    // A FIFO is refused before it is opened: the open would wait for a writer.
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(loadPaths(fifo, path("f")), -1);
    EXPECT_EQ(output, "Not a regular file: " + fifo);
    expectNoLooseShaders(0);
}

TEST(GetFileSize, GivesTheSizeAndKeepsThePosition)
{
    std::string dir = makeTempDir();
    writeFile(dir + "/five", "abcde");
    FILE *file = fopen((dir + "/five").c_str(), "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fgetc(file), 'a');
    EXPECT_EQ(getFileSize(file), 5);
    EXPECT_EQ(fgetc(file), 'b');
    fclose(file);
}

TEST(GetFileSize, FailsWithItsMessage)
{
    // A pipe has no position.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    FILE *pipeEnd = fdopen(ends[0], "r");
    CaptureStdout();
    EXPECT_EQ(getFileSize(pipeEnd), -1);
    EXPECT_EQ(GetCapturedStdout(), "get position failed");
    fclose(pipeEnd);
    close(ends[1]);

    // Sparse, so it costs no disk.
    std::string huge = makeTempDir() + "/huge";
    writeFile(huge, "x");
    ASSERT_EQ(truncate(huge.c_str(), 2147483648LL), 0);
    FILE *file = fopen(huge.c_str(), "r");
    CaptureStdout();
    EXPECT_EQ(getFileSize(file), -1);
    EXPECT_EQ(GetCapturedStdout(), "File too large");
    fclose(file);
    remove(huge.c_str());
}
