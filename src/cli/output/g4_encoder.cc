// EncodeG4Strip: each row reduced to the positions where its colour changes,
// found a 64-bit word at a time, and coded from those lists with libtiff's
// own choice of modes, so that the bits are libtiff's; the codes go into a
// 64-bit accumulator and out four bytes at a time.
#include "cli/output/g4_encoder.h"

#include <errno.h>
#include <pthread.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

struct Code {
  uint16_t bits;
  uint8_t length;
};

constexpr Code Bits(const char* text) {
  Code code = {0, 0};
  for (; *text != '\0'; ++text) {
    code.bits = static_cast<uint16_t>((code.bits << 1) | (*text == '1' ? 1 : 0));
    ++code.length;
  }
  return code;
}

// The run-length codes of ITU-T T.4: terminating codes for runs 0 to 63,
// make-up codes for 64 to 1728 in steps of 64, and the make-up codes for
// 1792 to 2560 that both colours share.
constexpr Code kWhiteTerminating[64] = {
    Bits("00110101"), Bits("000111"),   Bits("0111"),     Bits("1000"),     Bits("1011"),
    Bits("1100"),     Bits("1110"),     Bits("1111"),     Bits("10011"),    Bits("10100"),
    Bits("00111"),    Bits("01000"),    Bits("001000"),   Bits("000011"),   Bits("110100"),
    Bits("110101"),   Bits("101010"),   Bits("101011"),   Bits("0100111"),  Bits("0001100"),
    Bits("0001000"),  Bits("0010111"),  Bits("0000011"),  Bits("0000100"),  Bits("0101000"),
    Bits("0101011"),  Bits("0010011"),  Bits("0100100"),  Bits("0011000"),  Bits("00000010"),
    Bits("00000011"), Bits("00011010"), Bits("00011011"), Bits("00010010"), Bits("00010011"),
    Bits("00010100"), Bits("00010101"), Bits("00010110"), Bits("00010111"), Bits("00101000"),
    Bits("00101001"), Bits("00101010"), Bits("00101011"), Bits("00101100"), Bits("00101101"),
    Bits("00000100"), Bits("00000101"), Bits("00001010"), Bits("00001011"), Bits("01010010"),
    Bits("01010011"), Bits("01010100"), Bits("01010101"), Bits("00100100"), Bits("00100101"),
    Bits("01011000"), Bits("01011001"), Bits("01011010"), Bits("01011011"), Bits("01001010"),
    Bits("01001011"), Bits("00110010"), Bits("00110011"), Bits("00110100"),
};

constexpr Code kBlackTerminating[64] = {
    Bits("0000110111"),   Bits("010"),          Bits("11"),           Bits("10"),
    Bits("011"),          Bits("0011"),         Bits("0010"),         Bits("00011"),
    Bits("000101"),       Bits("000100"),       Bits("0000100"),      Bits("0000101"),
    Bits("0000111"),      Bits("00000100"),     Bits("00000111"),     Bits("000011000"),
    Bits("0000010111"),   Bits("0000011000"),   Bits("0000001000"),   Bits("00001100111"),
    Bits("00001101000"),  Bits("00001101100"),  Bits("00000110111"),  Bits("00000101000"),
    Bits("00000010111"),  Bits("00000011000"),  Bits("000011001010"), Bits("000011001011"),
    Bits("000011001100"), Bits("000011001101"), Bits("000001101000"), Bits("000001101001"),
    Bits("000001101010"), Bits("000001101011"), Bits("000011010010"), Bits("000011010011"),
    Bits("000011010100"), Bits("000011010101"), Bits("000011010110"), Bits("000011010111"),
    Bits("000001101100"), Bits("000001101101"), Bits("000011011010"), Bits("000011011011"),
    Bits("000001010100"), Bits("000001010101"), Bits("000001010110"), Bits("000001010111"),
    Bits("000001100100"), Bits("000001100101"), Bits("000001010010"), Bits("000001010011"),
    Bits("000000100100"), Bits("000000110111"), Bits("000000111000"), Bits("000000100111"),
    Bits("000000101000"), Bits("000001011000"), Bits("000001011001"), Bits("000000101011"),
    Bits("000000101100"), Bits("000001011010"), Bits("000001100110"), Bits("000001100111"),
};

