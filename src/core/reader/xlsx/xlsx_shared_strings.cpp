// The shared-string table of an XLSX workbook: decoded once, at the first row
// enumeration, into one UTF-8 blob and an offsets array, so a cell's text is
// a span lookup from then on. The blob is valid UTF-8: malformed bytes of a
// part read as UTF-8 become U+FFFD here, once, and never on a cell's way out.
#include <algorithm>
#include <cstring>

#include "core/cells/limit_guards.h"
#include "core/platform/byte_search.h"
#include "core/platform/errors.h"
#include "core/platform/transcoding_read_stream.h"
#include "core/platform/utf8.h"
#include "core/reader/byte_sources/buffered_stream_cursor.h"
#include "core/reader/reader_support.h"
#include "core/reader/value_parsing/utf8_integer.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "core/reader/xml/plain_text_scan.h"
#include "core/reader/xml/xml_scan.h"

namespace tabrix::core::reader::xlsx {

namespace XmlScan = xml::XmlScan;
using xml::SharedStringTokens;

namespace {

constexpr std::string_view kLimitName = "MaxSharedStringBytes";
constexpr std::string_view kPlainOpen = "<si><t>";
constexpr std::string_view kPlainClose = "</t></si>";

int32_t EffectiveLimit(int64_t limit) {
  if (limit <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(limit, kArrayMaxLength));
}

// The cursor's unconsumed bytes with growing searches over them. Offsets are
// relative to the cursor's position, which a refill may slide but never
// moves relative to the bytes.
class SharedStringScanner {
 public:
  SharedStringScanner(byte_sources::BufferedStreamCursor& cursor, Stream* stream) : cursor_(cursor), stream_(stream) {}

  std::string_view View() const {
    return {reinterpret_cast<const char*>(cursor_.Buffer.data()) + cursor_.Position,
            static_cast<size_t>(cursor_.End - cursor_.Position)};
  }
  bool Fill() { return cursor_.Fill(stream_); }
  void Advance(size_t n) { cursor_.Position += static_cast<int32_t>(n); }

  // Refills (sliding or growing the window within its limit) until seq is
  // found at or after from, or the stream ends.
  size_t FindGrowing(std::string_view seq, size_t from) {
    size_t searched = from;
    for (;;) {
      const std::string_view view = View();
      if (searched < view.size()) {
        const size_t at = ByteSearch::IndexOf(view.substr(searched), seq);
        if (at != kNotFound) return searched + at;
        // A match may straddle the refill: search its possible start again.
        searched = std::max(searched, view.size() - std::min(view.size(), seq.size() - 1));
      }
      if (!Fill()) return std::string_view::npos;
    }
  }

  // The '>' ending the tag that a byte at from (outside its values) belongs
  // to, refilling as FindGrowing does; npos when the part ends first. A
  // refill resumes where the search stopped.
  size_t TagEndGrowing(size_t from) {
    char quote = 0;
    for (;;) {
      const std::string_view view = View();
      const size_t gt = XmlScan::TagEnd(view.data(), from, view.size(), &quote);
      if (gt < view.size()) return gt;
      from = std::max(from, view.size());
      if (!Fill()) return std::string_view::npos;
    }
  }

  // The first tag (tag begins with '<') at or after from outside comments,
  // processing instructions and CDATA sections, refilling as FindGrowing
  // does; npos when the part ends first, also inside one of them. A '<' is
  // looked at again after a refill only when too few bytes followed it to
  // tell what it begins.
  size_t FindTagGrowing(std::string_view tag, size_t from) {
    const size_t needed = std::max(tag.size(), XmlScan::kOpaqueLookahead);
    bool ended = false;
    for (size_t at = from;;) {
      const std::string_view view = View();
      const size_t lt = XmlScan::NextLt(view.data(), at, view.size());
      if (lt < view.size()) {
        if (XmlScan::TagAt(view.data(), lt, view.size(), tag)) return lt;
        if (const XmlScan::Opaque opaque = XmlScan::OpaqueAt(view.data(), lt, view.size()); !opaque.Close.empty()) {
          const size_t close = FindGrowing(opaque.Close, lt + opaque.Skip);
          if (close == std::string_view::npos) return close;
          at = close + opaque.Close.size();
          continue;
        }
        if (ended || view.size() - lt >= needed) {
          at = lt + 1;
          continue;
        }
        at = lt;
      } else {
        at = std::max(at, view.size());
      }
      if (!Fill()) {
        if (lt >= view.size()) return std::string_view::npos;
        ended = true;
      }
    }
  }

