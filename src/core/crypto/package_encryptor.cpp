#include "core/crypto/package_encryptor.h"

#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "core/crypto/crypto_primitives.h"
#include "core/crypto/package_cipher.h"
#include "core/formats/signatures.h"
#include "core/platform/array_pool.h"
#include "core/platform/errors.h"
#include "core/platform/file_stream.h"
#include "core/platform/little_endian.h"
#include "core/platform/text.h"
#include "core/reader/zip/zip_index.h"
#include "core/writer/xls/ole_compound_writer.h"

namespace tabrix::core::crypto {

namespace {

constexpr const char* kNotOoxml = "The package stream is not an OOXML package (missing the PK\\x03\\x04 signature).";

CryptoParameters FixedParameters(std::vector<uint8_t> salt, int32_t spin_count) {
  CryptoParameters p;
  p.SaltSize = 16;
  p.BlockSize = 16;
  p.KeyBits = 256;
  p.HashSize = 64;
  p.Hash = HashKind::Sha512;
  p.SaltValue = std::move(salt);
  p.SpinCount = spin_count;
  return p;
}

std::vector<uint8_t> Random(size_t n) {
  std::vector<uint8_t> out(n);
  RandomBytes(out);
  return out;
}

// One pass over the package: its bytes from start on, encrypted segment by
// segment. Exactly the measured length must be there, no more and no less:
// a package that changes under the encryptor must not give a file whose
// declared sizes lie.
class EncryptingPass {
 public:
  EncryptingPass(Stream& package, int64_t start, int64_t length, const CryptoParameters& key_data,
                 std::span<const uint8_t> secret_key)
      : package_(package),
        length_(length),
        key_data_(key_data),
        cipher_(AesTransform::Mode::Cbc, secret_key, true),
        iv_hash_(key_data.Hash),
        plaintext_(kChunk, /*clear_on_return=*/true),
        ciphertext_(kChunk) {
    package_.SetPosition(start);
  }

  // Calls sink with the encrypted segments in order, several at a time.
  void Run(const std::function<void(std::span<const uint8_t>)>& sink) {
    int64_t done = 0;
    uint32_t index = 0;
    while (done < length_) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(kChunk, length_ - done));
      if (package_.ReadAtLeastAll(plaintext_.span().first(n)) != n) ThrowChanged();
      const size_t m = (n + kAesBlockSize - 1) / kAesBlockSize * kAesBlockSize;
      std::memset(plaintext_.data() + n, 0, m - n);
      for (size_t offset = 0; offset < m; offset += kSegmentSize, ++index) {
        const size_t k = std::min<size_t>(kSegmentSize, m - offset);
        uint8_t iv[16];
        agile::SegmentIv(key_data_, index, iv_hash_, iv);
        cipher_.Run(iv, plaintext_.span().subspan(offset, k), ciphertext_.data() + offset);
      }
      sink(ciphertext_.span().first(m));
      done += static_cast<int64_t>(n);
    }
    uint8_t probe;
    if (package_.Read(std::span<uint8_t>(&probe, 1)) != 0) ThrowChanged();
  }

 private:
  // Sixteen segments per read and per write: on files each is a system call,
  // and one per 4096-byte segment cost more than the cipher.
  static constexpr size_t kChunk = 16 * kSegmentSize;

  [[noreturn]] void ThrowChanged() const {
    throw IOException("The package changed while it was being encrypted; it no longer holds the " +
                      text::Decimal(length_) + " bytes measured at the start.");
  }

  Stream& package_;
  int64_t length_;
  const CryptoParameters& key_data_;
  AesTransform cipher_;
  IncrementalHash iv_hash_;
  PooledArray<uint8_t> plaintext_;
  PooledArray<uint8_t> ciphertext_;
};

void AppendParameters(std::string& xml, const CryptoParameters& p) {
  xml += " saltSize=\"" + text::Decimal(p.SaltSize) + "\"";
  xml += " blockSize=\"" + text::Decimal(p.BlockSize) + "\"";
  xml += " keyBits=\"" + text::Decimal(p.KeyBits) + "\"";
  xml += " hashSize=\"" + text::Decimal(p.HashSize) + "\"";
  xml += " cipherAlgorithm=\"AES\" cipherChaining=\"ChainingModeCBC\"";
  xml += std::string(" hashAlgorithm=\"") + HashAlgorithmName(p.Hash) + "\"";
  xml += " saltValue=\"" + Base64Encode(p.SaltValue) + "\"";
}

