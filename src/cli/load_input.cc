// LoadInputBitmap and the lines for its failures.
#include "cli/load_input.h"

#include "cli/console.h"

FREE_IMAGE_FORMAT FindInputFormat(const char* file_name, LoadFailure* failure) {
  // The content decides over the name: a PNG called page.jpg is read as PNG.
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(file_name, 0);
  if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(file_name);
  if (format == FIF_UNKNOWN) {
    *failure = LoadFailure::kUnknownFormat;
    return FIF_UNKNOWN;
  }
  if (!FreeImage_FIFSupportsReading(format)) {
    *failure = LoadFailure::kCannotRead;
    return FIF_UNKNOWN;
  }
  return format;
}

FIBITMAP* LoadInputBitmap(const char* file_name, int load_options, FREE_IMAGE_FORMAT* format,
                          LoadFailure* failure) {
  *format = FindInputFormat(file_name, failure);
  if (*format == FIF_UNKNOWN) return nullptr;
  FIBITMAP* bitmap = FreeImage_Load(*format, file_name, load_options);
  if (bitmap == nullptr) *failure = LoadFailure::kLoadFailed;
  return bitmap;
}

void PrintLoadFailure(const char* file_name, LoadFailure failure) {
  switch (failure) {
    case LoadFailure::kUnknownFormat:
      PrintLine("File \"", file_name, "\" has an unknown format.");
      break;
    case LoadFailure::kCannotRead:
      PrintLine("File \"", file_name, "\" is in a format that cannot be read.");
      break;
    case LoadFailure::kOutOfMemory:
      PrintLine("Not enough memory.");
      break;
    case LoadFailure::kOutOfDescriptors:
      PrintLine("Too many open files.");
      break;
    default:
      PrintLine("File \"", file_name, "\" not found.");
      break;
  }
}
