// LoadInputBitmap and its three failure lines.
#include "cli/load_input.h"

#include "cli/console.h"

FIBITMAP* LoadInputBitmap(const char* file_name, int load_options) {
  // The content decides over the name: a PNG called page.jpg is read as PNG.
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(file_name, 0);
  if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(file_name);
  if (format == FIF_UNKNOWN) {
    PrintLine("File \"", file_name, "\" has an unknown format.");
    return nullptr;
  }
  if (!FreeImage_FIFSupportsReading(format)) {
    PrintLine("File \"", file_name, "\" is in a format that cannot be read.");
    return nullptr;
  }
  FIBITMAP* bitmap = FreeImage_Load(format, file_name, load_options);
  if (bitmap == nullptr) PrintNotFound(file_name);
  return bitmap;
}

void PrintNotFound(const char* file_name) { PrintLine("File \"", file_name, "\" not found."); }
