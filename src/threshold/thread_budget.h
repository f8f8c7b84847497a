// How many threads a stage of the image work starts: the binarization and
// the G4 encoder share this one budget.
#ifndef DORVIK_THRESHOLD_THREAD_BUDGET_H_
#define DORVIK_THRESHOLD_THREAD_BUDGET_H_

#include <cstdint>

// The number of CPUs this process may run on (its affinity mask, so that
// taskset limits it); 1 when that cannot be asked. What a thread_count of 0
// means to ThreadsWorthUsing, for the binarization and the encoder alike.
unsigned UsableCpuCount();

// The thread budget of a stage that is asked for thread_count threads (0:
// one for each CPU the process may use, UsableCpuCount) over this many
// pixels: no more than one for every pixels_per_thread, and at least 1.
unsigned ThreadsWorthUsing(unsigned thread_count, uint64_t pixels, uint64_t pixels_per_thread);

#endif  // DORVIK_THRESHOLD_THREAD_BUDGET_H_
