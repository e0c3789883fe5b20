/*
 * Implements XlsWorkbook: construction walks the BIFF8 globals substream once, collecting the
 * sheet table from BOUNDSHEET records, one date flag per XF, the 1904 flag and the SST, and
 * refusing encrypted or non-BIFF8 input. The SST body and its CONTINUE bodies are first joined
 * into one buffer with the offset where each CONTINUE began, then decoded into one UTF-8 blob plus
 * an end-offset list. The stream, its keep-alive and the shared strings live in a separate State
 * that the ReaderLifetime's final release frees, so an Enumerator holding a lease can outlast
 * Dispose. OpenRows takes a lease first and hands it, with the sheet's BOF offset and its
 * row-order slot, to the Enumerator.
 */
#include "core/reader/xls/xls_workbook.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/cells/limit_guards.h"
#include "core/formats/biff8_records.h"
#include "core/platform/array_pool.h"
#include "core/platform/errors.h"
#include "core/platform/little_endian.h"
#include "core/platform/text.h"
#include "core/platform/text_encoding.h"
#include "core/platform/utf8.h"
#include "core/reader/reader_support.h"
#include "core/reader/value_parsing/value_parsing.h"
#include "core/reader/xls/biff_cursor.h"
#include "core/reader/xls/xls_row_enumerator.h"

