// The byte-stream abstraction every reader and writer layer stacks on.
// Short reads are allowed and 0 means end; Dispose is idempotent and any use
// after it throws ObjectDisposedException. Hot chains use final subclasses so
// calls through a concrete pointer devirtualise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tabrix::core {

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

class Stream {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  virtual ~Stream() = default;

  virtual bool CanRead() const { return false; }
  virtual bool CanSeek() const { return false; }
  virtual bool CanWrite() const { return false; }

  virtual int64_t Length();
  virtual int64_t Position();
  virtual void SetPosition(int64_t position);

  // Reads up to buffer.size() bytes; returns how many, 0 only at the end.
  virtual size_t Read(std::span<uint8_t> buffer);
  virtual void Write(std::span<const uint8_t> buffer);
  virtual int64_t Seek(int64_t offset, SeekOrigin origin);
  virtual void SetLength(int64_t length);
  virtual void Flush() {}

  // Fills the whole buffer or throws EndOfStreamException.
  void ReadExactly(std::span<uint8_t> buffer);
  // Reads until the buffer is full or the stream ends; returns the count.
  size_t ReadAtLeastAll(std::span<uint8_t> buffer);
  // Copies everything from the current position to the destination.
  void CopyTo(Stream& destination, size_t buffer_size = 81920);

  void Dispose() noexcept;
  // Dispose that reports a failure to complete the stream. Streams whose end
  // writes data (a ZIP entry, a write-behind queue) override it; Dispose then
  // ends them quietly.
  virtual void Close() { Dispose(); }
  bool IsDisposed() const noexcept { return disposed_; }

 protected:
  // Runs once from Dispose; must not throw.
  virtual void DisposeCore() noexcept {}
  // Name used in the disposed-object message.
  virtual const char* ObjectName() const { return "Stream"; }
  void ThrowIfDisposed() const;
  [[noreturn]] void ThrowNotSupported(const char* what) const;

 private:
  bool disposed_ = false;
};

}  // namespace tabrix::core
