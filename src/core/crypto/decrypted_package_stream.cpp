/*
 * Presents the decrypted contents of an EncryptedPackage stream as a seekable, read-only stream.
 * Open demands a password, checks the 8-byte size header and builds a PackageCipher from the
 * descriptor and password. For Agile descriptors it may also verify the HMAC before handing the
 * stream back. Read maps the position to a segment, EnsureSegment reads and decrypts that
 * segment's ciphertext into the single plaintext buffer, and bytes are copied out from there.
 */
#include "core/crypto/decrypted_package_stream.h"

#include <algorithm>
#include <cstring>

#include "core/crypto/agile_integrity.h"
#include "core/platform/errors.h"
#include "core/platform/little_endian.h"
#include "core/platform/text.h"

namespace tabrix::core::crypto {

int64_t DecryptedPackageStream::CheckSizeHeader(const uint8_t (&header)[8], int64_t stream_length,
                                                const reader::TabrixOptions& options) {
  // Example: a 4104-byte stream has 4096 bytes of ciphertext, so a declared size of 4000 passes,
  // while 4097 or any negative value fails.
  const int64_t size = le::I64(header);
  if (size < 0 || size > stream_length - 8) {
    throw InvalidDataException("The encrypted package's declared size exceeds its ciphertext.");
  }
  // Keeping the ciphertext a whole number of AES blocks also makes the shorter final segment read
  // by EnsureSegment a whole number of blocks.
  if ((stream_length - 8) % kAesBlockSize != 0) {
    throw InvalidDataException("The encrypted package's ciphertext length is not a multiple of the cipher block size.");
  }
  // A limit of zero or less turns this check off.
  if (options.MaxTotalDecompressedBytes > 0 && size > options.MaxTotalDecompressedBytes) {
    throw ExcelLimitExceededException("MaxTotalDecompressedBytes", options.MaxTotalDecompressedBytes, size);
  }
  return size;
}

std::unique_ptr<DecryptedPackageStream> DecryptedPackageStream::Open(reader::cfb::CfbContainer& container,
                                                                     const EncryptionDescriptor& descriptor,
                                                                     const reader::TabrixOptions& options) {
  if (!options.Password) {
    throw ExcelEncryptionException(ExcelEncryptionException::kPasswordRequired,
                                   "This workbook is encrypted and requires a password.");
  }
  std::unique_ptr<Stream> inner = container.OpenStreamView("EncryptedPackage");
  const int64_t inner_length = inner->Length();
  if (inner_length < 8) throw InvalidDataException("The EncryptedPackage stream is truncated.");
  uint8_t header[8];
  inner->SetPosition(0);
  inner->ReadExactly(header);
  const int64_t size = CheckSizeHeader(header, inner_length, options);
  std::unique_ptr<PackageCipher> cipher = PackageCipher::Create(descriptor, options.Password->CodeUnits());
  auto* agile = dynamic_cast<const AgileDescriptor*>(&descriptor);
  // Verification runs before any segment is decrypted and leaves the inner stream's position as it
  // was. Non-Agile descriptors are not HMAC-checked here.
  if (agile != nullptr && agile->HasDataIntegrity() && options.VerifyEncryptedIntegrity) {
    AgileIntegrity::VerifyIntegrity(*inner, *agile, cipher->SecretKey());
  }
  return std::unique_ptr<DecryptedPackageStream>(
      new DecryptedPackageStream(std::move(inner), std::move(cipher), size));
}

DecryptedPackageStream::DecryptedPackageStream(std::unique_ptr<Stream> inner, std::unique_ptr<PackageCipher> cipher,
                                               int64_t length)
    : inner_(std::move(inner)),
      cipher_(std::move(cipher)),
      segment_(kSegmentSize, /*clear_on_return=*/true),
      ciphertext_(kSegmentSize),
      inner_length_(inner_->Length()),
      length_(length) {}

int64_t DecryptedPackageStream::Length() {
  ThrowIfDisposed();
  return length_;
}

int64_t DecryptedPackageStream::Position() {
  ThrowIfDisposed();
  return position_;
}

void DecryptedPackageStream::SetPosition(int64_t position) {
  ThrowIfDisposed();
  if (position < 0) throw ArgumentOutOfRangeException("value", text::Decimal(position));
  position_ = position;
}

int64_t DecryptedPackageStream::Seek(int64_t offset, SeekOrigin origin) {
  ThrowIfDisposed();
  int64_t base;
  switch (origin) {
    case SeekOrigin::Begin: base = 0; break;
    case SeekOrigin::Current: base = position_; break;
    case SeekOrigin::End: base = length_; break;
    default: throw ArgumentOutOfRangeException("origin", text::Decimal(static_cast<int32_t>(origin)));
  }
  int64_t target;
  // The built-in reports an int64 overflow of base plus offset. Targets beyond the end are
  // allowed, and reads from there return 0 bytes.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    throw ArgumentOutOfRangeException("offset", text::Decimal(offset),
                                      "An attempt was made to move the position before the beginning of the stream.");
  }
  position_ = target;
  return position_;
}

void DecryptedPackageStream::EnsureSegment(int64_t index) {
  if (index == current_segment_) return;
  // Segments start after the 8-byte header. With 4096-byte segments, index 2 begins at inner
  // offset 8200, and only the final segment can hold fewer bytes.
  const int64_t offset = 8 + index * kSegmentSize;
  const size_t count = static_cast<size_t>(std::min<int64_t>(kSegmentSize, inner_length_ - offset));
  // Marked empty first: a failed read must not leave a stale segment current.
  current_segment_ = -1;
  inner_->SetPosition(offset);
  std::span<uint8_t> ciphertext = ciphertext_.span().first(count);
  inner_->ReadExactly(ciphertext);
  cipher_->DecryptSegment(index, ciphertext, segment_.data());
  current_segment_ = index;
}

size_t DecryptedPackageStream::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  size_t copied = 0;
  // Stops at the declared length rather than at the end of the ciphertext, so decrypted bytes
  // beyond the declared size are never returned.
  while (copied < buffer.size() && position_ < length_) {
    const int64_t index = position_ / kSegmentSize;
    const int64_t within = position_ % kSegmentSize;
    EnsureSegment(index);
    // Copies the smallest of three amounts: the space left in buffer, the rest of the segment and
    // the rest of the declared data. For example, position 10000 with 4096-byte segments reads
    // segment 2 from offset 1808 and copies at most 2288 bytes.
    const size_t k = static_cast<size_t>(
        std::min<int64_t>({static_cast<int64_t>(buffer.size() - copied), kSegmentSize - within, length_ - position_}));
    std::memcpy(buffer.data() + copied, segment_.data() + within, k);
    copied += k;
    position_ += static_cast<int64_t>(k);
  }
  return copied;
}

void DecryptedPackageStream::DisposeCore() noexcept {
  segment_.Reset();
  ciphertext_.Reset();
  cipher_.reset();
  // The stream opened from the container is disposed before the container itself.
  if (inner_) inner_->Dispose();
  inner_.reset();
  if (container_) container_->Dispose();
  container_.reset();
}

}  // namespace tabrix::core::crypto
