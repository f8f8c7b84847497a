// The worker's sandbox: a seccomp filter that leaves the decoders only what
// they need.
#ifndef DORVIK_CLI_WORKER_SANDBOX_H_
#define DORVIK_CLI_WORKER_SANDBOX_H_

enum class SandboxOutcome {
  kEntered,      // the filter is in force
  kUnavailable,  // the kernel has no seccomp: the process is unrestricted
  kFailed,       // the filter could not be built or loaded; errno says why
};

// Restricts the calling process, irrevocably, to: reading the descriptors
// it has open, memory management, threads, writing to channel_descriptor and
// standard error, and exiting. Everything else (opening any file, even for
// reading, asking after one by its name, writing to standard output or any
// other file, creating, renaming or removing files, exec, fork, sockets,
// ptrace, changing limits, signals to other processes) fails with EPERM, so
// that a library that tries something fails cleanly instead of being killed.
SandboxOutcome EnterSandbox(int channel_descriptor);

#endif  // DORVIK_CLI_WORKER_SANDBOX_H_