constexpr Code kWhiteMakeUp[27] = {
    Bits("11011"),     Bits("10010"),     Bits("010111"),    Bits("0110111"),   Bits("00110110"),
    Bits("00110111"),  Bits("01100100"),  Bits("01100101"),  Bits("01101000"),  Bits("01100111"),
    Bits("011001100"), Bits("011001101"), Bits("011010010"), Bits("011010011"), Bits("011010100"),
    Bits("011010101"), Bits("011010110"), Bits("011010111"), Bits("011011000"), Bits("011011001"),
    Bits("011011010"), Bits("011011011"), Bits("010011000"), Bits("010011001"), Bits("010011010"),
    Bits("011000"),    Bits("010011011"),
};

constexpr Code kBlackMakeUp[27] = {
    Bits("0000001111"),    Bits("000011001000"),  Bits("000011001001"),  Bits("000001011011"),
    Bits("000000110011"),  Bits("000000110100"),  Bits("000000110101"),  Bits("0000001101100"),
    Bits("0000001101101"), Bits("0000001001010"), Bits("0000001001011"), Bits("0000001001100"),
    Bits("0000001001101"), Bits("0000001110010"), Bits("0000001110011"), Bits("0000001110100"),
    Bits("0000001110101"), Bits("0000001110110"), Bits("0000001110111"), Bits("0000001010010"),
    Bits("0000001010011"), Bits("0000001010100"), Bits("0000001010101"), Bits("0000001011010"),
    Bits("0000001011011"), Bits("0000001100100"), Bits("0000001100101"),
};

constexpr Code kSharedMakeUp[13] = {
    Bits("00000001000"),  Bits("00000001100"),  Bits("00000001101"),  Bits("000000010010"),
    Bits("000000010011"), Bits("000000010100"), Bits("000000010101"), Bits("000000010110"),
    Bits("000000010111"), Bits("000000011100"), Bits("000000011101"), Bits("000000011110"),
    Bits("000000011111"),
};

struct Colour {
  const Code* terminating;
  const Code* make_up;
};
// Indexed by the colour of the run: 0 white, 1 black.
constexpr Colour kColours[2] = {{kWhiteTerminating, kWhiteMakeUp},
                                {kBlackTerminating, kBlackMakeUp}};

constexpr Code kPass = Bits("0001");
constexpr Code kHorizontal = Bits("001");
// Indexed by b1 - a1 + 3.
constexpr Code kVertical[7] = {Bits("0000011"), Bits("000011"), Bits("011"),    Bits("1"),
                               Bits("010"),     Bits("000010"), Bits("0000010")};
// End of facsimile block: two EOL codes.
constexpr uint8_t kEndOfBlock[3] = {0x00, 0x10, 0x01};

// The longest run one make-up code and one terminating code can carry is
// 2623; libtiff spends the largest make-up code on longer runs until they fit.
constexpr uint32_t kLongestMakeUp = 2560;

// Bits written most significant first. Whole bytes go out four at a time;
// fewer than 32 bits wait in the accumulator.
struct BitSink {
  uint8_t* bytes = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  uint64_t accumulator = 0;
  unsigned pending = 0;
};

inline void StoreBigEndian32(uint8_t* out, uint32_t word) {
  out[0] = static_cast<uint8_t>(word >> 24);
  out[1] = static_cast<uint8_t>(word >> 16);
  out[2] = static_cast<uint8_t>(word >> 8);
  out[3] = static_cast<uint8_t>(word);
}

