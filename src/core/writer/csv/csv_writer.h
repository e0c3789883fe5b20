// The CSV writer's engine: one sheet of delimited text assembled in a pooled
// buffer and handed to the output in blocks of 64 KiB or more, always at row
// ends. Quoting is decided on the UTF-8 bytes that are actually written, so
// a delimiter or quote above 0x7F is caught inside multi-byte characters too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/platform/stream.h"
#include "core/writer/byte_buffer.h"
#include "core/writer/csv/csv_writer_options.h"
#include "core/writer/writer_interfaces.h"

namespace tabrix::core::writer::csv {

class CsvWriter;

// Handed out again for every row of its engine; it lives inside the engine,
// and the pointer handed out keeps the engine alive.
class CsvRowWriter final : public IRowWriter {
 public:
  explicit CsvRowWriter(CsvWriter& engine);

  using IRowWriter::Write;
  using IRowWriter::WriteBoolean;
  using IRowWriter::WriteDateOnly;
  using IRowWriter::WriteDateTime;
  using IRowWriter::WriteTimeSpan;

  void WriteString(std::optional<std::string_view> text) override;
  void WriteUtf8(std::span<const uint8_t> bytes) override;
  void WriteBoolean(bool value) override;
  void WriteDateTime(DateTime value) override;
  void WriteDateOnly(DateOnly value) override;
  void WriteTimeSpan(TimeSpan value) override;
  void Write(int64_t value) override;
  void Write(double value) override;
  void Dispose() override;

 private:
  friend class CsvWriter;
  void BeginField();
  void Skip() override { BeginField(); }
  void AppendField(std::span<const uint8_t> utf8);
  void AppendField(std::string_view utf8) {
    AppendField({reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()});
  }
  void AppendText(std::span<const uint8_t> bytes);
  void AppendDouble(double value);

  CsvWriter& engine_;
  ByteBuffer& buffer_;
  int32_t column_ = 0;
  bool disposed_ = true;
};

class CsvWriter : public std::enable_shared_from_this<CsvWriter> {
  struct Key {};

 public:
  static constexpr int32_t kInitialBufferBytes = 4096;
  static constexpr int32_t kFlushThreshold = 65536;

  // Validates the options, writes the byte-order mark if asked, and returns
  // the engine. With leave_open false the engine disposes the stream.
  static std::shared_ptr<CsvWriter> Create(std::shared_ptr<Stream> stream, bool leave_open,
                                           const CsvWriterOptions* options);

  CsvWriter(Key, std::shared_ptr<Stream> output, bool leave_open, const CsvWriterOptions& options);
  ~CsvWriter();
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  std::shared_ptr<CsvRowWriter> StartRow();
  // Writes what is buffered and flushes the output.
  void Complete();
  // Once: ends an open row, writes what is buffered unless faulted, then
  // releases the buffer and the output.
  void Dispose();

  bool IsFaulted() const noexcept { return faulted_; }
  bool IsDisposed() const noexcept { return disposed_; }

 private:
  friend class CsvRowWriter;
  void EndRow();
  void WriteBufferOrFault();
  void AppendNewLine() {
    if (line_feed_) {
      buffer_.WriteByte('\n');
    } else {
      uint8_t* p = buffer_.Reserve(2);
      p[0] = '\r';
      p[1] = '\n';
      buffer_.Advance(2);
    }
  }

  std::shared_ptr<Stream> output_;
  ByteBuffer buffer_;
  bool special_[256] = {};
  uint8_t delimiter_;
  uint8_t quote_;
  bool line_feed_;
  bool leave_open_;
  bool row_open_ = false;
  bool faulted_ = false;
  bool disposed_ = false;
  CsvRowWriter row_writer_;
};

}  // namespace tabrix::core::writer::csv
