#include "still.h"

#include "console.h"
#include "png.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

void writeStill(GLFWwindow *window, double at)
{
    int width, height;
    glfwGetFramebufferSize(window, &width, &height);
    if (width <= 0 || height <= 0) {
        say("no picture to write: the window is minimised");
        return;
    }
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    std::vector<unsigned char> png = encodePng(width, height, pixels.data());
    std::string base = "at-" + secondsText(at);
    std::string name = base + ".png";
    std::error_code error;
    for (int n = 2; std::filesystem::exists(name, error); n++) {
        name = base + "-" + std::to_string(n) + ".png";
    }
    std::string where = (std::filesystem::current_path(error) / name).string();
    FILE *file = fopen(name.c_str(), "wb");
    bool written = file != nullptr && fwrite(png.data(), 1, png.size(), file) == png.size();
    if (file != nullptr && fclose(file) != 0) {
        written = false;
    }
    if (!written) {
        say("cannot write the still to " + where);
        std::filesystem::remove(name, error);
        return;
    }
    say("still written to " + where);
}
