// The gate on each decoded page: which pages the command binarizes, and
// what it says of those it refuses or takes on their indices.
#ifndef DORVIK_CLI_COMMAND_PAGE_GATE_H_
#define DORVIK_CLI_COMMAND_PAGE_GATE_H_

#include <cstdint>

#include "cli/command/command_line.h"
#include "cli/worker/worker_channel.h"

// The gate: the plain form takes what PlainFormTakes says, only the type and
// the depth asked, so an 8-bit palettised colour picture passes and is
// thresholded on its palette indices. With --grey, every page that the
// worker turned into grey passes.
bool PassesGate(const CommandLine& command_line, const PageHeader& header);

// On standard error, for a page that passes the plain gate with a palette
// that is not the grey ramp: its indices, not its colours, are thresholded.
void WarnAboutPalette(const CommandLine& command_line, const PageHeader& header,
                      uint32_t page_index);

#endif  // DORVIK_CLI_COMMAND_PAGE_GATE_H_
