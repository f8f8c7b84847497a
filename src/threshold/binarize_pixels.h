// The bilevel decision over a plain buffer of 8-bit grey pixels, by the
// rule of BinarizeLocal (threshold.h), on every CPU, into a sink of finished
// scanlines. The window of each pixel is that of window_placement.h.
#ifndef DORVIK_THRESHOLD_BINARIZE_PIXELS_H_
#define DORVIK_THRESHOLD_BINARIZE_PIXELS_H_

#include <cstddef>
#include <cstdint>

#include "threshold/grey_view.h"
#include "threshold/threshold_parameters.h"

// Which implementation of the per-scanline decision runs. kBest picks AVX2 where the
// CPU has it (checked at run time), else the SSE2 baseline; kBaseline forces the
// baseline. Every path gives the same bits.
enum class KernelPath { kBest, kBaseline };

// Receives each finished output scanline: y is the index of the source scanline
// (the picture's first_scanline + y * stride), bits holds (width + 7) / 8 bytes, the leftmost
// pixel in the most significant bit, a set bit white, the unused low bits of the
// last byte clear. Called exactly once for every y, possibly from several threads
// at once and in no particular order; the bytes are only valid during the call.
using ScanlineSink = void (*)(void* context, uint32_t y, const uint8_t* bits);

// Binarizes the picture by the rule of BinarizeLocal with these parameters.
// thread_count 0 means one thread per CPU the process may use; 1 starts no
// thread; small pictures start none whatever is asked. Returns false, having
// called the sink for no scanline, only when its scratch memory cannot be had.
bool BinarizePixels(const GreyView& picture, const BinarizeParameters& parameters,
                    unsigned thread_count, KernelPath path, ScanlineSink sink, void* context);

#endif  // DORVIK_THRESHOLD_BINARIZE_PIXELS_H_
