// A page's G4 strip coded while its rows are still being decided: each band
// of the strip is coded as soon as its rows and the row above it hold their
// final bits, by coders of its own (or on the thread that decided the last
// of them), so that little is left to code once the last scanline is in.
// The bits are those EncodeG4Strip gives for the finished page.
#ifndef DORVIK_CLI_OUTPUT_DECIDED_STRIP_H_
#define DORVIK_CLI_OUTPUT_DECIDED_STRIP_H_

#include <cstdint>

#include "cli/output/g4_encoder.h"
#include "cli/output/tiff_writer.h"

struct DecidedStrip;  // opaque

// Starts the strip of page, whose rows are yet to be written (page.rows is
// where they will be), and coder_count threads that code its bands as they
// are completed (0: each is coded on the thread that completes it). Null
// when memory ran out.
DecidedStrip* StartDecidedStrip(const BilevelPage& page, unsigned coder_count);

// Says that the page's scanline y (FreeImage's order, as in BilevelPage)
// holds its final bits, and codes every band that this completes. Called once
// for each scanline, from any thread, in any order.
void ReportDecidedScanline(DecidedStrip* coding, uint32_t y);

// Codes what the coders have not yet, waits for them and frees coding, once
// no thread reports to it any more. With every scanline
// reported, moves the strip into *strip (for WriteG4Strip, then FreeG4Strip)
// and returns true; false, with *error ENOMEM and *strip empty, when a band
// could not be coded for want of memory or a scanline was never reported.
bool FinishDecidedStrip(DecidedStrip* coding, G4Strip* strip, int* error);

#endif  // DORVIK_CLI_OUTPUT_DECIDED_STRIP_H_
