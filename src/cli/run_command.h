// The command once its line is read: each page decoded in a worker of its
// own, gated, binarized and appended to the TIFF as it comes, and the TIFF
// committed when every page is in. Only this process, never a worker, writes
// the output or standard output.
#ifndef DORVIK_CLI_RUN_COMMAND_H_
#define DORVIK_CLI_RUN_COMMAND_H_

#include "cli/command/command_line.h"

// The exit statuses of the command.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Every failure prints one line on standard output (after the library's
// messages that belong to it), its reason on standard error where one is
// known, and returns kExitFailure, with an existing output file untouched;
// success prints nothing of the command's own on standard output.
int RunCommand(const CommandLine& command_line);

#endif  // DORVIK_CLI_RUN_COMMAND_H_
