// A growable array on the C heap, so a finished column can be handed to the
// host by detaching its block instead of copying it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/platform/errors.h"

namespace tabrix::native {

template <typename T>
class GrowableNativeBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowableNativeBuffer() = default;
  GrowableNativeBuffer(const GrowableNativeBuffer&) = delete;
  GrowableNativeBuffer& operator=(const GrowableNativeBuffer&) = delete;
  GrowableNativeBuffer(GrowableNativeBuffer&& other) noexcept { Take(other); }
  GrowableNativeBuffer& operator=(GrowableNativeBuffer&& other) noexcept {
    if (this != &other) {
      Dispose();
      Take(other);
    }
    return *this;
  }
  ~GrowableNativeBuffer() { Dispose(); }

  T* Pointer() const noexcept { return pointer_; }
  int32_t Capacity() const noexcept { return capacity_; }
  int32_t Count() const noexcept { return count_; }

  // At least doubling and at least 256 elements, so appends stay amortised O(1).
  void Grow(int32_t minimum) {
    int64_t wanted = std::max<int64_t>(minimum, std::max<int64_t>(int64_t{2} * capacity_, 256));
    int32_t capacity = static_cast<int32_t>(std::min<int64_t>(wanted, INT32_MAX));
    size_t bytes = std::max<size_t>(static_cast<size_t>(capacity) * sizeof(T), 1);
    void* grown = std::realloc(pointer_, bytes);
    if (grown == nullptr) throw std::bad_alloc();
    pointer_ = static_cast<T*>(grown);
    capacity_ = capacity;
  }

  void Add(T value) {
    if (count_ == capacity_) {
      if (count_ == INT32_MAX) throw core::OverflowException();
      Grow(count_ + 1);
    }
    pointer_[count_++] = value;
  }

  void Append(const T* values, int32_t n) {
    if (n <= 0) return;
    int64_t needed = int64_t{count_} + n;
    if (needed > INT32_MAX) throw core::OverflowException();
    if (needed > capacity_) Grow(static_cast<int32_t>(needed));
    std::memcpy(pointer_ + count_, values, static_cast<size_t>(n) * sizeof(T));
    count_ = static_cast<int32_t>(needed);
  }

  // The last element; only when Count() > 0.
  T& Back() noexcept { return pointer_[count_ - 1]; }

  // Hands the block to the caller, who frees it with free(); the buffer is
  // left empty.
  T* Detach() noexcept {
    T* block = pointer_;
    pointer_ = nullptr;
    capacity_ = 0;
    count_ = 0;
    return block;
  }

  // Hands the block over resized to `elements` elements, the first Count()
  // kept: a merge appends to it instead of copying it, and realloc moves a
  // large block's pages rather than its bytes. On failure nothing changes.
  T* DetachResized(uint64_t elements) {
    if (elements > SIZE_MAX / sizeof(T)) throw core::OverflowException();
    void* grown = std::realloc(pointer_, std::max<size_t>(static_cast<size_t>(elements) * sizeof(T), 1));
    if (grown == nullptr) throw std::bad_alloc();
    pointer_ = nullptr;
    capacity_ = 0;
    count_ = 0;
    return static_cast<T*>(grown);
  }

  void Dispose() noexcept { std::free(Detach()); }

 private:
  void Take(GrowableNativeBuffer& other) noexcept {
    pointer_ = other.pointer_;
    capacity_ = other.capacity_;
    count_ = other.count_;
    other.pointer_ = nullptr;
    other.capacity_ = 0;
    other.count_ = 0;
  }

  T* pointer_ = nullptr;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
};

}  // namespace tabrix::native
