/*
 * Implements the reference count and the lease that holds one reference. Acquire raises the count
 * by compare-and-swap, and only from a nonzero count on a lifetime that is still open. Release
 * runs the close callback on whichever thread takes the count from 1 to 0. Close gives up the
 * owner's initial reference once. A lease hands its held flag over by atomic exchange, so a
 * moved-from lease releases nothing.
 */
#include "core/reader/reader_lifetime.h"

#include <string>

#include "core/platform/errors.h"

namespace tabrix::core::reader {

void ReaderLifetime::Acquire(std::string_view owner) {
  int32_t count = RefCount.load(std::memory_order_acquire);
  for (;;) {
    // A count of zero means the callback may already have run, so a late Acquire must fail rather
    // than revive it. compare_exchange_weak reloads count when it fails, and the loop then checks
    // again.
    if (count == 0 || Closed.load(std::memory_order_acquire) != 0)
      throw ObjectDisposedException(std::string(owner));
    if (RefCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
      return;
  }
}

void ReaderLifetime::Release() noexcept {
  if (RefCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  try {
    if (CloseCallback) CloseCallback();
  } catch (...) {
    // Releasing runs inside disposal, which never fails.
  }
}

void ReaderLifetime::Close() noexcept {
  if (Closed.exchange(1, std::memory_order_acq_rel) == 0) Release();
}

ReaderLease::ReaderLease(std::shared_ptr<ReaderLifetime> lifetime, std::string_view owner)
    : lifetime_(std::move(lifetime)) {
  if (lifetime_) {
    lifetime_->Acquire(owner);
    held_.store(true, std::memory_order_release);
  }
}

ReaderLease::ReaderLease(ReaderLease&& other) noexcept
    : lifetime_(std::move(other.lifetime_)),
      held_(other.held_.exchange(false, std::memory_order_acq_rel)) {}

ReaderLease& ReaderLease::operator=(ReaderLease&& other) noexcept {
  if (this != &other) {
    Release();
    lifetime_ = std::move(other.lifetime_);
    held_.store(other.held_.exchange(false, std::memory_order_acq_rel), std::memory_order_release);
  }
  return *this;
}

void ReaderLease::Release() noexcept {
  if (held_.exchange(false, std::memory_order_acq_rel)) lifetime_->Release();
}

}  // namespace tabrix::core::reader
