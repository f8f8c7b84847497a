// libtiff reading a TIFF through the descriptor the worker reads its input
// by: positioned reads at a place of libtiff's own, so that the
// descriptor's offset, which FreeImage reads by, does not move, through a
// buffer, since libtiff reads a directory a few bytes at a time; nothing
// written, nothing mapped.
#ifndef DORVIK_CLI_WORKER_TIFF_DESCRIPTOR_H_
#define DORVIK_CLI_WORKER_TIFF_DESCRIPTOR_H_

#include <tiffio.h>

#include "cli/worker/read_buffer.h"

// The descriptor and libtiff's place in it; it outlives the TIFF read
// through it.
struct TiffSource {
  int descriptor;
  toff_t offset;
  ReadBuffer buffer;  // started by OpenTiffOnDescriptor
};

// Opens the TIFF on source->descriptor from its start, in libtiff's mode
// for reading (with "m": the procedures map nothing), libtiff's errors and
// warnings going to the two handlers with context. Null when libtiff cannot
// read it.
TIFF* OpenTiffOnDescriptor(TiffSource* source, const char* file_name, const char* mode,
                           TIFFErrorHandlerExtR error, TIFFErrorHandlerExtR warning, void* context);

#endif  // DORVIK_CLI_WORKER_TIFF_DESCRIPTOR_H_
