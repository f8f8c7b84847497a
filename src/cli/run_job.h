// The job: one binarisation from the five argument texts to a TIFF written
// into a descriptor. Where the TIFF ends up, and under what supervision the
// job runs, is the caller's affair (see supervisor.h).
#ifndef DORVIK_CLI_RUN_JOB_H_
#define DORVIK_CLI_RUN_JOB_H_

// The exit statuses of the command.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Called once the load is over, whatever its outcome, before anything else.
using LoadFinishedFunction = void (*)(void* context);

// Loads arguments[0] (input_file), converts region_size, sensitivity,
// lower_bound and upper_bound (arguments[1] to [4]), admits only an 8-bit
// FIT_BITMAP, binarises it and encodes the result as TIFF into
// output_descriptor. Every failure prints one line and returns kExitFailure.
// load_finished may be null.
int RunJob(const char* const* arguments, int output_descriptor, LoadFinishedFunction load_finished,
           void* context);

#endif  // DORVIK_CLI_RUN_JOB_H_
