// A page's arrivals told to its binarize stream by a thread of its own: the
// stream's caller decides a share of the bands within each report, and the
// thread that receives the scanlines from the worker's ring would otherwise
// leave the worker waiting meanwhile.
#ifndef DORVIK_CLI_COMMAND_ARRIVAL_REPORTER_H_
#define DORVIK_CLI_COMMAND_ARRIVAL_REPORTER_H_

#include <cstdint>

#include "threshold/binarize_stream.h"

struct ArrivalReporter;  // opaque

// Starts the thread that reports to stream, a picture of height scanlines
// none of which has arrived. Null when it cannot start: the caller then
// reports to the stream itself.
ArrivalReporter* StartArrivalReporter(BinarizeStream* stream, uint32_t height);

// Hands on that scanlines lowest_arrived to height - 1 are in, as
// ReportArrivedScanlines, without waiting for the report. Returns the first
// scanline that no band still to be decided reads, as the bands decided so
// far leave it: it and every one above it may be freed.
uint32_t HandOnArrival(ArrivalReporter* reporter, uint32_t lowest_arrived);

// Ends the stream on the reporter's thread as FinishBinarizeStream does,
// once every arrival handed on is reported; waits for it and frees both.
bool FinishArrivalReporter(ArrivalReporter* reporter, bool all_arrived);

#endif  // DORVIK_CLI_COMMAND_ARRIVAL_REPORTER_H_
