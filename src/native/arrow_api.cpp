/*
 * Hands typed sheet tables to Arrow C data interface consumers, either as one struct array with
 * its schema or as a stream that parses batch by batch. Builders move each column's blocks out of
 * the parsed table and clear them there, so the table's free and the records' release callbacks
 * never free the same block. A stream's private data is a tagged StreamHandle owning an
 * ArrowStreamSession with the parse session, specs and error message. Exported functions clear the
 * last error, check arguments, run the work through Guarded and zero their outputs on failure.
 */
#include "native/arrow_api.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "native/export_guard.h"
#include "native/last_error.h"

namespace tabrix::native {

using core::typed::kMaxColumnSpecs;
namespace TypedApi = core::typed::TypedApi;

namespace {

// Stream callbacks return an errno value on failure and 0 on success.
constexpr int kStreamFailed = EIO;

template <typename Record>
Record* NewRecord() {
  // calloc zeroes the record, so release and every pointer start NULL and a half-built child can
  // still be freed by ReleaseChildren.
  void* block = std::calloc(1, sizeof(Record));
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<Record*>(block);
}

template <typename T>
T* NewPointerArray(int64_t count) {
  // A zero count still allocates one slot, so an empty array is a real block; zeroed slots let
  // cleanup skip entries never filled.
  void* block = std::calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(T));
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<T*>(block);
}

// Owns a children array while it is filled: on a throw, every child made so
// far is released and freed with the array.
template <typename Record>
class ChildList {
 public:
  explicit ChildList(int64_t count) : count_(count), items_(NewPointerArray<Record*>(count)) {}
  ~ChildList() {
    // Runs only when Detach was not called, meaning a build threw before the array reached its
    // parent.
    if (items_ != nullptr) ArrowApi::ReleaseChildren(items_, count_);
  }
  ChildList(const ChildList&) = delete;
  ChildList& operator=(const ChildList&) = delete;
  // Returns a reference, so a new child is stored before it is filled and a throw while filling
  // still frees it.
  Record*& operator[](int64_t i) { return items_[i]; }
  Record** Detach() noexcept { return std::exchange(items_, nullptr); }

