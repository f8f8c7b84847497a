// The driver: one binarisation from the five argument texts to "filtered.tif".
#ifndef DORVIK_CLI_RUN_JOB_H_
#define DORVIK_CLI_RUN_JOB_H_

// The exit statuses of the command.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Loads arguments[0] (input_file), converts region_size, sensitivity,
// lower_bound and upper_bound (arguments[1] to [4]), admits only an 8-bit
// FIT_BITMAP, binarises it and writes "filtered.tif". Every failure prints one
// line and returns kExitFailure, leaving "filtered.tif" as it was.
int RunJob(const char* const* arguments);

#endif  // DORVIK_CLI_RUN_JOB_H_
