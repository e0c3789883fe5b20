// CSV through the C interface: every open export, every row shape, schema
// inference and the typed parse.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/csv_sniff_cases.h"
#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

// Copies the last error message, or returns an empty string when there is none.
std::string LastError() {
  int32_t len = 0;
  const uint8_t* p = xl_last_error_ptr(&len);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len)) : std::string();
}

// Rows as "kind:text" fields joined by "|".
std::vector<std::string> RowsOf(int64_t workbook) {
  int64_t cursor = 0;
  EXPECT_EQ(xl_rows_open(workbook, 0, &cursor), XL_OK) << LastError();
  std::vector<std::string> rows;
  // Starts at 8 bytes so the first rows take the too-small path: the call reports the needed
  // length in len and the loop retries with a buffer of that size.
  std::vector<uint8_t> buffer(8);
  for (;;) {
    int32_t len = 0;
    int32_t status = xl_rows_next(cursor, buffer.data(), static_cast<int32_t>(buffer.size()), &len);
    if (status == XL_E_BUFFER_TOO_SMALL) {
      buffer.resize(static_cast<size_t>(len));
      continue;
    }
    // Any status other than XL_OK ends the loop; XL_END is the only one expected there.
    if (status != XL_OK) {
      EXPECT_EQ(status, XL_END) << LastError();
      break;
    }
    // The row is laid out as a 4-byte cell count, then for each cell a 12-byte header of column,
    // kind and length followed by that many bytes of text. For example, a row with one cell "ab"
    // takes 4 + 12 + 2 = 18 bytes.
    int32_t count;
    std::memcpy(&count, buffer.data(), 4);
    std::string row;
    size_t pos = 4;
    for (int32_t i = 0; i < count; ++i) {
      int32_t column, kind, length;
      std::memcpy(&column, buffer.data() + pos, 4);
      std::memcpy(&kind, buffer.data() + pos + 4, 4);
      std::memcpy(&length, buffer.data() + pos + 8, 4);
      // Cells arrive densely numbered from 0, with no gaps for empty cells.
      EXPECT_EQ(column, i);
      if (i > 0) row += '|';
      row += std::to_string(kind) + ":" +
             std::string(reinterpret_cast<const char*>(buffer.data() + pos + 12), static_cast<size_t>(length));
      pos += 12 + static_cast<size_t>(length);
    }
    rows.push_back(row);
  }
  EXPECT_EQ(xl_rows_close(cursor), XL_OK);
  return rows;
}

// Semicolon-delimited with a UTF-8 mark and CR LF line ends, holding a quoted field that contains
// the delimiter and one empty field.
const std::string kText = "\xEF\xBB\xBFname;qty;when\r\n\"Lee; Ann\";3;2024-01-31\r\nBo;;2024-02-01\r\n";
// In these expectations kind 1 is text and kind 0 an empty cell. The mark is not part of the first
// field when csv_detect_bom is left at its default.
const std::vector<std::string> kRows = {"1:name|1:qty|1:when", "1:Lee; Ann|1:3|1:2024-01-31",
                                        "1:Bo|0:|1:2024-02-01"};

// Only the delimiter is set; every other field stays zero, which means default.
xl_open_options Options() {
  xl_open_options o{};
  o.struct_size = sizeof(xl_open_options);
  o.csv_delimiter = ';';
  return o;
}

// A forward-only host stream with no rewind, so a second cursor can only be served from data the
// library kept.
struct HostStream {
  std::string data;
  size_t position = 0;
  int released = 0;
  static int64_t Read(void* user, uint8_t* buffer, int64_t count) {
    auto* s = static_cast<HostStream*>(user);
    // Gives at most 5 bytes per read, which forces many short reads and splits records across
    // reads; returns 0 at end of data.
    size_t n = std::min<size_t>({static_cast<size_t>(count), s->data.size() - s->position, 5});
    std::memcpy(buffer, s->data.data() + s->position, n);
    s->position += n;
    return static_cast<int64_t>(n);
  }
  static void Release(void* user) { ++static_cast<HostStream*>(user)->released; }
  // struct_size, then 0, then this as the user pointer passed to Read and Release.
  xl_stream Record() { return {static_cast<int32_t>(sizeof(xl_stream)), 0, this, Read, Release}; }
};