 private:
  int64_t count_;
  Record** items_;
};

// Owns one C-heap block until it is handed to a record.
struct HeapBlock {
  void* Block = nullptr;
  ~HeapBlock() { std::free(Block); }
  void* Detach() noexcept { return std::exchange(Block, nullptr); }
};

// Keeps the thread's last error as it was: the stream callbacks run engine
// code that reports through it, but must leave the host's view untouched.
class LastErrorKeeper {
 public:
  LastErrorKeeper() {
    int32_t length = 0;
    const uint8_t* bytes = LastErrorBytes(&length);
    // An empty message is kept as none, so the destructor clears the last error instead of
    // restoring it.
    if (bytes != nullptr && length > 0) saved_.emplace(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  }
  ~LastErrorKeeper() {
    try {
      if (saved_) {
        // Runs on every exit from the callback, after Current has read the engine's message.
        SetLastError(*saved_);
      } else {
        ClearLastError();
      }
    } catch (...) {
    }
  }
  // The message engine code left behind since construction.
  static std::string Current() {
    int32_t length = 0;
    const uint8_t* bytes = LastErrorBytes(&length);
    return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  }

 private:
  std::optional<std::string> saved_;
};

// The message of the exception in flight, without touching the last error.
std::string InFlightMessage() {
  try {
    // Must be called inside a catch handler: rethrowing the active exception lets these handlers
    // choose its message.
    throw;
  } catch (const std::bad_alloc&) {
    return "Out of memory.";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "An unknown failure occurred.";
  }
}

// The strong handle a stream's private data holds. Consumers may move the
// stream record and put their own release in the copy they keep, so the
// handle, not the record's callbacks, says whether the stream is ours.
struct StreamHandle {
  // SessionOf accepts private data only while its tag equals this value; ReleaseStream clears it.
  static constexpr uint64_t kLive = 0x7461627269787374;  // "tabrixst"
  uint64_t Tag = kLive;
  std::shared_ptr<ArrowStreamSession> Session;
};

// get_last_error's answer for a stream that has no session to hold one.
constexpr const char* kNoStream = "The Arrow stream was released or was not made by this library.";

}  // namespace

void ArrowStreamSession::SetError(std::string_view message) {
  // The new copy is made before the old one is freed, so a failed allocation leaves the previous
  // message in place.
  char* text = ArrowApi::ToCString(message);
  std::free(LastError);
  LastError = text;
}

void ArrowStreamSession::Dispose() noexcept {
  // A second call finds nothing left and does nothing.
  if (Session) {
    Session->Dispose();
    Session.reset();
  }
  std::free(LastError);
  LastError = nullptr;
}

int32_t ArrowApi::Parse(int64_t workbook, int32_t sheet, const xl_column_spec* specs, int32_t spec_count,
                        const std::vector<NativeColumnSpec>& copies, int32_t header_row, int32_t degree_of_parallelism,
                        ArrowArray* out_array, ArrowSchema* out_schema) {
  *out_array = ArrowArray{};
  *out_schema = ArrowSchema{};
  xl_table table{};
  // The raw specs go to the typed parser, while the copies drive the schema and column types.
  int32_t status = xl_parse_typed(workbook, sheet, specs, spec_count, header_row, degree_of_parallelism, &table);
  if (status != XL_OK) return status;
  ArrowSchema schema{};
  try {
    BuildSchema(copies, &schema);
    ArrowArray array{};
    BuildArray(copies, table, &array);
    // Moved blocks are NULL in the table by now, so this frees only what stayed, such as a boolean
    // column's byte array.
    TypedApi::FreeTable(&table);
    *out_schema = schema;
    *out_array = array;
    return XL_OK;
  } catch (...) {
    // Blocks already moved were released with their children by BuildArray's ChildList; this frees
    // what remained, so no block is freed twice.
    TypedApi::FreeTable(&table);
    StoreCurrentFailure();
    ReleaseSchema(&schema);
    return XL_E_FAILED;
  }
}

const char* ArrowApi::FormatOf(int32_t type) noexcept {
  // Arrow formats: UTF-8 string, int64, float64, boolean, date in days, time in microseconds; any
  // other type id becomes a microsecond timestamp with no time zone.
  switch (type) {
    case XL_TYPE_STRING: return "u";
    case XL_TYPE_INT64: return "l";
    case XL_TYPE_FLOAT64: return "g";
    case XL_TYPE_BOOL: return "b";
    case XL_TYPE_DATE: return "tdD";
    case XL_TYPE_TIME: return "ttu";
    default: return "tsu:";
  }
}

char* ArrowApi::ToCString(std::string_view text) {
  // malloc, because release callbacks free formats and names with std::free; empty text still
  // yields a one-byte empty string.
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (block == nullptr) throw std::bad_alloc();
  if (!text.empty()) std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  return block;
}

void ArrowApi::BuildChildSchema(const NativeColumnSpec& spec, size_t position, ArrowSchema* out) {
  // Filled so that a throw leaves only what ReleaseSchema frees.
  out->release = &ArrowApi::ReleaseSchema;
  // release is set first, so if the name allocation throws, ReleaseChildren frees the format
  // already made and free ignores the NULL name.
  out->format = ToCString(FormatOf(spec.Type));
  // A column without names takes its zero-based position, so the third column is named "2".
  out->name = ToCString(spec.Names.empty() ? core::text::Decimal(static_cast<int64_t>(position)) : spec.Names.front());
  out->flags = spec.Nullable ? ARROW_FLAG_NULLABLE : 0;
}

void ArrowApi::BuildSchema(const std::vector<NativeColumnSpec>& specs, ArrowSchema* out) {
  const int64_t count = static_cast<int64_t>(specs.size());
  ChildList<ArrowSchema> children(count);
  for (int64_t i = 0; i < count; ++i) {
    children[i] = NewRecord<ArrowSchema>();
    BuildChildSchema(specs[static_cast<size_t>(i)], static_cast<size_t>(i), children[i]);
  }
  // Arrow's struct format, made before *out is touched: any throw here leaves the caller's zeroed
  // record as it was while ChildList frees the children.
  HeapBlock format{ToCString("+s")};
  *out = ArrowSchema{};
  out->format = static_cast<const char*>(format.Detach());
  out->n_children = count;
  out->children = children.Detach();
  out->release = &ArrowApi::ReleaseSchema;
}

int64_t ArrowApi::NullCount(const uint8_t* validity, int64_t length) noexcept {
  // No validity block means every row is valid.
  if (validity == nullptr || length <= 0) return 0;
  // Counts set bits in whole bytes, then the low bits of the last partial byte; length 10 with
  // bytes 0xFF, 0x01 gives 8 + 1 = 9 valid rows, so 1 null.
  const int64_t full = length >> 3;
  int64_t set = 0;
  for (int64_t i = 0; i < full; ++i) set += std::popcount(static_cast<unsigned>(validity[i]));
  // Bits past the last row are padding and count for nothing.
  if (int64_t rest = length & 7) set += std::popcount(static_cast<unsigned>(validity[full] & ((1u << rest) - 1)));
  return length - set;
}

uint8_t* ArrowApi::PackBooleans(const uint8_t* values, int64_t length) {
  // Bits are packed least significant first, so values 1, 0, 1 give the byte 5; an empty column
  // still gets one zeroed byte.
  const int64_t bytes = length > 0 ? (length + 7) / 8 : 1;
  uint8_t* bits = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1));
  if (bits == nullptr) throw std::bad_alloc();
  for (int64_t r = 0; r < length; ++r)
    bits[r >> 3] |= static_cast<uint8_t>((values[r] != 0 ? 1u : 0u) << (r & 7));
  return bits;
}

