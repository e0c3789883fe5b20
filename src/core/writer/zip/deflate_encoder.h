// Raw DEFLATE for the fastest compression level: one pass, one hash probe per
// step, no chains, no lazy matching, a step that grows through long literal
// runs, and a Huffman code fitted to an earlier block's symbols, fitted anew
// every few blocks or as soon as the data changes character (the fixed code
// for the first block, or where it would be smaller), with a stored block
// wherever the coded one came out larger. Sheet XML and binary
// records repeat so much that this keeps most of the ratio at a fraction of
// the cost.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/writer/byte_buffer.h"

namespace tabrix::core::writer::zip {

class DeflateEncoder {
 public:
  // 1 MiB of input plus the 32 KiB of history a match may reach back into.
  static constexpr int32_t kWindowSize = 1'081'344;
  // Room after the window for match compares that load 8 bytes at a time.
  static constexpr int32_t kWindowSlack = 272;
  static constexpr int32_t kMaxDistance = 32'768;
  // Bounds the stored-fallback decision and keeps a stored LEN in 16 bits.
  static constexpr int32_t kBlockSize = 65'535;
  static constexpr int32_t kHashSize = 65'536;
  // Worst case of one coded block before it may be rewritten as stored:
  // 65,535 literals of up to 14 bits, the code's header, end code, carried
  // bits and the overrun of the 8-byte stores.
  static constexpr int32_t kBlockRoom = 115'500;

  // A fitted code is kept for at most this many blocks.
  static constexpr int32_t kRefitInterval = 4;

  DeflateEncoder();
  DeflateEncoder(const DeflateEncoder&) = delete;
  DeflateEncoder& operator=(const DeflateEncoder&) = delete;
  ~DeflateEncoder();

  // Appends one non-final block per 65,535 bytes taken in; the rest waits.
  void Write(std::span<const uint8_t> input, ByteBuffer& destination);
  // Encodes what waits as the final block and pads the last byte.
  void Finish(ByteBuffer& destination);
  void Dispose() noexcept;

 private:
  void ThrowIfDisposed() const;
  void SlideWindow();
  void CompressBlock(int32_t end, bool final, ByteBuffer& destination);
  bool RefitDue() const;
  void Refit();

  std::span<uint8_t> window_;
  // Absolute position of the last step that hashed to each slot.
  std::span<int32_t> head_;
  // Absolute positions wrap after 4 GiB; a candidate is used only after its
  // bytes compare equal, so wrapping never yields a wrong match.
  uint32_t window_base_ = 0;
  int32_t block_start_ = 0;
  int32_t window_end_ = 0;
  uint64_t carry_bits_ = 0;
  int32_t carry_count_ = 0;
  // Symbol counts of the last block, from which the next block's code is made.
  bool has_counts_ = false;
  int64_t counts_length_ = 0;
  uint32_t litlen_counts_[286];
  uint32_t distance_counts_[30];
  // The code made from such counts, kept while the data keeps its character.
  struct Fit;
  std::unique_ptr<Fit> fit_;
  int32_t code_age_ = 0;  // blocks written since the last fit
  // Coded size (before any rewrite as stored) and length of the last block.
  int64_t last_bits_ = 0;
  int64_t last_length_ = 0;
};

}  // namespace tabrix::core::writer::zip
