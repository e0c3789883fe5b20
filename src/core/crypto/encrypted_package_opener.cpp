/*
 * Opens a password-protected package in one of two ways. OpenStream wraps the caller's stream in a
 * compound-file container, checks that a password was given, and parses the "EncryptionInfo"
 * descriptor. It then hands the container and descriptor to DecryptedPackageStream, which from
 * then on owns the container. DecryptToMemory instead reads the whole "EncryptedPackage" stream
 * and builds the cipher from the password, which checks it. It runs the Agile integrity check when
 * the values are present, then decrypts the buffer in place.
 */
#include "core/crypto/encrypted_package_opener.h"

#include <algorithm>
#include <cstring>

#include "core/crypto/agile_integrity.h"
#include "core/crypto/decrypted_package_stream.h"
#include "core/crypto/encryption_descriptor.h"
#include "core/crypto/package_cipher.h"
#include "core/platform/errors.h"
#include "core/reader/cfb/cfb_container.h"

namespace tabrix::core::crypto {

namespace {

// Runs only after the container opens, so input that is not a compound file fails there first,
// while a missing password is reported before any descriptor parsing or key derivation.
void RequirePassword(const reader::TabrixOptions& options) {
  if (!options.Password) {
    throw ExcelEncryptionException(ExcelEncryptionException::kPasswordRequired,
                                   "This workbook is encrypted. Supply xl_open_options.password to open it.");
  }
}

std::unique_ptr<EncryptionDescriptor> ReadDescriptor(reader::cfb::CfbContainer& container,
                                                     const reader::TabrixOptions& options) {
  // Bounded by kMaxEncryptionInfoBytes; the parser receives the stream from its version header
  // onward.
  std::vector<uint8_t> info = container.ReadStream("EncryptionInfo", EncryptedPackageOpener::kMaxEncryptionInfoBytes);
  return EncryptionDescriptor::Parse(info, options);
}

}  // namespace

std::unique_ptr<Stream> EncryptedPackageOpener::OpenStream(std::shared_ptr<Stream> stream, bool leave_open,
                                                           const reader::TabrixOptions& options) {
  std::unique_ptr<reader::cfb::CfbContainer> container = reader::cfb::CfbContainer::Open(std::move(stream), !leave_open);
  // From here the container's destructor releases the caller's stream on failure.
  RequirePassword(options);
  std::unique_ptr<EncryptionDescriptor> descriptor = ReadDescriptor(*container, options);
  std::unique_ptr<DecryptedPackageStream> decrypted = DecryptedPackageStream::Open(*container, *descriptor, options);
  // Ownership moves last: the result takes the container only once every step has succeeded, and a
  // throw before this point destroys it in this function.
  decrypted->AdoptContainer(std::move(container));
  return decrypted;
}

std::vector<uint8_t> EncryptedPackageOpener::DecryptToMemory(std::span<const uint8_t> memory,
                                                            const reader::TabrixOptions& options) {
  std::unique_ptr<reader::cfb::CfbContainer> container = reader::cfb::CfbContainer::OpenMemory(memory);
  RequirePassword(options);
  std::unique_ptr<EncryptionDescriptor> descriptor = ReadDescriptor(*container, options);
  std::vector<uint8_t> bytes = container->ReadStream("EncryptedPackage", options.MaxTotalDecompressedBytes);
  // The whole stream is now held in bytes, so the container is released before key derivation
  // starts.
  container.reset();
  // The first eight bytes hold the plain package size; CheckSizeHeader's result is the length that
  // the move and resize below keep.
  if (bytes.size() < 8) throw InvalidDataException("The EncryptedPackage stream is truncated.");
  uint8_t header[8];
  std::memcpy(header, bytes.data(), 8);
  const int64_t size = DecryptedPackageStream::CheckSizeHeader(header, static_cast<int64_t>(bytes.size()), options);
  std::unique_ptr<PackageCipher> cipher = PackageCipher::Create(*descriptor, options.Password->CodeUnits());
  // Integrity runs over the still-encrypted buffer, size header included, and must come before the
  // loop below overwrites that ciphertext.
  if (auto* agile = dynamic_cast<const AgileDescriptor*>(descriptor.get()); agile && agile->HasDataIntegrity()) {
    AgileIntegrity::VerifyIntegrity(bytes, *agile, cipher->SecretKey());
  }
  // Decrypted in place, segment by segment, then moved over the size header:
  // the ciphertext buffer becomes the package without a second allocation.
  const size_t ciphertext = bytes.size() - 8;
  // index counts segments from zero and feeds the per-segment IV; the last segment takes whatever
  // remains, so a ciphertext of two and a half segments decrypts as indexes 0, 1 and 2, with a
  // half-length final piece.
  for (size_t offset = 0, index = 0; offset < ciphertext; offset += kSegmentSize, ++index) {
    const size_t count = std::min<size_t>(kSegmentSize, ciphertext - offset);
    uint8_t* segment = bytes.data() + 8 + offset;
    cipher->DecryptSegment(static_cast<int64_t>(index), std::span<const uint8_t>(segment, count), segment);
  }
  // memmove rather than memcpy, because source and destination overlap by all but eight bytes.
  std::memmove(bytes.data(), bytes.data() + 8, static_cast<size_t>(size));
  bytes.resize(static_cast<size_t>(size));
  return bytes;
}

}  // namespace tabrix::core::crypto