 private:
  byte_sources::BufferedStreamCursor& cursor_;
  Stream* stream_;
};

// Bytes the first read of a part asks for: enough for most declarations.
constexpr size_t kLeadingBytes = 256;

// Reads on until the part's declaration has ended (or its bound is passed,
// or the part ends); returns its length.
size_t ReadDeclaration(byte_sources::BufferedStreamCursor& cursor, Stream* stream) {
  cursor.EnsureSlow(stream, static_cast<int32_t>(kLeadingBytes));
  while (XmlScan::DeclarationOpen(cursor.Unconsumed()) && cursor.Fill(stream)) {
  }
  return XmlScan::DeclarationLength(cursor.Unconsumed());
}

class BlobWriter {
 public:
  BlobWriter(SharedStringTable& table, int64_t initial, int32_t limit) : table_(table), limit_(limit) {
    table_.Blob = PooledArray<uint8_t>(static_cast<size_t>(std::max<int64_t>(initial, 1)));
  }
  char* Reserve(size_t n) {
    const int64_t needed = written_ + static_cast<int64_t>(n);
    if (needed > static_cast<int64_t>(table_.Blob.size())) {
      int32_t length = cells::LimitGuards::CheckArrayLength(limit_, kLimitName,
                                                      static_cast<int64_t>(table_.Blob.size()), needed, 1);
      table_.Blob.Grow(static_cast<size_t>(length), static_cast<size_t>(written_));
    }
    return reinterpret_cast<char*>(table_.Blob.data()) + written_;
  }
  // The n bytes at Reserve's pointer, or the UTF-8 they stand for with each
  // malformed sequence as U+FFFD (moved, maybe grown); returns their length.
  size_t KeepUtf8(size_t n) {
    if (utf8::IsAscii(reinterpret_cast<const char*>(table_.Blob.data()) + written_, n)) return n;
    return KeepValid(n);
  }
  // As KeepUtf8, for bytes known to hold some past ASCII.
  size_t KeepValid(size_t n) {
    const std::string_view text(reinterpret_cast<const char*>(table_.Blob.data()) + written_, n);
    if (utf8::IsValid(text)) return n;
    const std::string clean = utf8::Sanitize(text);
    std::memcpy(Reserve(clean.size()), clean.data(), clean.size());
    return clean.size();
  }
  void Commit(size_t n) {
    written_ += static_cast<int64_t>(n);
    table_.Offsets.push_back(static_cast<int32_t>(written_));
  }

