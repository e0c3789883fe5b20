// The writer-handle exports and the release of returned buffers.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/platform/errors.h"
#include "core/platform/file_stream.h"
#include "core/platform/memory_stream.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"
#include "core/writer/failure_cleanup.h"
#include "native/export_guard.h"
#include "native/last_error.h"
#include "native/native_writer_handle.h"
#include "native/native_write_options_raw.h"

namespace tabrix::native {
namespace {

using core::text::Decimal;

// Upper bound in bytes on name_len and value_len; larger lengths are refused with XL_E_ARGUMENT
// and a message before the handle is looked up.
constexpr int32_t kMaxTextBytes = 131'068;

// Accepts only values from XL_FORMAT_XLS through XL_FORMAT_CSV inclusive; both open calls refuse
// anything else with a message naming the value.
bool IsWriteFormat(int32_t format) { return format >= XL_FORMAT_XLS && format <= XL_FORMAT_CSV; }

// Copies the bytes into a sanitized UTF-8 string; callers have already refused a negative length,
// which the size_t cast would turn into a huge one.
std::string Utf8(const char* bytes, int32_t length) {
  return core::utf8::Sanitize(std::string_view(bytes, static_cast<size_t>(length)));
}

// Look up, call, -3 or -5; never clears the last error.
template <typename Operation>
int32_t Dispatch(int64_t writer, Operation&& operation) {
  return Guarded([&]() -> int32_t {
    NativeWriterHandle* handle = FindWriter(writer);
    // An id FindWriter does not resolve fails here, and the operation never runs.
    if (handle == nullptr) return XL_E_HANDLE;
    operation(*handle);
    return XL_OK;
  });
}

// Builds the handle over stream and registers it. If Create throws, the stream is disposed before
// rethrowing, and memory and file are attached only after Create succeeds, so a failed open
// registers nothing and out_handle keeps the caller's 0.
int32_t OpenOver(std::shared_ptr<core::Stream> stream, int32_t format,
                 const NativeWriteOptionsRaw::Validated& options, std::shared_ptr<core::MemoryStream> memory,
                 std::unique_ptr<core::PendingFile> file, int64_t* out_handle) {
  std::shared_ptr<NativeWriterHandle> handle;
  try {
    handle = NativeWriterHandle::Create(stream, format, options);
  } catch (...) {
    core::writer::FailureCleanup::Dispose(stream);
    throw;
  }
  handle->Memory = std::move(memory);
  handle->File = std::move(file);
  *out_handle = NativeHandle::Register(handle);
  return XL_OK;
}

}  // namespace
}  // namespace tabrix::native

using namespace tabrix::native;

