// The object behind a writer handle: one format's workbook writer plus the
// sheet and row it is writing, driven in the order the row-writing calls
// allow. Each family gets its own instantiation over its concrete writer
// types, so the per-cell calls bind directly.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "core/platform/date_time.h"
#include "core/platform/file_stream.h"
#include "core/platform/memory_stream.h"
#include "core/platform/stream.h"
#include "core/writer/writer_interfaces.h"
#include "native/native_handle.h"
#include "native/native_write_options_raw.h"

namespace tabrix::native {

class NativeWriterHandle : public HandleObject {
 public:
  virtual void StartSheet(std::string_view name) = 0;
  virtual void StartRow() = 0;
  virtual void WriteString(std::optional<std::string_view> value) = 0;
  virtual void WriteInt64(int64_t value) = 0;
  virtual void WriteFloat64(double value) = 0;
  virtual void WriteBool(bool value) = 0;
  virtual void WriteDate(int32_t days) = 0;
  virtual void WriteTime(int64_t microseconds) = 0;
  virtual void WriteTimestamp(int64_t microseconds) = 0;
  virtual void WriteNull(int32_t column_type) = 0;
  virtual void EndRow() = 0;
  virtual void EndSheet() = 0;
  // Runs its steps at most once. A failure is kept and raised again by every
  // later call, so an incomplete workbook is never reported as complete.
  virtual void Finish() = 0;
  // Disposes the row, the sheet and the workbook writer (closing a file),
  // raising the first failure after trying them all.
  virtual void DisposeWriters() = 0;
  void Dispose() noexcept override;
  // The workbook writer, for callers that drive a whole sheet themselves.
  virtual core::writer::IWorkbookWriter& Workbook() = 0;

  // The C interface's dates, times and timestamps as the writers take them.
  // A value no cell can hold is an out-of-range error whose message names it
  // by what (a call's parameter, or a typed table's cell) and gives the range.
  static core::DateOnly DateFromDays(int32_t days, std::string_view what);
  static core::TimeSpan TimeFromMicroseconds(int64_t microseconds, std::string_view what);
  static core::DateTime TimestampFromMicroseconds(int64_t microseconds, std::string_view what);

  // Builds the format's workbook writer over stream, which it comes to own.
  // Formats outside 1..4 are an out-of-range error on "format".
  static std::shared_ptr<NativeWriterHandle> Create(std::shared_ptr<core::Stream> stream, int32_t format,
                                                    const NativeWriteOptionsRaw::Validated& options);

  // Present only for handles opened to memory.
  std::shared_ptr<core::MemoryStream> Memory;
  // Present only for handles opened on a path: committed by a good close,
  // abandoned once the output failed or the close did not complete it.
  std::unique_ptr<core::PendingFile> File;
};

// The writer registered under id, or nullptr. The thread keeps the last one
// it found and reuses it while no writer handle has been removed since: ids
// are never reused, so only a removal can make it stale. The pointer stays
// valid until the thread's next lookup.
NativeWriterHandle* FindWriter(int64_t id);
// Called after a writer handle left the table.
void NoteWriterRemoved() noexcept;

}  // namespace tabrix::native