inline uint64_t LoadBigEndian64(const uint8_t* in) {
  uint64_t word;
  std::memcpy(&word, in, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

inline void StoreBigEndian64(uint8_t* out, uint64_t word) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  std::memcpy(out, &word, sizeof word);
}

// Where a row's codes go while it is coded: kept apart from the sink, so
// that the compiler can hold it in registers (stores through a byte pointer
// could otherwise change any of the sink's fields).
struct BitWriter {
  uint8_t* out;
  uint64_t accumulator;
  unsigned pending;
};

// length at most 32: fewer than 32 bits wait, so the accumulator holds them.
// The four bytes are stored whether or not they are whole, and the pointer
// moves on only when they are: whether they are depends on the picture, and a
// branch on it would be mispredicted every few codes. A store left behind is
// overwritten by the next, or lies past the bytes the sink counts.
inline void PutBits(BitWriter& writer, uint32_t bits, unsigned length) {
  writer.accumulator = (writer.accumulator << length) | bits;
  writer.pending += length;
  unsigned whole = writer.pending >= 32 ? 1 : 0;
  writer.pending -= 32 * whole;
  StoreBigEndian32(writer.out, static_cast<uint32_t>(writer.accumulator >> writer.pending));
  writer.out += 4 * whole;
}

inline void Put(BitWriter& writer, Code code) { PutBits(writer, code.bits, code.length); }

bool Reserve(BitSink& sink, size_t more) {
  if (sink.capacity - sink.size >= more) return true;
  size_t capacity = std::max(sink.capacity * 2, sink.size + more);
  void* bytes = std::realloc(sink.bytes, capacity);
  if (bytes == nullptr) return false;
  sink.bytes = static_cast<uint8_t*>(bytes);
  sink.capacity = capacity;
  return true;
}

// Writes out what waits in the accumulator, the last byte filled with zero
// bits; returns the number of bits the sink holds.
uint64_t FinishBits(BitSink& sink) {
  uint64_t bit_count = uint64_t{sink.size} * 8 + sink.pending;
  while (sink.pending >= 8) {
    sink.pending -= 8;
    sink.bytes[sink.size++] = static_cast<uint8_t>(sink.accumulator >> sink.pending);
  }
  if (sink.pending > 0) {
    sink.bytes[sink.size++] = static_cast<uint8_t>(sink.accumulator << (8 - sink.pending));
    sink.pending = 0;
  }
  return bit_count;
}

inline void PutRun(BitWriter& sink, uint32_t run, const Colour& colour) {
  while (run >= kLongestMakeUp + 64) {
    Put(sink, kSharedMakeUp[12]);
    run -= kLongestMakeUp;
  }
  if (run >= 64) {
    uint32_t sixty_fours = run >> 6;
    Put(sink,
        sixty_fours <= 27 ? colour.make_up[sixty_fours - 1] : kSharedMakeUp[sixty_fours - 28]);
    run -= sixty_fours << 6;
  }
  Put(sink, colour.terminating[run]);
}

// The worst a row can cost: every mode moves a0 on by at least one pixel (but
// the first, which may leave it at 0) for at most 27 bits per two pixels.
size_t RowBound(uint32_t width) { return 2 * size_t{width} + 32; }

// How many changes of the row above EncodeRow reads at once after a
// horizontal mode.
constexpr size_t kReferenceRead = 4;

// A list of changes ends in kReferenceRead copies of the width, so that that
// many may be read from any change of the list or from its end.
void EndChanges(uint32_t* end, uint32_t width) {
  for (size_t k = 0; k < kReferenceRead; ++k) end[k] = width;
}

// FindChanges finds at most one change a pixel of its whole words, and
// stores up to three past the last change of a word found one by one; a
// byte's eight stores end within its word's pixels.
size_t ChangesCapacity(uint32_t width) {
  return (size_t{width} + 63) / 64 * 64 + std::max<size_t>(3, kReferenceRead);
}

// For each value of a byte of changes, the columns of its set bits in the
// byte (the most significant first, as the pixels stand), and how many.
struct ByteChanges {
  uint8_t columns[256][8];
  uint8_t count[256];
};

constexpr ByteChanges MakeByteChanges() {
  ByteChanges table = {};
  for (unsigned byte = 0; byte < 256; ++byte) {
    uint8_t count = 0;
    for (uint8_t column = 0; column < 8; ++column) {
      if ((byte & (0x80u >> column)) != 0) table.columns[byte][count++] = column;
    }
    table.count[byte] = count;
  }
  return table;
}

constexpr ByteChanges kByteChanges = MakeByteChanges();

// Stores the changes of one byte whose first pixel is in column first, and
// as many entries after them as make eight; returns how many there are.
inline size_t StoreByteChanges(uint32_t* changes, uint32_t first, unsigned byte) {
#if defined(__SSE2__)
  __m128i zero = _mm_setzero_si128();
  __m128i columns = _mm_unpacklo_epi8(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kByteChanges.columns[byte])), zero);
  __m128i offset = _mm_set1_epi32(static_cast<int>(first));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(changes),
                   _mm_add_epi32(_mm_unpacklo_epi16(columns, zero), offset));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(changes + 4),
                   _mm_add_epi32(_mm_unpackhi_epi16(columns, zero), offset));
