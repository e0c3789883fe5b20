// "EncryptionInfo" parsing over arbitrary bytes, then the password check of
// whatever parsed, with a small spin-count ceiling so each input stays fast.
// Only the engine's own exceptions are expected; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/crypto/encryption_descriptor.h"
#include "core/crypto/package_cipher.h"
#include "core/platform/errors.h"

using namespace tabrix::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reader::TabrixOptions options;
  options.MaxPasswordSpinCount = 64;
  try {
    auto descriptor = crypto::EncryptionDescriptor::Parse(std::span<const uint8_t>(data, size), options);
    auto cipher = crypto::PackageCipher::Create(*descriptor, u"password");
    uint8_t segment[32] = {};
    cipher->DecryptSegment(1, segment, segment);
  } catch (const Exception&) {
  }
  return 0;
}
