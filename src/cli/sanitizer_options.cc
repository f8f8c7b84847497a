// Built into the command only when it is built with the sanitizers: a fault
// that they find ends the process with SIGABRT, as a real crash ends it with
// a signal, rather than with exit status 1, so that the supervisor tells a
// worker that crashed from one that failed.
extern "C" const char* __asan_default_options() { return "abort_on_error=1"; }
extern "C" const char* __ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }
