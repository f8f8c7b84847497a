// The command once its line is read: the pages decoded in the worker, the
// gate, the binarisation, the TIFF and its commit, in that order. Only this
// process, never the worker, writes the output or standard output.
#ifndef DORVIK_CLI_RUN_COMMAND_H_
#define DORVIK_CLI_RUN_COMMAND_H_

#include "cli/command_line.h"
#include "cli/worker_channel.h"

// The exit statuses of the command.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Every failure prints one line on standard output (after the library's
// messages that belong to it) and returns kExitFailure, with an existing
// output file untouched; success prints nothing of the command's own.
int RunCommand(const CommandLine& command_line);

// The part after the decode: the line for a failed load, or the gate, the
// binarisation of every page and the committed TIFF. The pages' grey pixels
// are released as soon as each is binarised.
int WriteReply(const CommandLine& command_line, WorkerReply* reply);

#endif  // DORVIK_CLI_RUN_COMMAND_H_
