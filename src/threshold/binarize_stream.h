// The bilevel decision of BinarizePixels over a picture whose scanlines are
// still arriving.
#ifndef DORVIK_THRESHOLD_BINARIZE_STREAM_H_
#define DORVIK_THRESHOLD_BINARIZE_STREAM_H_

#include <cstddef>
#include <cstdint>

#include "threshold/binarize_pixels.h"
#include "threshold/grey_view.h"
#include "threshold/threshold_parameters.h"

// Binarizing a picture while its scanlines arrive, the top of the picture
// (the last scanline) first, as a decoder that sends them can: each band of
// scanlines is decided by the rule of BinarizeLocal, into the sink, as soon as
// the scanlines its windows read are there (the window of a scanline reaches
// one below it, or half a window when centred), while the caller receives the
// rest. The bits are those of
// BinarizePixels for the same picture and parameters, on any thread count.
struct BinarizeStream;  // opaque

// Starts the stream over memory that will hold the picture, none of which is
// read yet. thread_count as for
// BinarizePixels; the caller's thread is one of them, and decides its share
// of the bands within ReportArrivedScanlines and FinishBinarizeStream. Null, having started no
// thread, only when its scratch memory cannot be had.
BinarizeStream* StartBinarizeStream(const GreyView& picture, const BinarizeParameters& parameters,
                                    unsigned thread_count, KernelPath path, ScanlineSink sink,
                                    void* context);

// Says that scanlines lowest_arrived to height - 1 are in memory and stay as
// they are until no longer read. Returns the first scanline that no band
// still to be decided reads: it and every one above it may be freed or
// overwritten (all of them, 0, once every band is done).
uint32_t ReportArrivedScanlines(BinarizeStream* stream, uint32_t lowest_arrived);

// Ends the stream and frees it. With all_arrived, every scanline is there:
// waits until every band is decided and returns true. Without, the picture
// will not be complete: stops as soon as the bands being decided are done and
// returns false; some scanlines may have reached the sink.
bool FinishBinarizeStream(BinarizeStream* stream, bool all_arrived);

#endif  // DORVIK_THRESHOLD_BINARIZE_STREAM_H_
