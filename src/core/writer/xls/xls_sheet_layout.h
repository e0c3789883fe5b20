// Wraps an ended sheet's cell records into its worksheet substream: BOF,
// INDEX, settings, column information, DIMENSIONS, blocks of 32 rows with
// their ROW and DBCELL records, WINDOW2 and EOF. The substream is a list of
// segments, slices of either the layout's own small records or the sheet's
// cell bytes, so cell records go to the output without another copy in
// memory (spilled ones are read back in order through one chunk).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/stream.h"
#include "core/writer/byte_buffer.h"

namespace tabrix::core::writer::xls {

class XlsSheetWriter;

class XlsSheetLayout {
 public:
  static constexpr int32_t kInitialCapacity = 1024;
  static constexpr int32_t kRowsPerBlock = 32;

  struct Segment {
    bool Cells = false;
    int32_t Start = 0;
    int32_t Length = 0;

    friend bool operator==(const Segment&, const Segment&) = default;
  };

  // The sheet must have ended; it must outlive the layout.
  static XlsSheetLayout Build(const XlsSheetWriter& sheet, bool selected);

  // Writes every stream offset the substream carries once its BOF's offset is known.
  void Rebase(int64_t base);
  int64_t TotalLength() const noexcept { return total_; }
  void WriteTo(Stream& stream) const;
  void Dispose() noexcept { buffer_.Dispose(); }

 private:
  struct Patch {
    int32_t Position;
    int64_t Relative;
  };

  explicit XlsSheetLayout(const XlsSheetWriter& sheet) : sheet_(&sheet) {}
  void AddSegment(bool cells, int32_t start, int32_t length);

  ByteBuffer buffer_{kInitialCapacity};
  std::vector<Segment> segments_;
  std::vector<Patch> patches_;
  int64_t total_ = 0;
  const XlsSheetWriter* sheet_;
};

}  // namespace tabrix::core::writer::xls
