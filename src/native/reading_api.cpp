#include "native/reading_api.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/cells/number_text.h"
#include "core/open/excel.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"
#include "core/reader/byte_sources/cached_byte_source.h"
#include "core/reader/byte_sources/memory_byte_source.h"
#include "core/reader/byte_sources/source_stream.h"
#include "native/callback_sources.h"
#include "native/export_guard.h"
#include "native/last_error.h"
#include "native/native_open_options_raw.h"

namespace tabrix::native {

using core::text::Decimal;
using core::reader::cell_model::CellDesc;
using core::reader::ExcelFileFormat;
using core::reader::IExcelRowEnumerator;
using core::reader::IExcelSheet;
using core::reader::IExcelWorkbook;
using core::reader::cell_model::Row;
using core::reader::TabrixOptions;

namespace {

constexpr int32_t kNumberReserve = 32;
constexpr int64_t kDefaultSourceCacheBytes = 67'108'864;
constexpr int32_t kDefaultSourceBlockBytes = 4'194'304;

void PutI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

[[noreturn, gnu::cold, gnu::noinline]] void ThrowTextOutside() {
  throw core::InvalidDataException("A cell's text lies outside the buffer that should hold it.");
}

// Small enough to inline into the per-cell loops; the failure is out of line.
inline std::span<const uint8_t> TextIn(std::span<const uint8_t> region, const CellDesc& d) {
  if (d.TextOffset < 0 || d.TextLength < 0 ||
      static_cast<uint64_t>(d.TextOffset) + static_cast<uint64_t>(d.TextLength) > region.size()) [[unlikely]] {
    ThrowTextOutside();
  }
  return region.subspan(static_cast<size_t>(d.TextOffset), static_cast<size_t>(d.TextLength));
}

inline std::span<const uint8_t> CellText(const Row& row, const CellDesc& d) { return TextIn(row.RegionOf(d), d); }

bool NeedsNumberText(const CellDesc& d) { return d.HasNumber && d.TextLength == 0; }

// Writes the cell's text at dst (room bytes available) and returns its length.
int32_t WriteCellText(const Row& row, const CellDesc& d, uint8_t* dst, size_t room) {
  if (NeedsNumberText(d)) {
    int32_t written = 0;
    if (!core::cells::NumberText::Format(d.Number, std::span<uint8_t>(dst, std::min<size_t>(room, kNumberReserve)),
                                          written)) {
      throw core::InvalidOperationException("Cell format buffer too small");
    }
    return written;
  }
  std::span<const uint8_t> text = CellText(row, d);
  if (text.size() > room) throw core::InvalidOperationException("Cell format buffer too small");
  if (!text.empty()) std::memcpy(dst, text.data(), text.size());
  return static_cast<int32_t>(text.size());
}

// Memory behind row views, on the C heap, reused from row to row.
struct RowViewBuffer {
  xl_cell* Cells = nullptr;
  char* Text = nullptr;
  int32_t CellCapacity = 0;
  int32_t TextCapacity = 0;

  ~RowViewBuffer() {
    std::free(Cells);
    std::free(Text);
  }
  void EnsureText(size_t needed) {
    if (needed <= static_cast<size_t>(TextCapacity)) return;
    if (needed > static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
    size_t grown = std::max<size_t>(std::max<size_t>(static_cast<size_t>(TextCapacity) * 2, 4096), needed);
    grown = std::min<size_t>(grown, INT32_MAX);
    void* p = std::realloc(Text, grown);
    if (p == nullptr) throw std::bad_alloc();
    Text = static_cast<char*>(p);
    TextCapacity = static_cast<int32_t>(grown);
  }
  void EnsureCell(int32_t index) {
    if (index < CellCapacity) return;
    int32_t grown = std::max(CellCapacity * 2, 64);
    void* p = std::realloc(Cells, static_cast<size_t>(grown) * sizeof(xl_cell));
    if (p == nullptr) throw std::bad_alloc();
    Cells = static_cast<xl_cell*>(p);
    CellCapacity = grown;
  }
};

}  // namespace

class NativeRowCursor final : public HandleObject {
 public:
  explicit NativeRowCursor(std::unique_ptr<IExcelRowEnumerator> rows) : Rows(std::move(rows)) {}
  void Dispose() noexcept override {
    if (Rows) Rows->Dispose();
    Views.reset();
  }