// A positional host source: a read at or past the end returns 0, and a read near the tail is
// short.
struct HostSource {
  std::string data;
  int released = 0;
  static int64_t ReadAt(void* user, int64_t offset, uint8_t* buffer, int64_t count) {
    auto* s = static_cast<HostSource*>(user);
    if (offset >= static_cast<int64_t>(s->data.size())) return 0;
    size_t n = std::min<size_t>(static_cast<size_t>(count), s->data.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, s->data.data() + offset, n);
    return static_cast<int64_t>(n);
  }
  static void Release(void* user) { ++static_cast<HostSource*>(user)->released; }
};

TEST(CsvOpen, EveryOpenExportReadsTheSameRows) {
  const xl_open_options o = Options();
  int64_t wb = 0;
  ASSERT_EQ(xl_open_memory(reinterpret_cast<const uint8_t*>(kText.data()), static_cast<int32_t>(kText.size()),
                           XL_FORMAT_CSV, &o, &wb),
            XL_OK)
      << LastError();
  EXPECT_EQ(RowsOf(wb), kRows);
  int32_t count = 0, len = -1, index = -1, flag = 1;
  // A CSV workbook has one sheet with an empty name: "" finds index 0, while "Sheet1" gives -1.
  EXPECT_EQ(xl_sheet_count(wb, &count), XL_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(xl_sheet_name_at(wb, 0, nullptr, 0, &len), XL_OK);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(xl_sheet_index(wb, "", 0, &index), XL_OK);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(xl_sheet_index(wb, "Sheet1", 6, &index), XL_OK);
  EXPECT_EQ(index, -1);
  // flag starts at 1, so the call must actually write 0.
  EXPECT_EQ(xl_is_date1904(wb, &flag), XL_OK);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(xl_close(wb), XL_OK);

  tabrix::test::TempDir dir;
  const std::string path = dir / "data.csv";
  std::ofstream(path, std::ios::binary) << kText;
  ASSERT_EQ(xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_CSV, &o, &wb), XL_OK)
      << LastError();
  EXPECT_EQ(RowsOf(wb), kRows);
  // A second cursor on the same workbook yields the same rows again.
  EXPECT_EQ(RowsOf(wb), kRows);
  EXPECT_EQ(xl_close(wb), XL_OK);

  HostSource source{kText};
  xl_source record{static_cast<int32_t>(sizeof(xl_source)), 0, &source, static_cast<int64_t>(kText.size()),
                   HostSource::ReadAt, HostSource::Release};
  ASSERT_EQ(xl_open_source(&record, XL_FORMAT_CSV, &o, &wb), XL_OK) << LastError();
  EXPECT_EQ(RowsOf(wb), kRows);
  EXPECT_EQ(xl_close(wb), XL_OK);
  // The source is released exactly once, on close.
  EXPECT_EQ(source.released, 1);

  // A host stream in automatic mode: no package signature, so CSV, read as
  // it arrives and replayed for a second cursor.
  for (int32_t format : {XL_FORMAT_AUTO, XL_FORMAT_CSV}) {
    // Auto mode and explicit CSV must read the same rows from the same bytes.
    HostStream stream{kText};
    xl_stream s = stream.Record();
    ASSERT_EQ(xl_open_stream(&s, format, &o, &wb), XL_OK) << LastError();
    EXPECT_EQ(RowsOf(wb), kRows);
    EXPECT_EQ(RowsOf(wb), kRows);
    // Release waits for xl_close even though both cursors have finished.
    EXPECT_EQ(stream.released, 0);
    EXPECT_EQ(xl_close(wb), XL_OK);
    EXPECT_EQ(stream.released, 1);
  }
  // "a," is two bytes. Auto mode still opens it as CSV, and the trailing delimiter yields an empty
  // second cell.
  HostStream tiny{"a,"};
  xl_stream t = tiny.Record();
  ASSERT_EQ(xl_open_stream(&t, XL_FORMAT_AUTO, nullptr, &wb), XL_OK) << LastError();
  EXPECT_EQ(RowsOf(wb), (std::vector<std::string>{"1:a|0:"}));
  EXPECT_EQ(xl_close(wb), XL_OK);
}

