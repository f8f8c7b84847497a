// EnterSandbox: the seccomp allow-list of the worker process.
#include "cli/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <unistd.h>

#include <initializer_list>

namespace {

// System calls allowed whatever their arguments: none of them can create,
// change or remove a file, reach another process or the network.
const int kAlwaysAllowed[] = {
    SCMP_SYS(read),         SCMP_SYS(readv),         SCMP_SYS(pread64),
    SCMP_SYS(preadv),       SCMP_SYS(lseek),         SCMP_SYS(fstat),
    SCMP_SYS(newfstatat),   SCMP_SYS(statx),         SCMP_SYS(stat),
    SCMP_SYS(lstat),        SCMP_SYS(access),        SCMP_SYS(faccessat),
    SCMP_SYS(faccessat2),   SCMP_SYS(readlink),      SCMP_SYS(getcwd),
    SCMP_SYS(getdents64),   SCMP_SYS(close),         SCMP_SYS(fcntl),
    SCMP_SYS(mmap),         SCMP_SYS(munmap),        SCMP_SYS(mremap),
    SCMP_SYS(mprotect),     SCMP_SYS(madvise),       SCMP_SYS(brk),
    SCMP_SYS(futex),        SCMP_SYS(set_robust_list), SCMP_SYS(rseq),
    SCMP_SYS(sched_getaffinity), SCMP_SYS(sched_yield), SCMP_SYS(getpid),
    SCMP_SYS(gettid),       SCMP_SYS(getrusage),     SCMP_SYS(getrlimit),
    SCMP_SYS(setrlimit),    SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),  SCMP_SYS(gettimeofday),
    SCMP_SYS(getrandom),    SCMP_SYS(rt_sigreturn),  SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigaction), SCMP_SYS(sigaltstack),   SCMP_SYS(exit),
    SCMP_SYS(exit_group),
};

}  // namespace

bool EnterSandbox(int status_descriptor, int output_descriptor) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (filter == nullptr) return false;
  bool built = true;
  auto allow = [&](int call, unsigned count, const scmp_arg_cmp* conditions) {
    built = built && seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, count, conditions) == 0;
  };
  for (int call : kAlwaysAllowed) allow(call, 0, nullptr);
  for (int descriptor : {STDOUT_FILENO, STDERR_FILENO, status_descriptor, output_descriptor}) {
    scmp_arg_cmp to_descriptor = SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(descriptor));
    for (int call : {SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(pwrite64)}) {
      allow(call, 1, &to_descriptor);
    }
  }
  // Opening is allowed for reading only: no write access, no creation, no
  // truncation (O_TMPFILE needs write access, so it is excluded too).
  scmp_arg_cmp read_only_at =
      SCMP_A2(SCMP_CMP_MASKED_EQ, O_ACCMODE | O_CREAT | O_TRUNC, O_RDONLY);
  allow(SCMP_SYS(openat), 1, &read_only_at);
  scmp_arg_cmp read_only = SCMP_A1(SCMP_CMP_MASKED_EQ, O_ACCMODE | O_CREAT | O_TRUNC, O_RDONLY);
  allow(SCMP_SYS(open), 1, &read_only);
  // Threads, but no new processes. clone3 hides its flags from the filter;
  // reporting it as missing makes the C library fall back to clone.
  scmp_arg_cmp thread = SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD);
  allow(SCMP_SYS(clone), 1, &thread);
  built = built && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  // Limits and signals of this process only (prlimit64 of pid 0, tgkill of
  // its own pid, as setrlimit and abort() use them).
  scmp_arg_cmp this_process = SCMP_A0(SCMP_CMP_EQ, 0);
  allow(SCMP_SYS(prlimit64), 1, &this_process);
  scmp_arg_cmp self = SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(getpid()));
  allow(SCMP_SYS(tgkill), 1, &self);
  bool loaded = built && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return loaded;
}
