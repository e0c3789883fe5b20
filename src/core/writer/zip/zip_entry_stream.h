// The write-only stream of one ZIP entry. Bytes are checksummed, compressed
// at the entry's level and collected in a pending buffer that reaches the
// output in large writes; closing gets the CRC and sizes into the archive by
// the cheapest means the output allows: patching the still-buffered local
// header, seeking back to it, or a data descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/platform/stream.h"
#include "core/writer/byte_buffer.h"
#include "core/writer/zip/zip_entry_record.h"

typedef struct z_stream_s z_stream;

namespace tabrix::core::writer::zip {

class DeflateEncoder;
class ZipPackageWriter;

class ZipEntryStream final : public Stream {
 public:
  static constexpr int32_t kPendingCapacity = 131'072;
  // Pending bytes leave once they reach this, so the output sees few, large writes.
  static constexpr int32_t kFlushThreshold = 65'536;
  // Bounds how far the pending buffer outgrows the threshold between checks.
  static constexpr size_t kSliceSize = 1'048'576;

  // Only ZipPackageWriter::OpenEntry creates entry streams.
  ZipEntryStream(ZipPackageWriter& package, ZipEntryRecord record);
  ~ZipEntryStream() override;

  bool CanWrite() const override { return !closed_; }
  void Write(std::span<const uint8_t> buffer) override;
  // Flushes the package's output; pending bytes stay until the threshold or close.
  void Flush() override;
  // Completes the entry; a failure marks the package's entry failed and is thrown.
  void Close() override;

  // The package abandons the open entry: resources go back, pending bytes are dropped.
  void Detach() noexcept;

  const ZipEntryRecord& Record() const noexcept { return record_; }

 protected:
  void DisposeCore() noexcept override;
  const char* ObjectName() const override { return "ZipEntryStream"; }

 private:
  void Compress(std::span<const uint8_t> slice);
  void RunZlib(int flush_mode);
  void FinishData();
  void FlushPending();
  void CompleteEntry();
  void Fail() noexcept;
  void Release() noexcept;

  ZipPackageWriter* package_;
  ZipEntryRecord record_;
  ByteBuffer pending_;
  std::unique_ptr<DeflateEncoder> encoder_;
  std::unique_ptr<z_stream> zlib_;
  int64_t uncompressed_count_ = 0;
  uint32_t crc_ = 0;
  int64_t data_bytes_flushed_ = 0;
  bool header_flushed_ = false;
  bool closed_ = false;
};

}  // namespace tabrix::core::writer::zip
