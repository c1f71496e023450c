// Output lines of a program started without a shell.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// Runs argv[0] with the arguments (stdout into a close-on-exec pipe, stdin
// from /dev/null) and appends its output lines without their line feeds,
// lines longer than pieceLength split into pieces of that length. False when
// the program cannot be started; its exit status is not judged.
bool ProgramOutputLines(const std::vector<std::string>& argv, std::vector<std::string>& lines, size_t pieceLength);