#else
  for (int k = 0; k < 8; ++k) changes[k] = first + kByteChanges.columns[byte][k];
#endif
  return kByteChanges.count[byte];
}

// The 64 pixels of the row from byte at (fewer at its end, the rest 0),
// pixel at + k in bit 63 - k, as they stand in the row's bytes.
inline uint64_t LoadPixels(const uint8_t* row, size_t bytes, size_t at) {
  if (bytes - at >= 8) return LoadBigEndian64(row + at);
  uint64_t word = 0;
  for (size_t k = 0; k < bytes - at; ++k) word |= uint64_t{row[at + k]} << (56 - 8 * k);
  return word;
}

// The word's bits in the opposite order, so that a word's changes come out
// lowest bit first, each one cleared from the next by a single and.
inline uint64_t ReverseBits(uint64_t word) {
  word = __builtin_bswap64(word);
  word = ((word >> 1) & 0x5555555555555555) | ((word & 0x5555555555555555) << 1);
  word = ((word >> 2) & 0x3333333333333333) | ((word & 0x3333333333333333) << 2);
  return ((word >> 4) & 0x0F0F0F0F0F0F0F0F) | ((word & 0x0F0F0F0F0F0F0F0F) << 4);
}

// The positions where the row's colour differs from the pixel to its left,
// the pixel left of the row counted as 0, and the list's end; returns how
// many there are before that. Bits past width are ignored. A dense row (one
// expected to hold many changes) takes each word that holds any a byte at a
// time from a table, at the same cost however many it holds; otherwise each
// change is found on its own, which costs less where a word holds a few but
// ends after a number of them that follows the picture.
size_t FindChanges(const uint8_t* row, uint32_t width, uint32_t* changes, bool dense) {
  size_t count = 0;
  size_t bytes = (size_t{width} + 7) / 8;
  // The last pixel of the word before, in the top bit.
  uint64_t left = 0;
  for (size_t at = 0; at < bytes; at += 8) {
    uint64_t word = LoadPixels(row, bytes, at);
    uint64_t changed = word ^ ((word >> 1) | left);
    left = word << 63;
    // Most words of a page hold no change, and cost no more than this.
    if (changed == 0) continue;
    uint32_t base = static_cast<uint32_t>(at * 8);
    if (dense) {
      for (unsigned k = 0; k < 8; ++k) {
        unsigned byte = static_cast<unsigned>(changed >> (56 - 8 * k)) & 0xFF;
        count += StoreByteChanges(changes + count, base + 8 * k, byte);
      }
      continue;
    }
    changed = ReverseBits(changed);
    // Four at a time, each stored whether or not it is there and counted
    // only if it is, so that the loop's end, which follows the picture, is
    // tested once for four. The top bit set keeps an empty word's count
    // defined.
    while (changed != 0) {
      for (int k = 0; k < 4; ++k) {
        changes[count] =
            base + static_cast<uint32_t>(__builtin_ctzll(changed | (uint64_t{1} << 63)));
        count += changed != 0 ? 1 : 0;
        changed &= changed - 1;
      }
    }
  }
  while (count > 0 && changes[count - 1] >= width) --count;
  EndChanges(changes + count, width);
  return count;
}

