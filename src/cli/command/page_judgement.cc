// JudgeHead: the load, the page count, the gate and the pixels, in turn.
#include "cli/command/page_judgement.h"

#include "cli/command/page_gate.h"

// Judges the reply's head by tests in a fixed order, the first that fails deciding, so a failed
// load hides a wrong page count.
PageJudgement JudgeHead(const CommandLine& command_line, uint32_t count_to_agree,
                        const WorkerReply& head) {
  const PageHeader& header = head.page.header;
  if (head.failure != LoadFailure::kNone) return PageJudgement::kLoadFailed;
  if (count_to_agree != 0 && header.page_count != count_to_agree) {
    return PageJudgement::kNoSuchPage;
  }
  if (!PassesGate(command_line, header)) return PageJudgement::kRefused;
  // Under --grey the gate has already required the pixels; the plain gate looks only at type and
  // depth.
  if (header.pixels_follow != 1 ||
      (command_line.auto_parameters && header.parameters_chosen != 1)) {
    return PageJudgement::kMalformed;
  }
  return PageJudgement::kAccepted;
}
