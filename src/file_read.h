#pragma once

#include <cstdio>
#include <string>

// Reads the whole file at path into *bytes and lets go of it at once.
// False when it cannot be opened or read; *bytes is then left alone. On
// Windows the file is opened sharing reading, writing and deleting, so an
// editor's save that moves the old file aside, deletes it or writes it in
// place is never refused because it is being read.
bool readWholeFile(const std::string &path, std::string *bytes);

// Opens the file for reading with the sharing above; nullptr when it
// cannot. The caller closes it.
FILE *openToRead(const std::string &path);

// Whether something other than a regular file is at path: a named pipe, on
// which an open waits for a writer that may never come, a directory, a
// device. False when nothing is there, which the caller's open then words.
bool notRegularFile(const std::string &path);

#ifdef _WIN32
// A path as Windows takes it. Paths here are UTF-8, as SDL reads them and
// as std::filesystem::path::u8string() writes them; the C++ library's own
// conversion would read them in the ANSI code page instead, and a name
// beyond ASCII would not be found.
std::wstring widePath(const std::string &path);
#endif
