#include "core/platform/threads.h"

#include <sched.h>

#include <atomic>

namespace tabrix::core {

int ProcessorCount() noexcept {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

void RunWorkers(int workers, const std::function<void(int)>& body) {
  if (workers < 1) workers = 1;
  std::mutex mutex;
  std::exception_ptr first;
  // Every thread starts its work once all are started: started one by one
  // while the first ones already wrote fresh memory, the last of eight came
  // up to 20 ms late.
  std::atomic<bool> started{false};
  auto run = [&](int index) {
    started.wait(false, std::memory_order_acquire);
    try {
      body(index);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!first) first = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(workers - 1));
  try {
    for (int i = 1; i < workers; ++i) threads.emplace_back(run, i);
  } catch (...) {
    // Could not start every thread: finish with the ones we have.
    std::lock_guard<std::mutex> lock(mutex);
    if (!first) first = std::current_exception();
  }
  started.store(true, std::memory_order_release);
  started.notify_all();
  run(0);
  for (auto& t : threads) t.join();
  if (first) std::rethrow_exception(first);
}

}  // namespace tabrix::core
