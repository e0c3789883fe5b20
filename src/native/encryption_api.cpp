// The two package-encryption exports. They run on the caller's thread and
// keep nothing after the call.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/crypto/package_encryptor.h"
#include "core/platform/memory_stream.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"
#include "native/export_guard.h"
#include "native/last_error.h"
#include "tabrix.h"

namespace {

// Passwords longer than this many bytes are rejected with -4 before any work.
constexpr int32_t kMaxPasswordBytes = 4096;

// Returns true after setting a last error named after the export, e.g. "xl_encrypt_package
// password_len must be at most 4096; got 5000."
bool PasswordTooLong(const char* function, int32_t password_len) {
  if (password_len <= kMaxPasswordBytes) return false;
  tabrix::native::SetLastError(std::string(function) + " password_len must be at most " +
                               tabrix::core::text::Decimal(kMaxPasswordBytes) + "; got " +
                               tabrix::core::text::Decimal(password_len) + ".");
  return true;
}

// Callers pass only lengths already checked to be positive, so the cast never sees a negative
// value.
std::string_view Bytes(const char* p, int32_t n) { return {p, static_cast<size_t>(n)}; }

}  // namespace

using namespace tabrix::native;
using tabrix::core::reader::ExcelPassword;

extern "C" {

XL_API int32_t xl_encrypt_package(const char* input_path, int32_t input_path_len, const char* output_path,
                                  int32_t output_path_len, const char* password, int32_t password_len) {
  // Every pointer must be non-NULL and every length positive; these -4 returns set no message.
  if (input_path == nullptr || output_path == nullptr || password == nullptr || input_path_len <= 0 ||
      output_path_len <= 0 || password_len <= 0) {
    return XL_E_ARGUMENT;
  }
  ClearLastError();
  if (PasswordTooLong("xl_encrypt_package", password_len)) return XL_E_ARGUMENT;
  return Guarded([&] {
    std::string input = tabrix::core::utf8::Sanitize(Bytes(input_path, input_path_len));
    std::string output = tabrix::core::utf8::Sanitize(Bytes(output_path, output_path_len));
    ExcelPassword secret(Bytes(password, password_len));
    tabrix::core::crypto::PackageEncryptor::EncryptPackage(input, output, secret);
    return XL_OK;
  });
}

XL_API int32_t xl_encrypt_package_to_memory(const uint8_t* data, int32_t data_len, const char* password,
                                            int32_t password_len, xl_buffer* out_buffer) {
  if (data == nullptr || data_len <= 0 || password == nullptr || password_len <= 0 || out_buffer == nullptr) {
    return XL_E_ARGUMENT;
  }
  // The out buffer is cleared before any step that can fail, so on every later error it reads as
  // empty.
  out_buffer->data = nullptr;
  out_buffer->len = 0;
  ClearLastError();
  if (PasswordTooLong("xl_encrypt_package_to_memory", password_len)) return XL_E_ARGUMENT;
  return Guarded([&] {
    tabrix::core::MemoryStream input(std::span<const uint8_t>(data, static_cast<size_t>(data_len)));
    tabrix::core::MemoryStream output;
    ExcelPassword secret(Bytes(password, password_len));
    tabrix::core::crypto::PackageEncryptor::Encrypt(input, output, secret);
    std::span<const uint8_t> bytes = output.Bytes();
    // The result is copied into malloc memory so that it outlives the output MemoryStream, which
    // is destroyed when the lambda returns.
    auto* copy = static_cast<uint8_t*>(std::malloc(bytes.size()));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, bytes.data(), bytes.size());
    out_buffer->data = copy;
    out_buffer->len = static_cast<int64_t>(bytes.size());
    return XL_OK;
  });
}

}  // extern "C"
