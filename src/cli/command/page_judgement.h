// What a page is worth, judged once from the head of its worker's reply.
#ifndef DORVIK_CLI_COMMAND_PAGE_JUDGEMENT_H_
#define DORVIK_CLI_COMMAND_PAGE_JUDGEMENT_H_

#include <cstdint>

#include "cli/command/command_line.h"
#include "cli/worker/worker_channel.h"

// Only an accepted page is decided while its pixels arrive, and once they
// are in, the same judgement says which lines the others get.
enum class PageJudgement : uint8_t {
  kAccepted,
  kLoadFailed,  // the loader's own failure
  kNoSuchPage,  // its page count disagrees with the first page's
  kMalformed,   // 8-bit, yet sent without its pixels or, with --auto, its numbers
  kRefused,     // the gate refuses it
};

// The judgement of a page whose reply's head is in, in the order of the
// lines that the pages it refuses get: the load, a page count that agrees
// with the first page's (count_to_agree, 0 for the first page itself), the
// gate, and what an 8-bit page must come with.
PageJudgement JudgeHead(const CommandLine& command_line, uint32_t count_to_agree,
                        const WorkerReply& head);

#endif  // DORVIK_CLI_COMMAND_PAGE_JUDGEMENT_H_
