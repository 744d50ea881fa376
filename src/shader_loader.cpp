#include "shader_loader.h"

#include "console_writer.h"
#include "gl_context.h"

#include <glad/gl.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

int32_t getFileSize(FILE *file)
{
    fpos_t start;
    if (fgetpos(file, &start) != 0) {
        consolePrintf("get position failed");
        return -1;
    }
    if (fseek(file, 0, SEEK_END) != 0) {
        consolePrintf("Seek to end of file failed");
        return -1;
    }
    long size = ftell(file);
    if (size == -1) {
        consolePrintf("Failed to get file position");
        return -1;
    }
    if (fsetpos(file, &start) != 0) {
        consolePrintf("set position failed");
        return -1;
    }
    // The size travels as int32 and the caller adds one byte for the
    // terminator. The loader checks this by path first; this catches a file
    // that grew past 2 GiB in between.
    if (size >= INT32_MAX) {
        consolePrintf("File too large");
        return -1;
    }
    return static_cast<int32_t>(size);
}

// Whole text of the file at path, zero-terminated, in a malloc'd buffer the
// caller frees; nullptr after writing a message.
static char *readText(const char *path)
{
    // Only a regular file has a size to read into: a directory would be
    // read as garbage or an absurd size, and opening a FIFO blocks until
    // something writes to it.
    struct stat info;
    if (stat(path, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            consolePrintf("Is a directory: %s", path);
            return nullptr;
        }
        if (!S_ISREG(info.st_mode)) {
            consolePrintf("Not a regular file: %s", path);
            return nullptr;
        }
        if (info.st_size >= INT32_MAX) {
            consolePrintf("File too large: %s", path);
            return nullptr;
        }
    }
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        consolePrintf("Cannot open %s", path);
        return nullptr;
    }
    int32_t size = getFileSize(file);
    char *text = size < 0 ? nullptr : static_cast<char *>(malloc(size + 1));
    if (text == nullptr) {
        fclose(file);
        return nullptr;
    }
    // Text mode may deliver fewer characters than the file has bytes (CR LF
    // folded to LF), never more, unless the file grew after it was sized.
    int32_t length = 0;
    int c;
    while ((c = fgetc(file)) != EOF && length < size) {
        text[length++] = static_cast<char>(c);
    }
    bool grew = c != EOF;
    bool failed = ferror(file) != 0;
    fclose(file);
    if (grew || failed) {
        consolePrintf(grew ? "File grew while reading %s" : "Cannot read %s", path);
        free(text);
        return nullptr;
    }
    text[length] = '\0';
    return text;
}

// The whole info log of length bytes (its terminator included) of a shader
// or program, as getLog reads it, into *log.
static void takeLog(GLuint object, GLint length, PFNGLGETSHADERINFOLOGPROC getLog, std::string *log)
{
    log->assign(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        getLog(object, length, nullptr, log->data());
    }
    log->resize(strlen(log->c_str()));
}

// The program linked from the two compiled stages, which it no longer
// needs apart; whether it linked is the caller's to ask.
static GLuint linkStages(GLuint vertex, GLuint fragment)
{
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return program;
}

// Compiled shader object of the given stage, or 0 after handing over the
// compile log: into *log when there is one to take it, else written to the
// console under heading.
static GLuint compileStage(GLenum stage, const char *text, const char *heading, std::string *log = nullptr)
{
    GLuint shader = glCreateShader(stage);
    std::string esText;
    if (glesContext) {
        esText = glesShaderText(text, stage == GL_FRAGMENT_SHADER);
        text = esText.c_str();
    }
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == 0) {
        if (log != nullptr) {
            GLint length = 0;
            glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
            takeLog(shader, length, glGetShaderInfoLog, log);
            glDeleteShader(shader);
            return 0;
        }
        char message[512] = "";
        glGetShaderInfoLog(shader, sizeof message, nullptr, message);
        consolePrintf("ERROR::SHADER::%s::COMPILATION_FAILED\n%s\n", heading, message);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

int32_t loadShader(const char *vertexPath, const char *fragmentPath)
{
    char *vertexText = readText(vertexPath);
    if (vertexText == nullptr) {
        return -1;
    }
    GLuint vertex = compileStage(GL_VERTEX_SHADER, vertexText, "VERTEX");
    free(vertexText);
    if (vertex == 0) {
        return -1;
    }

    char *fragmentText = readText(fragmentPath);
    if (fragmentText == nullptr) {
        glDeleteShader(vertex);
        return -1;
    }
    GLuint fragment = compileStage(GL_FRAGMENT_SHADER, fragmentText, "FRAGMENT");
    free(fragmentText);
    if (fragment == 0) {
        glDeleteShader(vertex);
        return -1;
    }

    GLuint program = linkStages(vertex, fragment);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == 0) {
        // A program that fails to link is still handed back: the caller
        // carries on, and the GL ignores its use.
        char log[512] = "";
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        consolePrintf("ERROR::SHADER::PROGRAM::LINKING_FAILED\n%s\n", log);
    }
    return static_cast<int32_t>(program);
}

int32_t buildShader(const char *vertexText, const char *fragmentText, ShaderStep *failed, std::string *log)
{
    log->clear();
    *failed = shaderVertex;
    GLuint vertex = compileStage(GL_VERTEX_SHADER, vertexText, nullptr, log);
    if (vertex == 0) {
        return -1;
    }
    *failed = shaderFragment;
    GLuint fragment = compileStage(GL_FRAGMENT_SHADER, fragmentText, nullptr, log);
    if (fragment == 0) {
        glDeleteShader(vertex);
        return -1;
    }
    GLuint program = linkStages(vertex, fragment);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == 0) {
        *failed = shaderLink;
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        takeLog(program, length, glGetProgramInfoLog, log);
        glDeleteProgram(program);
        return -1;
    }
    return static_cast<int32_t>(program);
}
