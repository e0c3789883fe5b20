// Typed tables handed to Arrow hosts through the C data interface: the
// builders' blocks move into the records without a copy, and every record
// carries a release callback that frees exactly what it owns.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/typed/typed_api.h"
#include "native/native_handle.h"
#include "native/typed_parse_session.h"
#include "tabrix.h"

namespace tabrix::native {

using core::typed::NativeColumnSpec;

// What a stream's private data keeps alive until the stream is released.
class ArrowStreamSession {
 public:
  ArrowStreamSession(std::shared_ptr<TypedParseSession> session, std::vector<NativeColumnSpec> specs)
      : Session(std::move(session)), Specs(std::move(specs)) {}
  ~ArrowStreamSession() { Dispose(); }
  ArrowStreamSession(const ArrowStreamSession&) = delete;
  ArrowStreamSession& operator=(const ArrowStreamSession&) = delete;

  void SetError(std::string_view message);
  void Dispose() noexcept;

  std::shared_ptr<TypedParseSession> Session;
  std::vector<NativeColumnSpec> Specs;
  char* LastError = nullptr;
};

namespace ArrowApi {
int32_t Parse(int64_t workbook, int32_t sheet, const xl_column_spec* specs,
              int32_t spec_count, const std::vector<NativeColumnSpec>& copies, int32_t header_row,
              int32_t degree_of_parallelism, ArrowArray* out_array, ArrowSchema* out_schema);
// Fill *out (zeroed by the caller); on a throw nothing stays allocated.
void BuildSchema(const std::vector<NativeColumnSpec>& specs, ArrowSchema* out);
void BuildChildSchema(const NativeColumnSpec& spec, size_t position, ArrowSchema* out);
// Moves the table's column blocks into *out; the moved pointers are
// cleared in the table, which keeps (and later frees) the rest.
void BuildArray(const std::vector<NativeColumnSpec>& specs, xl_table& table, ArrowArray* out);
void BuildChildArray(int32_t type, xl_column& column, ArrowArray* out);
int64_t NullCount(const uint8_t* validity, int64_t length) noexcept;
const char* FormatOf(int32_t type) noexcept;
char* ToCString(std::string_view text);
// max(1, ceil(length / 8)) bytes, bit r set when byte r is nonzero.
uint8_t* PackBooleans(const uint8_t* values, int64_t length);

void ReleaseSchema(ArrowSchema* schema) noexcept;
void ReleaseArray(ArrowArray* array) noexcept;
template <typename Record>
void ReleaseChildren(Record** children, int64_t count) noexcept;

int32_t OpenStream(const std::shared_ptr<NativeHandle>& workbook, int32_t sheet,
                   std::vector<NativeColumnSpec> specs, int32_t header_row, int64_t max_rows,
                   ArrowArrayStream* out);
ArrowStreamSession* SessionOf(ArrowArrayStream* stream) noexcept;
int GetSchema(ArrowArrayStream* stream, ArrowSchema* out) noexcept;
int GetNext(ArrowArrayStream* stream, ArrowArray* out) noexcept;
const char* GetLastError(ArrowArrayStream* stream) noexcept;
void ReleaseStream(ArrowArrayStream* stream) noexcept;
}  // namespace ArrowApi

}  // namespace tabrix::native