// One row in two-dimensional coding against the row above, with libtiff's
// choices: pass mode when b2 lies left of a1, else vertical mode when a1 is
// within three pixels of b1, else horizontal mode.
void EncodeRow(const uint32_t* reference, const uint32_t* coding, uint32_t width, BitSink& to) {
  BitWriter sink = {to.bytes + to.size, to.accumulator, to.pending};
  uint32_t a0 = 0;
  // The first change right of a0 on each row (at the start, at or right of
  // it); changes alternate, the even ones to colour 1.
  size_t coding_index = 0;
  size_t reference_index = 0;
  for (;;) {
    unsigned colour = coding_index & 1;
    // The next three changes of the row above, loaded at once: b1 and b2 are
    // among them, and after pass or vertical mode they alone say where the
    // changes right of the new a0 begin, so that the next step waits on no
    // other load.
    const uint32_t* above = reference + reference_index;
    uint32_t r0 = above[0], r1 = above[1], r2 = above[2];
    // b1 is the first change right of a0 to the colour opposite a0's. Loaded
    // at the index that says which, rather than chosen from r0 to r2: the
    // compiler makes a branch of the choice, mispredicted every other step on
    // speckle.
    size_t odd = (reference_index ^ coding_index) & 1;
    uint32_t b1 = above[odd];
    uint32_t b2 = above[odd + 1];
    uint32_t a1 = coding[coding_index];
    bool pass = b2 < a1;
    uint64_t vertical_index = uint64_t{b1} + 3 - uint64_t{a1};
    if (pass || vertical_index <= 6) {
      Put(sink, pass ? kPass : kVertical[vertical_index <= 6 ? vertical_index : 0]);
      if (!pass && a1 >= width) break;
      // After vertical mode b2 >= a1 = a0, so no change past these three
      // lies at or left of a0; after pass mode a0 = b2.
      size_t passed = size_t{r0 <= a1} + size_t{r1 <= a1} + size_t{r2 <= a1};
      reference_index += pass ? 2 + odd : passed;
      a0 = pass ? b2 : a1;
      coding_index += pass ? 0 : 1;
    } else {
      uint32_t a2 = coding[coding_index + 1];
      const Colour& first = kColours[colour];
      const Colour& second = kColours[colour ^ 1];
      if (a1 - a0 < 64 && a2 - a1 < 64) {
        // Two short runs, the usual case in speckle: the mode and both
        // terminating codes, at most 3 + 8 + 12 bits, go in at once.
        Code one = first.terminating[a1 - a0], two = second.terminating[a2 - a1];
        uint32_t bits =
            ((uint32_t{kHorizontal.bits} << one.length | one.bits) << two.length) | two.bits;
        PutBits(sink, bits, kHorizontal.length + one.length + two.length);
      } else {
        Put(sink, kHorizontal);
        PutRun(sink, a1 - a0, first);
        PutRun(sink, a2 - a1, second);
      }
      a0 = a2;
      coding_index += 2;
      if (a0 >= width) break;
      // The changes of the row above at or left of the new a0 counted from
      // kReferenceRead loaded at once, as the loop from one to the next
      // would end after a number of changes that follows the picture; the
      // loop goes on only where all of them lie there.
      size_t passed = 0;
      for (size_t k = 0; k < kReferenceRead; ++k) passed += size_t{above[k] <= a0};
      reference_index += passed;
      if (passed == kReferenceRead) {
        while (reference[reference_index] <= a0) ++reference_index;
      }
    }
  }
  to.size = static_cast<size_t>(sink.out - to.bytes);
  to.accumulator = sink.accumulator;
  to.pending = sink.pending;
}

}  // namespace

struct G4Band {
  uint32_t first_row;
  uint32_t end_row;
  BitSink sink;
  uint64_t bit_count;
  bool done;
};

