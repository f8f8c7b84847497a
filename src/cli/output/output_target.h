// What -o may replace, decided before any work: a regular file, or a new
// name in an existing directory. The input itself (by any name or link), a
// directory, a device, a FIFO and a socket are refused, and a symbolic link
// is followed to what it leads to, which the same rules then judge; the link
// itself stays, and the file it leads to is replaced in its own directory.
#ifndef DORVIK_CLI_OUTPUT_OUTPUT_TARGET_H_
#define DORVIK_CLI_OUTPUT_OUTPUT_TARGET_H_

#include <string>

// True with *path the name to write: output_file itself, or the file its
// symbolic link leads to. False with `Could not write "NAME".` and the
// reason printed. A name that cannot be looked at (a missing directory, no
// permission) is left for the writing to report.
bool ChooseOutputTarget(const char* output_file, const char* input_file, std::string* path);

#endif  // DORVIK_CLI_OUTPUT_OUTPUT_TARGET_H_
