// Workers behind the reading exports, and the steps other exports reuse.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/platform/errors.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/excel_reader_interfaces.h"
#include "native/native_handle.h"

namespace tabrix::native {

namespace ReadingApi {
// -3 for an absent handle, -4 (with a message) for a negative sheet, -5
// for a failing lookup; 0 with *sheet set on success.
int32_t GetSheet(const std::shared_ptr<NativeHandle>& handle, int32_t sheet,
                 std::shared_ptr<core::reader::IExcelSheet>* out);
// -6 for a missing password, -7 for a wrong one, else -5; stores the message.
int32_t MapEncryptionFailure(const core::ExcelEncryptionException& error);
// Writes the row blob of the current row into scratch (grown to fit) and
// returns its size.
int32_t SerializeRow(const core::reader::cell_model::Row& row, std::vector<uint8_t>& scratch);
// Writes the same blob straight into a host buffer when the row surely
// fits in capacity bytes (the buffer is then the only thing written);
// returns its size, or -1 with nothing written.
int32_t TrySerializeRowInto(const core::reader::cell_model::Row& row, uint8_t* buffer, int32_t capacity);
}  // namespace ReadingApi

// Appends into chunks that grow with the content, so collecting many rows
// never copies what is already there.
class ChunkedBuffer {
 public:
  void Append(const uint8_t* data, size_t count);
  void CopyTo(uint8_t* destination) const;
  int32_t Length() const { return length_; }
  size_t ChunkCount() const { return chunks_.size(); }
  size_t ChunkSize(size_t i) const { return chunks_[i].size(); }

 private:
  std::vector<std::vector<uint8_t>> chunks_;
  size_t position_ = 0;
  int32_t length_ = 0;
};

}  // namespace tabrix::native
