// The supervisor: runs the job in a sandboxed child process, so that a decoder
// that crashes, hangs or corrupts memory on a damaged file takes down only the
// child, and only the parent ever touches "filtered.tif".
#ifndef DORVIK_CLI_SUPERVISOR_H_
#define DORVIK_CLI_SUPERVISOR_H_

// The load may use this much CPU time in the child (RLIMIT_CPU) and this much
// wall-clock time (the parent's watchdog); both are far beyond the decode of
// any real scan. Binarising and encoding are not limited.
constexpr int kLoadTimeLimitSeconds = 120;

// The load may use this much address space (RLIMIT_AS): 3 GiB, plus 256 bytes
// for every byte of the input file. A real scan decodes to a few times its
// file size (a blank page compresses at most about a thousandfold, and is
// small); a header that claims 100000 x 100000 pixels over a few bytes of data
// would otherwise have the reader allocate and clear 10 GB for nothing.
constexpr long long kLoadMemoryFloorBytes = 3LL << 30;
constexpr long long kLoadMemoryPerInputByte = 256;

// Creates the temporary output file, forks, runs the job in the child under
// the sandbox and the load limits, and renames the TIFF over "filtered.tif"
// only when the child reports success. A child that dies during the load
// gives the not-found line, one that dies later "Could not write"; either way
// the exit status is kExitFailure and nothing is left behind. Otherwise the
// exit status is the job's. Where no child can be started, the job runs in
// this process instead.
int RunSupervised(const char* const* arguments);

// The job without a child: temporary file, job, rename.
int RunInProcess(const char* const* arguments);

#endif  // DORVIK_CLI_SUPERVISOR_H_
