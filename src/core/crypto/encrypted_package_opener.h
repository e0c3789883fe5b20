// Turns a password-protected OOXML package (a compound file holding
// "EncryptionInfo" and "EncryptedPackage") into its plain ZIP package: as a
// seekable stream that decrypts on demand, or whole in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/platform/stream.h"
#include "core/reader/tabrix_options.h"

namespace tabrix::core::crypto {

namespace EncryptedPackageOpener {
// The largest "EncryptionInfo" stream read.
inline constexpr int64_t kMaxEncryptionInfoBytes = 65'536;

// The compound file takes the stream over unless leave_open; on failure it
// is disposed too. The result owns the compound file.
std::unique_ptr<Stream> OpenStream(std::shared_ptr<Stream> stream, bool leave_open,
                                   const reader::TabrixOptions& options);
// The integrity check runs here whenever the package carries its values.
std::vector<uint8_t> DecryptToMemory(std::span<const uint8_t> memory, const reader::TabrixOptions& options);
}  // namespace EncryptedPackageOpener

}  // namespace tabrix::core::crypto