void ArrowApi::BuildChildArray(int32_t type, xl_column& column, ArrowArray* out) {
  const bool is_string = type == XL_TYPE_STRING;
  // Strings carry validity, values and data blocks; other types carry validity and values.
  const int64_t n_buffers = is_string ? 3 : 2;
  if (column.values == nullptr || (is_string && column.data == nullptr))
    throw core::InvalidOperationException("A typed column lacks the blocks its type needs.");
  // Everything that can fail comes before the first block leaves the table.
  // Arrow strings are UTF-8 only.
  if (is_string) TypedApi::ReplaceMalformedUtf8(column);
  const void** buffers = NewPointerArray<const void*>(n_buffers);
  // The pointer array and the packed bits stay owned here until nothing else can throw.
  HeapBlock buffers_owner{buffers};
  HeapBlock packed;
  if (type == XL_TYPE_BOOL) packed.Block = PackBooleans(static_cast<const uint8_t*>(column.values), column.length);

  *out = ArrowArray{};
  out->length = column.length;
  out->null_count = NullCount(column.validity, column.length);
  out->n_buffers = n_buffers;
  // A NULL validity pointer passes through as NULL, which Arrow reads as no nulls.
  buffers[0] = std::exchange(column.validity, nullptr);
  // A boolean column keeps its byte array: it is freed with the table.
  buffers[1] = packed.Block != nullptr ? packed.Detach() : std::exchange(column.values, nullptr);
  if (is_string) buffers[2] = std::exchange(column.data, nullptr);
  out->buffers = static_cast<const void**>(buffers_owner.Detach());
  out->release = &ArrowApi::ReleaseArray;
}

void ArrowApi::BuildArray(const std::vector<NativeColumnSpec>& specs, xl_table& table, ArrowArray* out) {
  // A negative count, a count unequal to the specs or missing columns is rejected before anything
  // is allocated.
  if (table.column_count < 0 || static_cast<size_t>(table.column_count) != specs.size() ||
      (table.column_count > 0 && table.columns == nullptr))
    throw core::InvalidOperationException("The typed table does not have one column per spec.");
  const int64_t count = table.column_count;
  ChildList<ArrowArray> children(count);
  for (int64_t i = 0; i < count; ++i) {
    // Each column's blocks move into its child as it is built; if a later column throws, ChildList
    // releases the earlier children and their moved blocks.
    children[i] = NewRecord<ArrowArray>();
    BuildChildArray(specs[static_cast<size_t>(i)].Type, table.columns[i], children[i]);
  }
  // The struct level has no validity: one slot, NULL.
  const void** buffers = NewPointerArray<const void*>(1);
  *out = ArrowArray{};
  // null_count stays 0 from the zeroed record; the length is the table's row count.
  out->length = table.row_count;
  out->n_buffers = 1;
  out->buffers = buffers;
  out->n_children = count;
  out->children = children.Detach();
  out->release = &ArrowApi::ReleaseArray;
}

template <typename Record>
void ArrowApi::ReleaseChildren(Record** children, int64_t count) noexcept {
  if (children == nullptr) return;
  for (int64_t i = 0; i < count; ++i) {
    Record* child = children[i];
    if (child == nullptr) continue;
    // A child the consumer moved out has release NULL; its record is still ours.
    if (child->release != nullptr) child->release(child);
    std::free(child);
  }
  std::free(children);
}