// Sniffing used to need a seekable stream, so a host stream could never be
// sniffed; now the sample the reader buffers anyway is sniffed.
TEST(CsvOpen, SniffedDialectOnEveryOpen) {
  // Only sniffing is turned on. The delimiter is left at 0, so the ';' must come from the sniffer
  // for kRows to match.
  xl_open_options o{};
  o.struct_size = sizeof(xl_open_options);
  o.csv_sniff_dialect = XL_OPT_TRUE;
  int64_t wb = 0;
  HostStream stream{kText};
  xl_stream s = stream.Record();
  ASSERT_EQ(xl_open_stream(&s, XL_FORMAT_CSV, &o, &wb), XL_OK) << LastError();
  EXPECT_EQ(RowsOf(wb), kRows);
  EXPECT_EQ(xl_close(wb), XL_OK);
  ASSERT_EQ(xl_open_memory(reinterpret_cast<const uint8_t*>(kText.data()), static_cast<int32_t>(kText.size()),
                           XL_FORMAT_CSV, &o, &wb),
            XL_OK);
  EXPECT_EQ(RowsOf(wb), kRows);
  EXPECT_EQ(xl_close(wb), XL_OK);
  // UTF-16 with its mark: the sniffer names the encoding.
  std::string utf16 = "\xFF\xFE";
  // Each ASCII byte is followed by a zero byte, giving little-endian UTF-16 behind the FF FE mark,
  // with tab as the delimiter.
  for (char c : std::string("a\tb\nc\td\n")) utf16 += std::string{c, '\0'};
  ASSERT_EQ(xl_open_memory(reinterpret_cast<const uint8_t*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                           XL_FORMAT_CSV, &o, &wb),
            XL_OK);
  // Cells come back as UTF-8 text, one byte per character here.
  EXPECT_EQ(RowsOf(wb), (std::vector<std::string>{"1:a|1:b", "1:c|1:d"}));
  EXPECT_EQ(xl_close(wb), XL_OK);
}

// Samples shaped after real files, sniffed on every open export, read as
// the dialect each must give reads them when set explicitly.
TEST(CsvOpen, SniffedDialectsOfRealFilesOnEveryOpen) {
  tabrix::test::TempDir dir;
  const std::string path = dir / "sample.csv";
  xl_open_options sniff{};
  sniff.struct_size = sizeof(xl_open_options);
  sniff.csv_sniff_dialect = XL_OPT_TRUE;
  // For each case, the rows read with that case's explicit delimiter and quote are the reference;
  // sniffed reads from memory, file and stream must match them.
  for (const tabrix::test::SniffCase& c : tabrix::test::SniffCases()) {
    SCOPED_TRACE(c.name);
    const auto* data = reinterpret_cast<const uint8_t*>(c.text.data());
    const auto size = static_cast<int32_t>(c.text.size());
    xl_open_options given{};
    given.struct_size = sizeof(xl_open_options);
    given.csv_delimiter = static_cast<uint8_t>(c.delimiter);
    given.csv_quote = static_cast<uint8_t>(c.quote);
    int64_t wb = 0;
    ASSERT_EQ(xl_open_memory(data, size, XL_FORMAT_CSV, &given, &wb), XL_OK) << LastError();
    const std::vector<std::string> expected = RowsOf(wb);
    xl_close(wb);
    ASSERT_EQ(xl_open_memory(data, size, XL_FORMAT_CSV, &sniff, &wb), XL_OK) << LastError();
    EXPECT_EQ(RowsOf(wb), expected) << "memory";
    xl_close(wb);
    // The same path is overwritten for every case.
    tabrix::test::WriteFileBytes(path, c.text);
    ASSERT_EQ(xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_CSV, &sniff, &wb), XL_OK)
        << LastError();
    EXPECT_EQ(RowsOf(wb), expected) << "file";
    xl_close(wb);
    HostStream stream{c.text};
    xl_stream s = stream.Record();
    ASSERT_EQ(xl_open_stream(&s, XL_FORMAT_CSV, &sniff, &wb), XL_OK) << LastError();
    EXPECT_EQ(RowsOf(wb), expected) << "stream";
    xl_close(wb);
  }
}