 private:
  SharedStringTable& table_;
  int64_t written_ = 0;
  int32_t limit_;
};

// Items of the form "<si><t>plain text</t></si>" that follow one another,
// each copied with one scan and one block copy, in one loop over the window
// (most tables are all such items); returns the bytes consumed. Stops at
// anything else, and at an item that does not end in the window.
size_t AppendPlainItems(std::string_view view, BlobWriter& blob) {
  const char* const start = view.data();
  const char* const end = start + view.size();
  const char* at = start;
  while (static_cast<size_t>(end - at) > kPlainOpen.size() && std::memcmp(at, kPlainOpen.data(), kPlainOpen.size()) == 0) {
    const char* const text = at + kPlainOpen.size();
    const auto size = static_cast<size_t>(end - text);
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    // The scan notes bytes past ASCII as it goes; an underscore only marks
    // escapes to decode in the copy.
    bool high = false;
    bool escapes = false;
    size_t stop = xml::PlainTextScan::FindStop(p, size, high);
    while (stop < size && text[stop] == '_') {
      escapes = true;
      ++stop;
      stop += xml::PlainTextScan::FindStop(p + stop, size - stop, high);
    }
    // References and line ends are the rich path's.
    if (size - stop < kPlainClose.size() || std::memcmp(text + stop, kPlainClose.data(), kPlainClose.size()) != 0) break;
    char* out = blob.Reserve(stop);
    std::memcpy(out, text, stop);
    const size_t length = escapes ? XmlScan::DecodeEscapes(out, stop) : stop;
    // Escapes decode to whole characters: only the item's own bytes can be
    // malformed.
    blob.Commit(high ? blob.KeepValid(length) : length);
    at = text + stop + kPlainClose.size();
  }
  return static_cast<size_t>(at - start);
}

}  // namespace

SharedStringTable XlsxWorkbook::ParseSharedStreaming(Stream& stream, int64_t declared_size, int64_t limit) {
  if (declared_size > kArrayMaxLength) {
    throw ExcelLimitExceededException("ArrayMaxLength", kArrayMaxLength, declared_size);
  }
  byte_sources::BufferedStreamCursor cursor(ReaderSupport::ClampBufferSize(declared_size), EffectiveLimit(limit),
                              std::string(kLimitName));
  // The first bytes say how the part is encoded (a mark, or a declaration
  // read whole).
  ReadDeclaration(cursor, &stream);
  if (const std::optional<TextEncoding> encoding = XmlScan::PartEncoding(cursor.Unconsumed())) {
    // The bytes read so far are decoded first; the window starts over.
    TranscodingReadStream utf8(std::shared_ptr<Stream>(&stream, [](Stream*) {}), true, *encoding,
                               cursor.Unconsumed());
    cursor.Position = cursor.End = 0;
    cursor.BaseOffset = 0;
    cursor.EndOfStream = false;
    return ParseSharedBody(cursor, &utf8, declared_size, limit);
  }
  return ParseSharedBody(cursor, &stream, declared_size, limit);
}

SharedStringTable XlsxWorkbook::ParseSharedFromMemory(std::span<const uint8_t> part, int64_t declared_size,
                                                      int64_t limit) {
  byte_sources::BufferedStreamCursor cursor(part, EffectiveLimit(limit), std::string(kLimitName));
  return ParseSharedBody(cursor, nullptr, declared_size, limit);
}

SharedStringTable XlsxWorkbook::ParseSharedBody(byte_sources::BufferedStreamCursor& cursor, Stream* stream,
                                                int64_t declared_size, int64_t limit) {
  SharedStringScanner scanner(cursor, stream);
  ReadDeclaration(cursor, stream);
  XmlScan::FindRootReading(cursor, stream);
  const SharedStringTokens tokens(XmlScan::DetectPrefix(scanner.View()));

  int32_t unique_count = 0;
  const size_t sst = scanner.FindTagGrowing(tokens.SstOpen, 0);
  if (sst != std::string_view::npos) {
    const size_t gt = scanner.TagEndGrowing(sst + tokens.SstOpen.size());
    if (gt != std::string_view::npos) {
      const std::string_view root = scanner.View().substr(sst, gt - sst);
      if (!value_parsing::Utf8Integer::TryParseLeadingInt32(XmlScan::FindAttribute(root, " uniqueCount="), &unique_count)) {
        unique_count = 0;
      }
      scanner.Advance(gt + 1);
    }
  }
  // The count only sizes the offsets: writers overstate it, and no item
  // takes fewer than the five bytes of "<si/>", so the part bounds it.
  const int64_t most_items = std::max<int64_t>(declared_size, 0) / 5;
  SharedStringTable table;
  table.Offsets.reserve(unique_count >= 1 ? static_cast<size_t>(std::min<int64_t>(unique_count, most_items)) + 1
                                          : static_cast<size_t>(std::max<int64_t>(declared_size / 64, 16)));
  BlobWriter blob(table, declared_size, EffectiveLimit(limit));
  for (;;) {
    if (tokens.Unprefixed) {
      const size_t plain = AppendPlainItems(scanner.View(), blob);
      scanner.Advance(plain);
      // The window's last items may end past it.
      if (plain != 0) continue;
    }
    // Items mostly follow one another with nothing between: no search.
    const std::string_view ahead = scanner.View();
    if (ahead.empty() || ahead[0] != '<' || !XmlScan::TagAt(ahead.data(), 0, ahead.size(), tokens.ItemOpen)) {
      const size_t item = scanner.FindTagGrowing(tokens.ItemOpen, 0);
      if (item == std::string_view::npos) break;
      scanner.Advance(item);
      // The item found may begin a run of plain ones.
      if (tokens.Unprefixed) continue;
    }

    const size_t gt = scanner.TagEndGrowing(tokens.ItemOpen.size());
    if (gt == std::string_view::npos) break;
    if (scanner.View()[gt - 1] == '/') {
      blob.Reserve(0);
      blob.Commit(0);
      scanner.Advance(gt + 1);
      continue;
    }
    const size_t close = scanner.FindTagGrowing(tokens.ItemClose, gt + 1);
    // An item that never closes ends the table; the strings before it stay.
    if (close == std::string_view::npos) break;
    const std::string_view content = scanner.View().substr(gt + 1, close - gt - 1);
    char* out = blob.Reserve(content.size());
    blob.Commit(blob.KeepUtf8(XmlScan::ExtractText(content, out, content.size(), tokens.TextOpen, tokens.TextClose,
                                                   tokens.PhoneticOpen, tokens.PhoneticClose)));
    scanner.Advance(close + tokens.ItemClose.size());
  }
  table.Offsets.shrink_to_fit();
  return table;
}

void XlsxWorkbook::LoadShared() const {
  State& state = *state_;
  zip::ZipEntryRef entry;
  if (shared_strings_part_.empty() || !state.Zip->TryGetEntry(shared_strings_part_, &entry)) return;
  const int64_t declared = entry.UncompressedSize;
  // Checked before anything is read or rented: a hostile size costs nothing.
  const int64_t remaining = decompressed_bytes_->Remaining();
  if (declared > remaining && remaining > 0) {
    throw ExcelLimitExceededException("MaxTotalDecompressedBytes", remaining, declared);
  }
  ReaderSupport::CheckSharedStringBytes(options_, declared);

  if (state.Zip->IsMemoryBacked()) {
    zip::ZipEntryBytes bytes =
        state.Zip->ReadEntry(entry, *decompressed_bytes_, kLimitName, options_.MaxSharedStringBytes);
    const xml::Utf8Part part(bytes.Memory());
    state.SharedStrings = ParseSharedFromMemory(part.Bytes(), declared, options_.MaxSharedStringBytes);
    return;
  }
  std::unique_ptr<Stream> stream = state.Zip->OpenEntryStream(entry, decompressed_bytes_, options_, kLimitName,
                                                              options_.MaxSharedStringBytes);
  struct Closer {
    Stream& stream;
    ~Closer() { stream.Dispose(); }
  } closer{*stream};
  state.SharedStrings = ParseSharedStreaming(*stream, declared, options_.MaxSharedStringBytes);
}

void XlsxWorkbook::EnsureSharedStrings() const {
  State& state = *state_;
  if (state.SharedStringsGate.IsDone()) return;
  state.SharedStringsGate.Run([this] { LoadShared(); }, [&state] { state.ReleaseSharedStrings(); });
}

std::span<const uint8_t> XlsxWorkbook::SharedStringBlob() const noexcept {
  const SharedStringTable& table = state_->SharedStrings;
  return {table.Blob.data(), static_cast<size_t>(table.Offsets.back())};
}

std::span<const int32_t> XlsxWorkbook::SharedStringOffsets() const noexcept {
  return state_->SharedStrings.Offsets;
}

std::shared_ptr<cell_model::SharedStringSlots> XlsxWorkbook::GetSharedStringCache() const {
  return state_->SharedStringCache.Get(SharedStringOffsets());
}

}  // namespace tabrix::core::reader::xlsx