namespace tabrix::core::reader::xls {

namespace biff = formats::biff8;

namespace {

// Names the workbook in disposed-object errors and in each lease OpenRows takes.
constexpr std::string_view kTypeName = "XlsWorkbook";


// UTF-16 units to UTF-8; a lone surrogate becomes U+FFFD. Needs 3 bytes of
// room per unit.
template <typename UnitAt>
uint8_t* PutUtf16(uint8_t* out, size_t count, UnitAt unit_at) noexcept {
  // A valid pair folds into one scalar, e.g. 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) +
  // 0x200 = 0x1F600, and the low unit is consumed; a low unit alone, or a high unit at the end
  // (next reads as 0), becomes U+FFFD.
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = unit_at(i);
    if (c >= 0xD800 && c <= 0xDFFF) {
      const uint32_t next = i + 1 < count ? unit_at(i + 1) : 0;
      if (c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    }
    out = utf8::PutScalar(out, c);
  }
  return out;
}

// All-ASCII input is copied byte for byte; otherwise every byte goes through MapByte and is
// encoded, so up to 3 output bytes per input byte.
uint8_t* PutBytes(uint8_t* out, const uint8_t* chars, size_t count) noexcept {
  bool ascii = true;
  for (size_t i = 0; i < count; ++i) ascii &= chars[i] < 0x80;
  if (ascii) {
    if (count != 0) std::memcpy(out, chars, count);
    return out + count;
  }
  for (size_t i = 0; i < count; ++i) out = utf8::PutScalar(out, XlsWorkbook::MapByte(chars[i]));
  return out;
}

}  // namespace

// One-byte (compressed) BIFF8 characters are read through the Windows-1252 table.
char16_t XlsWorkbook::MapByte(uint8_t b) noexcept {
  return Windows1252ToUnicode(b);
}

int32_t XlsWorkbook::TranscodeToUtf8(std::span<const uint8_t> chars, int32_t count, uint8_t flags,
                                     uint8_t* destination) {
  const bool wide = (flags & 1) != 0;
  // The product is taken in 64 bits so a large count cannot wrap; a negative count or one wider
  // than chars is refused before any byte is read.
  if (count < 0 || static_cast<uint64_t>(count) * (wide ? 2 : 1) > chars.size()) {
    throw IndexOutOfRangeException();
  }
  const uint8_t* p = chars.data();
  uint8_t* end = wide ? PutUtf16(destination, static_cast<size_t>(count),
                                 [p](size_t i) { return le::U16(p + 2 * i); })
                      : PutBytes(destination, p, static_cast<size_t>(count));
  return static_cast<int32_t>(end - destination);
}

bool XlsWorkbook::ReadUnicodeString(std::span<const uint8_t> body, size_t offset, int32_t cch, uint8_t flags,
                                    std::string& text) {
  text.clear();
  const size_t bytes = static_cast<size_t>(cch) * ((flags & 1) != 0 ? 2 : 1);
  if (offset > body.size() || bytes > body.size() - offset) return false;
  // Sized for the worst case of 3 UTF-8 bytes per character, then cut back to what was written.
  text.resize(static_cast<size_t>(cch) * 3);
  const int32_t written =
      TranscodeToUtf8(body.subspan(offset, bytes), cch, flags, reinterpret_cast<uint8_t*>(text.data()));
  text.resize(static_cast<size_t>(written));
  return true;
}

// Runs once, when the lifetime's last holder lets go. The stream is disposed before KeepAlive is
// dropped, so memory the stream slices stays valid while it closes; SharedOffsets goes back to a
// lone 0, an empty table.
void XlsWorkbook::State::FinalRelease() noexcept {
  if (Stream) Stream->Dispose();
  SharedBlob = {};
  SharedOffsets.assign(1, 0);
  SharedStringCache.Reset();
  KeepAlive.reset();
}

std::shared_ptr<XlsWorkbook> XlsWorkbook::Create(std::unique_ptr<WorkbookStream> stream,
                                                 const TabrixOptions* options,
                                                 std::shared_ptr<const void> keep_alive) {
  return std::make_shared<XlsWorkbook>(Passkey{}, std::move(stream), options, std::move(keep_alive));
}

XlsWorkbook::XlsWorkbook(Passkey, std::unique_ptr<WorkbookStream> stream, const TabrixOptions* options,
                         std::shared_ptr<const void> keep_alive)
    : state_(std::make_shared<State>()),
      options_(options != nullptr ? *options : TabrixOptions::Default()) {
  // From here on a failure destroys state_, which disposes the stream before
  // the exception reaches the caller.
  state_->Stream = std::move(stream);
  state_->KeepAlive = std::move(keep_alive);
  if (!state_->Stream) throw ArgumentNullException("stream");
  // The callback captures state_ by shared pointer, so FinalRelease can still run after this
  // object is destroyed.
  lifetime_ = std::make_shared<ReaderLifetime>([state = state_] { state->FinalRelease(); });
  {
    // This cursor exists only for the globals walk; each Enumerator opens its own.
    BiffCursor cursor(*state_->Stream);
    ParseGlobals(cursor);
  }
  if (sheets_.empty()) throw InvalidDataException("The workbook contains no sheets.");
  // One slot per sheet, value-initialised to 0, meaning row order not yet known.
  row_order_ = std::make_unique<std::atomic<int8_t>[]>(sheets_.size());
}

void XlsWorkbook::ParseGlobals(BiffCursor& cursor) {
  std::unordered_map<int32_t, bool> formats;
  formats.reserve(16);
  std::vector<bool> date_flags;
  // Tells whether the latest BOF opened the globals substream; only an EOF seen while it is set
  // ends the walk.
  bool in_globals = false;
  std::string text;
  uint16_t type;
  std::span<const uint8_t> body;
  bool globals_ended = false;
  while (!globals_ended && cursor.TryReadRecord(type, body)) {
    switch (type) {
      case biff::kBof:
        // Every BOF, not only the first, must carry the BIFF8 version.
        if (body.size() < 4 || le::U16(body.data()) != biff::kBiff8Version) {
          throw NotSupportedException("Only BIFF8 .xls workbooks are supported.");
        }
        in_globals = le::U16(body.data() + 2) == biff::kBofGlobals;
        break;
      case biff::kEof:
        globals_ended = in_globals;
        break;
      case biff::kXf:
        // The XF's format index sits at byte 2. A FORMAT record seen earlier decides whether it
        // shows dates, else the built-in format number does; an XF shorter than 4 bytes adds no
        // flag.
        if (body.size() >= 4) {
          const int32_t ifmt = le::U16(body.data() + 2);
          auto it = formats.find(ifmt);
          date_flags.push_back(it != formats.end() ? it->second : value_parsing::ValueParsing::IsBuiltInDateFormat(ifmt));
        }
        break;
      case biff::kSst: {
        // ReadSst also consumes the CONTINUE records that follow, so the loop resumes after them.
        SharedStrings table = ReadSst(cursor, body, options_);
        state_->SharedBlob = std::move(table.Blob);
        state_->SharedOffsets = std::move(table.Offsets);
        break;
      }
      case biff::kFormat:
        // FORMAT layout: format index at 0, character count at 2, option flags at 4, characters
        // from 5.
        if (body.size() >= 5 && ReadUnicodeString(body, 5, le::U16(body.data() + 2), body[4], text)) {
          formats[le::U16(body.data())] = value_parsing::ValueParsing::IsDateFormatCode(text);
        }
        break;
      case biff::kDateMode:
        date1904_ = body.size() >= 2 && le::U16(body.data()) != 0;
        break;
      case biff::kFilePass:
        throw NotSupportedException(
            "This .xls workbook is encrypted, which is not supported. Encrypted .xlsx and .xlsb workbooks are "
            "supported via xl_open_options.password; the legacy .xls encryption schemes are not. Re-save the file "
            "as .xlsx to read it.");
      case biff::kBoundSheet: {
        // Macro sheets, chart sheets and VBA modules (dt != 0) are not listed.
        if (body.size() < 8 || body[5] != 0 || !ReadUnicodeString(body, 8, body[6], body[7], text)) break;
        // Read as signed 32-bit, so an offset of 2^31 or more turns negative and is refused below.
        const int64_t offset = static_cast<int32_t>(le::U32(body.data()));
        if (offset < 0 || offset > cursor.Length()) {
          throw InvalidDataException("The OLE BoundSheet8 offset is out of range.");
        }
        SheetInfo sheet;
        sheet.Name = text;
        sheet.Offset = offset;
        // 1 is hidden, 2 very hidden; 0 and 3 both map to visible.
        const int state = body[4] & 3;
        sheet.Visibility = state == 1   ? ExcelSheetVisibility::Hidden
                           : state == 2 ? ExcelSheetVisibility::VeryHidden
                                        : ExcelSheetVisibility::Visible;
        sheets_.push_back(std::move(sheet));
        break;
      }
      default:
        break;
    }
  }
  // Copied out of the vector<bool>, which cannot back the span DateStyles returns.
  date_style_count_ = date_flags.size();
  date_styles_ = std::make_unique<bool[]>(date_flags.size());
  for (size_t i = 0; i < date_flags.size(); ++i) date_styles_[i] = date_flags[i];
}

XlsWorkbook::SharedStrings XlsWorkbook::ReadSst(BiffCursor& cursor, std::span<const uint8_t> body,
                                                const TabrixOptions& options) {
  // The first 8 bytes of the SST body hold two 32-bit string counts; only the strings after them
  // are joined.
  const int64_t payload = body.size() > 8 ? static_cast<int64_t>(body.size()) - 8 : 0;
  ReaderSupport::CheckSharedStringBytes(options, payload);
  PooledArray<uint8_t> joined(static_cast<size_t>(std::max<int64_t>(256, payload)));
  if (payload > 0) std::memcpy(joined.data(), body.data() + 8, static_cast<size_t>(payload));
  int64_t used = payload;
  std::vector<int64_t> boundaries;
  uint16_t type;
  std::span<const uint8_t> more;
  // Each CONTINUE body is appended and the offset where it starts recorded, so DecodeSst can find
  // the option byte that opens it.
  while (cursor.PeekType() == biff::kContinue && cursor.TryReadRecord(type, more)) {
    boundaries.push_back(used);
    // The boundary list is charged 4 bytes per entry against MaxSharedStringBytes.
    ReaderSupport::CheckSharedStringBytes(options, 4 * static_cast<int64_t>(boundaries.size()));
    const int64_t needed = used + static_cast<int64_t>(more.size());
    if (static_cast<uint64_t>(needed) > joined.size()) {
      ReaderSupport::CheckSharedStringBytes(options, needed);
      // Growth is bounded by MaxSharedStringBytes, and the first used bytes are kept.
      joined.Grow(static_cast<size_t>(cells::LimitGuards::CheckArrayLength(
                      options.MaxSharedStringBytes, "MaxSharedStringBytes",
                      static_cast<int64_t>(joined.size()), needed, 1)),
                  static_cast<size_t>(used));
    }
    if (!more.empty()) std::memcpy(joined.data() + used, more.data(), more.size());
    used = needed;
  }
  return DecodeSst(joined.span().first(static_cast<size_t>(used)), boundaries, options);
}

XlsWorkbook::SharedStrings XlsWorkbook::DecodeSst(std::span<const uint8_t> joined,
                                                  std::span<const int64_t> boundaries,
                                                  const TabrixOptions& options) {
  const int64_t length = static_cast<int64_t>(joined.size());
  ReaderSupport::CheckSharedStringBytes(options, length);
  const uint8_t* bytes = joined.data();
  // Grows by the checked doubling rule; a string decodes to at most 3 bytes
  // per unit, so the room is made before each one.
  PooledArray<uint8_t> out(static_cast<size_t>(std::max<int64_t>(256, length)));
  // One string holds at most 65535 characters.
  PooledArray<char16_t> units(65536);
  SharedStrings result;
  int64_t written = 0;
  int64_t pos = 0;
  size_t next_boundary = 0;
  // A string header needs 3 bytes: a 16-bit count and an option byte.
  while (pos + 3 <= length) {
    const int32_t cch = le::U16(bytes + pos);
    const uint8_t flags = bytes[pos + 2];
    pos += 3;
    int64_t runs = 0;
    int64_t ext = 0;
    // Bit 3 adds a 16-bit formatting-run count, bit 2 a 32-bit extension size; both blocks follow
    // the characters and are skipped at the end.
    if ((flags & 0x08) != 0) {
      if (pos + 2 > length) break;
      runs = le::U16(bytes + pos);
      pos += 2;
    }
    if ((flags & 0x04) != 0) {
      if (pos + 4 > length) break;
      ext = static_cast<int32_t>(le::U32(bytes + pos));
      pos += 4;
    }
    bool one_byte = (flags & 1) == 0;
    int32_t decoded = 0;
    bool truncated = false;
    // A CONTINUE record that starts inside the characters begins with an
    // option byte that may switch the width of the rest of the string.
    auto take_option = [&]() {
      one_byte = (bytes[pos] & 1) == 0;
      ++pos;
      ++next_boundary;
    };
    for (; decoded < cch; ++decoded) {
      while (next_boundary < boundaries.size() && boundaries[next_boundary] < pos) ++next_boundary;
      const bool at_boundary = next_boundary < boundaries.size() && boundaries[next_boundary] == pos;
      // Example: a 10-character one-byte string with a CONTINUE after 4 bytes reads 4 characters,
      // takes the option byte, and if it sets bit 0 reads the other 6 as 12 bytes.
      if (at_boundary) {
        if (pos >= length) {
          truncated = true;
          break;
        }
        take_option();
      }
      if (one_byte) {
        if (pos >= length) {
          truncated = true;
          break;
        }
        units[static_cast<size_t>(decoded)] = MapByte(bytes[pos++]);
      } else if (next_boundary < boundaries.size() && boundaries[next_boundary] == pos + 1) {
        // The character's two bytes sit on both sides of the option byte.
        if (pos + 3 > length) {
          truncated = true;
          break;
        }
        const uint8_t low = bytes[pos++];
        take_option();
        units[static_cast<size_t>(decoded)] = static_cast<char16_t>(low | (bytes[pos++] << 8));
      } else {
        if (pos + 2 > length) {
          truncated = true;
          break;
        }
        units[static_cast<size_t>(decoded)] = le::U16(bytes + pos);
        pos += 2;
      }
    }
    // Room for 3 bytes per decoded unit plus 3, made before writing.
    const int64_t needed = written + 3 * static_cast<int64_t>(decoded) + 3;
    if (static_cast<uint64_t>(needed) > out.size()) {
      ReaderSupport::CheckSharedStringBytes(options, needed);
      out.Grow(static_cast<size_t>(cells::LimitGuards::CheckArrayLength(options.MaxSharedStringBytes,
                                                                  "MaxSharedStringBytes",
                                                                  static_cast<int64_t>(out.size()), needed, 1)),
               static_cast<size_t>(written));
    }
    const char16_t* u = units.data();
    written = PutUtf16(out.data() + written, static_cast<size_t>(decoded), [u](size_t i) { return u[i]; }) -
              out.data();
    // Each string's end offset is appended, so string i spans [Offsets[i], Offsets[i + 1]); a
    // cut-short string keeps the characters it decoded.
    result.Offsets.push_back(static_cast<int32_t>(written));
    // After a cut-short string or a negative extension size decoding stops; otherwise 4 bytes per
    // run and the extension bytes are skipped.
    if (truncated || ext < 0) break;
    pos += 4 * runs + ext;
    if (pos > length) break;
  }
  // The blob keeps only the bytes written, not the spare room.
  result.Blob.assign(out.data(), out.data() + written);
  return result;
}

void XlsWorkbook::ThrowIfClosed() const {
  if (lifetime_->IsClosed()) throw ObjectDisposedException(std::string(kTypeName));
}

XlsSheet XlsWorkbook::GetXlsSheet(int32_t index) const {
  ThrowIfClosed();
  // The index is checked against the sheet count before sheets_ is read.
  ReaderSupport::CheckIndex(index, SheetCount());
  const SheetInfo& sheet = sheets_[static_cast<size_t>(index)];
  // The sheet holds a shared pointer to this workbook, which stays alive as long as the sheet
  // does.
  return XlsSheet(shared_from_this(), sheet.Name, index, sheet.Visibility, date1904_);
}

std::shared_ptr<IExcelSheet> XlsWorkbook::GetSheet(int32_t index) const {
  return std::make_shared<XlsSheet>(GetXlsSheet(index));
}

bool XlsWorkbook::TryGetSheet(std::string_view name, std::shared_ptr<IExcelSheet>* sheet) const {
  ThrowIfClosed();
  for (size_t i = 0; i < sheets_.size(); ++i) {
    // Names match without regard to case; the first match wins.
    if (text::EqualsIgnoreCase(sheets_[i].Name, name)) {
      if (sheet != nullptr) *sheet = GetSheet(static_cast<int32_t>(i));
      return true;
    }
  }
  // On a miss the out pointer is cleared, so a stale sheet is never left in it.
  if (sheet != nullptr) sheet->reset();
  return false;
}

void XlsWorkbook::Dispose() noexcept {
  if (lifetime_) lifetime_->Close();
}

std::shared_ptr<cell_model::SharedStringSlots> XlsWorkbook::GetSharedStringCache() const {
  // The slot cache is made from the decoded offsets on request.
  return state_->SharedStringCache.Get(state_->SharedOffsets);
}

std::unique_ptr<IExcelRowEnumerator> XlsWorkbook::OpenRows(int32_t index) const {
  // Given back by the lease's destructor if anything below fails.
  ReaderLease lease(lifetime_, kTypeName);
  ReaderSupport::CheckIndex(index, SheetCount());
  // The Enumerator keeps a shared pointer to the workbook, so the row_order_ slot it is given
  // stays valid for its life.
  return std::make_unique<Enumerator>(shared_from_this(), sheets_[static_cast<size_t>(index)].Offset,
                                      &row_order_[static_cast<size_t>(index)], std::move(lease));
}

}  // namespace tabrix::core::reader::xls
