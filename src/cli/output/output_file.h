// Writing the output so that its name holds either the whole new picture or
// exactly what it held before. The data goes into a file with no name in the
// output's directory (O_TMPFILE), so that a run killed at any moment leaves
// nothing behind; only when it is complete and synced is it given the name:
// directly when no file has it, else under a temporary name that is renamed
// over the old file at once. Where the file system has no unnamed files, a
// named temporary file beside the output serves instead; a stop signal
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) then removes it before it
// takes effect. Temporary names are kTemporaryPrefix and six random
// characters, whatever the length of the output's name. A replaced file's
// permission bits, and its owner and group where they may be set, carry over
// to the new one.
#ifndef DORVIK_CLI_OUTPUT_OUTPUT_FILE_H_
#define DORVIK_CLI_OUTPUT_OUTPUT_FILE_H_

#include <signal.h>

#include <string>

// The start of every temporary name, so that one left by SIGKILL is
// recognisable as this program's.
constexpr char kTemporaryPrefix[] = ".dorvik-";

// The stop signals, which remove a named temporary file.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr int kStopSignalCount = sizeof(kStopSignals) / sizeof(kStopSignals[0]);

struct OutputFile {
  std::string path;       // the name it gets
  std::string temporary;  // the named temporary file, or empty for an unnamed one
  int descriptor = -1;
  // The stop signals are held off only around the calls that must not be
  // cut short: the rename into place and the removal of a temporary name.
  sigset_t held_signals;
  sigset_t signals_before;
  bool holding_signals = false;
  // While a named temporary file exists, the stop signals' handlers remove
  // it; these are the dispositions they replaced.
  struct sigaction actions_before[kStopSignalCount];
  bool catching_signals = false;
};

// Creates the file that will become path, permissions 0666 less the umask.
// False when it cannot be created, with *error the errno of what failed
// (ENOENT for a missing directory, EACCES, EISDIR when path names a
// directory ...); nothing is then left behind.
bool CreateOutputFile(const char* path, OutputFile* file, int* error);

// Puts a new empty file in the place of the file's data, in the same
// directory and with the same guarantees, and returns its descriptor: the old
// one is closed (and its temporary name removed). -1 with *error the errno of
// what failed, the old file then kept.
int ReplaceOutputFile(OutputFile* file, int* error);

// Syncs the data, gives the file its name and syncs the directory. False, the
// file removed and an existing file of that name untouched, when any step
// fails, with *error the errno of that step (ENOSPC, EIO, ENOENT when the
// directory went away, EISDIR when the name is a directory's ...).
bool CommitOutputFile(OutputFile* file, int* error);

// Closes and removes the file.
void DiscardOutputFile(OutputFile* file);

#endif  // DORVIK_CLI_OUTPUT_OUTPUT_FILE_H_