// UTF-16 and UTF-32 files written by Python's csv module, each with its
// byte-order mark and CR LF line ends, are read with a sniffed dialect to
// the rows Python reads back. Counted over the raw bytes, every line end
// stood apart from its zero bytes and the sniffed quote came out wrong.
TEST(CsvOpen, SniffedUtf16AndUtf32ReadAsPythonsCsvReadsThem) {
  tabrix::test::TempDir dir;
  // The script writes nine files, three encodings by three delimiters, with values holding
  // delimiters, quotes, an embedded CR LF and non-BMP text. It asserts that Python reads each file
  // back unchanged, then records the expected rows: \x1c between files, \x1d after the name, \x1e
  // between rows, and the "kind:text" form of RowsOf, with "0:" for an empty value.
  const std::string script = R"(import csv, io, sys
out = sys.argv[1]
rows = [["id", "name", "note"], ["1", "Ann", "plain"], ["2", "Bob, Jr.", "-3"],
        ["3", 'say "hi"', "x;y\tz"], ["4", "two\r\nlines", ""], ["5", "caf\u00e9 \U0001F600", "end"]]
cases = []
for enc in ("utf-16-le", "utf-16-be", "utf-32-le"):
    for delim in (",", "\t", ";"):
        text = io.StringIO(newline="")
        csv.writer(text, delimiter=delim, lineterminator="\r\n").writerows(rows)
        name = "%s_%d.csv" % (enc, ord(delim))
        with open(out + "/" + name, "wb") as f:
            f.write(("\ufeff" + text.getvalue()).encode(enc))
        with open(out + "/" + name, encoding=enc, newline="") as f:
            back = list(csv.reader(io.StringIO(f.read()[1:], newline=""), delimiter=delim))
        assert back == rows, (name, back)
        cases.append(name + "\x1d" + "\x1e".join("|".join(("1:" + v) if v else "0:" for v in r) for r in back))
with open(out + "/expected.txt", "w", encoding="utf-8", newline="") as f:
    f.write("\x1c".join(cases))
)";
  // The script's stderr is kept in a file and shown on failure.
  ASSERT_EQ(tabrix::test::RunPython(dir, script, dir.path().string()), 0)
      << tabrix::test::ReadText(dir / "stderr.txt");
  // Splits on every separator and keeps empty pieces: "a\x1eb\x1e" gives "a", "b" and "".
  auto split = [](const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
      parts.push_back(text.substr(start, end - start));
    }
    parts.push_back(text.substr(start));
    return parts;
  };
  xl_open_options o{};
  o.struct_size = sizeof(xl_open_options);
  o.csv_sniff_dialect = XL_OPT_TRUE;
  const std::vector<std::string> cases = split(tabrix::test::ReadText(dir / "expected.txt"), '\x1c');
  // Three encodings by three delimiters.
  ASSERT_EQ(cases.size(), 9u);
  for (const std::string& c : cases) {
    const std::vector<std::string> name_rows = split(c, '\x1d');
    SCOPED_TRACE(name_rows[0]);
    const std::vector<std::string> expected = split(name_rows[1], '\x1e');
    const std::string path = dir / name_rows[0];
    int64_t wb = 0;
    ASSERT_EQ(xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_CSV, &o, &wb), XL_OK)
        << LastError();
    EXPECT_EQ(RowsOf(wb), expected);
    xl_close(wb);
    const std::vector<uint8_t> bytes = tabrix::test::ReadFileBytes(path);
    // The same bytes again, through the memory export.
    ASSERT_EQ(xl_open_memory(bytes.data(), static_cast<int32_t>(bytes.size()), XL_FORMAT_CSV, &o, &wb), XL_OK)
        << LastError();
    EXPECT_EQ(RowsOf(wb), expected);
    xl_close(wb);
  }
}

// Code points as UTF-8, and in a wide encoding behind its mark.
std::string Utf8Of(const std::u32string& text) {
  // Encodes each code point in one to four UTF-8 bytes. For example, U+00E9 takes the two-byte
  // form 0xC0|3 then 0x80|0x29, which is C3 A9.
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  return out;
}