void ArrowApi::ReleaseSchema(ArrowSchema* schema) noexcept {
  // A NULL release marks a record already released or moved, so a second call does nothing.
  if (schema == nullptr || schema->release == nullptr) return;
  ReleaseChildren(schema->children, schema->n_children);
  if (schema->dictionary != nullptr) {
    if (schema->dictionary->release != nullptr) schema->dictionary->release(schema->dictionary);
    std::free(schema->dictionary);
  }
  std::free(schema->private_data);
  std::free(const_cast<char*>(schema->format));
  std::free(const_cast<char*>(schema->name));
  // Clearing release marks the record released; the record itself stays with whoever holds it.
  schema->release = nullptr;
}

void ArrowApi::ReleaseArray(ArrowArray* array) noexcept {
  if (array == nullptr || array->release == nullptr) return;
  ReleaseChildren(array->children, array->n_children);
  if (array->dictionary != nullptr) {
    if (array->dictionary->release != nullptr) array->dictionary->release(array->dictionary);
    std::free(array->dictionary);
  }
  std::free(array->private_data);
  if (array->buffers != nullptr) {
    // Every slot is freed, including the struct level's NULL slot and NULL validity blocks.
    for (int64_t i = 0; i < array->n_buffers; ++i) std::free(const_cast<void*>(array->buffers[i]));
    std::free(array->buffers);
  }
  array->release = nullptr;
}

int32_t ArrowApi::OpenStream(const std::shared_ptr<NativeHandle>& workbook, int32_t sheet,
                             std::vector<NativeColumnSpec> specs, int32_t header_row, int64_t max_rows,
                             ArrowArrayStream* out) {
  // Copied before Open takes them, so the session keeps specs for the schema and for every batch.
  std::vector<NativeColumnSpec> kept = specs;
  std::shared_ptr<TypedParseSession> reader;
  int32_t status = TypedParseSession::Open(workbook, sheet, std::move(specs), header_row, max_rows, &reader);
  if (status != XL_OK) return status;
  try {
    // If this allocation throws, the catch disposes the reader still held here.
    auto session = std::make_shared<ArrowStreamSession>(std::move(reader), std::move(kept));
    reader.reset();
    *out = ArrowArrayStream{};
    // Made with new and removed with delete in ReleaseStream, unlike the C-heap blocks of schemas
    // and arrays.
    out->private_data = new StreamHandle{.Session = std::move(session)};
    out->get_schema = &ArrowApi::GetSchema;
    out->get_next = &ArrowApi::GetNext;
    out->get_last_error = &ArrowApi::GetLastError;
    out->release = &ArrowApi::ReleaseStream;
    return XL_OK;
  } catch (...) {
    if (reader) reader->Dispose();
    StoreCurrentFailure();
    *out = ArrowArrayStream{};
    return XL_E_FAILED;
  }
}

ArrowStreamSession* ArrowApi::SessionOf(ArrowArrayStream* stream) noexcept {
  if (stream == nullptr || stream->private_data == nullptr) return nullptr;
  auto* handle = static_cast<StreamHandle*>(stream->private_data);
  // A released or foreign handle yields no session, and each callback then fails.
  return handle->Tag == StreamHandle::kLive ? handle->Session.get() : nullptr;
}

int ArrowApi::GetSchema(ArrowArrayStream* stream, ArrowSchema* out) noexcept {
  try {
    ArrowStreamSession* session = SessionOf(stream);
    // With no session there is nowhere to store a message; GetLastError answers with kNoStream.
    if (session == nullptr) return kStreamFailed;
    if (out == nullptr) {
      session->SetError("get_schema needs a schema record to fill; got NULL.");
      return kStreamFailed;
    }
    *out = ArrowSchema{};
    try {
      // Rebuilt from the stored specs on each call, whatever batch reading has reached.
      BuildSchema(session->Specs, out);
      return 0;
    } catch (...) {
      *out = ArrowSchema{};
      session->SetError(InFlightMessage());
      return kStreamFailed;
    }
  } catch (...) {
    return kStreamFailed;
  }
}

