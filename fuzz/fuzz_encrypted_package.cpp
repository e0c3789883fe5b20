// A whole password-protected package over arbitrary bytes: the compound file,
// "EncryptionInfo", the size header of "EncryptedPackage", the integrity
// check and the segment decryption, in memory and as a stream read to its
// end without the integrity check (so damaged ciphertext still decrypts).
// The seeds carry a spin count of 16, under the ceiling set here. Only the
// engine's own exceptions are expected; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/crypto/encrypted_package_opener.h"
#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/reader/excel_password.h"
#include "core/reader/tabrix_options.h"

using namespace tabrix::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto password = std::make_shared<const reader::ExcelPassword>("password");
  const std::span<const uint8_t> input(data, size);
  reader::TabrixOptions options;
  options.Password = password;
  options.MaxPasswordSpinCount = 64;
  options.MaxTotalDecompressedBytes = 1 << 20;
  try {
    std::vector<uint8_t> package = crypto::EncryptedPackageOpener::DecryptToMemory(input, options);
    volatile uint8_t sink = package.empty() ? 0 : package.back();
    (void)sink;
  } catch (const Exception&) {
  }
  try {
    auto stream = crypto::EncryptedPackageOpener::OpenStream(std::make_shared<MemoryStream>(input), false, options);
    uint8_t buffer[1500];
    stream->SetPosition(stream->Length() / 2);
    while (stream->Read(buffer) != 0) {
    }
    stream->SetPosition(0);
    while (stream->Read(buffer) != 0) {
    }
  } catch (const Exception&) {
  }
  return 0;
}
