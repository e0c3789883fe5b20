// Writes an OLE compound file (version 3, 512-byte sectors) holding named
// streams directly under the root, in one forward pass: the whole sector map
// is computed from the declared sizes first, so the output never needs to
// seek, and each stream's bytes come from its own callback in file order.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/platform/stream.h"

namespace tabrix::core::writer::xls {

// One stream of the container. The body must write exactly Size bytes.
struct CfbStreamSpec {
  std::string Name;
  int64_t Size = 0;
  std::function<void(Stream&)> WriteBody;
};

namespace OleCompoundWriter {

inline constexpr int32_t kSectorSize = 512;
inline constexpr int32_t kMiniSectorSize = 64;
inline constexpr int64_t kMiniStreamCutoff = 4096;
inline constexpr uint32_t kFreeSect = 0xFFFFFFFFu;
inline constexpr uint32_t kNoStream = 0xFFFFFFFFu;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
inline constexpr uint32_t kFatSect = 0xFFFFFFFDu;
inline constexpr uint32_t kDifSect = 0xFFFFFFFCu;
inline constexpr int32_t kMaxNameLength = 31;
inline constexpr std::string_view kWorkbookStreamName = "Workbook";

// Streams in directory order: stream i becomes directory entry i + 1. All
// checks run before the first byte is written. A body that writes more or
// fewer bytes than its Size fails the call; what was written stays in the
// output, which the caller then abandons.
void Write(Stream& output, std::span<const CfbStreamSpec> streams);

// One stream named "Workbook" of length bytes from body, padded with zeros
// to a multiple of 512 and at least 4096, so it never lies in the mini stream.
void Write(Stream& output, int32_t length, const std::function<void(Stream&)>& body);

// n zero bytes in one write; nothing when n is 0 or less.
void WritePadding(Stream& output, int64_t n);

}  // namespace OleCompoundWriter

}  // namespace tabrix::core::writer::xls