int ArrowApi::GetNext(ArrowArrayStream* stream, ArrowArray* out) noexcept {
  try {
    ArrowStreamSession* session = SessionOf(stream);
    if (session == nullptr) return kStreamFailed;
    if (out == nullptr) {
      session->SetError("get_next needs an array record to fill; got NULL.");
      return kStreamFailed;
    }
    *out = ArrowArray{};
    // Engine code run by Next reports through the thread's last error; the keeper puts the host's
    // value back when this callback returns.
    LastErrorKeeper keep;
    xl_table table{};
    try {
      int32_t status = session->Session ? session->Session->Next(&table) : XL_E_HANDLE;
      // End of data returns success with the record still zeroed, whose NULL release marks the end
      // of the stream.
      if (status == XL_END) return 0;
      if (status != XL_OK) {
        // Read before the keeper's destructor restores the host's message.
        std::string message = LastErrorKeeper::Current();
        TypedApi::FreeTable(&table);
        session->SetError(message.empty() ? std::string_view("the Arrow stream's underlying read has faulted.")
                                          : std::string_view(message));
        return kStreamFailed;
      }
      // Freed after BuildArray, so only blocks not moved into the array go with the table.
      BuildArray(session->Specs, table, out);
      TypedApi::FreeTable(&table);
      return 0;
    } catch (...) {
      TypedApi::FreeTable(&table);
      *out = ArrowArray{};
      session->SetError(InFlightMessage());
      return kStreamFailed;
    }
  } catch (...) {
    return kStreamFailed;
  }
}

const char* ArrowApi::GetLastError(ArrowArrayStream* stream) noexcept {
  // Every failing callback leaves a message: a stream without a session
  // fails for that one reason.
  ArrowStreamSession* session = SessionOf(stream);
  // NULL until a callback has failed on this stream; the text stays valid until the next failure
  // or release.
  return session == nullptr ? kNoStream : session->LastError;
}

void ArrowApi::ReleaseStream(ArrowArrayStream* stream) noexcept {
  if (stream == nullptr || stream->release == nullptr) return;
  auto* handle = static_cast<StreamHandle*>(stream->private_data);
  // Cleared first, so a second release returns at the first check.
  stream->release = nullptr;
  stream->private_data = nullptr;
  if (handle == nullptr || handle->Tag != StreamHandle::kLive) return;
  handle->Tag = 0;
  // Dispose ends the parse session now, even if other references to the shared session remain.
  if (handle->Session) handle->Session->Dispose();
  delete handle;
}

}  // namespace tabrix::native

using namespace tabrix::native;

extern "C" {

XL_API int32_t xl_parse_arrow(int64_t workbook, int32_t sheet, const xl_column_spec* specs, int32_t spec_count,
                              int32_t header_row, int32_t degree_of_parallelism, ArrowArray* out_array,
                              ArrowSchema* out_schema) {
  // Cleared first so a stale message from an earlier call is not read as this call's.
  ClearLastError();
  // spec_count must lie between 1 and kMaxColumnSpecs; these checks come before any work.
  if (specs == nullptr || out_array == nullptr || out_schema == nullptr || spec_count < 1 ||
      spec_count > kMaxColumnSpecs)
    return XL_E_ARGUMENT;
  int32_t status = Guarded([&] {
    std::vector<NativeColumnSpec> copies;
    if (!TypedApi::ReadSpecs(specs, spec_count, copies)) return XL_E_ARGUMENT;
    return ArrowApi::Parse(workbook, sheet, specs, spec_count, copies, header_row, degree_of_parallelism,
                           out_array, out_schema);
  });
  // Any failing status zeroes both records, including early returns that never touched them.
  if (status != XL_OK) {
    *out_array = ArrowArray{};
    *out_schema = ArrowSchema{};
  }
  return status;
}

XL_API int32_t xl_parse_arrow_stream(int64_t workbook, int32_t sheet, const xl_column_spec* specs,
                                     int32_t spec_count, int32_t header_row, int64_t max_rows,
                                     ArrowArrayStream* out_stream) {
  ClearLastError();
  if (out_stream == nullptr) return XL_E_ARGUMENT;
  *out_stream = ArrowArrayStream{};
  // The stream was zeroed just above, so this and every later failing return leave a stream whose
  // release is NULL.
  if (specs == nullptr || spec_count < 1 || spec_count > kMaxColumnSpecs) return XL_E_ARGUMENT;
  int32_t status = Guarded([&] {
    std::vector<NativeColumnSpec> copies;
    if (!TypedApi::ReadSpecs(specs, spec_count, copies)) return XL_E_ARGUMENT;
    // The copied specs move into the stream; the caller's spec array is not kept.
    return ArrowApi::OpenStream(NativeHandle::Get<NativeHandle>(workbook), sheet, std::move(copies), header_row,
                                max_rows, out_stream);
  });
  if (status != XL_OK) *out_stream = ArrowArrayStream{};
  return status;
}

}  // extern "C"
