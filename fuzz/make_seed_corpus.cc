// Writes the seed corpora of the fuzz targets: tiny pictures in the formats the
// input-file target feeds, parameter blobs for the statistics target, and
// argument texts. Deterministic, so the committed corpus can be remade.
// Usage: make_seed_corpus <corpus-directory>
#include <FreeImage.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// The input-file target's seeds start with the window-size byte.
void WritePicture(const std::string& directory, FIBITMAP* bitmap, FREE_IMAGE_FORMAT format,
                  const char* name) {
  FIMEMORY* memory = FreeImage_OpenMemory();
  if (FreeImage_SaveToMemory(format, bitmap, memory, 0)) {
    BYTE* bytes = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &bytes, &size);
    WriteBytes(directory + "/" + name,
               std::string("\x07", 1) + std::string(reinterpret_cast<char*>(bytes), size));
  }
  FreeImage_CloseMemory(memory);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Usage : make_seed_corpus <corpus-directory>\n");
    return 2;
  }
  std::string root = argv[1];
  for (const char* target : {"", "/input_file_fuzzer", "/statistics_fuzzer", "/argument_fuzzer"}) {
    mkdir((root + target).c_str(), 0755);
  }

  FIBITMAP* grey = FreeImage_Allocate(13, 7, 8);
  RGBQUAD* palette = FreeImage_GetPalette(grey);
  for (int i = 0; i < 256; ++i) palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = i;
  for (unsigned y = 0; y < 7; ++y) {
    for (unsigned x = 0; x < 13; ++x) FreeImage_GetScanLine(grey, y)[x] = (x * 37 + y * 91) % 256;
  }
  std::string pictures = root + "/input_file_fuzzer";
  WritePicture(pictures, grey, FIF_PNG, "grey.png");
  WritePicture(pictures, grey, FIF_BMP, "grey.bmp");
  WritePicture(pictures, grey, FIF_TIFF, "grey.tif");
  WritePicture(pictures, grey, FIF_JPEG, "grey.jpg");
  WritePicture(pictures, grey, FIF_PGMRAW, "grey.pgm");
  WritePicture(pictures, grey, FIF_GIF, "grey.gif");
  FIBITMAP* colour = FreeImage_ConvertTo24Bits(grey);
  WritePicture(pictures, colour, FIF_PNG, "colour.png");
  FreeImage_Unload(colour);
  FreeImage_Unload(grey);

  // Statistics seeds: region kind, size, width, height, padding, sensitivity
  // kind and bytes, bounds, threads, band height, pixels.
  std::string statistics = root + "/statistics_fuzzer";
  WriteBytes(statistics + "/small",
             std::string("\x02\x03\x0c\x09\x03\x01\x70\x01\x00\x01\xff\x02\x03"
                         "\x10\x80\xf0\x05\x33\x99\x00\xff\x10\x20",
                         23));
  WriteBytes(statistics + "/large-window", std::string("\x06\x06\x04\x03\x01\x00\x00\x00\x00\x00"
                                                       "\x00\x00\xf0\x7f\x01\x00\x02\xff\x03\x00",
                                                       20));
  WriteBytes(statistics + "/empty-window", std::string("\x01\x05\x05\x02\x01\x40\x01\x10\x01\xf0"
                                                       "\x01\x00\xaa\x55",
                                                       14));

  std::string arguments = root + "/argument_fuzzer";
  const char* texts[] = {"15",     "-0.2",       " +7px", "1e400", "0x1F",
                         "2.5D-1", "4294967301", "1,5",   ".5e-3", "inf"};
  int index = 0;
  for (const char* text : texts) WriteBytes(arguments + "/" + std::to_string(index++), text);
  return 0;
}
