// The plaintext of an "EncryptedPackage" stream as a seekable, read-only
// stream that decrypts one 4096-byte segment at a time, on demand and in any
// order. Only the most recent segment's plaintext is held.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/crypto/encryption_descriptor.h"
#include "core/crypto/package_cipher.h"
#include "core/platform/array_pool.h"
#include "core/platform/stream.h"
#include "core/reader/cfb/cfb_container.h"
#include "core/reader/tabrix_options.h"

namespace tabrix::core::crypto {

class DecryptedPackageStream final : public Stream {
 public:
  // Checks the password, reads the size header and, when the options ask
  // for it and the descriptor carries the values, verifies the package's
  // integrity before anything is decrypted. The container is kept alive and
  // disposed with the stream when it is handed over.
  static std::unique_ptr<DecryptedPackageStream> Open(reader::cfb::CfbContainer& container,
                                                      const EncryptionDescriptor& descriptor,
                                                      const reader::TabrixOptions& options);
  ~DecryptedPackageStream() override { Dispose(); }

  // Makes the stream the owner of its container.
  void AdoptContainer(std::unique_ptr<reader::cfb::CfbContainer> container) { container_ = std::move(container); }

  bool CanRead() const override { return !IsDisposed(); }
  bool CanSeek() const override { return !IsDisposed(); }
  int64_t Length() override;
  int64_t Position() override;
  void SetPosition(int64_t position) override;
  size_t Read(std::span<uint8_t> buffer) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;


  // S of an "EncryptedPackage" stream of stream_length bytes whose first 8
  // bytes are header, checked against the ciphertext and the options.
  static int64_t CheckSizeHeader(const uint8_t (&header)[8], int64_t stream_length,
                                 const reader::TabrixOptions& options);

 protected:
  void DisposeCore() noexcept override;
  const char* ObjectName() const override { return "DecryptedPackageStream"; }

 private:
  DecryptedPackageStream(std::unique_ptr<Stream> inner, std::unique_ptr<PackageCipher> cipher, int64_t length);
  void EnsureSegment(int64_t index);

  std::unique_ptr<Stream> inner_;
  std::unique_ptr<PackageCipher> cipher_;
  PooledArray<uint8_t> segment_;
  PooledArray<uint8_t> ciphertext_;
  int64_t inner_length_;
  int64_t length_;
  int64_t position_ = 0;
  int64_t current_segment_ = -1;
  std::unique_ptr<reader::cfb::CfbContainer> container_;
};

}  // namespace tabrix::core::crypto
