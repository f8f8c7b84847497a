// LoadInputBitmap: reads the input picture with FreeImage, its format taken
// from the content or, failing that, from the name's extension. The worker
// loads; the command prints the line for a failure.
#ifndef DORVIK_CLI_LOAD_INPUT_H_
#define DORVIK_CLI_LOAD_INPUT_H_

#include <FreeImage.h>

#include "cli/worker_channel.h"

// The format to read file_name in, or FIF_UNKNOWN with *failure set to
// kUnknownFormat or kCannotRead.
FREE_IMAGE_FORMAT FindInputFormat(const char* file_name, LoadFailure* failure);

// Returns the loaded bitmap, which the caller owns, or null with *failure
// saying why: the format is unknown, cannot be read, or the load itself
// failed (missing, damaged or truncated file, read error). load_options go to
// FreeImage_Load unchanged; *format is the format it was read in.
FIBITMAP* LoadInputBitmap(const char* file_name, int load_options, FREE_IMAGE_FORMAT* format,
                          LoadFailure* failure);

// Prints the line for a failed load: File "NAME" has an unknown format., ...
// is in a format that cannot be read., or ... not found.
void PrintLoadFailure(const char* file_name, LoadFailure failure);

#endif  // DORVIK_CLI_LOAD_INPUT_H_
