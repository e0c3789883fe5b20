// Lock-free reference count that keeps a workbook's package open while row
// enumerators and parallel jobs still read it. The owner holds one reference;
// whichever thread drops the last one runs the close callback, exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace tabrix::core::reader {

class ReaderLifetime {
 public:
  // The callback must not throw and must not need the owner object itself,
  // which may be gone by the time the last lease is released.
  explicit ReaderLifetime(std::function<void()> close_callback)
      : CloseCallback(std::move(close_callback)) {}
  ReaderLifetime(const ReaderLifetime&) = delete;
  ReaderLifetime& operator=(const ReaderLifetime&) = delete;

  // Takes one reference; owner names the object in the disposed-object error
  // raised once the owner is closed or the count has reached zero.
  void Acquire(std::string_view owner);
  void Release() noexcept;
  // The owner's disposal: releases the owner's reference at most once.
  void Close() noexcept;

  int32_t Count() const noexcept { return RefCount.load(std::memory_order_acquire); }
  bool IsClosed() const noexcept { return Closed.load(std::memory_order_acquire) != 0; }

 private:
  std::function<void()> CloseCallback;
  std::atomic<int32_t> RefCount{1};
  std::atomic<int32_t> Closed{0};
};

// One reference held by an enumerator or job. Releasing is an atomic
// exchange, so racing disposals give the reference back once; the
// destructor releases too, so no failure path leaks one.
class ReaderLease {
 public:
  ReaderLease() = default;
  ReaderLease(std::shared_ptr<ReaderLifetime> lifetime, std::string_view owner);
  ReaderLease(ReaderLease&& other) noexcept;
  ReaderLease& operator=(ReaderLease&& other) noexcept;
  ReaderLease(const ReaderLease&) = delete;
  ReaderLease& operator=(const ReaderLease&) = delete;
  ~ReaderLease() { Release(); }

  void Release() noexcept;

 private:
  // Kept until destruction so a racing Release never sees it freed.
  std::shared_ptr<ReaderLifetime> lifetime_;
  std::atomic<bool> held_{false};
};

}  // namespace tabrix::core::reader
