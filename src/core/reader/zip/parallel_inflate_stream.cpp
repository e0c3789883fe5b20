#include "core/reader/zip/parallel_inflate_stream.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/platform/errors.h"

namespace tabrix::core::reader::zip {

namespace {

constexpr int32_t kWindow = InflateDecoder::kWindow;
// Output a piece aims at: enough to drown the header search and the
// hand-over, small enough that several pieces in flight stay cheap.
constexpr int64_t kTargetPieceOutput = int64_t{3} << 20;
// Just above what DEFLATE can reach (about 1032:1), so that the densest data
// still gets pieces whose output fits their cap.
constexpr int64_t kMaxRatio = 1024;
constexpr int64_t kMinPiece = int64_t{4} << 10;
constexpr int64_t kMaxPiece = int64_t{8} << 20;
// Bytes read past a piece's end with it: the block that crosses the end
// usually finishes within them.
constexpr int32_t kInputMargin = 128 << 10;
constexpr int32_t kSerialInput = 65536;
// Bounds of what a piece may decode to, in elements: past its cap a piece is
// left to the serial decode, which streams it.
constexpr int64_t kMinPieceCap = int64_t{1} << 20;
constexpr int64_t kMaxPieceCap = int64_t{8} << 20;
// Output decoded between looks at whether the piece is still wanted.
constexpr int32_t kDecodeStride = 1 << 20;
// Compressed bytes searched between such looks.
constexpr size_t kSearchStride = 65536;
constexpr int32_t kSerialWindowLimit = 3 * kWindow;
constexpr int32_t kSerialWindowSize = kSerialWindowLimit + 320;
static_assert(kSerialWindowSize - kSerialWindowLimit >= InflateDecoder::kOutputSlack);

// Piece arrays are touched afresh by every stream: from this size they ask
// for huge pages, which spares most of the page faults.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeFrom = size_t{4} << 20;

uint16_t* AllocatePieceArray(size_t elements) {
  const size_t wanted = elements * sizeof(uint16_t);
  const size_t align = wanted >= kHugeFrom ? kHugePage : 64;
  const size_t bytes = (wanted + align - 1) / align * align;
  void* data = std::aligned_alloc(align, bytes);
  if (data == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  // Advice only: without it the array still works.
  if (align == kHugePage) madvise(data, bytes, MADV_HUGEPAGE);
#endif
  return static_cast<uint16_t*>(data);
}

int64_t ExpectedRatio(int64_t compressed_size, int64_t uncompressed_hint) {
  return std::clamp<int64_t>(uncompressed_hint / std::max<int64_t>(compressed_size, 1), 1, kMaxRatio);
}

}  // namespace

ParallelInflateStream::Output::Output(ParallelInflateStream& owner, size_t size)
    : data_(AllocatePieceArray(size)), size_(size), owner_(&owner) {
  const int64_t bytes = static_cast<int64_t>(size * sizeof(uint16_t));
  const int64_t now = owner.piece_memory_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  int64_t peak = owner.piece_memory_peak_.load(std::memory_order_relaxed);
  while (now > peak && !owner.piece_memory_peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void ParallelInflateStream::Output::Free::operator()(uint16_t* data) const noexcept { std::free(data); }

ParallelInflateStream::Output& ParallelInflateStream::Output::operator=(Output&& other) noexcept {
  if (this != &other) {
    Reset();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void ParallelInflateStream::Output::Reset() noexcept {
  if (!data_) return;
  owner_->piece_memory_.fetch_sub(static_cast<int64_t>(size_ * sizeof(uint16_t)), std::memory_order_relaxed);
  data_.reset();
  size_ = 0;
  owner_ = nullptr;
}

// The last 32 KiB before a point of the output, aligned to its end: only
// the last `valid` bytes exist (fewer near the start of the stream).
struct ParallelInflateStream::Window {
  std::array<uint8_t, kWindow> bytes{};
  int32_t valid = 0;

  uint8_t Resolve(uint16_t value) const {
    return value < InflateDecoder::kMarkerBase ? static_cast<uint8_t>(value)
                                               : bytes[value - InflateDecoder::kMarkerBase];
  }
};

// Written by its worker until decoded (or searched) is set under the mutex;
// after that only under the mutex, or by the one thread a step hands it to.
struct ParallelInflateStream::Piece {
  int64_t start = 0;
  int64_t end = 0;
  bool searched = false;
  int64_t header_bit = -1;
  bool decoded = false;
  bool ok = false;
  bool stream_end = false;
  int64_t end_bit = 0;
  // kWindow markers, then the piece's output; once resolved, the output's
  // bytes from the array's start.
  Output marked;
  size_t marked_count = 0;
  // Set under the mutex; its worker looks at it while decoding.
  std::atomic<bool> dead{false};
  std::unique_ptr<Window> before;
  bool resolved = false;
};

struct ParallelInflateStream::Step {
  enum Kind { kPiece, kSerial, kEnd };
  Kind kind = kEnd;
  int32_t piece = 0;
  int64_t bit = 0;
  std::unique_ptr<Window> window;
};

// A buffered run of the compressed bytes with the decoder's slack behind it.
class ParallelInflateStream::Input {
 public:
  Input(byte_sources::ByteSource& source, int64_t offset, int64_t size, int32_t capacity)
      : source_(source), offset_(offset), size_(size), capacity_(capacity),
        buffer_size_(static_cast<size_t>(capacity) + InflateDecoder::kInputSlack),
        buffer_(std::make_unique_for_overwrite<uint8_t[]>(buffer_size_)) {}

  void Seek(int64_t at) {
    base_ = at;
    pos = end = 0;
    complete = false;
    Fill();
  }
  // Keeps the unread bytes and appends after them.
  void Fill() {
    uint8_t* data = buffer_.get();
    std::memmove(data, data + pos, static_cast<size_t>(end - pos));
    base_ += pos;
    end -= pos;
    pos = 0;
    bool source_ended = false;
    while (end < capacity_ && base_ + end < size_) {
      const int64_t want = std::min<int64_t>(capacity_ - end, size_ - (base_ + end));
      const size_t n = source_.ReadAt(offset_ + base_ + end, std::span<uint8_t>(data + end, static_cast<size_t>(want)));
      if (n == 0) {
        source_ended = true;
        break;
      }
      end += static_cast<int32_t>(n);
    }
    if (source_ended || base_ + end >= size_) {
      complete = true;
      std::memset(data + end, 0, InflateDecoder::kInputSlack);
    }
  }
  std::span<const uint8_t> Span() const { return {buffer_.get(), buffer_size_}; }
  std::span<const uint8_t> Data() const { return {buffer_.get(), static_cast<size_t>(end)}; }
  int64_t Base() const { return base_; }
  // The absolute bit the decoder has reached.
  int64_t Bit(const InflateDecoder& decoder) const { return base_ * 8 + decoder.BitPosition(pos); }
  // Puts the decoder at an absolute bit inside the buffered bytes.
  void StartAt(InflateDecoder& decoder, int64_t bit) {
    pos = static_cast<int32_t>((bit >> 3) - base_);
    decoder.StartAtBit(Span(), pos, static_cast<int32_t>(bit & 7));
    decoder.ReportBlockEnds(true);
  }

  int32_t pos = 0;
  int32_t end = 0;
  bool complete = false;

 private:
  byte_sources::ByteSource& source_;
  int64_t offset_;
  int64_t size_;
  int32_t capacity_;
  int64_t base_ = 0;
  size_t buffer_size_;
  std::unique_ptr<uint8_t[]> buffer_;
};

// The reading thread's own decode from a known block boundary: an inflate
// stream's sliding window that stops at every block end.
class ParallelInflateStream::Serial {
 public:
  Serial(byte_sources::ByteSource& source, int64_t offset, int64_t size, int64_t bit, const Window& before)
      : input_(source, offset, size, kSerialInput),
        window_(std::make_unique_for_overwrite<uint8_t[]>(kSerialWindowSize)) {
    input_.Seek(bit >> 3);
    input_.StartAt(decoder_, bit);
    std::memcpy(window_.get(), before.bytes.data() + kWindow - before.valid, static_cast<size_t>(before.valid));
    end = read = before.valid;
  }

  int32_t DecodeMore() {
    uint8_t* window = window_.get();
    if (end >= kSerialWindowLimit) {
      std::memmove(window, window + end - kWindow, kWindow);
      end = read = kWindow;
    }
    const int32_t result = decoder_.Decode(input_.Span(), input_.pos, input_.end, input_.complete,
                                           std::span<uint8_t>(window, kSerialWindowSize), end, kSerialWindowLimit);
    if (result == InflateDecoder::kNeedsInput) input_.Fill();
    if (result == InflateDecoder::kStreamEnd) finished = true;
    return result;
  }
  int64_t Bit() const { return input_.Bit(decoder_); }
  std::span<const uint8_t> Unread() const { return {window_.get() + read, static_cast<size_t>(end - read)}; }
  void Tail(Window& window) const {
    window.valid = std::min(end, kWindow);
    std::memcpy(window.bytes.data() + kWindow - window.valid, window_.get() + end - window.valid,
                static_cast<size_t>(window.valid));
  }

  int32_t end = 0;
  int32_t read = 0;
  bool finished = false;
  bool resume = false;

 private:
  InflateDecoder decoder_;
  Input input_;
  std::unique_ptr<uint8_t[]> window_;
};

int64_t ParallelInflateStream::ChoosePieceSize(int64_t compressed_size, int64_t uncompressed_hint) {
  return std::clamp(kTargetPieceOutput / ExpectedRatio(compressed_size, uncompressed_hint), kMinPiece, kMaxPiece);
}

ParallelInflateStream::ParallelInflateStream(byte_sources::ByteSource& source, int64_t offset,
                                             int64_t compressed_size, int64_t uncompressed_hint, int32_t threads,
                                             int64_t piece_size)
    : source_(source), offset_(offset), compressed_size_(compressed_size) {
  if (compressed_size < 0) throw ArgumentOutOfRangeException("compressed_size", std::to_string(compressed_size));
  if (threads < 1) throw ArgumentOutOfRangeException("threads", std::to_string(threads));
  piece_size_ = piece_size > 0 ? piece_size : ChoosePieceSize(compressed_size, uncompressed_hint);
  ratio_ = ExpectedRatio(compressed_size, uncompressed_hint);
  // A piece holds what its bytes should give with room to spare, but never
  // more than the whole entry declares: past that the entry fails anyway.
  piece_cap_ = std::min(std::clamp(4 * piece_size_ * ratio_, kMinPieceCap, kMaxPieceCap),
                        std::max<int64_t>(uncompressed_hint, 0) + 1);
  max_ahead_ = threads + 2;
  const int64_t count = std::max<int64_t>(1, (compressed_size + piece_size_ - 1) / piece_size_);
  for (int64_t k = 0; k < count; ++k) {
    auto piece = std::make_unique<Piece>();
    piece->start = k * piece_size_;
    piece->end = std::min(compressed_size, (k + 1) * piece_size_);
    pieces_.push_back(std::move(piece));
  }
  end_piece_ = static_cast<int32_t>(count);
  const int64_t thread_count = std::min<int64_t>(threads, count - 1);
  spare_.reserve(static_cast<size_t>(thread_count + max_ahead_));
  chain_window_ = std::make_unique<Window>();
  // The first piece is the reading thread's: a serial decode from the start.
  Step first;
  first.kind = Step::kSerial;
  first.window = std::make_unique<Window>();
  steps_.push_back(std::move(first));
  try {
    for (int64_t i = 0; i < thread_count; ++i) workers_.emplace_back([this] { Work(); });
  } catch (...) {
    DisposeCore();
    throw;
  }
}

ParallelInflateStream::~ParallelInflateStream() { Dispose(); }

void ParallelInflateStream::DisposeCore() noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
  pieces_.clear();
  steps_.clear();
  resolve_queue_.clear();
  spare_.clear();
  chain_window_.reset();
  serial_.reset();
  bytes_.Reset();
}

ParallelInflateStream::Stats ParallelInflateStream::GetStats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Stats stats;
  stats.pieces = static_cast<int32_t>(pieces_.size());
  stats.accepted = accepted_;
  stats.serial_bytes = serial_bytes_;
  stats.piece_memory = piece_memory_.load(std::memory_order_relaxed);
  stats.piece_memory_peak = piece_memory_peak_.load(std::memory_order_relaxed);
  return stats;
}

bool ParallelInflateStream::Unneeded(int32_t index, const Piece& piece) const {
  return stop_.load(std::memory_order_relaxed) || piece.dead.load(std::memory_order_relaxed) ||
         index >= end_piece_.load(std::memory_order_relaxed);
}

void ParallelInflateStream::Recycle(Output& out) noexcept {
  // Spares are kept only while pieces remain to be claimed.
  if (out && spare_.size() < spare_.capacity() && next_claim_ < end_piece_.load(std::memory_order_relaxed)) {
    spare_.push_back(std::move(out));
  }
  out.Reset();
}

void ParallelInflateStream::EndPiecesAt(int32_t end) noexcept {
  end_piece_ = end;
  spare_.clear();
  // Pieces still decoding see it and drop their arrays themselves.
  for (int32_t k = end; k < next_claim_; ++k) {
    Piece& piece = *pieces_[static_cast<size_t>(k)];
    if (piece.decoded) {
      piece.ok = false;
      piece.marked.Reset();
    }
  }
}

void ParallelInflateStream::FailStream(std::exception_ptr failure) noexcept {
  if (!failure_) failure_ = std::move(failure);
  stop_ = true;
  work_ready_.notify_all();
  step_ready_.notify_all();
}

void ParallelInflateStream::Work() noexcept {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  try {
    WorkLoop(lock);
  } catch (...) {
    // A failed allocation outside a piece's own decode (setting up, or while
    // accepting pieces): what the stream knows may be half updated.
    if (!lock.owns_lock()) lock.lock();
    FailStream(std::current_exception());
  }
}

void ParallelInflateStream::WorkLoop(std::unique_lock<std::mutex>& lock) {
  InflateDecoder decoder;
  Input input(source_, offset_, compressed_size_, static_cast<int32_t>(piece_size_) + kInputMargin);
  const size_t output_size = static_cast<size_t>(kWindow + piece_cap_ + InflateDecoder::kOutputSlack);
  lock.lock();
  while (!stop_) {
    if (!resolve_queue_.empty()) {
      Piece& piece = *pieces_[static_cast<size_t>(resolve_queue_.front())];
      resolve_queue_.pop_front();
      lock.unlock();
      Resolve(piece);
      lock.lock();
      piece.resolved = true;
      step_ready_.notify_all();
      continue;
    }
    const int32_t j = next_claim_;
    // Pieces in flight and pieces waiting for the reader together stay
    // within max_ahead_, which bounds the memory held. The reading thread,
    // while it decodes serially, may wait for the piece it needs next: that
    // one may always be claimed.
    const int32_t frontier = chain_open_ ? chain_piece_ : serial_next_;
    if (j < end_piece_ && ((j - frontier) + held_ < max_ahead_ || (!chain_open_ && j <= frontier))) {
      ++next_claim_;
      Piece& piece = *pieces_[static_cast<size_t>(j)];
      if (piece.dead) continue;
      lock.unlock();
      // A failed read or a failed allocation only costs the piece: the
      // serial decode meets the same trouble and reports it.
      try {
        Search(piece, input);
      } catch (...) {
        piece.header_bit = -1;
      }
      lock.lock();
      piece.searched = true;
      step_ready_.notify_all();
      if (piece.header_bit >= 0 && !Unneeded(j, piece)) {
        if (!spare_.empty()) {
          piece.marked = std::move(spare_.back());
          spare_.pop_back();
        }
        lock.unlock();
        try {
          if (!piece.marked) piece.marked = Output(*this, output_size);
          DecodePiece(j, piece, input, decoder);
        } catch (...) {
          piece.ok = false;
        }
        lock.lock();
      }
      piece.decoded = true;
      // A decoded piece holds its array exactly while it is ok.
      if (Unneeded(j, piece)) piece.ok = false;
      if (!piece.ok) Recycle(piece.marked);
      Advance();
      step_ready_.notify_all();
      continue;
    }
    work_ready_.wait(lock);
  }
}

void ParallelInflateStream::Search(Piece& piece, Input& input) {
  input.Seek(piece.start);
  const std::span<const uint8_t> data = input.Data();
  const size_t bytes = static_cast<size_t>(piece.end - piece.start);
  for (size_t i = 0; i < bytes && i < data.size(); ++i) {
    if (i % kSearchStride == 0 && stop_.load(std::memory_order_relaxed)) return;
    // A cheap look at the first 17 bits (BFINAL 0, BTYPE 2, HLIT and HDIST
    // in range) at each of the byte's eight starting bits before the full
    // check.
    uint64_t near = 0;
    uint64_t far = 0;
    if (data.size() - i >= 16) {
      std::memcpy(&near, data.data() + i, 8);
      std::memcpy(&far, data.data() + i + 8, 8);
    } else {
      uint8_t tail[16] = {};
      std::memcpy(tail, data.data() + i, data.size() - i);
      std::memcpy(&near, tail, 8);
      std::memcpy(&far, tail + 8, 8);
    }
    for (int32_t b = 0; b < 8; ++b) {
      const uint64_t head = near >> b;
      if ((head & 7) != 4 || ((head >> 3) & 31) > 29 || ((head >> 8) & 31) > 29) continue;
      // The code length code must be complete, as the full check demands:
      // nearly every candidate fails here, before any table is built.
      const int32_t at = b + 17;
      const uint64_t lengths = (near >> at) | (far << (64 - at));
      const int32_t count = static_cast<int32_t>((head >> 13) & 15) + 4;
      uint32_t kraft = 0;
      for (int32_t k = 0; k < count && kraft <= 128; ++k) {
        const uint32_t length = static_cast<uint32_t>(lengths >> (3 * k)) & 7;
        kraft += length != 0 ? 128u >> length : 0;
      }
      if (kraft != 128) continue;
      const int64_t bit = static_cast<int64_t>(i) * 8 + b;
      if (InflateDecoder::IsDynamicHeaderAt(data, bit)) {
        piece.header_bit = piece.start * 8 + bit;
        return;
      }
    }
  }
}

void ParallelInflateStream::DecodePiece(int32_t index, Piece& piece, Input& input, InflateDecoder& decoder) {
  input.StartAt(decoder, piece.header_bit);
  const std::span<uint16_t> out(piece.marked.data(), piece.marked.size());
  for (int32_t i = 0; i < kWindow; ++i) out[static_cast<size_t>(i)] = static_cast<uint16_t>(InflateDecoder::kMarkerBase + i);
  int32_t out_pos = kWindow;
  const int32_t out_limit = static_cast<int32_t>(kWindow + piece_cap_);
  const int64_t stop_bit = piece.end * 8;
  for (;;) {
    if (Unneeded(index, piece)) return;
    const int32_t out_end = std::min(out_limit, out_pos + kDecodeStride);
    const int32_t result = decoder.DecodeMarked(input.Span(), input.pos, input.end, input.complete, out, out_pos, out_end);
    if (result == InflateDecoder::kNeedsInput) {
      input.Fill();
    } else if (result == InflateDecoder::kOutputFull) {
      if (out_pos >= out_limit) return;
    } else if (result == InflateDecoder::kBlockEnd) {
      if (input.Bit(decoder) >= stop_bit) break;
    } else {
      piece.stream_end = true;
      break;
    }
  }
  piece.end_bit = input.Bit(decoder);
  piece.marked_count = static_cast<size_t>(out_pos);
  piece.ok = true;
}

void ParallelInflateStream::Resolve(Piece& piece) {
  // One table for literals and markers alike: no branch per byte.
  std::array<uint8_t, InflateDecoder::kMarkerBase + kWindow> table;
  for (int32_t i = 0; i < InflateDecoder::kMarkerBase; ++i) table[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  std::memcpy(table.data() + InflateDecoder::kMarkerBase, piece.before->bytes.data(), kWindow);
  // Narrowed in place, front to back: byte i is written below element
  // kWindow + i, which has been read by then.
  const size_t count = piece.marked_count - kWindow;
  const uint16_t* marked = piece.marked.data() + kWindow;
  uint8_t* out = reinterpret_cast<uint8_t*>(piece.marked.data());
  size_t i = 0;
#if defined(__SSE2__)
  // Runs without markers narrow sixteen at a time.
  const __m128i high = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(marked + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(marked + i + 8));
    const __m128i marks = _mm_and_si128(_mm_or_si128(a, b), high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(marks, _mm_setzero_si128())) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    } else {
      for (size_t k = i; k < i + 16; ++k) out[k] = table[marked[k]];
    }
  }
#endif
  for (; i < count; ++i) out[i] = table[marked[i]];
}

void ParallelInflateStream::MarkDead(Piece& piece) {
  piece.dead = true;
  if (piece.decoded) {
    piece.ok = false;
    Recycle(piece.marked);
  }
}

void ParallelInflateStream::Advance() {
  const int32_t count = static_cast<int32_t>(pieces_.size());
  while (chain_open_) {
    int32_t j = chain_piece_;
    // A block that runs past a whole piece leaves nothing in it to meet.
    while (j < count && chain_bit_ >= pieces_[static_cast<size_t>(j)]->end * 8) MarkDead(*pieces_[static_cast<size_t>(j++)]);
    chain_piece_ = j;
    if (j >= count) {
      Break();
      return;
    }
    Piece& piece = *pieces_[static_cast<size_t>(j)];
    if (!piece.searched || (piece.header_bit == chain_bit_ && !piece.decoded)) return;
    if (piece.header_bit != chain_bit_ || !piece.ok) {
      Break();
      return;
    }
    const Window& known = *chain_window_;
    const size_t produced = piece.marked_count - kWindow;
    const uint16_t* marked = piece.marked.data() + kWindow;
    if (known.valid < kWindow) {
      // Near the start of the stream a match may reach before it: the serial
      // decode reports that.
      const uint16_t first_known = static_cast<uint16_t>(InflateDecoder::kMarkerBase + kWindow - known.valid);
      bool reaches_before = false;
      for (size_t i = 0; i < produced && !reaches_before; ++i) {
        reaches_before = marked[i] >= InflateDecoder::kMarkerBase && marked[i] < first_known;
      }
      if (reaches_before) {
        Break();
        return;
      }
    }
    piece.before = std::make_unique<Window>(known);
    Window& next = *chain_window_;
    if (produced >= static_cast<size_t>(kWindow)) {
      for (size_t i = 0; i < static_cast<size_t>(kWindow); ++i) next.bytes[i] = piece.before->Resolve(marked[produced - kWindow + i]);
      next.valid = kWindow;
    } else {
      std::memmove(next.bytes.data(), next.bytes.data() + produced, kWindow - produced);
      for (size_t i = 0; i < produced; ++i) next.bytes[kWindow - produced + i] = piece.before->Resolve(marked[i]);
      next.valid = static_cast<int32_t>(std::min<size_t>(kWindow, static_cast<size_t>(known.valid) + produced));
    }
    chain_bit_ = piece.end_bit;
    chain_piece_ = j + 1;
    ++accepted_;
    ++held_;
    Step step;
    step.kind = Step::kPiece;
    step.piece = j;
    steps_.push_back(std::move(step));
    resolve_queue_.push_back(j);
    work_ready_.notify_one();
    step_ready_.notify_all();
    if (piece.stream_end) {
      chain_open_ = false;
      EndPiecesAt(j + 1);
      steps_.push_back(Step{});
      return;
    }
  }
}

void ParallelInflateStream::Break() {
  chain_open_ = false;
  Step step;
  step.kind = Step::kSerial;
  step.bit = chain_bit_;
  step.window = std::make_unique<Window>(*chain_window_);
  serial_next_ = chain_piece_;
  steps_.push_back(std::move(step));
  step_ready_.notify_all();
}

bool ParallelInflateStream::TryResume(int64_t bit, std::unique_lock<std::mutex>& lock) {
  const int32_t count = static_cast<int32_t>(pieces_.size());
  int32_t j = serial_next_;
  bool resumed = false;
  while (j < count) {
    Piece& piece = *pieces_[static_cast<size_t>(j)];
    if (bit >= piece.end * 8) {
      MarkDead(piece);
      ++j;
      continue;
    }
    if (bit < piece.start * 8) break;
    if (!piece.searched) {
      serial_next_ = j;
      work_ready_.notify_all();
      step_ready_.wait(lock, [&] { return piece.searched || failure_; });
      if (failure_) std::rethrow_exception(failure_);
    }
    if (piece.header_bit > bit) break;
    if (piece.header_bit == bit) {
      step_ready_.wait(lock, [&] { return piece.decoded || failure_; });
      if (failure_) std::rethrow_exception(failure_);
      if (piece.ok) {
        chain_open_ = true;
        chain_piece_ = j;
        chain_bit_ = bit;
        serial_->Tail(*chain_window_);
        resumed = true;
        break;
      }
    }
    MarkDead(piece);
    ++j;
  }
  serial_next_ = j;
  work_ready_.notify_all();
  if (resumed) {
    try {
      Advance();
    } catch (...) {
      FailStream(std::current_exception());
      throw;
    }
  }
  return resumed;
}

bool ParallelInflateStream::NextStep() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (bytes_) {
    Recycle(bytes_);
    --held_;
    work_ready_.notify_all();
  }
  bytes_count_ = bytes_read_ = 0;
  step_ready_.wait(lock, [&] { return !steps_.empty() || failure_; });
  if (failure_) std::rethrow_exception(failure_);
  Step step = std::move(steps_.front());
  steps_.pop_front();
  switch (step.kind) {
    case Step::kPiece: {
      Piece& piece = *pieces_[static_cast<size_t>(step.piece)];
      step_ready_.wait(lock, [&] { return piece.resolved || failure_; });
      if (failure_) std::rethrow_exception(failure_);
      bytes_ = std::move(piece.marked);
      bytes_count_ = piece.marked_count - kWindow;
      piece.before.reset();
      return true;
    }
    case Step::kSerial:
      lock.unlock();
      serial_ = std::make_unique<Serial>(source_, offset_, compressed_size_, step.bit, *step.window);
      return true;
    case Step::kEnd:
      break;
  }
  done_ = true;
  return false;
}

size_t ParallelInflateStream::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  if (read_failure_) std::rethrow_exception(read_failure_);
  try {
    return ReadSome(buffer);
  } catch (...) {
    // A read that failed may have left a step half taken: none is retried.
    read_failure_ = std::current_exception();
    throw;
  }
}

size_t ParallelInflateStream::ReadSome(std::span<uint8_t> buffer) {
  size_t copied = 0;
  while (copied < buffer.size()) {
    if (bytes_read_ < bytes_count_) {
      const size_t n = std::min(bytes_count_ - bytes_read_, buffer.size() - copied);
      std::memcpy(buffer.data() + copied, reinterpret_cast<const uint8_t*>(bytes_.data()) + bytes_read_, n);
      bytes_read_ += n;
      copied += n;
      continue;
    }
    if (serial_) {
      Serial& serial = *serial_;
      const std::span<const uint8_t> unread = serial.Unread();
      if (!unread.empty()) {
        const size_t n = std::min(unread.size(), buffer.size() - copied);
        std::memcpy(buffer.data() + copied, unread.data(), n);
        serial.read += static_cast<int32_t>(n);
        copied += n;
        serial_bytes_ += static_cast<int64_t>(n);
        continue;
      }
      if (serial.resume) {
        serial_.reset();
        continue;
      }
      if (serial.finished) {
        serial_.reset();
        std::lock_guard<std::mutex> lock(mutex_);
        // The data ended here: no piece after it is wanted.
        EndPiecesAt(0);
        done_ = true;
        continue;
      }
      if (serial.DecodeMore() == InflateDecoder::kBlockEnd) {
        std::unique_lock<std::mutex> lock(mutex_);
        serial.resume = TryResume(serial.Bit(), lock);
      }
      continue;
    }
    if (done_ || !NextStep()) break;
  }
  return copied;
}

}  // namespace tabrix::core::reader::zip