extern "C" {

XL_API int32_t xl_open_write_handle(const char* path, int32_t path_len, int32_t format,
                                    const xl_write_options* options, int64_t* out_handle) {
  // These checks run before Guarded and set no last error; out_handle is zeroed right after, so
  // every later failure still leaves it at 0.
  if (path == nullptr || path_len < 0 || out_handle == nullptr) return XL_E_ARGUMENT;
  *out_handle = 0;
  return Guarded([&]() -> int32_t {
    NativeWriteOptionsRaw::Validated validated;
    if (!NativeWriteOptionsRaw::Validate(options, &validated)) return XL_E_ARGUMENT;
    if (path_len == 0) {
      SetLastError("xl_open_write_handle needs a non-empty path.");
      return XL_E_ARGUMENT;
    }
    if (!IsWriteFormat(format)) {
      SetLastError("xl_open_write_handle needs an explicit format (XLS/XLSX/XLSB/CSV); got format " +
                   Decimal(format) + ".");
      return XL_E_ARGUMENT;
    }
    // The last error is cleared only once every argument has passed, so a refused call keeps its
    // own message.
    ClearLastError();
    std::unique_ptr<tabrix::core::PendingFile> file = tabrix::core::PendingFile::Create(Utf8(path, path_len));
    // The pending file supplies the stream the writer fills and stays on the handle, so closing
    // can commit or abandon it.
    std::shared_ptr<tabrix::core::Stream> stream = file->Output();
    return OpenOver(std::move(stream), format, validated, nullptr, std::move(file), out_handle);
  });
}

XL_API int32_t xl_open_write_handle_to_memory(int32_t format, const xl_write_options* options,
                                              int64_t* out_handle) {
  if (out_handle == nullptr) return XL_E_ARGUMENT;
  *out_handle = 0;
  return Guarded([&]() -> int32_t {
    NativeWriteOptionsRaw::Validated validated;
    if (!NativeWriteOptionsRaw::Validate(options, &validated)) return XL_E_ARGUMENT;
    if (!IsWriteFormat(format)) {
      SetLastError("xl_open_write_handle_to_memory needs an explicit format (XLS/XLSX/XLSB/CSV); got format " +
                   Decimal(format) + ".");
      return XL_E_ARGUMENT;
    }
    ClearLastError();
    auto memory = std::make_shared<tabrix::core::MemoryStream>();
    // The same memory stream is both the writer's output and the handle's Memory, which
    // xl_write_handle_bytes later reads.
    return OpenOver(memory, format, validated, memory, nullptr, out_handle);
  });
}

XL_API int32_t xl_start_sheet(int64_t writer, const char* name, int32_t name_len) {
  if (name == nullptr) {
    SetLastError("xl_start_sheet's name is NULL; got name_len " + Decimal(name_len) + ".");
    return XL_E_ARGUMENT;
  }
  if (name_len < 0 || name_len > kMaxTextBytes) {
    SetLastError("xl_start_sheet's name_len is out of range; got " + Decimal(name_len) + ".");
    return XL_E_ARGUMENT;
  }
  return Dispatch(writer, [&](NativeWriterHandle& h) { h.StartSheet(Utf8(name, name_len)); });
}

XL_API int32_t xl_start_row(int64_t writer) {
  return Dispatch(writer, [](NativeWriterHandle& h) { h.StartRow(); });
}

XL_API int32_t xl_write_string(int64_t writer, const char* value, int32_t value_len) {
  // value_len is checked only for a non-NULL value; a NULL value with any length, such as (NULL,
  // -7), passes std::nullopt to WriteString.
  if (value != nullptr && (value_len < 0 || value_len > kMaxTextBytes)) {
    SetLastError("xl_write_string's value_len is out of range; got " + Decimal(value_len) + ".");
    return XL_E_ARGUMENT;
  }
  return Dispatch(writer, [&](NativeWriterHandle& h) {
    if (value == nullptr) return h.WriteString(std::nullopt);
    // The writers replace malformed UTF-8 themselves; no copy here.
    h.WriteString(std::string_view(value, static_cast<size_t>(value_len)));
  });
}

XL_API int32_t xl_write_int64(int64_t writer, int64_t value) {
  return Dispatch(writer, [=](NativeWriterHandle& h) { h.WriteInt64(value); });
}

XL_API int32_t xl_write_float64(int64_t writer, double value) {
  return Dispatch(writer, [=](NativeWriterHandle& h) { h.WriteFloat64(value); });
}

XL_API int32_t xl_write_bool(int64_t writer, int32_t value) {
  // Any non-zero int, such as 2 or -1, writes true.
  return Dispatch(writer, [=](NativeWriterHandle& h) { h.WriteBool(value != 0); });
}

XL_API int32_t xl_write_date(int64_t writer, int32_t days) {
  // days and microseconds go to the handle unchanged; no range is checked at this layer.
  return Dispatch(writer, [=](NativeWriterHandle& h) { h.WriteDate(days); });
}

XL_API int32_t xl_write_time(int64_t writer, int64_t microseconds) {
  return Dispatch(writer, [=](NativeWriterHandle& h) { h.WriteTime(microseconds); });
}

XL_API int32_t xl_write_timestamp(int64_t writer, int64_t microseconds) {
  return Dispatch(writer, [=](NativeWriterHandle& h) { h.WriteTimestamp(microseconds); });
}

XL_API int32_t xl_write_null(int64_t writer, int32_t column_type) {
  return Dispatch(writer, [=](NativeWriterHandle& h) { h.WriteNull(column_type); });
}

XL_API int32_t xl_end_row(int64_t writer) {
  return Dispatch(writer, [](NativeWriterHandle& h) { h.EndRow(); });
}

XL_API int32_t xl_end_sheet(int64_t writer) {
  return Dispatch(writer, [](NativeWriterHandle& h) { h.EndSheet(); });
}

XL_API int32_t xl_write_handle_bytes(int64_t writer, xl_buffer* out_buffer) {
  // The buffer is emptied first, so on any failure the caller holds {NULL, 0}, which
  // xl_free_buffer ignores.
  if (out_buffer == nullptr) return XL_E_ARGUMENT;
  out_buffer->data = nullptr;
  out_buffer->len = 0;
  return Guarded([&]() -> int32_t {
    NativeWriterHandle* handle = FindWriter(writer);
    if (handle == nullptr) return XL_E_HANDLE;
    if (!handle->Memory) {
      SetLastError("xl_write_handle_bytes needs a handle opened by xl_open_write_handle_to_memory.");
      return XL_E_ARGUMENT;
    }
    // Finish runs before reading so the bytes are the whole workbook; the handle stays registered
    // and still needs xl_close_write_handle.
    handle->Finish();
    std::span<const uint8_t> bytes = handle->Memory->Bytes();
    uint8_t* data = nullptr;
    // Empty output yields data NULL and len 0 rather than a malloc(0); malloc is used so the
    // std::free in xl_free_buffer matches it.
    if (!bytes.empty()) {
      data = static_cast<uint8_t*>(std::malloc(bytes.size()));
      if (data == nullptr) throw std::bad_alloc();
      std::memcpy(data, bytes.data(), bytes.size());
    }
    ClearLastError();
    out_buffer->data = data;
    out_buffer->len = static_cast<int64_t>(bytes.size());
    return XL_OK;
  });
}

XL_API int32_t xl_close_write_handle(int64_t writer) {
  std::shared_ptr<NativeWriterHandle> handle;
  // The id leaves the registry before finishing, so even when closing fails the handle is gone and
  // a second close returns XL_E_HANDLE; id 0 is refused without a lookup.
  if (writer == 0 || !NativeHandle::TryRemove<NativeWriterHandle>(writer, &handle)) return XL_E_HANDLE;
  NoteWriterRemoved();
  int32_t status = Guarded([&]() -> int32_t {
    handle->Finish();
    return XL_OK;
  });
  // Disposed whatever the finish gave; a failure to close the output after a
  // good finish still means the file may be incomplete.
  int32_t disposed = Guarded([&]() -> int32_t {
    handle->DisposeWriters();
    return XL_OK;
  });
  // A failed Finish keeps its status over disposal's; a disposal failure is reported only after a
  // good finish.
  if (status == XL_OK && disposed != XL_OK) status = disposed;
  // Only path handles have a File: it is committed only when finish and disposal both succeeded, a
  // commit failure becomes the result, and otherwise the pending file is abandoned.
  if (handle->File) {
    if (status == XL_OK) {
      status = Guarded([&]() -> int32_t {
        handle->File->Commit();
        return XL_OK;
      });
    } else {
      handle->File->Abandon();
    }
  }
  // On failure the last error is left in place for the caller to read.
  if (status == XL_OK) ClearLastError();
  return status;
}

XL_API void xl_free_buffer(xl_buffer* buffer) {
  // A null buffer or null data is ignored, and the fields are reset after freeing, so a second
  // call on the same struct frees nothing.
  if (buffer == nullptr || buffer->data == nullptr) return;
  std::free(buffer->data);
  buffer->data = nullptr;
  buffer->len = 0;
}

}  // extern "C"
