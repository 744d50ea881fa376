#pragma once

#include <string>

// Reads the whole file at path into *bytes and lets go of it at once.
// False when it cannot be opened or read; *bytes is then left alone.
bool readWholeFile(const std::string &path, std::string *bytes);