// The checks Encrypt makes of its package and password before it writes
// anything: a readable, seekable stream holding, from its position to its
// end, a complete ZIP package; a password that is not empty. The position
// is put back.
void CheckInput(Stream& package, const reader::ExcelPassword& password) {
  if (!package.CanRead() || !package.CanSeek()) {
    throw ArgumentException("The package stream must be readable and seekable.", "package");
  }
  const int64_t start = package.Position();
  const int64_t length = package.Length() - start;
  if (length <= 0) throw ArgumentException("The package stream is empty.", "package");
  if (length < 4) throw ArgumentException(kNotOoxml, "package");
  if (password.CodeUnits().empty()) throw ArgumentException("The password must not be empty.", "password");
  uint8_t signature[4];
  package.ReadExactly(signature);
  package.SetPosition(start);
  if (le::U32(signature) != formats::zip::kLocalHeaderSignature) throw ArgumentException(kNotOoxml, "package");
  // A cut-off or damaged package would encrypt "successfully" into a file
  // that never opens; refuse it while nothing is written yet.
  reader::zip::CheckCompletePackage(package);
}

}  // namespace

int64_t PackageEncryptor::EncryptedPackageSize(int64_t length) {
  const int64_t rest = length % kSegmentSize;
  return length / kSegmentSize * kSegmentSize + (rest + kAesBlockSize - 1) / kAesBlockSize * kAesBlockSize;
}

std::vector<uint8_t> AgileEncryptionInfoWriter::Write(const CryptoParameters& key_data,
                                                      const CryptoParameters& password_encryptor,
                                                      std::span<const uint8_t> encrypted_hmac_key,
                                                      std::span<const uint8_t> encrypted_hmac_value) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
  xml += "<encryption xmlns=\"" + std::string(kEncryptionNamespace) + "\" xmlns:p=\"" +
         std::string(kPasswordKeyEncryptorNamespace) + "\" xmlns:c=\"" +
         std::string(kCertificateKeyEncryptorNamespace) + "\">";
  xml += "<keyData";
  AppendParameters(xml, key_data);
  xml += "/><dataIntegrity encryptedHmacKey=\"" + Base64Encode(encrypted_hmac_key) + "\" encryptedHmacValue=\"" +
         Base64Encode(encrypted_hmac_value) + "\"/>";
  xml += "<keyEncryptors><keyEncryptor uri=\"" + std::string(kPasswordKeyEncryptorNamespace) + "\">";
  xml += "<p:encryptedKey spinCount=\"" + text::Decimal(password_encryptor.SpinCount) + "\"";
  AppendParameters(xml, password_encryptor);
  xml += " encryptedVerifierHashInput=\"" + Base64Encode(password_encryptor.EncryptedVerifierHashInput) + "\"";
  xml += " encryptedVerifierHashValue=\"" + Base64Encode(password_encryptor.EncryptedVerifierHashValue) + "\"";
  xml += " encryptedKeyValue=\"" + Base64Encode(password_encryptor.EncryptedKeyValue) + "\"";
  xml += "/></keyEncryptor></keyEncryptors></encryption>";
  std::vector<uint8_t> info(8 + xml.size());
  le::PutU16(info.data(), 4);
  le::PutU16(info.data() + 2, 4);
  le::PutU32(info.data() + 4, 0x40);
  std::memcpy(info.data() + 8, xml.data(), xml.size());
  return info;
}

