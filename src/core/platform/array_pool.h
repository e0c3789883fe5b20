// Process-wide pools of arrays in power-of-two size classes (smallest 16), so
// a rental returns at least what was asked and growth can double from the
// rented length. Arrays come back uncleared unless the caller asks; key
// material is cleansed before it is returned.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace tabrix::core {

void SecureZero(void* data, size_t size) noexcept;

template <typename T>
class ArrayPool {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "pooled arrays hold plain values only");

 public:
  static constexpr size_t kMinLength = 16;
  // Lengths above this are allocated exactly and never pooled.
  static constexpr size_t kMaxPooledBytes = size_t{1} << 30;
  // Free arrays kept per size class; beyond that returns are freed.
  static constexpr size_t kPerClass = 32;

  ArrayPool() = default;
  // A private pool with its own ceiling and bound per size class, for owners
  // that must not keep more than that alive.
  ArrayPool(size_t max_pooled_bytes, size_t per_class)
      : max_pooled_bytes_(max_pooled_bytes), per_class_(per_class) {}
  ArrayPool(const ArrayPool&) = delete;
  ArrayPool& operator=(const ArrayPool&) = delete;

  static ArrayPool& Shared() {
    // Leaked on purpose: arrays may be returned from threads still running at exit.
    static ArrayPool* pool = new ArrayPool();
    return *pool;
  }

  // Returns an array of at least minimum_length elements; its size() is the
  // capacity the caller may use.
  std::span<T> Rent(size_t minimum_length) {
    size_t length = RoundUp(minimum_length);
    int cls = ClassOf(length);
    if (cls >= 0) {
      Bucket& bucket = buckets_[cls];
      std::lock_guard<std::mutex> lock(bucket.mutex);
      if (!bucket.free.empty()) {
        T* array = bucket.free.back();
        bucket.free.pop_back();
        return {array, length};
      }
    }
    return {Allocate(length), length};
  }

  void Return(std::span<T> array, bool clear = false) noexcept {
    if (array.data() == nullptr) return;
    if (clear) SecureZero(array.data(), array.size_bytes());
    int cls = ClassOf(array.size());
    if (cls >= 0 && RoundUp(array.size()) == array.size()) {
      Bucket& bucket = buckets_[cls];
      std::lock_guard<std::mutex> lock(bucket.mutex);
      if (bucket.free.size() < per_class_) {
        bucket.free.push_back(array.data());
        return;
      }
    }
    Free(array.data());
  }

 private:
  struct Bucket {
    std::mutex mutex;
    std::vector<T*> free;
  };
  static constexpr int kClasses = 32;

  size_t RoundUp(size_t n) const {
    if (n <= kMinLength) return kMinLength;
    if (n > max_pooled_bytes_ / sizeof(T)) return n;
    return std::bit_ceil(n);
  }
  int ClassOf(size_t length) const {
    if (length > max_pooled_bytes_ / sizeof(T) || !std::has_single_bit(length)) return -1;
    return std::countr_zero(length) - std::countr_zero(kMinLength);
  }
  static T* Allocate(size_t length) {
    if (length > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(::operator new(length * sizeof(T), std::align_val_t{64}));
  }
  static void Free(T* p) noexcept { ::operator delete(p, std::align_val_t{64}); }

  size_t max_pooled_bytes_ = kMaxPooledBytes;
  size_t per_class_ = kPerClass;
  Bucket buckets_[kClasses];
};

// Sole owner of one rental; returns it on destruction.
template <typename T>
class PooledArray {
 public:
  PooledArray() = default;
  explicit PooledArray(size_t minimum_length, bool clear_on_return = false)
      : span_(ArrayPool<T>::Shared().Rent(minimum_length)), clear_(clear_on_return) {}
  PooledArray(PooledArray&& other) noexcept
      : span_(std::exchange(other.span_, {})), clear_(other.clear_) {}
  PooledArray& operator=(PooledArray&& other) noexcept {
    if (this != &other) {
      Reset();
      span_ = std::exchange(other.span_, {});
      clear_ = other.clear_;
    }
    return *this;
  }
  PooledArray(const PooledArray&) = delete;
  PooledArray& operator=(const PooledArray&) = delete;
  ~PooledArray() { Reset(); }

  void Reset() noexcept {
    if (span_.data() != nullptr) ArrayPool<T>::Shared().Return(span_, clear_);
    span_ = {};
  }
  // Replaces the rental by a larger one, keeping the first keep elements.
  void Grow(size_t minimum_length, size_t keep) {
    PooledArray bigger(minimum_length, clear_);
    if (keep != 0) std::memcpy(bigger.data(), span_.data(), keep * sizeof(T));
    *this = std::move(bigger);
  }

  T* data() const noexcept { return span_.data(); }
  size_t size() const noexcept { return span_.size(); }
  std::span<T> span() const noexcept { return span_; }
  T& operator[](size_t i) const noexcept { return span_[i]; }
  explicit operator bool() const noexcept { return span_.data() != nullptr; }

 private:
  std::span<T> span_;
  bool clear_ = false;
};

}  // namespace tabrix::core
