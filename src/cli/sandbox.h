// The worker's sandbox: a seccomp filter that leaves the decoders and the
// encoder only what they need.
#ifndef DORVIK_CLI_SANDBOX_H_
#define DORVIK_CLI_SANDBOX_H_

// Restricts the calling process, irrevocably, to: reading files opened read
// only, memory management, threads, writing to standard output, standard
// error, status_descriptor and output_descriptor, and exiting. Everything
// else (opening for writing, creating, renaming or removing files, exec,
// fork, sockets, ptrace, signals to other processes) fails with EPERM, so
// that a library that tries something fails cleanly instead of being killed.
// Returns false, leaving the process unrestricted, where the kernel has no
// seccomp.
bool EnterSandbox(int status_descriptor, int output_descriptor);

#endif  // DORVIK_CLI_SANDBOX_H_
