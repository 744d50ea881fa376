#include "app_state.h"
#include "music_spectrum.h"
#include "quad.h"
#include "shader_loader.h"
#include "window_input.h"
#include "support.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Paints each quarter of the width with an encoding of one input, so a
// single read-back shows all four time components and viewportSize.
static const char *probeFragment = R"(#version 330 core
uniform vec2 viewportSize;
uniform vec4 time;
out vec4 color;
void main()
{
    float quarter = floor(4.0 * gl_FragCoord.x / viewportSize.x);
    if (quarter == 0.0) color = vec4(time.x, 0.0, 0.0, 1.0);
    else if (quarter == 1.0) color = vec4(0.0, time.y / 40.0, 0.0, 1.0);
    else if (quarter == 2.0) color = vec4(0.0, 0.0, time.z / 40.0, 1.0);
    else color = vec4(time.w / 40.0, viewportSize / 1000.0, 1.0);
}
)";

static const char *passVertex = "#version 330 core\n"
                                "layout(location = 0) in vec3 position;\n"
                                "void main() { gl_Position = vec4(position, 1.0); }\n";

class Quad : public testing::Test
{
  protected:
    void SetUp() override
    {
        window = openTestWindow(width, height);
        ASSERT_NE(window, nullptr);
        std::string dir = makeTempDir();
        writeFile(dir + "/v", passVertex);
        writeFile(dir + "/f", probeFragment);
        shaderID = loadShader((dir + "/v").c_str(), (dir + "/f").c_str());
        ASSERT_GT(shaderID, 0);
        CaptureStdout();
        setupShaderInputs(width, height);
        startupLines = GetCapturedStdout();
        setupQuad(&VAO, &VBO, &EBO);
        glViewport(0, 0, width, height);
    }
    void TearDown() override { closeTestWindow(window); }