// Writes the mark 0xFEFF first, then each code point as unit bytes in the chosen byte order.
std::string WideOf(const std::u32string& text, size_t unit, bool big_endian) {
  std::string out;
  auto put = [&](uint32_t value) {
    for (size_t i = 0; i < unit; ++i) {
      // For unit 4, big-endian writes shift 24 first, and little-endian writes shift 0 first.
      size_t shift = 8 * (big_endian ? unit - 1 - i : i);
      out += static_cast<char>((value >> shift) & 0xFF);
    }
  };
  put(0xFEFF);
  for (char32_t c : text) {
    // UTF-16 splits code points above 0xFFFF into a surrogate pair: U+1F600 minus 0x10000 is
    // 0xF600, giving 0xD800+0x3D and 0xDC00+0x200, which is D83D DE00.
    if (unit == 2 && c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

// The state of one fold: rows seen, the sum of their ids, and rows that failed the checks.
struct Tally {
  int64_t records = 0;
  int64_t id_sum = 0;
  // Counts rows that do not have exactly two cells, or whose name does not match the id.
  int64_t bad = 0;
};

int32_t TallySeed(void** out, void*) {
  *out = new Tally();
  return 0;
}

// user points to the UTF-8 suffix, and each name must be "café " + id + suffix.
int32_t TallyAccumulate(void* state, const xl_row_view* row, void* user) {
  auto* t = static_cast<Tally*>(state);
  ++t->records;
  const std::string& suffix = *static_cast<const std::string*>(user);
  if (row->cell_count != 2) {
    ++t->bad;
    return 0;
  }
  const std::string id(row->cells[0].text, static_cast<size_t>(row->cells[0].length));
  const std::string name(row->cells[1].text, static_cast<size_t>(row->cells[1].length));
  // std::stoll throws on a non-numeric id, so the "id,name" header must be kept out by header_row.
  t->id_sum += std::stoll(id);
  if (name != "caf\xC3\xA9 " + id + suffix) ++t->bad;
  return 0;
}

// Plain sums, so the result does not depend on the order in which chunks are combined.
int32_t TallyCombine(void* left, void* right, void*) {
  auto* l = static_cast<Tally*>(left);
  auto* r = static_cast<Tally*>(right);
  l->records += r->records;
  l->id_sum += r->id_sum;
  l->bad += r->bad;
  return 0;
}

void TallyFree(void* state, void*) { delete static_cast<Tally*>(state); }

// A UTF-16 or UTF-32 file behind its byte-order mark is read in that
// encoding with the default options, by every path: rows from each open,
// the typed parse at degrees 1 and 8, and the aggregation (the file is big
// enough for the parallel paths to be asked). With mark detection off its
// bytes are read as they stand, as before.
TEST(CsvOpen, MarkedUtf16AndUtf32ReadWithDefaultOptions) {
  const int kRecords = 20'000;
  // The suffix mixes a two-byte and a four-byte code point; the latter becomes a surrogate pair in
  // UTF-16.
  const std::u32string suffix = U" \u00FC\U0001F600";
  const std::string suffix8 = Utf8Of(suffix);
  std::u32string text = U"id,name\r\n";
  std::vector<std::string> expected = {"1:id|1:name"};
  for (int i = 1; i <= kRecords; ++i) {
    std::string id = std::to_string(i);
    // The id digits are ASCII, so copying chars widens them directly into code points.
    text += std::u32string(id.begin(), id.end()) + U",caf\u00E9 " + std::u32string(id.begin(), id.end()) + suffix +
            U"\r\n";
    expected.push_back("1:" + id + "|1:caf\xC3\xA9 " + id + suffix8);
  }
  // Both byte orders of both unit sizes.
  const struct {
    const char* name;
    size_t unit;
    bool big_endian;
  } encodings[] = {{"UTF-16LE", 2, false}, {"UTF-16BE", 2, true}, {"UTF-32LE", 4, false}, {"UTF-32BE", 4, true}};
  tabrix::test::TempDir dir;
  for (const auto& e : encodings) {
    SCOPED_TRACE(e.name);
    const std::string bytes = WideOf(text, e.unit, e.big_endian);
    const std::string path = dir / (std::string(e.name) + ".csv");
    std::ofstream(path, std::ios::binary) << bytes;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto size = static_cast<int32_t>(bytes.size());

    int64_t wb = 0;
    // Null options mean defaults, under which the mark alone chooses the encoding.
    ASSERT_EQ(xl_open_memory(data, size, XL_FORMAT_CSV, nullptr, &wb), XL_OK) << LastError();
    EXPECT_EQ(RowsOf(wb), expected);
    xl_close(wb);
    HostStream stream{bytes};
    xl_stream s = stream.Record();
    ASSERT_EQ(xl_open_stream(&s, XL_FORMAT_CSV, nullptr, &wb), XL_OK) << LastError();
    EXPECT_EQ(RowsOf(wb), expected);
    xl_close(wb);
    ASSERT_EQ(xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_CSV, nullptr, &wb), XL_OK)
        << LastError();
    EXPECT_EQ(RowsOf(wb), expected);

    const char* id_name = "id";
    const char* text_name = "name";
    const int32_t id_len = 2, text_len = 4;
    // Columns are named by pointer and length and typed as int64 and string.
    const xl_column_spec specs[] = {{&id_name, &id_len, 1, 0, XL_TYPE_INT64, 0},
                                    {&text_name, &text_len, 1, 0, XL_TYPE_STRING, 0}};
    for (int32_t degree : {1, 8}) {
      SCOPED_TRACE(degree);
      xl_table table{};
      ASSERT_EQ(xl_parse_typed(wb, 0, specs, 2, 1, degree, &table), XL_OK) << LastError();
      // row_count excludes the header line.
      ASSERT_EQ(table.row_count, kRecords);
      EXPECT_EQ(static_cast<const int64_t*>(table.columns[0].values)[kRecords - 1], kRecords);
      // The string column's values are int32 end offsets into data, with row_count + 1 entries:
      // row k's text is data[ends[k], ends[k+1]), so the last row uses ends[kRecords-1] and
      // ends[kRecords].
      const auto* ends = static_cast<const int32_t*>(table.columns[1].values);
      const std::string last(reinterpret_cast<const char*>(table.columns[1].data) + ends[kRecords - 1],
                             static_cast<size_t>(ends[kRecords] - ends[kRecords - 1]));
      EXPECT_EQ(last, "caf\xC3\xA9 " + std::to_string(kRecords) + suffix8);
      xl_free_table(&table);
    }
    xl_close(wb);

    std::string user = suffix8;
    const csv_aggregation aggregation{static_cast<int32_t>(sizeof(csv_aggregation)), 0, TallySeed, TallyAccumulate,
                                      TallyCombine, TallyFree, &user};
    csv_parallel_options parallel{};
    parallel.struct_size = sizeof(csv_parallel_options);
    parallel.degree_of_parallelism = 8;
    // header_row 1 keeps "id,name" out of the fold, which TallyAccumulate's stoll would reject.
    parallel.header_row = 1;
    for (bool from_file : {true, false}) {
      void* state = nullptr;
      ASSERT_EQ(from_file ? xl_csv_aggregate_file(path.data(), static_cast<int32_t>(path.size()), &aggregation,
                                                  &parallel, &state)
                          : xl_csv_aggregate_memory(data, size, &aggregation, &parallel, &state),
                XL_OK)
          << LastError();
      const auto* tally = static_cast<const Tally*>(state);
      EXPECT_EQ(tally->records, kRecords);
      // 20000 * 20001 / 2 = 200010000.
      EXPECT_EQ(tally->id_sum, int64_t{kRecords} * (kRecords + 1) / 2);
      EXPECT_EQ(tally->bad, 0);
      TallyFree(state, nullptr);
    }

    xl_open_options off{};
    off.struct_size = sizeof(xl_open_options);
    off.csv_detect_bom = XL_OPT_FALSE;
    ASSERT_EQ(xl_open_memory(data, size, XL_FORMAT_CSV, &off, &wb), XL_OK) << LastError();
    const std::vector<std::string> raw = RowsOf(wb);
    ASSERT_FALSE(raw.empty());
    // raw[0] begins with "1:", so substr(2, unit) is the first unit bytes of the first cell,
    // compared against the file's mark bytes.
    EXPECT_EQ(raw[0].substr(2, e.unit), bytes.substr(0, e.unit));  // the mark is text
    xl_close(wb);
  }
}

TEST(CsvOpen, ErrorsNameTheLimitOrTheDialect) {
  xl_open_options o = Options();
  // Well below the 200000-byte field that follows.
  o.csv_max_cell_bytes = 100'000;
  std::string text = "ok\n" + std::string(200'000, 'x') + "\n";
  int64_t wb = 0;
  ASSERT_EQ(xl_open_memory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                           XL_FORMAT_CSV, &o, &wb),
            XL_OK);
  int64_t cursor = 0;
  ASSERT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK);
  std::vector<uint8_t> buffer(300'000);
  int32_t len = 0;
  // Memory input is one complete window that never grows, so only a stream
  // meets the limit.
  EXPECT_EQ(xl_rows_next(cursor, buffer.data(), 300'000, &len), XL_OK);
  EXPECT_EQ(xl_rows_next(cursor, buffer.data(), 300'000, &len), XL_OK);
  xl_rows_close(cursor);
  xl_close(wb);

  HostStream stream{text};
  xl_stream s = stream.Record();
  ASSERT_EQ(xl_open_stream(&s, XL_FORMAT_CSV, &o, &wb), XL_OK);
  ASSERT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK);
  EXPECT_EQ(xl_rows_next(cursor, buffer.data(), 300'000, &len), XL_OK);
  // The stream gives 5 bytes per read, so the second row's 200000 bytes pass the 100000 limit and
  // the read fails. rfind with position 0 checks the message prefix.
  EXPECT_EQ(xl_rows_next(cursor, buffer.data(), 300'000, &len), XL_E_FAILED);
  EXPECT_EQ(LastError().rfind("A CSV field exceeds xl_open_options.csv_max_cell_bytes (", 0), 0u) << LastError();
  xl_rows_close(cursor);
  xl_close(wb);

  o = Options();
  // The quote now equals the ';' delimiter, so the open itself fails.
  o.csv_quote = ';';
  EXPECT_EQ(xl_open_memory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                           XL_FORMAT_CSV, &o, &wb),
            XL_E_FAILED);
  EXPECT_EQ(LastError(), "Delimiter and Quote must be different bytes.");
}

TEST(CsvOpen, SchemaAndTypedParse) {
  // id is all integers, price has a decimal and an empty field, and name ends with an empty value.
  const std::string text = "id,price,name\n1,2.5,a\n2,,b\n3,4,\n";
  int64_t wb = 0;
  ASSERT_EQ(xl_open_memory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                           XL_FORMAT_CSV, nullptr, &wb),
            XL_OK);
  xl_schema schema{};
  ASSERT_EQ(xl_infer_schema(wb, 0, 1, 100, XL_INFER_PARSE_TEXT, &schema), XL_OK) << LastError();
  ASSERT_EQ(schema.count, 3);
  EXPECT_EQ(schema.columns[0].type, XL_TYPE_INT64);
  EXPECT_EQ(schema.columns[1].type, XL_TYPE_FLOAT64);
  // The empty last name does not keep the column from being string.
  EXPECT_EQ(schema.columns[2].type, XL_TYPE_STRING);
  xl_table table{};
  ASSERT_EQ(xl_parse_typed(wb, 0, schema.columns, schema.count, 1, 1, &table), XL_OK) << LastError();
  ASSERT_EQ(table.row_count, 3);
  auto* ids = static_cast<const int64_t*>(table.columns[0].values);
  EXPECT_EQ(ids[2], 3);
  auto* prices = static_cast<const double*>(table.columns[1].values);
  EXPECT_EQ(prices[0], 2.5);
  ASSERT_NE(table.columns[1].validity, nullptr);
  // Validity holds one bit per row, lowest bit first: 0x5 is binary 101, so rows 0 and 2 are valid
  // and row 1, the empty price, is null. The mask 0x7 ignores bits past the three rows.
  EXPECT_EQ(table.columns[1].validity[0] & 0x7, 0x5);  // the empty field is null
  xl_free_table(&table);
  xl_free_schema(&schema);
  xl_close(wb);
}

}  // namespace
