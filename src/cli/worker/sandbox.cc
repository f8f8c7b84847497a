// EnterSandbox: the seccomp allow-list of the worker process.
#include "cli/worker/sandbox.h"

#include <errno.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

namespace {

// System calls allowed whatever their arguments: none of them can open,
// create, change or remove a file, reach another process or the network.
// fstat is newfstatat with an empty name in the C library.
const int kAlwaysAllowed[] = {
    SCMP_SYS(read),
    SCMP_SYS(readv),
    SCMP_SYS(pread64),
    SCMP_SYS(preadv),
    SCMP_SYS(lseek),
    SCMP_SYS(fstat),
    SCMP_SYS(newfstatat),
    SCMP_SYS(close),
    SCMP_SYS(fcntl),
    SCMP_SYS(mmap),
    SCMP_SYS(munmap),
    SCMP_SYS(mremap),
    SCMP_SYS(mprotect),
    SCMP_SYS(madvise),
    SCMP_SYS(brk),
    SCMP_SYS(futex),
    SCMP_SYS(set_robust_list),
    SCMP_SYS(rseq),
    SCMP_SYS(sched_getaffinity),
    SCMP_SYS(sched_yield),
    SCMP_SYS(getpid),
    SCMP_SYS(gettid),
    SCMP_SYS(getrusage),
    SCMP_SYS(getrlimit),
    SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_nanosleep),
    SCMP_SYS(nanosleep),
    SCMP_SYS(gettimeofday),
    SCMP_SYS(getrandom),
    SCMP_SYS(rt_sigreturn),
    SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigaction),
    SCMP_SYS(sigaltstack),
    SCMP_SYS(exit),
    SCMP_SYS(exit_group),
};

// One condition on argument `argument` of a system call (the library's
// SCMP_A0 to SCMP_A5 macros are C compound literals).
scmp_arg_cmp Condition(unsigned argument, scmp_compare operation, scmp_datum_t first,
                       scmp_datum_t second = 0) {
  scmp_arg_cmp condition;
  condition.arg = argument;
  condition.op = operation;
  condition.datum_a = first;
  condition.datum_b = second;
  return condition;
}

// Whether the kernel has the seccomp system call. libseccomp falls back to
// prctl where it has not, and under valgrind, which lacks the call but passes
// the prctl on, the filter would then refuse valgrind's own system calls.
bool KernelHasSeccomp() {
  uint32_t action = SECCOMP_RET_ERRNO;
  if (syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0) return true;
  return errno != ENOSYS && errno != EINVAL;
}

}  // namespace

SandboxOutcome EnterSandbox(int channel_descriptor) {
  if (!KernelHasSeccomp()) return SandboxOutcome::kUnavailable;
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (filter == nullptr) {
    errno = ENOMEM;
    return SandboxOutcome::kFailed;
  }
  // A rule that cannot be added (a call this architecture lacks) leaves that
  // call refused: the filter can only come out stricter, never absent.
  auto allow = [&](int call, unsigned count, const scmp_arg_cmp* conditions) {
    seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, count, conditions);
  };
  for (int call : kAlwaysAllowed) allow(call, 0, nullptr);
  // Writes go to the channel and to standard error (where a sanitizer
  // reports), nowhere else: not even standard output, which is the command's.
  for (int descriptor : {channel_descriptor, STDERR_FILENO}) {
    scmp_arg_cmp to_descriptor = Condition(0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(descriptor));
    for (int call : {SCMP_SYS(write), SCMP_SYS(writev)}) allow(call, 1, &to_descriptor);
  }
  // Nothing is opened: open, openat, openat2, creat, open_by_handle_at and
  // the rest are refused with everything not allowed here.
  // Threads, but no new processes. clone3 hides its flags from the filter;
  // reporting it as missing makes the C library fall back to clone.
  scmp_arg_cmp thread = Condition(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD);
  allow(SCMP_SYS(clone), 1, &thread);
  seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  // Signals to this process only, as abort() sends them.
  scmp_arg_cmp self = Condition(0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(getpid()));
  allow(SCMP_SYS(tgkill), 1, &self);
  int loaded = seccomp_load(filter);
  seccomp_release(filter);
  if (loaded == 0) return SandboxOutcome::kEntered;
  errno = -loaded;
  return SandboxOutcome::kFailed;
}
