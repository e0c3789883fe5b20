// A growable array on the C heap, so a finished column can be handed to the
// host by detaching its block instead of copying it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <type_traits>

#include "core/platform/errors.h"

namespace tabrix::core::typed {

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

  // The block at least doubles, by at least 256 elements, so appends stay
  // amortised O(1). Capacity() counts what appends may write before calling
  // here again: in a large block, the part already made present (below).
  void Grow(int32_t minimum) {
    if (minimum > reserved_) {
      int64_t wanted = std::max<int64_t>(minimum, std::max<int64_t>(int64_t{2} * reserved_, 256));
      int32_t reserved = static_cast<int32_t>(std::min<int64_t>(wanted, INT32_MAX));
      size_t bytes = std::max<size_t>(static_cast<size_t>(reserved) * sizeof(T), 1);
      void* grown = std::realloc(pointer_, bytes);
      if (grown == nullptr) throw std::bad_alloc();
      pointer_ = static_cast<T*>(grown);
      reserved_ = reserved;
    }
    capacity_ = MakePresent(minimum);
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
    capacity_ = reserved_ = 0;
    count_ = 0;
    return block;
  }

  // Hands the block over resized to `elements` elements, the first Count()
  // kept: a merge appends to it instead of copying it, and realloc moves a
  // large block's pages rather than its bytes. On failure nothing changes.
  T* DetachResized(uint64_t elements) {
    if (elements > SIZE_MAX / sizeof(T)) throw core::OverflowException();
    const size_t bytes = std::max<size_t>(static_cast<size_t>(elements) * sizeof(T), 1);
    void* grown = std::realloc(pointer_, bytes);
    if (grown == nullptr) throw std::bad_alloc();
    pointer_ = nullptr;
    capacity_ = reserved_ = 0;
    count_ = 0;
    return static_cast<T*>(grown);
  }

  void Dispose() noexcept { std::free(Detach()); }

  // Makes the whole pages of block[from, to) present and writable in one
  // call; only advice: where the kernel declines, pages fault in as usual.
  static void Prefault(uint8_t* block, size_t from, size_t to) noexcept {
    constexpr uintptr_t kPage = 4096;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + from + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + to) & ~(kPage - 1);
    if (end > begin + kPage) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }

 private:
  void Take(GrowableNativeBuffer& other) noexcept {
    pointer_ = other.pointer_;
    capacity_ = other.capacity_;
    reserved_ = other.reserved_;
    count_ = other.count_;
    other.pointer_ = nullptr;
    other.capacity_ = other.reserved_ = 0;
    other.count_ = 0;
  }

  // A column is written once, front to back, into pages it touches for the
  // first time, and faulting them in one at a time costs more than filling
  // them. So a large block is made present a step ahead of the appends (an
  // eighth of the block, at least kStepBytes) in one call per step; present
  // pages nothing writes are never more than a step. Returns how many
  // elements may now be appended before the next step.
  static constexpr size_t kStepBytes = size_t{1} << 16;
  int32_t MakePresent(int32_t minimum) noexcept {
    const size_t reserved_bytes = static_cast<size_t>(reserved_) * sizeof(T);
    if (reserved_bytes < 4 * kStepBytes) return reserved_;
    const size_t from = static_cast<size_t>(std::max(capacity_, count_)) * sizeof(T);
    const size_t to = std::min(reserved_bytes, std::max(static_cast<size_t>(minimum) * sizeof(T),
                                                        from + std::max(kStepBytes, reserved_bytes / 8)));
    Prefault(reinterpret_cast<uint8_t*>(pointer_), from, to);
    return std::max(minimum, static_cast<int32_t>(to / sizeof(T)));
  }

  T* pointer_ = nullptr;
  int32_t capacity_ = 0;  // elements appends may write without calling Grow
  int32_t reserved_ = 0;  // elements the block holds
  int32_t count_ = 0;
};

}  // namespace tabrix::core::typed
