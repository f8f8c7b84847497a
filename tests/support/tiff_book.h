// TIFF files written byte by byte for the tests, so that each directory can
// say what a test needs: a page or a reduced copy, a width or height other
// than its pixels', a colour map, a chain cut short or looping back.
#ifndef DORVIK_TESTS_SUPPORT_TIFF_BOOK_H_
#define DORVIK_TESTS_SUPPORT_TIFF_BOOK_H_

#include <FreeImage.h>

#include <cstdint>
#include <string>
#include <vector>

struct TiffBookPage {
  FIBITMAP* picture;          // 8-bit grey, stored uncompressed in one strip
  uint32_t subfile_type = 0;  // NewSubfileType: 1 a reduced copy, 4 a mask
  int64_t stated_width = -1;  // ImageWidth if not -1, else the picture's
  int64_t stated_height = -1;
  uint16_t bits_per_sample = 8;
  // A SHORT tag of value 1 after the others (above 296), which libtiff may
  // not know: 317 (Predictor) is unknown without a codec that uses it.
  uint16_t extra_tag = 0;
  // A palette page: 768 entries (the reds, the greens, the blues) of the
  // colour map the picture's values index; null for a grey page.
  const uint16_t* colour_map = nullptr;
};

struct TiffBook {
  std::string bytes;
  std::vector<uint32_t> directories;  // the offset of each page's directory
};

namespace tiff_book_detail {

inline void Put16(std::string* bytes, uint32_t value) {
  bytes->push_back(static_cast<char>(value & 0xff));
  bytes->push_back(static_cast<char>((value >> 8) & 0xff));
}

inline void Put32(std::string* bytes, uint32_t value) {
  Put16(bytes, value & 0xffff);
  Put16(bytes, value >> 16);
}

inline void Set32(std::string* bytes, size_t at, uint32_t value) {
  std::string four;
  Put32(&four, value);
  bytes->replace(at, 4, four);
}

}  // namespace tiff_book_detail

// Little-endian, each page's pixels then its resolution then its directory,
// the directories chained in order. The resolution is the picture's, in
// whole dots per inch.
inline TiffBook MakeTiffBook(const std::vector<TiffBookPage>& pages) {
  using namespace tiff_book_detail;
  TiffBook book;
  std::string& bytes = book.bytes;
  bytes = "II";
  Put16(&bytes, 42);
  size_t link = bytes.size();  // where the offset of the next directory goes
  Put32(&bytes, 0);
  for (const TiffBookPage& page : pages) {
    uint32_t width = FreeImage_GetWidth(page.picture), height = FreeImage_GetHeight(page.picture);
    uint32_t pixels = static_cast<uint32_t>(bytes.size());
    // TIFF's rows go from the top; FreeImage's scanlines from the bottom.
    for (uint32_t row = 0; row < height; ++row) {
      const BYTE* scanline =
          FreeImage_GetScanLine(page.picture, static_cast<int>(height - 1 - row));
      bytes.append(reinterpret_cast<const char*>(scanline), width);
    }
    if (bytes.size() % 2 != 0) bytes.push_back('\0');
    uint32_t resolution = static_cast<uint32_t>(bytes.size());
    Put32(&bytes, static_cast<uint32_t>(0.5 + 0.0254 * FreeImage_GetDotsPerMeterX(page.picture)));
    Put32(&bytes, 1);
    Put32(&bytes, static_cast<uint32_t>(0.5 + 0.0254 * FreeImage_GetDotsPerMeterY(page.picture)));
    Put32(&bytes, 1);
    uint32_t colour_map = static_cast<uint32_t>(bytes.size());
    if (page.colour_map != nullptr) {
      for (int k = 0; k < 768; ++k) Put16(&bytes, page.colour_map[k]);
    }
    uint32_t directory = static_cast<uint32_t>(bytes.size());
    Set32(&bytes, link, directory);
    book.directories.push_back(directory);
    std::vector<std::vector<uint32_t>> entries = {
        {254, 4, page.subfile_type},
        {256, 4, page.stated_width >= 0 ? static_cast<uint32_t>(page.stated_width) : width},
        {257, 4, page.stated_height >= 0 ? static_cast<uint32_t>(page.stated_height) : height},
        {258, 3, page.bits_per_sample},
        {259, 3, 1},
        {262, 3, page.colour_map != nullptr ? 3u : 1u},
        {273, 4, pixels},
        {277, 3, 1},
        {278, 4, height},
        {279, 4, width * height},
        {282, 5, resolution},
        {283, 5, resolution + 8},
        {296, 3, 2},
    };
    // Entries of more than one value hold where their values are: {tag,
    // type, offset, count}.
    if (page.colour_map != nullptr) entries.push_back({320, 3, colour_map, 768});
    if (page.extra_tag != 0) entries.push_back({page.extra_tag, 3, 1});
    Put16(&bytes, static_cast<uint32_t>(entries.size()));
    for (const auto& entry : entries) {
      Put16(&bytes, entry[0]);
      Put16(&bytes, entry[1]);
      Put32(&bytes, entry.size() > 3 ? entry[3] : 1);
      if (entry.size() > 3) {
        Put32(&bytes, entry[2]);
      } else if (entry[1] == 3) {
        Put16(&bytes, entry[2]);
        Put16(&bytes, 0);
      } else {
        Put32(&bytes, entry[2]);
      }
    }
    link = bytes.size();
    Put32(&bytes, 0);
  }
  return book;
}

namespace tiff_book_detail {

inline uint32_t Get16(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}

// Where the directory of page `page` holds the offset of the next.
inline size_t LinkPlace(const TiffBook& book, size_t page) {
  uint32_t at = book.directories[page];
  return at + 2 + 12 * Get16(book.bytes, at);
}

}  // namespace tiff_book_detail

// Points the directory of page `from` at the directory of page `to`: a loop
// when `to` comes before it.
inline void LinkDirectory(TiffBook* book, size_t from, size_t to) {
  tiff_book_detail::Set32(&book->bytes, tiff_book_detail::LinkPlace(*book, from),
                          book->directories[to]);
}

// Points the directory of page `from` past the end of the file: the chain
// cut after it.
inline void CutChainAfter(TiffBook* book, size_t from) {
  tiff_book_detail::Set32(&book->bytes, tiff_book_detail::LinkPlace(*book, from),
                          static_cast<uint32_t>(book->bytes.size() + 4096));
}

// Makes the strip offsets of page `page` a table of two values past the end
// of the file: a directory whose tags read, whose strip table does not.
inline void SpoilStripTable(TiffBook* book, size_t page) {
  using namespace tiff_book_detail;
  uint32_t at = book->directories[page];
  size_t entry = at + 2;
  while (Get16(book->bytes, entry) != 273) entry += 12;
  Set32(&book->bytes, entry + 4, 2);
  Set32(&book->bytes, entry + 8, static_cast<uint32_t>(book->bytes.size() + 4096));
}

#endif  // DORVIK_TESTS_SUPPORT_TIFF_BOOK_H_
