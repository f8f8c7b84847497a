// The command's side of the decoding worker: its limits, the fork, the
// watchdog, and the verdict on what it sent.
#ifndef DORVIK_CLI_SUPERVISOR_H_
#define DORVIK_CLI_SUPERVISOR_H_

#include <cstdint>

#include "cli/command_line.h"
#include "cli/decode_worker.h"
#include "cli/worker_channel.h"

// The worker's limits for this input: CPU time of time_limit_seconds plus 2 s
// for every whole MiB of the input file, twice that in wall-clock time; an
// address space of memory_limit_mib, or by default 3 GiB plus 256 bytes for
// every byte of the input file (a header that claims gigapixels over a few
// bytes must not have the reader allocate and clear them). Under the
// sanitizers, which reserve terabytes of address space, only time is limited.
WorkerLimits ChooseWorkerLimits(const CommandLine& command_line, uint64_t input_bytes);

// Decodes the input in a sandboxed worker and collects its reply, printing
// the library's messages as they come. True when the worker sent a whole,
// well-formed reply and then exited with status 0; reply->failure then says
// whether pages came. Anything else (a crash, a limit, the watchdog, a reply
// cut short or malformed, a wait that fails) is a failed load: false, with
// reply->failure set to kLoadFailed, or to kOutOfMemory or
// kOutOfDescriptors when no worker could be started.
bool DecodeInWorker(const CommandLine& command_line, WorkerReply* reply);

#endif  // DORVIK_CLI_SUPERVISOR_H_
