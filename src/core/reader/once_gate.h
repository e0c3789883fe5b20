// Run-once gate for loading a workbook's shared strings however many row
// cursors ask at once. The done path is one acquire load; a failed load is
// final, so every later caller sees the same exception without a retry.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace tabrix::core::reader {

class OnceGate {
 public:
  OnceGate() = default;
  OnceGate(const OnceGate&) = delete;
  OnceGate& operator=(const OnceGate&) = delete;

  // Runs action() once. When it throws, on_failure() cleans up after it and
  // the exception is kept and rethrown to this and every later caller.
  template <typename Action, typename OnFailure>
  void Run(Action&& action, OnFailure&& on_failure) {
    if (Done.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(Gate);
    if (Done.load(std::memory_order_relaxed)) return;
    if (Failure) std::rethrow_exception(Failure);
    try {
      action();
    } catch (...) {
      Failure = std::current_exception();
      try {
        on_failure();
      } catch (...) {
        // The load's own failure is the one callers need to see.
      }
      throw;
    }
    Done.store(true, std::memory_order_release);
  }

  bool IsDone() const noexcept { return Done.load(std::memory_order_acquire); }

  // Nothing to release: the gate holds no handle of the system.
  void Dispose() noexcept {}

 private:
  std::mutex Gate;
  std::exception_ptr Failure;
  std::atomic<bool> Done{false};
};

}  // namespace tabrix::core::reader