    // RGB of the pixel at x on the middle row of the back buffer, 0 to 255.
    std::array<int, 3> pixel(int x)
    {
        unsigned char rgba[4];
        glReadBuffer(GL_BACK);
        glReadPixels(x, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }

    static constexpr int width = 400;
    static constexpr int height = 100;
    GLFWwindow *window = nullptr;
    unsigned VAO = 0, VBO = 0, EBO = 0;
    std::string startupLines;
};

static int level(double value)
{
    return static_cast<int>(std::lround(value * 255.0));
}

// Within 2 levels per channel: drivers round or truncate when they convert.
static testing::AssertionResult near(std::array<int, 3> got, std::array<int, 3> want)
{
    for (int i = 0; i < 3; i++) {
        if (std::abs(got[i] - want[i]) > 2) {
            return testing::AssertionFailure() << "channel " << i << ": " << got[i] << " vs " << want[i];
        }
    }
    return testing::AssertionSuccess();
}

TEST_F(Quad, StartupLinesNameTheLocationAndProgram)
{
    EXPECT_EQ(startupLines, "viewportSizeLoc:" + std::to_string(viewportSizeLoc) +
                                "\r\nshaderID:" + std::to_string(shaderID) + "\r\n");
    EXPECT_GE(viewportSizeLoc, 0);
    EXPECT_GE(timeLoc, 0);
    float size[2];
    glGetUniformfv(shaderID, viewportSizeLoc, size);
    EXPECT_EQ(size[0], static_cast<float>(width));
    EXPECT_EQ(size[1], static_cast<float>(height));
}

TEST_F(Quad, FrameCarriesTimeAndViewportSize)
{
    glUniform2f(viewportSizeLoc, width, height);
    glfwSetTime(10.0);
    float t = drawFrame(VAO);
    EXPECT_GE(t, 10.0f);
    EXPECT_LT(t, 10.5f);

    float uploaded[4];
    glGetUniformfv(shaderID, timeLoc, uploaded);
    EXPECT_EQ(uploaded[0], static_cast<float>(0.05 * t));
    EXPECT_EQ(uploaded[1], t);
    EXPECT_EQ(uploaded[2], t + t);
    EXPECT_EQ(uploaded[3], 3.0f * t);

    // Middle of each quarter.
    EXPECT_TRUE(near(pixel(50), {level(0.05 * t), 0, 0}));
    EXPECT_TRUE(near(pixel(150), {0, level(t / 40.0), 0}));
    EXPECT_TRUE(near(pixel(250), {0, 0, level(2 * t / 40.0)}));
    EXPECT_TRUE(near(pixel(350), {level(3 * t / 40.0), level(0.4), level(0.1)}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Without a linked program the frame is the clear colour alone, and no
// frame asks the GL for anything it must refuse.
TEST_F(Quad, FailedLoadShowsTheClearColourWithoutGlErrors)
{
    std::string dir = makeTempDir();
    writeFile(dir + "/v", "#version 330 core\nlayout(location = 0) in vec3 p;\nout vec3 v;\n"
                          "void main() { v = p; gl_Position = vec4(p, 1.0); }\n");
    writeFile(dir + "/f", "#version 330 core\nin vec4 v;\nout vec4 c;\nvoid main() { c = v; }\n");
    CaptureStdout();
    int32_t unlinked = loadShader((dir + "/v").c_str(), (dir + "/f").c_str());
    GetCapturedStdout();
    ASSERT_GT(unlinked, 0);

    for (int32_t program : {-1, unlinked}) {
        // As at start-up, no program has been current before.
        glUseProgram(0);
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        shaderID = program;
        CaptureStdout();
        setupShaderInputs(width, height);
        EXPECT_EQ(GetCapturedStdout(), "viewportSizeLoc:-1\r\nshaderID:" + std::to_string(program) + "\r\n");
        EXPECT_EQ(viewportSizeLoc, -1);
        EXPECT_EQ(timeLoc, -1);
        drawFrame(VAO);
        for (int x : {0, 200, 399}) {
            EXPECT_TRUE(near(pixel(x), {level(0.2), level(0.3), level(0.3)})) << "program " << program;
        }
        framebuffer_size_callback(window, width, height);
        drawFrame(VAO);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "program " << program;
    }
}

// A shader without musicSpectrum gets no texture and no upload; one with it
// reads, on its unit, the texels of the music's place at the frame's t.
TEST_F(Quad, MusicSpectrumOnlyForAShaderThatReadsIt)
{
    std::vector<float> tone(48000);
    for (size_t i = 0; i < tone.size(); i++) {
        tone[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 48000));
    }
    ASSERT_TRUE(spectrumSetSong(tone.data(), static_cast<int64_t>(tone.size()), 1, 48000));
    drawFrameAt(VAO, 6.5f);
    EXPECT_EQ(musicSpectrumLoc, -1);
    GLint bound = -1;
    glActiveTexture(GL_TEXTURE0 + musicSpectrumUnit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(bound, 0);

    std::string dir = makeTempDir();
    writeFile(dir + "/v", passVertex);
    writeFile(dir + "/f",
              "#version 330 core\nuniform sampler2D musicSpectrum;\nout vec4 color;\n"
              "void main() { color = texelFetch(musicSpectrum, ivec2(gl_FragCoord.xy) % 512, 0); }\n");
    shaderID = loadShader((dir + "/v").c_str(), (dir + "/f").c_str());
    ASSERT_GT(shaderID, 0);
    CaptureStdout();
    setupShaderInputs(width, height);
    GetCapturedStdout();
    ASSERT_NE(musicSpectrumLoc, -1);
    GLint unit = -1;
    glGetUniformiv(shaderID, musicSpectrumLoc, &unit);
    EXPECT_EQ(unit, musicSpectrumUnit);
    for (float t : {5.0f, 6.5f, 6.75f}) {
        drawFrameAt(VAO, t);
        uint8_t want[2 * spectrumWidth], got[2 * spectrumWidth];
        spectrumAt(static_cast<double>(t) - 6.04, want);
        glActiveTexture(GL_TEXTURE0 + musicSpectrumUnit);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, got);
        glActiveTexture(GL_TEXTURE0);
        EXPECT_TRUE(std::equal(want, want + sizeof want, got)) << "at t " << t;
    }
    // The picture's bottom rows are the texture: the sampler reads unit 1.
    uint8_t texels[2 * spectrumWidth];
    spectrumAt(6.75 - 6.04, texels);
    unsigned char rgba[4];
    glReadBuffer(GL_BACK);
    glReadPixels(21, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    EXPECT_EQ(rgba[0], texels[21]);
    EXPECT_GT(texels[21], 200); // 1 kHz is bin 21 of 46.875 Hz
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    spectrumClear();
}

// A shader naming musicSpectrum with another type gets no texture and no
// value: the name means the music only as a sampler2D, and the uniform
// keeps the value the shader would have without the music (0). A sampler
// the compiler drops, never read, costs nothing either.
TEST_F(Quad, MusicSpectrumOfAnotherTypeOrUnreadIsLeftAlone)
{
    std::vector<float> tone(48000, 0.5f);
    ASSERT_TRUE(spectrumSetSong(tone.data(), static_cast<int64_t>(tone.size()), 1, 48000));
    const char *declarations[] = {
        "uniform int musicSpectrum;\nfloat music() { return float(musicSpectrum); }\n",
        "uniform float musicSpectrum;\nfloat music() { return musicSpectrum; }\n",
        "uniform usampler2D musicSpectrum;\nfloat music() { return float(texelFetch(musicSpectrum, ivec2(0), "
        "0).r); }\n",
        "uniform sampler3D musicSpectrum;\nfloat music() { return texelFetch(musicSpectrum, ivec3(0), 0).r; "
        "}\n",
        "uniform sampler2D musicSpectrum;\nfloat music() { return 0.0; }\n",
    };
    for (const char *declaration : declarations) {
        std::string dir = makeTempDir();
        writeFile(dir + "/v", passVertex);
        writeFile(dir + "/f", std::string("#version 330 core\n") + declaration +
                                  "out vec4 color;\nvoid main() { color = vec4(music(), 0.0, 0.0, 1.0); }\n");
        shaderID = loadShader((dir + "/v").c_str(), (dir + "/f").c_str());
        ASSERT_GT(shaderID, 0) << declaration;
        CaptureStdout();
        setupShaderInputs(width, height);
        GetCapturedStdout();
        EXPECT_EQ(musicSpectrumLoc, -1) << declaration;
        drawFrameAt(VAO, 7.0f);
        EXPECT_EQ(pixel(width / 2)[0], 0) << declaration;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << declaration;
    }
    spectrumClear();
}
