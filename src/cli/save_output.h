// Writing "filtered.tif" so that it is either the whole new picture or exactly
// what it was before: the TIFF goes into a new temporary file beside it, every
// write is checked, the data is synced, and only then is the temporary file
// renamed over "filtered.tif". FreeImage_Save cannot be trusted for this: it
// reports success when the disk fills up and the file is cut short.
#ifndef DORVIK_CLI_SAVE_OUTPUT_H_
#define DORVIK_CLI_SAVE_OUTPUT_H_

#include <FreeImage.h>

extern const char kOutputFileName[];  // "filtered.tif"

// A temporary file in the current directory that will become "filtered.tif".
struct PendingOutput {
  int descriptor;
  char path[32];
};

// Creates the temporary file (mkstemp: a new name, never an existing file or
// link). False when it cannot be created; nothing is then left behind.
bool CreatePendingOutput(PendingOutput* output);

// Encodes bitmap as TIFF into the open descriptor, from its start. False when
// the library knows no format for "filtered.tif", the encoder fails, or any
// write fails.
bool WriteTiff(FIBITMAP* bitmap, int descriptor);

// Syncs the file, gives it the permissions a plain create would (0666 less the
// umask) and renames it over "filtered.tif". On failure the temporary file is
// removed and an existing "filtered.tif" is untouched.
bool CommitPendingOutput(PendingOutput* output);

// Closes and removes the temporary file.
void DiscardPendingOutput(PendingOutput* output);

// Prints the line for every failure to write: Could not write "filtered.tif".
void PrintCouldNotWrite();

#endif  // DORVIK_CLI_SAVE_OUTPUT_H_
