/*
 * Writes a whole ZIP entry in one call: it opens the entry on the package, writes every byte and
 * closes it, and text is checked as UTF-8 first.
 */
#include "core/writer/zip/zip_entry_writer.h"

#include <string>

#include "core/platform/utf8.h"
#include "core/writer/zip/zip_entry_stream.h"

namespace tabrix::core::writer::zip {

void ZipEntryWriter::WriteText(ZipPackageWriter& package, std::string_view entry_name,
                               std::string_view text, CompressionLevel level) {
  // Views the characters as bytes without copying them.
  auto bytes = [](std::string_view s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  // Valid text is written as it is; only malformed text costs a cleaned copy.
  if (utf8::IsValid(text)) {
    WriteBytes(package, entry_name, bytes(text), level);
  } else {
    std::string clean = utf8::Sanitize(text);
    WriteBytes(package, entry_name, bytes(clean), level);
  }
}

void ZipEntryWriter::WriteBytes(ZipPackageWriter& package, std::string_view entry_name,
                                std::span<const uint8_t> bytes, CompressionLevel level) {
  std::unique_ptr<ZipEntryStream> entry = package.OpenEntry(entry_name, level);
  try {
    entry->Write(bytes);
  } catch (...) {
    // On a failed write the entry is disposed rather than closed, and the write's own exception is
    // rethrown.
    entry->Dispose();
    throw;
  }
  // Close runs outside the try, so a failure while closing reaches the caller unchanged.
  entry->Close();
}

}  // namespace tabrix::core::writer::zip