  std::unique_ptr<IExcelRowEnumerator> Rows;
  // Set by xl_rows_close before disposing, so a thread's cached pointer to
  // this cursor stops answering for its id.
  std::atomic<bool> Closed{false};
  std::vector<uint8_t> Scratch = std::vector<uint8_t>(4096);
  std::unique_ptr<RowViewBuffer> Views;
  std::unique_ptr<ChunkedBuffer> AllRows;
  int32_t PendingLength = 0;
  int32_t AllRowCount = 0;
  int32_t AllLength = 0;
  bool HasPending = false;
  bool HasAll = false;

  // Makes the next row pending in Scratch; false at the end of the rows.
  bool EnsurePending() {
    if (HasPending) return true;
    if (!Rows->MoveNext()) return false;
    PendingLength = ReadingApi::SerializeRow(Rows->CurrentRow(), Scratch);
    HasPending = true;
    return true;
  }
};

namespace {

// Most cell texts are short: two overlapping moves inline beat a call into
// the C library per cell. Never touches a byte outside [src, src + n).
inline void CopyText(uint8_t* dst, const uint8_t* src, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, src, 8);
    std::memcpy(&tail, src + n - 8, 8);
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + n - 8, &tail, 8);
  } else if (n > 16 && n <= 32) {
    uint8_t head[16], tail[16];
    std::memcpy(head, src, 16);
    std::memcpy(tail, src + n - 16, 16);
    std::memcpy(dst, head, 16);
    std::memcpy(dst + n - 16, tail, 16);
  } else if (n >= 4 && n < 8) {
    uint32_t head, tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + n - 4, 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  } else {
    std::memcpy(dst, src, n);
  }
}

// Writes one cell of a row blob at out, which has room (at least 12 bytes
// and the cell's text or kNumberReserve); returns the bytes written.
[[gnu::always_inline]] inline size_t PutCell(const Row& row, const CellDesc& d, uint8_t* out, size_t room) {
  int32_t written;
  if (NeedsNumberText(d)) [[unlikely]] {
    written = WriteCellText(row, d, out + 12, kNumberReserve);
  } else {
    std::span<const uint8_t> region = row.RegionOf(d);
    std::span<const uint8_t> text = TextIn(region, d);
    written = static_cast<int32_t>(text.size());
    if (text.size() <= 32 && room >= 12 + 32 &&
        region.size() - static_cast<size_t>(d.TextOffset) >= 32) [[likely]] {
      // One fixed 32-byte move, no branch on the length: the bytes past the
      // text are overwritten by the next cell or lie past the blob's end,
      // and both ends stay inside their buffers.
      uint8_t chunk[32];
      std::memcpy(chunk, text.data(), 32);
      std::memcpy(out + 12, chunk, 32);
    } else {
      CopyText(out + 12, text.data(), text.size());
    }
  }
  PutI32(out, d.Column);
  PutI32(out + 4, d.Kind);
  PutI32(out + 8, written);
  return 12 + static_cast<size_t>(written);
}

// What a row blob can take at most: the same estimate SerializeRow sizes by.
int64_t RowBound(const Row& row) {
  int64_t size = 4;
  for (const CellDesc& c : row.Cells) size += 12 + (c.TextLength == 0 ? kNumberReserve : c.TextLength);
  return size;
}

}  // namespace

int32_t ReadingApi::SerializeRow(const Row& row, std::vector<uint8_t>& scratch) {
  // One pass over the cells: this runs once per row handed to a host.
  if (scratch.size() < 4) scratch.resize(4);
  size_t pos = 4;
  for (const CellDesc& d : row.Cells) {
    const size_t need = 12 + (NeedsNumberText(d) ? static_cast<size_t>(kNumberReserve) : CellText(row, d).size());
    if (scratch.size() - pos < need) {
      int64_t size = RowBound(row);
      if (size > INT32_MAX) throw core::ExcelLimitExceededException("ArrayMaxLength", core::kArrayMaxLength, size);
      scratch.resize(std::max(static_cast<size_t>(size), std::min(scratch.size() * 2, size_t{INT32_MAX})));
    }
    pos += PutCell(row, d, scratch.data() + pos, scratch.size() - pos);
  }
  PutI32(scratch.data(), row.Count());
  return static_cast<int32_t>(pos);
}

