/*
 * Gives Stream its shared behaviour: each virtual operation defaults to a NotSupportedException,
 * and the read, copy and dispose helpers rest only on the virtual Read, Write and DisposeCore.
 */
#include "core/platform/stream.h"

#include <vector>

#include "core/platform/errors.h"

namespace tabrix::core {

void Stream::ThrowIfDisposed() const {
  if (disposed_) throw ObjectDisposedException(ObjectName());
}

void Stream::ThrowNotSupported(const char* what) const {
  // Checking disposal first makes a disposed stream report ObjectDisposedException rather than a
  // missing feature.
  ThrowIfDisposed();
  std::string text = "Stream does not support ";
  text += what;
  text += '.';
  throw NotSupportedException(std::move(text));
}

int64_t Stream::Length() { ThrowNotSupported("seeking"); }
int64_t Stream::Position() { ThrowNotSupported("seeking"); }
void Stream::SetPosition(int64_t) { ThrowNotSupported("seeking"); }
size_t Stream::Read(std::span<uint8_t>) { ThrowNotSupported("reading"); }
void Stream::Write(std::span<const uint8_t>) { ThrowNotSupported("writing"); }
int64_t Stream::Seek(int64_t, SeekOrigin) { ThrowNotSupported("seeking"); }
void Stream::SetLength(int64_t) { ThrowNotSupported("writing and seeking"); }

void Stream::ReadExactly(std::span<uint8_t> buffer) {
  if (ReadAtLeastAll(buffer) != buffer.size()) throw EndOfStreamException();
}

size_t Stream::ReadAtLeastAll(std::span<uint8_t> buffer) {
  size_t total = 0;
  // Read may return fewer bytes than asked, so this loops; a 0 means the end and stops it early.
  while (total < buffer.size()) {
    size_t n = Read(buffer.subspan(total));
    if (n == 0) break;
    total += n;
  }
  return total;
}

void Stream::CopyTo(Stream& destination, size_t buffer_size) {
  // A size of 0 falls back to 81920 bytes.
  std::vector<uint8_t> buffer(buffer_size == 0 ? 81920 : buffer_size);
  for (;;) {
    size_t n = Read(buffer);
    if (n == 0) return;
    destination.Write(std::span<const uint8_t>(buffer.data(), n));
  }
}

void Stream::Dispose() noexcept {
  if (disposed_) return;
  // The flag is set before DisposeCore runs, so DisposeCore runs at most once.
  disposed_ = true;
  DisposeCore();
}

}  // namespace tabrix::core
