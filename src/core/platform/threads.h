// Concurrency building blocks. Background producers and parallel runs get
// threads of their own for their lifetime (never workers of a shared fixed
// pool), so nothing can deadlock however many cursors are open at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tabrix::core {

// FIFO of fixed capacity whose writer waits while it is full. Close() wakes
// both sides: writers then fail to add, readers drain what is left.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // False when the queue was closed before the item could be added.
  bool Add(T item) {
    std::unique_lock<std::mutex> lock(mutex_);
    not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }

  // Adds without waiting; the item is moved from only when it was added.
  // closed tells a closed queue from a full one.
  bool TryAdd(T& item, bool& closed) {
    std::lock_guard<std::mutex> lock(mutex_);
    closed = closed_;
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }

  // Nothing once the queue is closed and empty.
  std::optional<T> Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }

  // Nothing when the queue is empty right now; never waits.
  std::optional<T> TryTake() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  // Removes and returns everything still queued (for releasing pooled items).
  std::deque<T> Drain() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<T> out = std::move(items_);
    items_.clear();
    not_full_.notify_all();
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  size_t capacity_;
  bool closed_ = false;
};

// Number of processors available to this process (at least 1).
int ProcessorCount() noexcept;

// Runs body(worker_index) on `workers` threads of its own (the calling thread
// takes index 0), joins them all, and rethrows the first failure.
void RunWorkers(int workers, const std::function<void(int)>& body);

}  // namespace tabrix::core
