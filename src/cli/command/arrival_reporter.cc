// StartArrivalReporter, HandOnArrival, FinishArrivalReporter: the latest
// arrival under a lock, for the reporter to take.
#include "cli/command/arrival_reporter.h"

#include <pthread.h>

#include <new>

// Lets one thread post how far a picture has arrived while a second thread does the slower
// reporting to the stream. The two share a single slot, not a queue: HandOnArrival overwrites
// lowest_arrived, and RunReporter picks up whatever is there when it next looks.
// FinishArrivalReporter frees the object, so it must be the last call made on it.
struct ArrivalReporter {
  BinarizeStream* stream;
  pthread_t thread;
  pthread_mutex_t lock;
  pthread_cond_t changed;
  // Guarded by lock:
  uint32_t lowest_arrived;
  bool finishing;
  bool all_arrived;
  bool finished;  // written by the reporter only
};

namespace {

void* RunReporter(void* context) {
  ArrivalReporter& reporter = *static_cast<ArrivalReporter*>(context);
  pthread_mutex_lock(&reporter.lock);
  uint32_t reported = reporter.lowest_arrived;
  for (;;) {
    // Rechecking the condition covers spurious wakeups and signals sent while no one was waiting.
    while (!reporter.finishing && reporter.lowest_arrived == reported) {
      pthread_cond_wait(&reporter.changed, &reporter.lock);
    }
    // Tested before finishing is acted on, so a value changed during the last report still goes
    // out. If 80 and then 60 are stored during one report, only 60 is reported next.
    if (reporter.lowest_arrived != reported) {
      reported = reporter.lowest_arrived;
      pthread_mutex_unlock(&reporter.lock);
      ReportArrivedScanlines(reporter.stream, reported);
      pthread_mutex_lock(&reporter.lock);
      continue;
    }
    bool all_arrived = reporter.all_arrived;
    pthread_mutex_unlock(&reporter.lock);
    reporter.finished = FinishBinarizeStream(reporter.stream, all_arrived);
    return nullptr;
  }
}

}  // namespace

ArrivalReporter* StartArrivalReporter(BinarizeStream* stream, uint32_t height) {
  ArrivalReporter* reporter = new (std::nothrow) ArrivalReporter;
  if (reporter == nullptr) return nullptr;
  reporter->stream = stream;
  pthread_mutex_init(&reporter->lock, nullptr);
  pthread_cond_init(&reporter->changed, nullptr);
  reporter->lowest_arrived = height;
  reporter->finishing = false;
  reporter->all_arrived = false;
  reporter->finished = false;
  // On failure no thread has seen the object, so it can be dismantled here.
  if (pthread_create(&reporter->thread, nullptr, RunReporter, reporter) == 0) return reporter;
  pthread_cond_destroy(&reporter->changed);
  pthread_mutex_destroy(&reporter->lock);
  delete reporter;
  return nullptr;
}

uint32_t HandOnArrival(ArrivalReporter* reporter, uint32_t lowest_arrived) {
  pthread_mutex_lock(&reporter->lock);
  reporter->lowest_arrived = lowest_arrived;
  pthread_cond_signal(&reporter->changed);
  pthread_mutex_unlock(&reporter->lock);
  // Asked outside the lock, possibly mid-report, so the answer may not yet reflect this arrival.
  return FirstScanlineUnread(reporter->stream);
}

bool FinishArrivalReporter(ArrivalReporter* reporter, bool all_arrived) {
  pthread_mutex_lock(&reporter->lock);
  reporter->finishing = true;
  reporter->all_arrived = all_arrived;
  pthread_cond_signal(&reporter->changed);
  pthread_mutex_unlock(&reporter->lock);
  // The join makes the unlocked write to finished visible and ends all use of the lock before it
  // is destroyed.
  pthread_join(reporter->thread, nullptr);
  bool finished = reporter->finished;
  pthread_cond_destroy(&reporter->changed);
  pthread_mutex_destroy(&reporter->lock);
  delete reporter;
  return finished;
}