namespace {

struct EncodeJob {
  const BilevelPage* page;
  G4Band* bands;
  uint32_t band_count;
  std::atomic<uint32_t> next_band;
};

// Row r of the strip is the page's scanline height - 1 - r.
const uint8_t* RowOf(const BilevelPage& page, uint32_t row) {
  return page.rows + size_t{page.height - 1 - row} * page.row_bytes;
}

// A row is taken as dense when the row above held more than one change in
// this many pixels (speckle binarized at a small window holds about one in
// four).
constexpr size_t kDenseRowPixels = 16;

bool EncodeBand(const BilevelPage& page, uint32_t* above, uint32_t* below, G4Band& band) {
  size_t above_count = 0;
  if (band.first_row == 0) {
    EndChanges(above, page.width);
  } else {
    above_count = FindChanges(RowOf(page, band.first_row - 1), page.width, above, false);
  }
  for (uint32_t row = band.first_row; row < band.end_row; ++row) {
    if (!Reserve(band.sink, RowBound(page.width))) return false;
    above_count = FindChanges(RowOf(page, row), page.width, below,
                              above_count * kDenseRowPixels > page.width);
    EncodeRow(above, below, page.width, band.sink);
    std::swap(above, below);
  }
  if (!Reserve(band.sink, 8)) return false;
  band.bit_count = FinishBits(band.sink);
  return true;
}

// The two lists of changes a band is coded with: the row above and the row.
uint32_t* AllocateChanges(uint32_t width) {
  return static_cast<uint32_t*>(std::malloc(2 * ChangesCapacity(width) * sizeof(uint32_t)));
}

void* RunEncoder(void* context) {
  EncodeJob& job = *static_cast<EncodeJob*>(context);
  uint32_t* changes = AllocateChanges(job.page->width);
  if (changes == nullptr) return nullptr;
  size_t capacity = ChangesCapacity(job.page->width);
  for (;;) {
    uint32_t index = job.next_band.fetch_add(1, std::memory_order_relaxed);
    if (index >= job.band_count) break;
    G4Band& band = job.bands[index];
    band.done = EncodeBand(*job.page, changes, changes + capacity, band);
  }
  std::free(changes);
  return nullptr;
}

constexpr unsigned kMaxThreads = 256;
// Enough bands per thread that a thread that drew busy rows does not hold the
// others up.
constexpr uint32_t kBandsPerThread = 4;

// Shifts bit_count bits right by shift bits in place, the shift bits that
// were waiting (in the top of carry) put in front; returns the bits that
// spill past the last byte, in the top of a byte.
uint8_t ShiftIn(uint8_t* bytes, uint64_t bit_count, unsigned shift, uint8_t carry) {
  size_t byte_count = static_cast<size_t>((bit_count + 7) / 8);
  size_t k = 0;
  // Eight bytes at a time, the first in the high bits.
  for (; byte_count - k >= 8; k += 8) {
    uint64_t word = LoadBigEndian64(bytes + k);
    StoreBigEndian64(bytes + k, (uint64_t{carry} << 56) | (word >> shift));
    carry = static_cast<uint8_t>(word << (8 - shift));
  }
  for (; k < byte_count; ++k) {
    uint8_t byte = bytes[k];
    bytes[k] = static_cast<uint8_t>(carry | (byte >> shift));
    carry = static_cast<uint8_t>(byte << (8 - shift));
  }
  return carry;
}

// A strip's bytes go to its writer in pieces of up to this many, gathered
// from its bands: each piece costs the writer a system call or two.
constexpr size_t kGatheredBytes = size_t{1} << 20;

// The bytes gathered for the writer; without memory for them (bytes null)
// each band's go as they are.
struct Gathered {
  G4StripWriter write;
  void* context;
  uint8_t* bytes;
  size_t size;
  size_t capacity;
};

bool HandOn(Gathered& gathered) {
  size_t size = gathered.size;
  gathered.size = 0;
  return size == 0 || gathered.write(gathered.context, gathered.bytes, size);
}

bool Gather(Gathered& gathered, const uint8_t* bytes, size_t size) {
  if (gathered.bytes == nullptr) return gathered.write(gathered.context, bytes, size);
  while (size > 0) {
    if (gathered.size == gathered.capacity && !HandOn(gathered)) return false;
    size_t piece = std::min(size, gathered.capacity - gathered.size);
    std::memcpy(gathered.bytes + gathered.size, bytes, piece);
    gathered.size += piece;
    bytes += piece;
    size -= piece;
  }
  return true;
}

}  // namespace

bool StartG4Strip(uint32_t height, uint32_t band_count, G4Strip* strip) {
  *strip = {};
  band_count = std::max<uint32_t>(1, std::min(band_count, height));
  G4Band* bands = static_cast<G4Band*>(std::calloc(band_count, sizeof(G4Band)));
  if (bands == nullptr) return false;
  for (uint32_t k = 0; k < band_count; ++k) {
    bands[k].first_row = static_cast<uint32_t>(uint64_t{height} * k / band_count);
    bands[k].end_row = static_cast<uint32_t>(uint64_t{height} * (k + 1) / band_count);
  }
  strip->bands = bands;
  strip->band_count = band_count;
  return true;
}

uint32_t G4BandOfRow(const G4Strip& strip, uint32_t height, uint32_t row) {
  // Band k begins at floor(height * k / band_count): the last band that
  // begins at or above row.
  return static_cast<uint32_t>((uint64_t{row + 1} * strip.band_count - 1) / height);
}

