// Resumable decoder of raw DEFLATE data (ZIP compression method 8).
//
// The caller owns both buffers. Decode consumes and produces as much as it
// can and says whether it needs more input, filled the output, or reached the
// end of the last block. For speed it reads and writes in whole words, so the
// buffers carry slack:
//  - once input_complete is true, kInputSlack readable bytes must follow
//    input_end (zeros are best; bits actually taken from them are reported as
//    truncation);
//  - the output span must reach kOutputSlack bytes past output_end; bytes past
//    output_pos are scratch;
//  - back-references reach anywhere into output[0, output_pos), so a caller
//    that recycles its output keeps the last 32 KiB in front of output_pos.
// After kNeedsInput the caller keeps input[input_pos, input_end), appends
// after it and calls again: every whole buffered byte has been given back.
#pragma once

#include <cstdint>
#include <span>

#include "core/platform/array_pool.h"

namespace tabrix::core::reader::zip {

class InflateDecoder {
 public:
  static constexpr int32_t kNeedsInput = 0;
  static constexpr int32_t kOutputFull = 1;
  static constexpr int32_t kStreamEnd = 2;

  static constexpr int32_t kInputSlack = 2048;
  // Literals come two to a lookup and a third may come with the length after
  // it, so a 258-byte match may start four bytes past output_end; it is
  // copied in 16-byte moves that run up to 14 bytes beyond it.
  static constexpr int32_t kOutputSlack = 276;

  // Table layout: literal/length first level plus its second-level tables,
  // then the offset table. The sizes are the most that complete codes of 288
  // and 32 symbols of at most 15 bits need with 11- and 8-bit first levels.
  static constexpr int32_t kLitLenTableSize = 2342;
  static constexpr int32_t kOffsetTableSize = 402;
  static constexpr int32_t kTableSize = kLitLenTableSize + kOffsetTableSize;

  InflateDecoder();
  ~InflateDecoder() { Dispose(); }
  InflateDecoder(const InflateDecoder&) = delete;
  InflateDecoder& operator=(const InflateDecoder&) = delete;

  // input and output span the whole arrays, slack included; the positions
  // are advanced in place. Throws InvalidDataException on malformed data,
  // leaving the positions as they were; the decoder then repeats that failure.
  int32_t Decode(std::span<const uint8_t> input, int32_t& input_pos, int32_t input_end,
                 bool input_complete, std::span<uint8_t> output, int32_t& output_pos,
                 int32_t output_end);

  void Dispose() noexcept;

 private:
  // False when the header is not yet certainly buffered.
  bool ReadBlockHeader(const uint8_t* in, int32_t& input_pos, int32_t input_end, bool input_complete);
  void ReadDynamicHeader(const uint8_t* in, int32_t& input_pos, int32_t input_end, bool input_complete);
  void LoadFixedTables();
  int32_t DecodeHuffmanBlock(const uint8_t* in, int32_t& input_pos, int32_t input_end,
                             bool input_complete, uint8_t* out, int32_t& output_pos,
                             int32_t output_end);
  // Raises message, unless the bits already taken run past the data, in which
  // case the real cause is truncation and that is what is reported.
  [[noreturn]] void Fail(const char* message, int32_t input_pos, int32_t input_end,
                         bool input_complete);
  void CheckTruncation(int32_t input_pos, int32_t input_end, bool input_complete);
  // Hands every whole buffered byte back to the input.
  void GiveBackBytes(int32_t& input_pos) noexcept;

  PooledArray<uint32_t> table_;
  uint64_t litlen_mask_ = 0;
  uint64_t bit_buffer_ = 0;
  uint32_t bit_count_ = 0;
  int32_t state_ = 0;
  int32_t stored_left_ = 0;
  bool fixed_loaded_ = false;
  bool last_block_ = false;
  // Set by the first failure; later calls repeat it.
  const char* failure_ = nullptr;
  bool disposed_ = false;
};

}  // namespace tabrix::core::reader::zip
