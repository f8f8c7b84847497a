// UsableCpuCount and ThreadsWorthUsing: the affinity mask, and the share of
// the pixels each thread is worth.
#include "threshold/thread_budget.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>

unsigned UsableCpuCount() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof(cpus), &cpus) != 0) return 1;
  int count = CPU_COUNT(&cpus);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

unsigned ThreadsWorthUsing(unsigned thread_count, uint64_t pixels, uint64_t pixels_per_thread) {
  if (thread_count == 0) thread_count = UsableCpuCount();
  return static_cast<unsigned>(
      std::max<uint64_t>(1, std::min<uint64_t>(thread_count, pixels / pixels_per_thread)));
}
