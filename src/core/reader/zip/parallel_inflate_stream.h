// Inflates one raw DEFLATE stream on several threads. The compressed bytes
// are cut into pieces; the first is decoded from the start, each later one
// from the first position in it where a dynamic block header decodes
// validly, with the 32 KiB before it unknown (16-bit output whose markers
// stand for those bytes). In order, a piece counts only when the true decode
// of the piece before it ended a block exactly where the piece began, which
// makes that start a real block boundary; its markers are then replaced from
// the bytes before it. Where that fails (a false header, a stored or fixed
// block under the boundary, a piece that would not decode), the reading
// thread decodes on from the last known boundary itself, as a serial inflate
// would, until a block ends where a later piece began. So the bytes read are
// always the serial decode's, and its failures are raised with its message
// at its point in the data.
//
// The stream checks neither size nor CRC-32: the entry layers above it do.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/stream.h"
#include "core/reader/byte_sources/byte_source.h"
#include "core/reader/zip/inflate_decoder.h"

namespace tabrix::core::reader::zip {

class ParallelInflateStream final : public Stream {
 public:
  // What the decode came to, for tests and benchmarks.
  struct Stats {
    int32_t pieces = 0;
    int32_t accepted = 0;
    int64_t serial_bytes = 0;
    // Bytes of the pieces' output arrays, now and at most at once.
    int64_t piece_memory = 0;
    int64_t piece_memory_peak = 0;
  };

  // Reads compressed_size bytes of source from offset (the source must
  // outlive the stream). uncompressed_hint, the declared size, sizes the
  // pieces and bounds what one piece may decode to; piece_size 0 chooses a
  // size from the two sizes; threads is at least 1.
  ParallelInflateStream(byte_sources::ByteSource& source, int64_t offset, int64_t compressed_size,
                        int64_t uncompressed_hint, int32_t threads, int64_t piece_size = 0);
  ~ParallelInflateStream() override;

  bool CanRead() const override { return !IsDisposed(); }
  size_t Read(std::span<uint8_t> buffer) override;

  // From the reading thread.
  Stats GetStats() const;
  // The compressed piece size chosen for these sizes.
  static int64_t ChoosePieceSize(int64_t compressed_size, int64_t uncompressed_hint);

 protected:
  void DisposeCore() noexcept override;
  const char* ObjectName() const override { return "ParallelInflateStream"; }

 private:
  struct Window;
  // A piece's output array, counted in the stream's piece memory while it
  // lives.
  class Output {
   public:
    Output() = default;
    Output(ParallelInflateStream& owner, size_t size);
    Output(Output&& other) noexcept { *this = std::move(other); }
    Output& operator=(Output&& other) noexcept;
    ~Output() { Reset(); }
    void Reset() noexcept;
    uint16_t* data() const noexcept { return data_.get(); }
    size_t size() const noexcept { return size_; }
    explicit operator bool() const noexcept { return data_ != nullptr; }

   private:
    struct Free {
      void operator()(uint16_t* data) const noexcept;
    };
    std::unique_ptr<uint16_t[], Free> data_;
    size_t size_ = 0;
    ParallelInflateStream* owner_ = nullptr;
  };
  struct Piece;
  struct Step;
  class Input;
  class Serial;

  void Work() noexcept;
  void WorkLoop(std::unique_lock<std::mutex>& lock);
  void Search(Piece& piece, Input& input);
  // Leaves the piece not ok when it outgrows its cap or is no longer wanted.
  void DecodePiece(int32_t index, Piece& piece, Input& input, InflateDecoder& decoder);
  bool Unneeded(int32_t index, const Piece& piece) const;
  // Keeps a finished piece's array for the next piece, or frees it; under
  // the mutex.
  void Recycle(Output& out) noexcept;
  // No piece from end on is wanted: frees what they and the spares hold;
  // under the mutex.
  void EndPiecesAt(int32_t end) noexcept;
  // Records a failure that leaves the stream's state unusable; every later
  // read raises it.
  void FailStream(std::exception_ptr failure) noexcept;
  void Resolve(Piece& piece);
  // Accepts the pieces that follow the known decode, in order, while it can.
  void Advance();
  void Break();
  void MarkDead(Piece& piece);
  // At a block end of the serial decode: true when a piece starts there and
  // the parallel decode takes over.
  bool TryResume(int64_t bit, std::unique_lock<std::mutex>& lock);
  bool NextStep();
  size_t ReadSome(std::span<uint8_t> buffer);

  byte_sources::ByteSource& source_;
  int64_t offset_;
  int64_t compressed_size_;
  int64_t piece_size_;
  int64_t ratio_;  // expected output bytes per compressed byte, clamped
  // The most output one piece may hold, in elements.
  int64_t piece_cap_;
  int32_t max_ahead_;
  std::atomic<int64_t> piece_memory_{0};
  std::atomic<int64_t> piece_memory_peak_{0};

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable step_ready_;
  std::vector<std::unique_ptr<Piece>> pieces_;
  std::deque<Step> steps_;
  std::deque<int32_t> resolve_queue_;
  // Output arrays of finished pieces, for the next ones.
  std::vector<Output> spare_;
  int32_t next_claim_ = 1;
  // Accepted pieces the reader has not finished with.
  int32_t held_ = 0;
  std::atomic<int32_t> end_piece_;  // no piece at or past it is needed
  // The known decode: it has reached chain_bit_, a block boundary, with
  // chain_window_ behind it; chain_piece_ is the first piece not yet judged.
  bool chain_open_ = false;
  int32_t chain_piece_ = 1;
  int64_t chain_bit_ = 0;
  std::unique_ptr<Window> chain_window_;
  // Where the reading thread's own decode looks for a piece to resume at.
  int32_t serial_next_ = 1;
  // Workers look at it while decoding, so a dispose does not wait for them.
  std::atomic<bool> stop_{false};
  std::exception_ptr failure_;
  int32_t accepted_ = 0;

  // The reading thread's state.
  std::unique_ptr<Serial> serial_;
  Output bytes_;  // a resolved piece's array
  size_t bytes_count_ = 0;
  size_t bytes_read_ = 0;
  int64_t serial_bytes_ = 0;
  bool done_ = false;
  // What the last read raised, raised again by every later one.
  std::exception_ptr read_failure_;

  std::vector<std::thread> workers_;
};

}  // namespace tabrix::core::reader::zip
