// What the entry point needs of the package encryption, which sits above
// the reader: declared here, defined there, so the reader never includes it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/platform/stream.h"
#include "core/reader/excel_password.h"
#include "core/reader/tabrix_options.h"

namespace tabrix::core::reader::encrypted_package {

// The plain package of an encrypted compound file as a seekable stream that
// owns the compound file (and the caller's stream unless leave_open).
std::unique_ptr<Stream> OpenDecrypted(std::shared_ptr<Stream> stream, bool leave_open, const TabrixOptions& options);
// The whole plain package.
std::vector<uint8_t> DecryptToMemory(std::span<const uint8_t> memory, const TabrixOptions& options);
// Writes the package, from its position on, encrypted with the password as a
// compound file to destination.
void Encrypt(Stream& package, Stream& destination, const ExcelPassword& password);

}  // namespace tabrix::core::reader::encrypted_package
