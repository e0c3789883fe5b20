// The host's read callbacks wrapped as a byte source and a read stream. Each
// calls the host's release at most once, and a failing callback can explain
// itself through the per-thread pending source error.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/stream.h"
#include "core/reader/byte_sources/byte_source.h"
#include "tabrix.h"

namespace tabrix::native {

// The per-thread message set by xl_set_source_error.
void ClearPendingSourceError() noexcept;
// An empty text counts as none.
void PendingSourceErrorSet(std::string text);

class CallbackByteSource final : public core::reader::byte_sources::ByteSource {
 public:
  // False with *message when the record or out_handle is unusable; the host's
  // release is then never called.
  static bool TryCreate(const xl_source* source, bool has_out_handle,
                        std::shared_ptr<CallbackByteSource>* out, std::string* message);
  CallbackByteSource(const xl_source& record)
      : read_at_(record.read_at), release_(record.release), user_(record.user), length_(record.length) {}
  ~CallbackByteSource() override { Dispose(); }

  int64_t Length() const override { return length_; }
  size_t ReadAt(int64_t offset, std::span<uint8_t> destination) override;
  void Dispose() noexcept override;

 private:
  decltype(xl_source::read_at) read_at_;
  decltype(xl_source::release) release_;
  void* user_;
  int64_t length_;
  std::atomic<int32_t> released_{0};
};

class CallbackReadStream final : public core::Stream {
 public:
  static bool TryCreate(const xl_stream* stream, bool has_out_handle,
                        std::shared_ptr<CallbackReadStream>* out, std::string* message);
  CallbackReadStream(const xl_stream& record)
      : read_(record.read), release_(record.release), user_(record.user) {}
  ~CallbackReadStream() override { Dispose(); }

  bool CanRead() const override { return !IsDisposed(); }
  size_t Read(std::span<uint8_t> buffer) override;
  // Reads ahead up to count bytes; later reads hand them out again first.
  std::vector<uint8_t> Peek(int32_t count);

 protected:
  void DisposeCore() noexcept override;
  const char* ObjectName() const override { return "CallbackReadStream"; }

 private:
  decltype(xl_stream::read) read_;
  decltype(xl_stream::release) release_;
  void* user_;
  std::atomic<int32_t> released_{0};
  std::vector<uint8_t> replay_;
  size_t replay_start_ = 0;
};

// Reads a whole stream into one array of exactly its size; more than limit
// bytes (capped at the largest array) is the "MaxBufferedBytes" failure.
std::vector<uint8_t> BufferAll(core::Stream& stream, int64_t limit);

}  // namespace tabrix::native
