// The command once its line is read: the pages decoded in the worker, the
// gate, the binarisation, the TIFF and its commit, in that order. Only this
// process, never the worker, writes the output or standard output.
#ifndef DORVIK_CLI_RUN_COMMAND_H_
#define DORVIK_CLI_RUN_COMMAND_H_

#include "cli/command_line.h"

// The exit statuses of the command.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Every failure prints one line on standard output (after the library's
// messages that belong to it) and returns kExitFailure, with an existing
// output file untouched; success prints nothing of the command's own.
int RunCommand(const CommandLine& command_line);

#endif  // DORVIK_CLI_RUN_COMMAND_H_
