// LoadInputBitmap: reads the input picture with FreeImage, its format taken
// from the content or, failing that, from the name's extension.
#ifndef DORVIK_CLI_LOAD_INPUT_H_
#define DORVIK_CLI_LOAD_INPUT_H_

#include <FreeImage.h>

// Returns the loaded bitmap, which the caller owns, or null after printing the
// one line that says why: the format is unknown, cannot be read, or the load
// itself failed (missing, damaged or truncated file, read error: all reported
// as "not found"). load_options go to FreeImage_Load unchanged.
FIBITMAP* LoadInputBitmap(const char* file_name, int load_options);

// Prints the line for a failed load: File "NAME" not found.
void PrintNotFound(const char* file_name);

#endif  // DORVIK_CLI_LOAD_INPUT_H_