int32_t ReadingApi::TrySerializeRowInto(const Row& row, uint8_t* buffer, int32_t capacity) {
  const size_t room = static_cast<size_t>(capacity);
  size_t pos = 4;
  // A row whose reader bounds its text cheaply is written in one pass when
  // even the largest blob that bound allows fits. The per-cell check stays
  // as a guard: only a wrong bound could make it fail, and the row then
  // takes the sized path.
  if (row.TextBytesBound >= 0 &&
      4 + static_cast<int64_t>(row.Cells.size()) * (12 + kNumberReserve) + row.TextBytesBound <= capacity) {
    for (const CellDesc& d : row.Cells) {
      const size_t text = d.TextLength == 0 ? kNumberReserve : static_cast<size_t>(d.TextLength);
      if (d.TextLength < 0 || room - pos < 12 + text) [[unlikely]] return -1;
      pos += PutCell(row, d, buffer + pos, room - pos);
    }
    PutI32(buffer, row.Count());
    return static_cast<int32_t>(pos);
  }
  // Sized by the same estimate as SerializeRow, so the rows that take this
  // path are exactly those the copy from scratch would have delivered, and a
  // row that does not fit leaves the host's buffer untouched.
  int64_t bound = 4;
  for (const CellDesc& c : row.Cells) {
    if (c.TextLength < 0) return -1;  // SerializeRow reports it
    bound += 12 + (c.TextLength == 0 ? kNumberReserve : c.TextLength);
  }
  if (bound > capacity) return -1;
  for (const CellDesc& d : row.Cells) pos += PutCell(row, d, buffer + pos, room - pos);
  PutI32(buffer, row.Count());
  return static_cast<int32_t>(pos);
}

