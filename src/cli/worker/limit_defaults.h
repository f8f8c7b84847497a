// The decoding worker's limits by default and how they grow with the input:
// the numbers that the limits are computed with and that the help text
// prints, in one place.
#ifndef DORVIK_CLI_WORKER_LIMIT_DEFAULTS_H_
#define DORVIK_CLI_WORKER_LIMIT_DEFAULTS_H_

#include <cstdint>

// --time-limit: CPU seconds for a page, plus these for every whole MiB of the
// input file's share per page.
constexpr uint32_t kDefaultTimeLimitSeconds = 20;
constexpr uint64_t kCpuSecondsPerInputMebibyte = 2;

// --memory-limit by default: this floor plus so many bytes for every byte of
// the input file (a header that claims gigapixels over a few bytes must not
// have the reader allocate and clear them).
constexpr uint64_t kDefaultMemoryFloorGibibytes = 3;
constexpr uint64_t kMemoryPerInputByte = 256;

// With --all-pages, the decoders of a book together may take this share of
// the physical memory: the decoders' address-space limits added up stay
// within it (a decoder's default limit is lowered to its part, never below
// the floor above, and fewer decoders run where parts would be smaller).
constexpr uint64_t kDecoderMemoryShareDivisor = 2;

#endif  // DORVIK_CLI_WORKER_LIMIT_DEFAULTS_H_
