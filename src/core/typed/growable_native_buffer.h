// A growable array on the C heap, so a finished column can be handed to the
// host by detaching its block instead of copying it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <span>
#include <sys/mman.h>
#include <unistd.h>
#include <type_traits>

#include "core/platform/errors.h"

// ThreadSanitizer does not follow mremap: the range a block moves away from
// keeps its old accesses in the shadow and reads as a race once mapped
// again. Under it, pages grow by copying instead.
#if defined(__SANITIZE_THREAD__)
#define TABRIX_PAGES_GROW_BY_COPY 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TABRIX_PAGES_GROW_BY_COPY 1
#endif
#endif

namespace tabrix::core::typed {

// Whether the kernel backs advised ranges with transparent huge pages; read
// once.
inline bool HugePagesOnAdvice() noexcept {
  static const bool on = [] {
    const int fd = open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    // The mode in force is the one in brackets.
    return n > 0 && (std::strstr(text, "[always]") != nullptr || std::strstr(text, "[madvise]") != nullptr);
  }();
  return on;
}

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

  // Writes into `capacity` elements at `at`, memory the caller owns: nothing
  // is freed here. Appending past them moves the elements into a block of
  // the buffer's own, and Borrowed() turns false. Only while empty.
  void Borrow(T* at, int32_t capacity) noexcept {
    Dispose();
    pointer_ = at;
    capacity_ = reserved_ = capacity;
    storage_ = Storage::Borrowed;
  }
  bool Borrowed() const noexcept { return storage_ == Storage::Borrowed; }

  // Keeps the elements in pages mapped for this buffer alone, which growth
  // moves rather than copies and disposal gives straight back to the
  // system: for data that is always copied out. Only while empty.
  void UsePages() noexcept {
    Dispose();
    storage_ = Storage::Pages;
  }

  T* Pointer() const noexcept { return pointer_; }
  int32_t Capacity() const noexcept { return capacity_; }
  int32_t Count() const noexcept { return count_; }
  // The whole block, written or not.
  std::span<uint8_t> ReservedBytes() const noexcept {
    return {reinterpret_cast<uint8_t*>(pointer_), static_cast<size_t>(reserved_) * sizeof(T)};
  }

  // The block at least doubles, by at least 256 elements, so appends stay
  // amortised O(1). Capacity() counts what appends may write before calling
  // here again: in a large block, the part already made present (below).
  // Out of line, so the appends around it stay small enough to inline.
  [[gnu::noinline]] void Grow(int32_t minimum) {
    if (minimum > reserved_) {
      int64_t wanted = std::max<int64_t>(minimum, std::max<int64_t>(int64_t{2} * reserved_, 256));
      Reallocate(static_cast<int32_t>(std::min<int64_t>(wanted, INT32_MAX)));
    }
    capacity_ = MakePresent(minimum);
  }

  // Makes room for `elements` in all without touching the new pages, so a
  // buffer whose final size is known roughly grows once, not by doubling
  // (a realloc that cannot move pages copies the whole block each time).
  void Reserve(int64_t elements) {
    elements = std::min<int64_t>(elements, INT32_MAX);
    if (elements > reserved_) Reallocate(static_cast<int32_t>(elements));
  }

  // n more elements, left for the caller to write; returns the first.
  T* Extend(int32_t n) {
    int64_t needed = int64_t{count_} + std::max(n, 0);
    if (needed > INT32_MAX) throw core::OverflowException();
    if (needed > capacity_) Grow(static_cast<int32_t>(needed));
    T* first = pointer_ + count_;
    count_ = static_cast<int32_t>(needed);
    return first;
  }

  // Whether n more elements fit without moving the block.
  bool HasRoom(int32_t n) const noexcept { return int64_t{count_} + std::max(n, 0) <= reserved_; }

