#include "reload.h"

#include "console.h"
#include "shader_errors.h"

#include "app_state.h"
#include "music.h"
#include "quad.h"
#include "shader_loader.h"

#include <glad/gl.h>

#include <vector>

bool buildShaders(const WatchedFiles &files, int width, int height, const std::string &done,
                  std::string *firstError)
{
    if (!files.vertex.loaded || !files.fragment.loaded) {
        return false;
    }
    ShaderStep failed;
    std::string log;
    int32_t program = buildShader(files.vertex.text.c_str(), files.fragment.text.c_str(), &failed, &log);
    if (program < 0) {
        std::string file = failed == shaderVertex     ? files.vertex.name
                           : failed == shaderFragment ? files.fragment.name
                                                      : files.vertex.name + " and " + files.fragment.name;
        std::vector<std::string> lines = mapShaderLog(file, log);
        if (lines.empty()) {
            lines.push_back(file + ": error: the driver refused it without a message");
        }
        for (const std::string &line : lines) {
            say(line);
        }
        *firstError = lines.front();
        return false;
    }
    if (shaderID > 0) {
        glDeleteProgram(static_cast<GLuint>(shaderID));
    }
    shaderID = program;
    setupShaderInputs(width, height);
    firstError->clear();
    say(done);
    return true;
}

bool reloadShaders(const WatchedFiles &files, ShaderNews news, int width, int height, std::string *firstError)
{
    if (!news.vertex && !news.fragment) {
        return false;
    }
    std::string names = news.vertex && news.fragment ? files.vertex.name + " and " + files.fragment.name
                        : news.vertex                ? files.vertex.name
                                                     : files.fragment.name;
    return buildShaders(files, width, height, "reloaded " + names, firstError);
}

void takeNewMusic(const Watched &music, const Timeline &timeline)
{
    int state = musicLoadingDone();
    if (state == 0) {
        return;
    }
    if (state < 0) {
        say("cannot decode " + music.path + ": " + musicLoadingError() + "; the old music plays on");
        return;
    }
    if (musicTakeLoaded(timeline.at - musicEntrySeconds, !timeline.paused)) {
        say("reloaded " + music.name);
    } else if (musicLoadingDone() == 0) {
        say("cannot play " + music.path + ": " + musicLoadingError() + "; the old music plays on");
    }
}