void PackageEncryptor::Encrypt(Stream& package, Stream& destination, const reader::ExcelPassword& password) {
  if (!destination.CanWrite()) throw ArgumentException("The destination stream must be writable.", "destination");
  CheckInput(package, password);
  const int64_t start = package.Position();
  const int64_t length = package.Length() - start;

  const CryptoParameters key_data = FixedParameters(Random(16), 0);
  CryptoParameters password_block = FixedParameters(Random(16), kSpinCount);
  SecretBytes secret_key(32);
  RandomBytes(secret_key.span());
  SecretBytes verifier_input(16);
  RandomBytes(verifier_input.span());
  SecretBytes hmac_key(64);
  RandomBytes(hmac_key.span());

  // The password wrapping does not depend on the package: done first, so
  // the verifier input is wiped before the package is touched.
  {
    agile::WrappedPasswordKey wrapped =
        agile::WrapPasswordKey(password_block, password.CodeUnits(), secret_key.span(), verifier_input.span());
    password_block.EncryptedVerifierHashInput = std::move(wrapped.EncryptedVerifierHashInput);
    password_block.EncryptedVerifierHashValue = std::move(wrapped.EncryptedVerifierHashValue);
    password_block.EncryptedKeyValue = std::move(wrapped.EncryptedKeyValue);
  }
  verifier_input.Clear();

  uint8_t header[8];
  le::PutU64(header, static_cast<uint64_t>(length));
  // The descriptor's size does not depend on the HMAC value (base64 of 64
  // bytes either way), so the compound file can be laid out before the value
  // is known.
  auto descriptor = [&](std::span<const uint8_t> hmac_value) {
    agile::WrappedIntegrity integrity =
        agile::WrapIntegrityValues(key_data, secret_key.span(), hmac_key.span(), hmac_value);
    return AgileEncryptionInfoWriter::Write(key_data, password_block, integrity.EncryptedHmacKey,
                                            integrity.EncryptedHmacValue);
  };
  IncrementalHmac hmac(HashKind::Sha512, hmac_key.span());
  SecretBytes hmac_value(64);
  hmac.Append(header);

  // A seekable destination takes the package in one pass: the HMAC runs over
  // the ciphertext as it is written, and the descriptor, written first with
  // a placeholder value, is patched in place at the end. Any other
  // destination needs the HMAC before the descriptor, so the package is
  // encrypted twice.
  const bool one_pass = destination.CanSeek();
  if (!one_pass) {
    EncryptingPass(package, start, length, key_data, secret_key.span())
        .Run([&](std::span<const uint8_t> segment) { hmac.Append(segment); });
    hmac.Finalize(hmac_value.data());
  }
  std::vector<uint8_t> info = descriptor(hmac_value.span());
  if (!one_pass) hmac_key.Clear();

  int64_t info_position = 0;
  writer::xls::CfbStreamSpec streams[2];
  streams[0].Name = "EncryptionInfo";
  streams[0].Size = static_cast<int64_t>(info.size());
  streams[0].WriteBody = [&](Stream& out) {
    if (one_pass) info_position = destination.Position();
    out.Write(info);
  };
  streams[1].Name = "EncryptedPackage";
  streams[1].Size = 8 + EncryptedPackageSize(length);
  streams[1].WriteBody = [&](Stream& out) {
    out.Write(header);
    EncryptingPass(package, start, length, key_data, secret_key.span())
        .Run([&](std::span<const uint8_t> segment) {
          if (one_pass) hmac.Append(segment);
          out.Write(segment);
        });
  };
  writer::xls::OleCompoundWriter::Write(destination, streams);
  if (!one_pass) return;

  hmac.Finalize(hmac_value.data());
  std::vector<uint8_t> patched = descriptor(hmac_value.span());
  hmac_key.Clear();
  if (patched.size() != info.size()) {
    throw InvalidOperationException("The encryption descriptor changed size once the integrity value was known.");
  }
  const int64_t end = destination.Position();
  destination.SetPosition(info_position);
  destination.Write(patched);
  destination.SetPosition(end);
}

void PackageEncryptor::EncryptPackage(std::string_view package_path, std::string_view destination_path,
                                      const reader::ExcelPassword& password) {
  if (package_path.empty()) throw ArgumentException("The path must not be empty.", "packagePath");
  if (destination_path.empty()) throw ArgumentException("The path must not be empty.", "destinationPath");
  std::unique_ptr<FileStream> package = FileStream::OpenRead(package_path);
  // A destination that is the package itself (the same path, a link or
  // another name for it) would lose the package: replaced by its encrypted
  // form, or destroyed before a byte is read where it is written in place.
  struct stat existing;
  std::string destination(destination_path);
  if (::stat(destination.c_str(), &existing) == 0 &&
      static_cast<uint64_t>(existing.st_dev) == package->Handle()->Device() &&
      static_cast<uint64_t>(existing.st_ino) == package->Handle()->Inode()) {
    throw ArgumentException("The destination is the package file itself; encrypt into another file.",
                            "destinationPath");
  }
  // Checked before the destination is created, so a refused package leaves
  // no file behind and an existing one untouched.
  CheckInput(*package, password);
  // Nothing reaches the destination path unless the whole file was written.
  std::unique_ptr<PendingFile> pending = PendingFile::Create(destination_path);
  std::shared_ptr<FileStream> output = pending->Output();
  try {
    Encrypt(*package, *output, password);
    output->Close();
    pending->Commit();
  } catch (...) {
    output->Dispose();
    pending->Abandon();
    package->Dispose();
    throw;
  }
  package->Dispose();
}

}  // namespace tabrix::core::crypto
