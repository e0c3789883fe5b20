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
  // Only with ReportBlockEnds: a block other than the last has just ended;
  // every whole buffered byte has been given back, so BitPosition is exact.
  static constexpr int32_t kBlockEnd = 3;

  // In DecodeMarked output, a value of kMarkerBase + i stands for byte i of
  // the 32 KiB that came before the decoding started (not yet known).
  static constexpr uint16_t kMarkerBase = 256;
  static constexpr int32_t kWindow = 32768;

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

  // The same over 16-bit output, for decoding from the middle of a stream
  // whose earlier output is unknown: the caller fills output[0, kWindow) with
  // the markers kMarkerBase + i, and copies carry them along. Slack and
  // positions count elements.
  int32_t DecodeMarked(std::span<const uint8_t> input, int32_t& input_pos, int32_t input_end,
                       bool input_complete, std::span<uint16_t> output, int32_t& output_pos,
                       int32_t output_end);

  // Starts decoding at a block header that begins bit bit (0-7) into
  // input[input_pos]; input_pos moves past that partly used byte.
  void StartAtBit(std::span<const uint8_t> input, int32_t& input_pos, int32_t bit);
  void ReportBlockEnds(bool on) { report_block_ends_ = on; }
  // Bits consumed, counted from input[0], once the decoder has returned
  // kBlockEnd, kNeedsInput or kStreamEnd.
  int64_t BitPosition(int32_t input_pos) const { return int64_t{input_pos} * 8 - bit_count_; }

  // True when a dynamic block header other than the last block's starts at
  // bit of data and describes complete codes (the code-length code, the
  // literal/length code with an end-of-block symbol, and an offset code
  // that is complete or the single one-bit form). Never throws; false when
  // the header would run past the data.
  static bool IsDynamicHeaderAt(std::span<const uint8_t> data, int64_t bit);

  void Dispose() noexcept;

 private:
  template <typename T>
  int32_t DecodeAny(std::span<const uint8_t> input, int32_t& input_pos, int32_t input_end, bool input_complete,
                    std::span<T> output, int32_t& output_pos, int32_t output_end);

  // False when the header is not yet certainly buffered.
  bool ReadBlockHeader(const uint8_t* in, int32_t& input_pos, int32_t input_end, bool input_complete);
  void ReadDynamicHeader(const uint8_t* in, int32_t& input_pos, int32_t input_end, bool input_complete);
  void LoadFixedTables();
  template <typename T>
  int32_t DecodeHuffmanBlock(const uint8_t* in, int32_t& input_pos, int32_t input_end, bool input_complete,
                             T* out, int32_t& output_pos, int32_t output_end);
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
  bool report_block_ends_ = false;
  // Set by the first failure; later calls repeat it.
  const char* failure_ = nullptr;
  bool disposed_ = false;
};

}  // namespace tabrix::core::reader::zip