void ChunkedBuffer::Append(const uint8_t* data, size_t count) {
  while (count > 0) {
    if (chunks_.empty() || position_ == chunks_.back().size()) {
      chunks_.emplace_back(static_cast<size_t>(std::clamp<int32_t>(length_, 256, 32'768)));
      position_ = 0;
    }
    std::vector<uint8_t>& current = chunks_.back();
    size_t n = std::min(count, current.size() - position_);
    std::memcpy(current.data() + position_, data, n);
    position_ += n;
    length_ += static_cast<int32_t>(n);
    data += n;
    count -= n;
  }
}

void ChunkedBuffer::CopyTo(uint8_t* destination) const {
  for (size_t i = 0; i < chunks_.size(); ++i) {
    size_t n = i + 1 == chunks_.size() ? position_ : chunks_[i].size();
    std::memcpy(destination, chunks_[i].data(), n);
    destination += n;
  }
}

int32_t ReadingApi::GetSheet(const std::shared_ptr<NativeHandle>& handle, int32_t sheet,
                             std::shared_ptr<IExcelSheet>* out) {
  out->reset();
  if (!handle) return XL_E_HANDLE;
  if (sheet < 0) {
    SetLastError("sheet must be a zero-based index; got " + Decimal(sheet) + ".");
    return XL_E_ARGUMENT;
  }
  return Guarded([&] {
    const int32_t count = handle->Workbook->SheetCount();
    if (sheet >= count) {
      SetLastError("sheet must be less than the sheet count, " + Decimal(count) + "; got " + Decimal(sheet) + ".");
      return XL_E_FAILED;
    }
    *out = handle->Workbook->GetSheet(sheet);
    return XL_OK;
  });
}

int32_t ReadingApi::MapEncryptionFailure(const core::ExcelEncryptionException& error) {
  SetLastError(error.what());
  switch (error.Kind()) {
    case core::ExcelEncryptionException::kPasswordRequired: return XL_E_PASSWORD_REQUIRED;
    case core::ExcelEncryptionException::kWrongPassword: return XL_E_WRONG_PASSWORD;
    default: return XL_E_FAILED;
  }
}

namespace {

// XL_FORMAT_* codes 0..3 are the first ExcelFileFormat values; CSV is not.
ExcelFileFormat MapFormat(int32_t code) {
  return code == XL_FORMAT_CSV ? ExcelFileFormat::Csv : static_cast<ExcelFileFormat>(code);
}

// What the four open functions share once their own arguments passed: the
// options record, the format code, then open() builds the workbook, which is
// registered.
template <typename OpenFn>
int32_t OpenCommon(const xl_open_options* options, int32_t format, int64_t* out_handle, OpenFn&& open) {
  std::optional<NativeOpenOptionsRaw> raw;
  if (!TryReadOpenOptions(options, &raw)) return XL_E_ARGUMENT;
  NativeOpenOptionsRaw::Validated validated;
  if (raw) {
    std::string message;
    if (!NativeOpenOptionsRaw::Validate(*raw, &validated, &message)) {
      SetLastError(message);
      return XL_E_ARGUMENT;
    }
  }
  if (format < XL_FORMAT_AUTO || format > XL_FORMAT_CSV) {
    SetLastError("format must be one of the XL_FORMAT_* values; got " + Decimal(format) + ".");
    return XL_E_ARGUMENT;
  }
  try {
    TabrixOptions reader_options = NativeOpenOptionsRaw::ToReaderOptions(validated);
    std::shared_ptr<IExcelWorkbook> workbook = open(MapFormat(format), reader_options, validated);
    auto handle = std::make_shared<NativeHandle>(std::move(workbook));
    try {
      *out_handle = NativeHandle::Register(handle);
    } catch (...) {
      handle->Dispose();
      throw;
    }
    return XL_OK;
  } catch (const core::ExcelEncryptionException& e) {
    return ReadingApi::MapEncryptionFailure(e);
  } catch (...) {
    StoreCurrentFailure();
    return XL_E_FAILED;
  }
}


std::shared_ptr<NativeRowCursor> GetCursor(int64_t id) { return NativeHandle::Get<NativeRowCursor>(id); }

// The cursor this thread used last, held with shared ownership: the per-row
// calls then skip the table's lock, hash lookup and cast. Ids are never
// reused, and a cursor closed on any thread is marked before it is disposed,
// so the cache never answers for a closed id; the reference it holds keeps
// the object alive for a call running while another thread closes it.
struct LastCursor {
  int64_t Id = 0;
  std::shared_ptr<NativeRowCursor> Cursor;
  int32_t Depth = 0;  // calls on this thread using the cached pointer
};
thread_local LastCursor t_last_cursor;

// A cursor for the length of one call. Within a host callback (a call inside
// a call) the cache is not replaced, as the outer call still uses it.
class CursorLease {
 public:
  // The cached cursor inline, as every per-row call starts here; the table
  // lookup out of line.
  explicit CursorLease(int64_t id) : last_(t_last_cursor) {
    if (id != 0 && id == last_.Id && !last_.Cursor->Closed.load(std::memory_order_acquire)) [[likely]] {
      cursor_ = last_.Cursor.get();
      ++last_.Depth;
      return;
    }
    Lookup(id);
  }
  ~CursorLease() {
    if (cursor_ != nullptr) --last_.Depth;
  }
  CursorLease(const CursorLease&) = delete;
  CursorLease& operator=(const CursorLease&) = delete;

  explicit operator bool() const { return cursor_ != nullptr; }
  NativeRowCursor* operator->() const { return cursor_; }

  static void Forget(LastCursor& last) {
    last.Id = 0;
    last.Cursor.reset();
  }

 private:
  [[gnu::noinline]] void Lookup(int64_t id) {
    std::shared_ptr<NativeRowCursor> found = GetCursor(id);
    if (!found) {
      if (last_.Depth == 0 && id == last_.Id) Forget(last_);
      return;
    }
    cursor_ = found.get();
    if (last_.Depth == 0) {
      last_.Id = id;
      last_.Cursor = std::move(found);
    } else {
      held_ = std::move(found);
    }
    ++last_.Depth;
  }

  LastCursor& last_;
  NativeRowCursor* cursor_ = nullptr;
  std::shared_ptr<NativeRowCursor> held_;
};

// Entry of the host-callback opens: on success the library owns the record
// (its release runs exactly once from here on); a rejected record is not taken.
template <typename Callback, typename Record>
bool TakeHostRecord(const Record* record, int64_t* out_handle, std::shared_ptr<Callback>* callback) {
  ClearLastError();
  if (out_handle != nullptr) *out_handle = 0;
  std::string message;
  if (Callback::TryCreate(record, out_handle != nullptr, callback, &message)) return true;
  SetLastError(message);
  return false;
}

// The frame of a query that writes one int32 about a workbook.
template <typename Fn>
int32_t QueryWorkbook(int64_t workbook, int32_t* out, Fn&& query) {
  ClearLastError();
  if (out == nullptr) return XL_E_ARGUMENT;
  *out = 0;
  auto handle = NativeHandle::Get<NativeHandle>(workbook);
  if (!handle) return XL_E_HANDLE;
  return Guarded([&] {
    *out = query(*handle->Workbook);
    return XL_OK;
  });
}

}  // namespace

}  // namespace tabrix::native

using namespace tabrix::native;
namespace Excel = tabrix::core::open::Excel;
using tabrix::core::reader::byte_sources::MemoryByteSource;

extern "C" {

XL_API int32_t xl_open_file(const char* path, int32_t path_len, int32_t format, const xl_open_options* options,
                            int64_t* out_handle) {
  ClearLastError();
  if (out_handle != nullptr) *out_handle = 0;
  if (path == nullptr || path_len < 0 || out_handle == nullptr) return XL_E_ARGUMENT;
  return OpenCommon(options, format, out_handle, [&](ExcelFileFormat f, const TabrixOptions& o, const auto&) {
    std::string decoded =
        tabrix::core::utf8::Sanitize(std::string_view(path, static_cast<size_t>(path_len)));
    return Excel::Open(decoded, f, &o);
  });
}

XL_API int32_t xl_open_memory(const uint8_t* data, int32_t data_len, int32_t format,
                              const xl_open_options* options, int64_t* out_handle) {
  ClearLastError();
  if (out_handle != nullptr) *out_handle = 0;
  if (data == nullptr || data_len < 0 || out_handle == nullptr) return XL_E_ARGUMENT;
  return OpenCommon(options, format, out_handle, [&](ExcelFileFormat f, const TabrixOptions& o, const auto&) {
    // A private copy: the host may free its buffer once the call returns.
    auto source = std::make_shared<MemoryByteSource>(std::vector<uint8_t>(data, data + data_len));
    return Excel::Open(std::move(source), f, &o);
  });
}

XL_API int32_t xl_open_source(const xl_source* source, int32_t format, const xl_open_options* options,
                              int64_t* out_handle) {
  std::shared_ptr<CallbackByteSource> callback;
  if (!TakeHostRecord(source, out_handle, &callback)) return XL_E_ARGUMENT;
  // From here on the library owns the host's source: every failure releases it.
  int32_t status = OpenCommon(options, format, out_handle, [&](ExcelFileFormat f, const TabrixOptions& o,
                                                               const NativeOpenOptionsRaw::Validated& v) {
    int32_t block = v.source_cache_block_bytes == 0 ? kDefaultSourceBlockBytes : v.source_cache_block_bytes;
    std::shared_ptr<tabrix::core::reader::byte_sources::ByteSource> readable = callback;
    if (block > 0) {
      readable = std::make_shared<tabrix::core::reader::byte_sources::CachedByteSource>(
          callback, block, v.source_cache_bytes.value_or(kDefaultSourceCacheBytes));
    }
    auto stream = std::make_shared<tabrix::core::reader::byte_sources::SourceStream>(readable, false);
    return Excel::Open(std::move(stream), f, false, &o);
  });
  if (status != XL_OK) callback->Dispose();
  return status;
}

XL_API int32_t xl_open_stream(const xl_stream* stream, int32_t format, const xl_open_options* options,
                              int64_t* out_handle) {
  std::shared_ptr<CallbackReadStream> callback;
  if (!TakeHostRecord(stream, out_handle, &callback)) return XL_E_ARGUMENT;
  int32_t status = OpenCommon(options, format, out_handle, [&](ExcelFileFormat f, const TabrixOptions& o,
                                                               const NativeOpenOptionsRaw::Validated& v)
                                                               -> std::shared_ptr<tabrix::core::reader::IExcelWorkbook> {
    bool package = f != ExcelFileFormat::Unknown && f != ExcelFileFormat::Csv;
    if (f == ExcelFileFormat::Unknown) {
      std::vector<uint8_t> head = callback->Peek(8);
      package = Excel::StartsWithZip(head) || Excel::StartsWithCompoundFile(head);
    }
    if (!package) {
      return Excel::Open(callback, ExcelFileFormat::Csv, false, &o);
    }
    std::vector<uint8_t> all = BufferAll(*callback, v.max_buffered_bytes.value_or(tabrix::core::kArrayMaxLength));
    // Released now, before any parsing: the bytes are ours.
    callback->Dispose();
    auto source = std::make_shared<MemoryByteSource>(std::move(all));
    return Excel::Open(std::move(source), f, &o);
  });
  if (status != XL_OK) callback->Dispose();
  return status;
}

XL_API int32_t xl_close(int64_t workbook) {
  ClearLastError();
  std::shared_ptr<NativeHandle> handle;
  if (!NativeHandle::TryRemove<NativeHandle>(workbook, &handle)) return XL_E_HANDLE;
  return Guarded([&] {
    handle->Dispose();
    return XL_OK;
  });
}

XL_API int32_t xl_sheet_count(int64_t workbook, int32_t* out_count) {
  return QueryWorkbook(workbook, out_count, [](const IExcelWorkbook& w) { return w.SheetCount(); });
}

XL_API int32_t xl_is_date1904(int64_t workbook, int32_t* out_flag) {
  return QueryWorkbook(workbook, out_flag, [](const IExcelWorkbook& w) { return w.IsDate1904() ? 1 : 0; });
}

XL_API int32_t xl_sheet_visibility_at(int64_t workbook, int32_t sheet, int32_t* out_visibility) {
  ClearLastError();
  if (out_visibility == nullptr) return XL_E_ARGUMENT;
  *out_visibility = 0;
  std::shared_ptr<IExcelSheet> found;
  int32_t status = ReadingApi::GetSheet(NativeHandle::Get<NativeHandle>(workbook), sheet, &found);
  if (status != XL_OK) return status;
  return Guarded([&] {
    *out_visibility = static_cast<int32_t>(found->Visibility());
    return XL_OK;
  });
}

XL_API int32_t xl_sheet_name_at(int64_t workbook, int32_t sheet, uint8_t* buffer, int32_t capacity,
                                int32_t* out_len) {
  ClearLastError();
  if (out_len == nullptr) return XL_E_ARGUMENT;
  *out_len = 0;
  if (capacity < 0 || (buffer == nullptr && capacity != 0)) return XL_E_ARGUMENT;
  auto handle = NativeHandle::Get<NativeHandle>(workbook);
  if (!handle) return XL_E_HANDLE;
  std::shared_ptr<IExcelSheet> found;
  int32_t status = ReadingApi::GetSheet(handle, sheet, &found);
  if (status != XL_OK) return status;
  return Guarded([&] {
    const std::string& name = found->Name();
    const int32_t n = static_cast<int32_t>(name.size());
    if (capacity < n) {
      *out_len = n;
      return XL_E_BUFFER_TOO_SMALL;
    }
    if (n != 0) std::memcpy(buffer, name.data(), name.size());
    *out_len = n;
    return XL_OK;
  });
}

XL_API int32_t xl_sheet_index(int64_t workbook, const char* name, int32_t name_len, int32_t* out_index) {
  ClearLastError();
  if (out_index == nullptr) return XL_E_ARGUMENT;
  *out_index = -1;
  if (name_len < 0 || (name == nullptr && name_len != 0)) return XL_E_ARGUMENT;
  auto handle = NativeHandle::Get<NativeHandle>(workbook);
  if (!handle) return XL_E_HANDLE;
  return Guarded([&] {
    std::string decoded = tabrix::core::utf8::Sanitize(
        name_len == 0 ? std::string_view() : std::string_view(name, static_cast<size_t>(name_len)));
    std::shared_ptr<IExcelSheet> found;
    if (handle->Workbook->TryGetSheet(decoded, &found)) *out_index = found->Index();
    return XL_OK;
  });
}

XL_API int32_t xl_rows_open(int64_t workbook, int32_t sheet, int64_t* out_cursor) {
  ClearLastError();
  if (out_cursor == nullptr) return XL_E_ARGUMENT;
  *out_cursor = 0;
  auto handle = NativeHandle::Get<NativeHandle>(workbook);
  if (!handle) return XL_E_HANDLE;
  std::shared_ptr<IExcelSheet> found;
  int32_t status = ReadingApi::GetSheet(handle, sheet, &found);
  if (status != XL_OK) return status;
  return Guarded([&] {
    auto cursor = std::make_shared<NativeRowCursor>(found->OpenRows());
    try {
      *out_cursor = NativeHandle::Register(cursor);
    } catch (...) {
      cursor->Dispose();
      throw;
    }
    return XL_OK;
  });
}

XL_API int32_t xl_rows_next(int64_t cursor_id, uint8_t* buffer, int32_t capacity, int32_t* out_len) {
  ClearLastError();
  if (out_len == nullptr) return XL_E_ARGUMENT;
  *out_len = 0;
  if (capacity < 0 || (buffer == nullptr && capacity != 0)) return XL_E_ARGUMENT;
  CursorLease cursor(cursor_id);
  if (!cursor) return XL_E_HANDLE;
  return Guarded([&] {
    if (!cursor->HasPending) {
      if (!cursor->Rows->MoveNext()) return XL_END;
      Row row = cursor->Rows->CurrentRow();
      // Straight into the host's buffer when the row surely fits: one copy less.
      int32_t length = ReadingApi::TrySerializeRowInto(row, buffer, capacity);
      if (length >= 0) {
        *out_len = length;
        return XL_OK;
      }
      cursor->PendingLength = ReadingApi::SerializeRow(row, cursor->Scratch);
      cursor->HasPending = true;
    }
    *out_len = cursor->PendingLength;
    if (capacity < cursor->PendingLength) return XL_E_BUFFER_TOO_SMALL;
    std::memcpy(buffer, cursor->Scratch.data(), static_cast<size_t>(cursor->PendingLength));
    cursor->HasPending = false;
    return XL_OK;
  });
}

XL_API int32_t xl_rows_next_view(int64_t cursor_id, xl_row_view* out_view) {
  ClearLastError();
  if (out_view == nullptr) return XL_E_ARGUMENT;
  *out_view = xl_row_view{};
  CursorLease cursor(cursor_id);
  if (!cursor) return XL_E_HANDLE;
  return Guarded([&] {
    if (!cursor->Views) cursor->Views = std::make_unique<RowViewBuffer>();
    RowViewBuffer& views = *cursor->Views;
    size_t p = 0;
    int32_t c = 0;
    auto add = [&](int32_t column, int32_t kind, size_t need, auto&& write) {
      views.EnsureText(p + need + 1);
      int32_t written = write(reinterpret_cast<uint8_t*>(views.Text + p), need);
      views.Text[p + static_cast<size_t>(written)] = '\0';
      views.EnsureCell(c);
      views.Cells[c] = xl_cell{column, kind, written, 0, reinterpret_cast<const char*>(p)};
      p += static_cast<size_t>(written) + 1;
      ++c;
    };
    if (cursor->HasPending) {
      cursor->HasPending = false;
      const uint8_t* blob = cursor->Scratch.data();
      int32_t count;
      std::memcpy(&count, blob, 4);
      size_t pos = 4;
      for (int32_t i = 0; i < count; ++i) {
        int32_t column, kind, length;
        std::memcpy(&column, blob + pos, 4);
        std::memcpy(&kind, blob + pos + 4, 4);
        std::memcpy(&length, blob + pos + 8, 4);
        const uint8_t* text = blob + pos + 12;
        add(column, kind, static_cast<size_t>(length), [&](uint8_t* dst, size_t) {
          if (length != 0) std::memcpy(dst, text, static_cast<size_t>(length));
          return length;
        });
        pos += 12 + static_cast<size_t>(length);
      }
    } else {
      if (!cursor->Rows->MoveNext()) return XL_END;
      Row row = cursor->Rows->CurrentRow();
      for (const CellDesc& d : row.Cells) {
        size_t need = NeedsNumberText(d) ? kNumberReserve : static_cast<size_t>(d.TextLength);
        add(d.Column, d.Kind, need, [&](uint8_t* dst, size_t room) { return WriteCellText(row, d, dst, room); });
      }
    }
    // Offsets become pointers only now: the text block may have moved while growing.
    for (int32_t i = 0; i < c; ++i) {
      views.Cells[i].text = views.Text + reinterpret_cast<size_t>(views.Cells[i].text);
    }
    out_view->cell_count = c;
    out_view->cells = c == 0 ? nullptr : views.Cells;
    return XL_OK;
  });
}

XL_API int32_t xl_rows_read_all_blob(int64_t cursor_id, uint8_t* buffer, int32_t capacity, int32_t* out_len) {
  ClearLastError();
  if (out_len == nullptr) return XL_E_ARGUMENT;
  *out_len = 0;
  if (capacity < 0 || (buffer == nullptr && capacity != 0)) return XL_E_ARGUMENT;
  auto cursor = GetCursor(cursor_id);
  if (!cursor) return XL_E_HANDLE;
  int32_t status = Guarded([&] {
    if (!cursor->HasAll) {
      auto all = std::make_unique<ChunkedBuffer>();
      int32_t count = 0;
      std::vector<uint8_t> scratch;
      auto append = [&](const uint8_t* blob, int32_t size) {
        if (4 + static_cast<int64_t>(all->Length()) + 4 + size > INT32_MAX) {
          throw tabrix::core::InvalidOperationException(
              "xl_rows_read_all_blob's accumulated result exceeds the 2 GiB int32 limit of this API; use "
              "xl_parse_typed instead, which is columnar, uses int64_t lengths, and is markedly faster.");
        }
        uint8_t header[4];
        PutI32(header, size);
        all->Append(header, 4);
        all->Append(blob, static_cast<size_t>(size));
        ++count;
      };
      if (cursor->HasPending) {
        cursor->HasPending = false;
        append(cursor->Scratch.data(), cursor->PendingLength);
      }
      while (cursor->Rows->MoveNext()) {
        int32_t size = ReadingApi::SerializeRow(cursor->Rows->CurrentRow(), scratch);
        append(scratch.data(), size);
      }
      cursor->AllRows = std::move(all);
      cursor->AllRowCount = count;
      cursor->AllLength = 4 + cursor->AllRows->Length();
      cursor->HasAll = true;
    }
    *out_len = cursor->AllLength;
    if (capacity < cursor->AllLength) return XL_E_BUFFER_TOO_SMALL;
    PutI32(buffer, cursor->AllRowCount);
    cursor->AllRows->CopyTo(buffer + 4);
    cursor->HasAll = false;
    cursor->AllRows.reset();
    return XL_OK;
  });
  if (status == XL_E_FAILED) {
    cursor->HasAll = false;
    cursor->AllRows.reset();
    cursor->AllRowCount = 0;
    cursor->AllLength = 0;
    *out_len = 0;
  }
  return status;
}

XL_API int32_t xl_rows_read_all_decoded(int64_t cursor_id, xl_rows* out_rows) {
  ClearLastError();
  if (out_rows == nullptr) return XL_E_ARGUMENT;
  *out_rows = xl_rows{};
  auto cursor = GetCursor(cursor_id);
  if (!cursor) return XL_E_HANDLE;
  std::vector<xl_row_view> gathered;
  auto free_gathered = [&] {
    for (xl_row_view& r : gathered) std::free(const_cast<xl_cell*>(r.cells));
    gathered.clear();
  };
  int32_t status = Guarded([&] {
    while (cursor->EnsurePending()) {
      const uint8_t* blob = cursor->Scratch.data();
      int32_t count;
      std::memcpy(&count, blob, 4);
      xl_row_view view{};
      if (count > 0) {
        // Cells first, then every text with its NUL, in one block.
        size_t text_bytes = static_cast<size_t>(cursor->PendingLength) - 4 - 12 * static_cast<size_t>(count);
        size_t block_size = 24 * static_cast<size_t>(count) + text_bytes + static_cast<size_t>(count);
        auto* block = static_cast<uint8_t*>(std::malloc(block_size));
        if (block == nullptr) throw std::bad_alloc();
        auto* cells = reinterpret_cast<xl_cell*>(block);
        char* text = reinterpret_cast<char*>(block + 24 * static_cast<size_t>(count));
        size_t pos = 4;
        for (int32_t i = 0; i < count; ++i) {
          int32_t column, kind, length;
          std::memcpy(&column, blob + pos, 4);
          std::memcpy(&kind, blob + pos + 4, 4);
          std::memcpy(&length, blob + pos + 8, 4);
          std::memcpy(text, blob + pos + 12, static_cast<size_t>(length));
          text[length] = '\0';
          cells[i] = xl_cell{column, kind, length, 0, text};
          text += length + 1;
          pos += 12 + static_cast<size_t>(length);
        }
        view.cell_count = count;
        view.cells = cells;
      }
      gathered.push_back(view);
      cursor->HasPending = false;
    }
    if (gathered.empty()) return XL_OK;
    if (gathered.size() > static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
    auto* rows = static_cast<xl_row_view*>(std::malloc(gathered.size() * sizeof(xl_row_view)));
    if (rows == nullptr) throw std::bad_alloc();
    std::memcpy(rows, gathered.data(), gathered.size() * sizeof(xl_row_view));
    out_rows->row_count = static_cast<int32_t>(gathered.size());
    out_rows->rows = rows;
    gathered.clear();
    return XL_OK;
  });
  if (status != XL_OK) {
    free_gathered();
    *out_rows = xl_rows{};
  }
  return status;
}

XL_API void xl_free_rows(xl_rows* rows) {
  if (rows == nullptr) return;
  if (rows->rows != nullptr) {
    for (int32_t i = 0; i < rows->row_count; ++i) {
      std::free(const_cast<xl_cell*>(rows->rows[i].cells));
      rows->rows[i] = xl_row_view{};
    }
    std::free(rows->rows);
  }
  *rows = xl_rows{};
}

XL_API int32_t xl_rows_close(int64_t cursor_id) {
  ClearLastError();
  std::shared_ptr<NativeRowCursor> cursor;
  if (!NativeHandle::TryRemove<NativeRowCursor>(cursor_id, &cursor)) return XL_E_HANDLE;
  cursor->Closed.store(true, std::memory_order_release);
  if (t_last_cursor.Depth == 0 && t_last_cursor.Id == cursor_id) CursorLease::Forget(t_last_cursor);
  return Guarded([&] {
    cursor->Dispose();
    // Another thread's last-cursor cache may still hold this object: let go
    // of the rows, and the workbook they keep open, now rather than when that
    // thread next reads. Not from inside a call of this thread's own, which
    // may still be using them.
    if (t_last_cursor.Depth == 0) {
      cursor->Rows.reset();
      cursor->AllRows.reset();
      std::vector<uint8_t>().swap(cursor->Scratch);
    }
    return XL_OK;
  });
}

}  // extern "C"
