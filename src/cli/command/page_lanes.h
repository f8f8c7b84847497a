// The pages of a book after the first, received and decided ahead of their
// turn on lanes of their own: one thread for each decoder, each receiving
// its decoder's pages, deciding them as they arrive and coding them, so that
// as many pages as there are decoders are in the command at once. Nothing a
// lane receives is printed by it: the library's messages and warnings are
// kept with the page, and the command prints them, with the lines that go
// with the page, and appends it, in its turn, page after page. A lane takes
// its decoder's next page only once the command has taken its last one, so
// that each lane holds one page at a time. The lanes are started once every
// decoder is, never before: workers are forked while the command has one
// thread.
#ifndef DORVIK_CLI_COMMAND_PAGE_LANES_H_
#define DORVIK_CLI_COMMAND_PAGE_LANES_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/command/command_line.h"
#include "cli/command/page_decision.h"
#include "cli/command/page_judgement.h"
#include "cli/output/g4_encoder.h"
#include "cli/worker/supervisor.h"

// A page received, decided and coded ahead of its turn, with all that came
// with it to be printed in its turn.
struct CollectedPage {
  bool head_received = false;  // the head of the reply came whole
  std::vector<HeldMessage> head_messages;
  std::vector<std::string> head_warnings;
  uint32_t head_messages_printed = 0;
  PageJudgement judgement = PageJudgement::kLoadFailed;
  WorkerVerdict verdict;  // after the rest: the messages and warnings after the head
  bool decided = false;   // its decision could start
  bool finished = false;  // the worker sent all of it and ended well
  PageDecision decision;
  bool rows_whole = false;  // despeckled where asked, ready to code
  bool coded = false;
  int coding_error = 0;
  G4Strip strip;

  CollectedPage() = default;
  CollectedPage(const CollectedPage&) = delete;
  CollectedPage& operator=(const CollectedPage&) = delete;
  ~CollectedPage();
};

// What a lane needs to know of the book.
struct LaneBook {
  const CommandLine* command_line = nullptr;
  uint32_t page_count = 0;      // in the file
  uint32_t pages_to_write = 0;  // all of them
  unsigned thread_count = 1;    // for each page's decision and coding
  uint64_t first_page_pixels = 0;
};

enum class LaneState : uint8_t {
  kEmpty,    // the lane may collect its next page
  kWorking,  // collecting page_index
  kReady,    // page_index is collected, for the command to take
};

struct Lane {
  std::thread thread;
  bool started = false;  // without a thread, the command collects the lane's pages itself
  int channel = -1;      // its decoder's socket, as it was when the lane started
  LaneState state = LaneState::kEmpty;
  uint32_t page_index = 0;
  std::unique_ptr<CollectedPage> page;  // null when memory ran out collecting it
  std::condition_variable changed;      // its state, or the lanes' stopping
};

struct PageLanes {
  LaneBook book;
  std::vector<Worker>* decoders = nullptr;  // lane d drives (*decoders)[d]
  std::mutex mutex;                         // over every lane's state and page, and stopping
  bool stopping = false;
  std::vector<Lane> lanes;
};

// Starts a lane for each decoder of pages 1 + d, 1 + d + D ... (D of them),
// where there are two or more and the first page is not so small that
// handing pages between threads would cost more than it saves; a lane whose
// thread cannot start leaves its pages to TakeCollectedPage.
// Call it only once every decoder is started.
void StartLanes(const LaneBook& book, std::vector<Worker>* decoders, PageLanes* lanes);

// Whether the pages after the first come through lanes.
bool LanesStarted(const PageLanes& lanes);

// Waits for page page_index (> 0) to be collected, or collects it here;
// null when memory ran out. The page stays the lane's: hand it back with
// ReturnCollectedPage once it is appended.
CollectedPage* TakeCollectedPage(PageLanes* lanes, uint32_t page_index);

// Lets the lane of page_index go on to its next page.
void ReturnCollectedPage(PageLanes* lanes, uint32_t page_index);

// Stops every lane, cutting short the replies they wait on (their decoders
// then killed and reaped by them), and joins them. Does nothing where none
// started.
void StopLanes(PageLanes* lanes);

#endif  // DORVIK_CLI_COMMAND_PAGE_LANES_H_
