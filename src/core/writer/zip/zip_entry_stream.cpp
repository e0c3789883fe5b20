/*
 * Streams one entry's bytes into the package. Each write is checksummed, counted and then handed
 * to the built-in encoder or a zlib raw deflate stream, or copied as-is; the output gathers in
 * pending_ behind the local header. Completion finishes the compressor, fills in the record's CRC
 * and sizes, and hands the record to the package. Any failure marks the package's entry failed and
 * releases compressor state, while Detach releases without touching the package.
 */
#include "core/writer/zip/zip_entry_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "core/platform/crc32.h"
#include "core/platform/errors.h"
#include "core/writer/zip/deflate_encoder.h"
#include "core/writer/zip/zip_package_writer.h"

namespace tabrix::core::writer::zip {

namespace {

// Output room offered to zlib per call; the pending buffer grows if a slice
// compresses to more.
constexpr int32_t kZlibChunk = 65'536;

void StoreU32(uint8_t* p, uint32_t value) { std::memcpy(p, &value, 4); }
void StoreU16(uint8_t* p, uint16_t value) { std::memcpy(p, &value, 2); }

// Allocation failure becomes std::bad_alloc; any other code is reported with zlib's message, or
// with the numeric code when zlib gave none.
[[noreturn]] void ThrowZlib(int code, const z_stream& stream) {
  if (code == Z_MEM_ERROR) throw std::bad_alloc();
  std::string message = "The zlib compressor failed (";
  message += stream.msg != nullptr ? stream.msg : std::to_string(code);
  message += ").";
  throw InvalidOperationException(std::move(message));
}

}  // namespace

ZipEntryStream::ZipEntryStream(ZipPackageWriter& package, ZipEntryRecord record)
    : package_(&package), record_(std::move(record)), pending_(kPendingCapacity) {
  // Without seeking, the header can never be revisited, so the descriptor flag must be in it
  // before it is laid out.
  if (!package.CanSeek()) record_.flags |= ZipEntryRecord::kFlagDataDescriptor;
  record_.AppendLocalHeader(pending_);
  if (record_.level == CompressionLevel::Fastest) {
    encoder_ = std::make_unique<DeflateEncoder>();
  } else if (record_.method == ZipEntryRecord::kMethodDeflate) {
    // Raw DEFLATE: no zlib header or checksum, the archive carries the CRC.
    auto stream = std::make_unique<z_stream>();
    const int level = record_.level == CompressionLevel::SmallestSize ? 9 : Z_DEFAULT_COMPRESSION;
    // Window bits of -15 give a 32 KiB window without zlib framing; 8 is zlib's default memory
    // level.
    int code = deflateInit2(stream.get(), level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (code != Z_OK) ThrowZlib(code, *stream);
    zlib_ = std::move(stream);
  }
}

ZipEntryStream::~ZipEntryStream() { Dispose(); }

void ZipEntryStream::Write(std::span<const uint8_t> buffer) {
  if (closed_) throw ObjectDisposedException(ObjectName());
  try {
    while (!buffer.empty()) {
      const size_t n = std::min(buffer.size(), kSliceSize);
      std::span<const uint8_t> slice = buffer.first(n);
      // CRC and count cover the uncompressed input; a throw anywhere below closes the stream
      // through Fail.
      crc_ = tabrix::core::Crc32::Update(crc_, slice);
      uncompressed_count_ += static_cast<int64_t>(n);
      Compress(slice);
      if (pending_.Length() >= kFlushThreshold) FlushPending();
      buffer = buffer.subspan(n);
    }
  } catch (...) {
    Fail();
    throw;
  }
}

void ZipEntryStream::Compress(std::span<const uint8_t> slice) {
  if (encoder_) {
    encoder_->Write(slice, pending_);
  } else if (zlib_) {
    zlib_->next_in = const_cast<Bytef*>(slice.data());
    zlib_->avail_in = static_cast<uInt>(slice.size());
    RunZlib(Z_NO_FLUSH);
  } else {
    pending_.WriteBytes(slice);
  }
}

void ZipEntryStream::RunZlib(int flush_mode) {
  // Z_NO_FLUSH: until zlib has taken all input and had room to spare;
  // Z_FINISH: until the stream ends.
  for (;;) {
    zlib_->next_out = pending_.Reserve(kZlibChunk);
    zlib_->avail_out = kZlibChunk;
    int code = deflate(zlib_.get(), flush_mode);
    pending_.Advance(kZlibChunk - static_cast<int64_t>(zlib_->avail_out));
    if (code == Z_STREAM_END) return;
    // Z_BUF_ERROR only means no progress was possible on this call, so it is not fatal.
    if (code != Z_OK && code != Z_BUF_ERROR) ThrowZlib(code, *zlib_);
    if (flush_mode == Z_NO_FLUSH && zlib_->avail_in == 0 && zlib_->avail_out != 0) return;
  }
}

void ZipEntryStream::Flush() {
  if (closed_) return;
  try {
    package_->Output().Flush();
  } catch (...) {
    Fail();
    throw;
  }
}

void ZipEntryStream::FlushPending() {
  const int32_t length = pending_.Length();
  if (length != 0) package_->WriteRaw(pending_.WrittenSpan());
  // The first flush starts with the local header, which is not entry data. With a 15-byte name the
  // header is 45 bytes, so flushing 70,000 pending bytes counts 69,955.
  data_bytes_flushed_ += header_flushed_ ? length : length - record_.LocalHeaderLength();
  header_flushed_ = true;
  pending_.SetLength(0);
}

void ZipEntryStream::FinishData() {
  if (uncompressed_count_ == 0 && !header_flushed_) {
    // Nothing to compress: written stored, with its sizes known up front, so no
    // descriptor either. The level bits stay as opened.
    record_.method = ZipEntryRecord::kMethodStored;
    record_.flags &= static_cast<uint16_t>(~ZipEntryRecord::kFlagDataDescriptor);
    pending_.SetLength(0);
    // The header is rebuilt because its method and flags changed; it is still in pending_, so
    // CompleteEntry fills in the CRC and sizes there.
    record_.AppendLocalHeader(pending_);
    return;
  }
  if (encoder_) {
    encoder_->Finish(pending_);
  } else if (zlib_) {
    zlib_->next_in = nullptr;
    zlib_->avail_in = 0;
    RunZlib(Z_FINISH);
  }
}

void ZipEntryStream::CompleteEntry() {
  if (closed_) return;
  closed_ = true;
  try {
    FinishData();
    record_.crc32 = crc_;
    record_.uncompressed_size = uncompressed_count_;
    // For example, a 45-byte header still in pending_ with 1,045 bytes pending gives a compressed
    // size of 1,000.
    record_.compressed_size = data_bytes_flushed_ + pending_.Length() -
                              (header_flushed_ ? 0 : record_.LocalHeaderLength());

    enum class Patch { None, Plain, Zip64 } patch = Patch::None;
    // Order of choice: a descriptor chosen at open, a seek-back patch of the flushed header, a
    // late switch to a descriptor when the sizes need 8 bytes, or writing into the header still in
    // pending_.
    if ((record_.flags & ZipEntryRecord::kFlagDataDescriptor) != 0) {
      record_.AppendDataDescriptor(pending_);
    } else if (header_flushed_ && !record_.NeedsZip64Sizes()) {
      patch = Patch::Plain;
    } else if (header_flushed_) {
      record_.flags |= ZipEntryRecord::kFlagDataDescriptor;
      patch = Patch::Zip64;
    } else {
      uint8_t* header = pending_.Data();
      StoreU32(header + 14, record_.crc32);
      StoreU32(header + 18, static_cast<uint32_t>(record_.compressed_size));
      StoreU32(header + 22, static_cast<uint32_t>(record_.uncompressed_size));
    }
    FlushPending();

    if (patch == Patch::Plain) {
      uint8_t fields[12];
      StoreU32(fields, record_.crc32);
      StoreU32(fields + 4, static_cast<uint32_t>(record_.compressed_size));
      StoreU32(fields + 8, static_cast<uint32_t>(record_.uncompressed_size));
      package_->Patch(record_.local_header_offset + 14, fields);
    } else if (patch == Patch::Zip64) {
      // The local header has no room for 8-byte sizes: it keeps zero CRC and
      // sizes and points readers to the descriptor instead.
      uint8_t fields[4];
      // Version needed and flags sit at offsets 4 and 6; the flags now carry the descriptor bit
      // set above, which the central header also records through the record.
      StoreU16(fields, ZipEntryRecord::kVersionZip64);
      StoreU16(fields + 2, record_.flags);
      package_->Patch(record_.local_header_offset + 4, fields);
      record_.AppendDataDescriptor(pending_);
      FlushPending();
    }
    package_->Complete(record_);
  } catch (...) {
    package_->MarkEntryFailed();
    Release();
    throw;
  }
  Release();
}

void ZipEntryStream::Close() {
  try {
    CompleteEntry();
  } catch (...) {
    Dispose();
    throw;
  }
  Dispose();
}

void ZipEntryStream::DisposeCore() noexcept {
  // A quiet close still marks the package's entry failed, so Finish refuses.
  try {
    // After Close, closed_ is set and CompleteEntry returns at once; an entry that was never
    // closed is completed here instead.
    CompleteEntry();
  } catch (...) {
  }
}

void ZipEntryStream::Detach() noexcept {
  // Cleared first so Fail and CompleteEntry can no longer reach the package; setting closed_ turns
  // any later completion into a no-op.
  package_ = nullptr;
  if (closed_) return;
  closed_ = true;
  Release();
}

void ZipEntryStream::Fail() noexcept {
  closed_ = true;
  if (package_ != nullptr) package_->MarkEntryFailed();
  Release();
}

void ZipEntryStream::Release() noexcept {
  if (encoder_) {
    encoder_->Dispose();
    encoder_.reset();
  }
  if (zlib_) {
    deflateEnd(zlib_.get());
    zlib_.reset();
  }
  pending_.Dispose();
}

}  // namespace tabrix::core::writer::zip