  // n more elements that others write later, each writer in a range of its
  // own; returns the index of the first. Their pages are left to fault in
  // on those writes, in parallel, rather than made present here. Growth
  // moves the block, so no write may be in flight unless HasRoom(n).
  int32_t Claim(int32_t n) {
    const int32_t first = count_;
    const int64_t needed = int64_t{count_} + std::max(n, 0);
    if (needed > INT32_MAX) throw core::OverflowException();
    if (needed > reserved_)
      Reallocate(static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(needed, int64_t{2} * reserved_), INT32_MAX)));
    count_ = static_cast<int32_t>(needed);
    // Appends may go on from here (Add tests count_ against capacity_ for
    // equality); the pages past the claim still fault in as they are written.
    capacity_ = std::max(capacity_, count_);
    return first;
  }

  // Empties the buffer but keeps its block for the next fill.
  void Clear() noexcept { count_ = 0; }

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

  // Hands the elements over in a block the caller frees with free(); the
  // buffer is left empty. A block of the buffer's own goes as it is; borrowed
  // elements and pages are copied into a new one.
  T* Detach() { return DetachResized(static_cast<uint64_t>(count_)); }

  // Hands the elements over in a block of `elements` elements, the first
  // Count() kept: a merge appends to it instead of copying it, and realloc
  // moves a large block's pages rather than its bytes. On failure nothing
  // changes.
  T* DetachResized(uint64_t elements) {
    if (elements > SIZE_MAX / sizeof(T)) throw core::OverflowException();
    const size_t bytes = std::max<size_t>(static_cast<size_t>(elements) * sizeof(T), 1);
    void* grown = std::realloc(storage_ == Storage::Heap ? pointer_ : nullptr, bytes);
    if (grown == nullptr) throw std::bad_alloc();
    AdviseHugePages(grown, bytes);
    if (storage_ != Storage::Heap && count_ > 0)
      std::memcpy(grown, pointer_, static_cast<size_t>(std::min<uint64_t>(count_, elements)) * sizeof(T));
    if (storage_ == Storage::Heap) pointer_ = nullptr;
    Dispose();
    return static_cast<T*>(grown);
  }

  // Frees what the buffer owns and leaves it empty, in the mode it was in.
  void Dispose() noexcept {
    if (storage_ == Storage::Heap)
      std::free(pointer_);
    else if (storage_ == Storage::Pages && pointer_ != nullptr)
      munmap(pointer_, PageBytes(static_cast<size_t>(reserved_) * sizeof(T)));
    if (storage_ == Storage::Borrowed) storage_ = Storage::Heap;
    pointer_ = nullptr;
    capacity_ = reserved_ = 0;
    count_ = 0;
  }

  // Makes the whole pages of block[from, to) present and writable in one
  // call; only advice: where the kernel declines, pages fault in as usual.
  static void Prefault(uint8_t* block, size_t from, size_t to) noexcept {
    constexpr uintptr_t kPage = 4096;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + from + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + to) & ~(kPage - 1);
    if (end > begin + kPage) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }

  // Asks for transparent huge pages over the whole 2 MiB pages inside a
  // large heap block: one fault then makes 2 MiB present instead of 4 KiB,
  // which is most of what writing a fresh column costs. Only advice.
  static void AdviseHugePages(void* block, size_t bytes) noexcept {
    constexpr uintptr_t kHugePage = kHugePageBytes;
    constexpr uintptr_t kPage = 4096;
    if (bytes < kHugeAdviceBytes) return;
    const auto at = reinterpret_cast<uintptr_t>(block);
    uintptr_t begin = (at + kHugePage - 1) & ~(kHugePage - 1);
    uintptr_t end = (at + bytes) & ~(kHugePage - 1);
    // A block this large is a mapping of its own, the allocator's header at
    // the start of its first page and the usable bytes running to its end.
    // Advice over part of a mapping splits it, and realloc can then no
    // longer move the pages by remapping: it copies the whole block into
    // fresh ones at every growth. So the whole mapping is advised.
    if (OwnMapping(block, bytes)) {
      begin = at & ~(kPage - 1);
      end = at + malloc_usable_size(block);
    }
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }

 private:
  static constexpr size_t kHugePageBytes = size_t{2} << 20;
  static constexpr size_t kHugeAdviceBytes = 2 * kHugePageBytes;
  enum class Storage : uint8_t { Heap, Borrowed, Pages };

  // Whether a heap block of at least `bytes` looks like a mapping of its own:
  // its header within the first page and its usable bytes running to a page
  // end.
  static bool OwnMapping(void* block, size_t bytes) noexcept {
    constexpr uintptr_t kPage = 4096;
    const auto at = reinterpret_cast<uintptr_t>(block);
    const uintptr_t usable_end = at + malloc_usable_size(block);
    return (at & (kPage - 1)) <= 64 && (usable_end & (kPage - 1)) == 0 && usable_end >= at + bytes;
  }

  static size_t PageBytes(size_t bytes) noexcept { return (std::max<size_t>(bytes, 1) + 4095) & ~size_t{4095}; }

  // Moves the elements into a block of `reserved` elements of the buffer's
  // own (pages stay pages); nothing of it is touched beyond the elements.
  void Reallocate(int32_t reserved) {
    size_t bytes = std::max<size_t>(static_cast<size_t>(reserved) * sizeof(T), 1);
    if (storage_ == Storage::Pages) {
      bytes = PageBytes(bytes);
      const size_t held = PageBytes(static_cast<size_t>(reserved_) * sizeof(T));
      // Large mappings come in whole huge pages, so they can be huge-page
      // backed throughout; the mapping is advised whole, never in part.
      const bool huge = bytes >= kHugeAdviceBytes;
      if (huge) {
        const size_t rounded = (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
        if (rounded / sizeof(T) <= static_cast<size_t>(INT32_MAX)) {
          bytes = rounded;
          reserved = static_cast<int32_t>(rounded / sizeof(T));
        }
      }
#ifdef TABRIX_PAGES_GROW_BY_COPY
      void* grown = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (grown == MAP_FAILED) throw std::bad_alloc();
      if (huge) madvise(grown, bytes, MADV_HUGEPAGE);
      if (pointer_ != nullptr) {
        std::memcpy(grown, pointer_, static_cast<size_t>(count_) * sizeof(T));
        munmap(pointer_, held);
      }
#else
      void* grown = pointer_ == nullptr
                        ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                        : mremap(pointer_, held, bytes, MREMAP_MAYMOVE);
      if (grown == MAP_FAILED) throw std::bad_alloc();
      if (huge) madvise(grown, bytes, MADV_HUGEPAGE);
#endif
      pointer_ = static_cast<T*>(grown);
    } else if (storage_ == Storage::Heap && pointer_ != nullptr && bytes >= kHugeAdviceBytes &&
               !OwnMapping(pointer_, static_cast<size_t>(reserved_) * sizeof(T))) {
      // A block in the allocator's shared heap grows by a copy into a new
      // block; this one asks for huge pages before the copy first writes it.
      void* grown = std::malloc(bytes);
      if (grown == nullptr) throw std::bad_alloc();
      AdviseHugePages(grown, bytes);
      std::memcpy(grown, pointer_, static_cast<size_t>(count_) * sizeof(T));
      std::free(pointer_);
      pointer_ = static_cast<T*>(grown);
    } else {
      void* grown = std::realloc(storage_ == Storage::Heap ? pointer_ : nullptr, bytes);
      if (grown == nullptr) throw std::bad_alloc();
      // Borrowed elements move into the buffer's own block.
      if (storage_ == Storage::Borrowed && count_ > 0)
        std::memcpy(grown, pointer_, static_cast<size_t>(count_) * sizeof(T));
      storage_ = Storage::Heap;
      pointer_ = static_cast<T*>(grown);
      // Mapped pages are advised whole above: advice on part of a mapping
      // splits it, and mremap refuses a range that spans both halves.
      AdviseHugePages(pointer_, bytes);
    }
    reserved_ = reserved;
  }

  void Take(GrowableNativeBuffer& other) noexcept {
    pointer_ = other.pointer_;
    capacity_ = other.capacity_;
    reserved_ = other.reserved_;
    count_ = other.count_;
    storage_ = other.storage_;
    other.pointer_ = nullptr;
    other.capacity_ = other.reserved_ = 0;
    other.count_ = 0;
    other.storage_ = Storage::Heap;
  }

  // A column is written once, front to back, into pages it touches for the
  // first time, and faulting them in one at a time costs more than filling
  // them. So a large block is made present a step ahead of the appends (an
  // eighth of the block, at least kStepBytes) in one call per step; present
  // pages nothing writes are never more than a step. Returns how many
  // elements may now be appended before the next step. Blocks on huge pages
  // (large ones, where the kernel grants them on advice) fault 2 MiB at a
  // time, and a fault clears the page with the written part last, still in
  // cache, where a step ahead would have cleared it out of cache long before
  // the appends reach it: they are left to fault.
  static constexpr size_t kStepBytes = size_t{1} << 16;
  int32_t MakePresent(int32_t minimum) noexcept {
    const size_t reserved_bytes = static_cast<size_t>(reserved_) * sizeof(T);
    if (reserved_bytes < 4 * kStepBytes || (reserved_bytes >= kHugeAdviceBytes && HugePagesOnAdvice()))
      return reserved_;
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
  Storage storage_ = Storage::Heap;
};

}  // namespace tabrix::core::typed