uint32_t G4BandRows(const G4Strip& strip, uint32_t band) {
  return strip.bands[band].end_row - strip.bands[band].first_row;
}

bool EncodeG4Band(const BilevelPage& page, uint32_t band, G4Strip* strip) {
  uint32_t* changes = AllocateChanges(page.width);
  G4Band& coded = strip->bands[band];
  coded.done =
      changes != nullptr && EncodeBand(page, changes, changes + ChangesCapacity(page.width), coded);
  std::free(changes);
  return coded.done;
}

bool CloseG4Strip(G4Strip* strip, int* error) {
  uint64_t total_bits = 8 * sizeof(kEndOfBlock);
  for (uint32_t k = 0; k < strip->band_count; ++k) {
    if (!strip->bands[k].done) {
      FreeG4Strip(strip);
      *error = ENOMEM;
      return false;
    }
    total_bits += strip->bands[k].bit_count;
  }
  strip->size = static_cast<size_t>((total_bits + 7) / 8);
  return true;
}

bool EncodeG4Strip(const BilevelPage& page, unsigned thread_count, G4Strip* strip, int* error) {
  thread_count = std::min(std::max(thread_count, 1u), kMaxThreads);
  uint32_t band_count = thread_count == 1 ? 1 : thread_count * kBandsPerThread;
  if (!StartG4Strip(page.height, band_count, strip)) {
    *error = ENOMEM;
    return false;
  }
  EncodeJob job;
  job.page = &page;
  job.bands = strip->bands;
  job.band_count = strip->band_count;
  job.next_band = 0;
  unsigned helpers = std::min(thread_count, strip->band_count) - 1;
  pthread_t threads[kMaxThreads];
  bool started[kMaxThreads] = {};
  for (unsigned k = 0; k < helpers; ++k) {
    started[k] = pthread_create(&threads[k], nullptr, RunEncoder, &job) == 0;
  }
  RunEncoder(&job);
  for (unsigned k = 0; k < helpers; ++k) {
    if (started[k]) pthread_join(threads[k], nullptr);
  }
  return CloseG4Strip(strip, error);
}

bool WriteG4Strip(G4Strip* strip, G4StripWriter write, void* context) {
  uint8_t end_of_block[sizeof(kEndOfBlock)];
  std::memcpy(end_of_block, kEndOfBlock, sizeof(kEndOfBlock));
  Gathered gathered = {write, context, nullptr, 0, 0};
  gathered.capacity = static_cast<size_t>(std::min<uint64_t>(strip->size, kGatheredBytes));
  // One band goes out as it is.
  if (strip->band_count > 1 && gathered.capacity > 0) {
    gathered.bytes = static_cast<uint8_t*>(std::malloc(gathered.capacity));
  }
  // The bits of the last byte begun, in its top, waiting for the next band's.
  uint8_t carry = 0;
  unsigned carry_bits = 0;
  bool written = true;
  for (uint32_t k = 0; written && k <= strip->band_count; ++k) {
    bool last = k == strip->band_count;
    uint8_t* bytes = last ? end_of_block : strip->bands[k].sink.bytes;
    uint64_t bit_count = last ? 8 * sizeof(kEndOfBlock) : strip->bands[k].bit_count;
    if (bit_count == 0) continue;
    size_t byte_count = static_cast<size_t>((bit_count + 7) / 8);
    uint8_t spilled = 0;
    if (carry_bits > 0) spilled = ShiftIn(bytes, bit_count, carry_bits, carry);
    uint64_t bits = carry_bits + bit_count;
    size_t whole = static_cast<size_t>(bits / 8);
    written = whole == 0 || Gather(gathered, bytes, whole);
    carry_bits = static_cast<unsigned>(bits % 8);
    carry = whole < byte_count ? bytes[whole] : spilled;
  }
  written = written && (carry_bits == 0 || Gather(gathered, &carry, 1)) && HandOn(gathered);
  std::free(gathered.bytes);
  return written;
}

void FreeG4Strip(G4Strip* strip) {
  for (uint32_t k = 0; k < strip->band_count; ++k) std::free(strip->bands[k].sink.bytes);
  std::free(strip->bands);
  *strip = {};
}
