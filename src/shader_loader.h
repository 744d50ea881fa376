#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Reads, compiles and links the shader pair at the two paths. Returns the
// program name, or -1 after writing a message when a file cannot be read (it
// is missing, not a regular file, or 2 GiB or larger) or a stage does not
// compile. A program that fails to link is still returned, after its log has
// been written.
int32_t loadShader(const char *vertexPath, const char *fragmentPath);

// Size in bytes of an open file, its position restored; -1 after writing a
// message when the size cannot be had or does not fit in 31 bits.
int32_t getFileSize(FILE *file);

// The step of buildShader that failed.
enum ShaderStep { shaderVertex, shaderFragment, shaderLink };

// Compiles and links the shader pair from its two texts, writing nothing:
// returns the linked program, or -1 with the failed step in *failed and the
// driver's whole log for it in *log.
int32_t buildShader(const char *vertexText, const char *fragmentText, ShaderStep *failed, std::string *log);

// The GLSL ES 3.00 text of a shader written for GLSL 330 core, for an
// OpenGL ES 3 (or WebGL 2) context: its "#version 330" line, with or
// without "core", becomes "#version 300 es", and a fragment stage gets
// "precision highp float; precision highp int;" after it and the
// "#extension" lines that follow it, since ES names no default float
// precision there and its ints would otherwise be mediump (16 bits, where
// GLSL 330's are 32), followed by a "#line" so that the driver's messages
// keep the file's own line numbers. Any other text, a shader with no
// version line or with another version included, is returned as it is, for
// the driver to judge. Pure text work: no GL call.
std::string glesShaderText(const std::string &text, bool fragment);
