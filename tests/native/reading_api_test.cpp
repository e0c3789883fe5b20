/*
 * Exercises the C reading API on one workbook that a Python script writes once per suite with
 * openpyxl, plus workbooks written in memory, CSV text and host sources. Rows come out in four
 * forms: one blob per row, a view per row, all rows as one blob, and rows decoded on the C heap.
 * Each form is checked to give the same cells. Other tests cover the buffer-sizing protocol,
 * handle kinds and ids across threads, the shared-string cache under concurrent cursors, host
 * sources and streams and their release counts, and the growth of ChunkedBuffer. The fixture keeps
 * the file path, its bytes and any setup error in static members shared by every test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "native/reading_api.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "tabrix.h"

using tabrix::test::TempDir;

namespace {

// Copies the library's last error out through the pointer and length it reports; a null pointer
// gives an empty string, and no terminator is assumed.
std::string LastError() {
  int32_t len = 0;
  const uint8_t* p = xl_last_error_ptr(&len);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len)) : std::string();
}

// One decoded cell. In these tests kind 1 is text, 2 a number, 3 a date-styled number and 4 a
// boolean. The defaulted == lets whole rows compare in one EXPECT.
struct Cell {
  int32_t column;
  int32_t kind;
  std::string text;
  bool operator==(const Cell&) const = default;
};
using Rows = std::vector<std::vector<Cell>>;

// Decodes a row blob: an int32 cell count, then for each cell 12 bytes (column, kind, text length)
// followed by that many text bytes with no terminator. memcpy avoids unaligned reads. For example,
// one cell "name" takes 4 + 12 + 4 = 20 bytes.
std::vector<Cell> ParseBlob(const uint8_t* p, size_t size) {
  int32_t count;
  std::memcpy(&count, p, 4);
  std::vector<Cell> cells;
  size_t pos = 4;
  for (int32_t i = 0; i < count; ++i) {
    Cell c;
    int32_t len;
    std::memcpy(&c.column, p + pos, 4);
    std::memcpy(&c.kind, p + pos + 4, 4);
    std::memcpy(&len, p + pos + 8, 4);
    c.text.assign(reinterpret_cast<const char*>(p + pos + 12), static_cast<size_t>(len));
    pos += 12 + static_cast<size_t>(len);
    cells.push_back(c);
  }
  // The walk must land exactly on the reported size, so a blob with stray or missing bytes fails
  // here.
  EXPECT_EQ(pos, size);
  return cells;
}

// The workbook every test reads: three sheets with visibility, values of
// each kind, an empty row and a date style.
class ReadingApi : public ::testing::Test {
 protected:
  // The script runs once for the whole suite. Its failure is stored rather than asserted, so each
  // test fails in SetUp and shows the script's stderr. Sheet Alpha has data in rows 1, 2, 3 and 5;
  // row 4 is never written.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string script = R"PY(
import sys, datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Alpha'
ws['A1'] = 'name'; ws['B1'] = 'value'; ws['C1'] = 'when'
ws['A2'] = 'caf\u00e9 & <x>'; ws['B2'] = 3.5; ws['C2'] = datetime.date(2024, 2, 29)
ws['A3'] = True; ws['B3'] = 1e15; ws['E3'] = '=1/0'
ws['A5'] = 'after a gap'
h = wb.create_sheet('Hidden'); h.sheet_state = 'hidden'; h['A1'] = 1
v = wb.create_sheet('VeryHidden'); v.sheet_state = 'veryHidden'
wb.save(sys.argv[1])
)PY";
    if (tabrix::test::RunPython(*dir_, script, *dir_ / "book.xlsx") != 0) {
      setup_error_ = tabrix::test::ReadText(*dir_ / "stderr.txt");
    }
    path_ = *dir_ / "book.xlsx";
    bytes_ = tabrix::test::ReadFileBytes(path_);
  }
  // Deletes the TempDir that SetUpTestSuite created; it is a pointer so that it lives across every
  // test in the suite.
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

  // Uses EXPECT, not ASSERT, so a failed open still returns handle 0, and the calls that follow
  // then fail with XL_E_HANDLE.
  static int64_t OpenFile(int32_t format = XL_FORMAT_AUTO) {
    int64_t h = 0;
    EXPECT_EQ(xl_open_file(path_.data(), static_cast<int32_t>(path_.size()), format, nullptr, &h), XL_OK)
        << LastError();
    return h;
  }

  // Two calls per row. The sizing call (null buffer, capacity 0) reports the needed length with
  // XL_E_BUFFER_TOO_SMALL and leaves the row pending. The second call with exactly that length
  // then returns the same row. XL_END ends the loop.
  static Rows ReadRowsByBlob(int64_t cursor) {
    Rows rows;
    std::vector<uint8_t> buf;
    for (;;) {
      int32_t len = 0;
      int32_t st = xl_rows_next(cursor, nullptr, 0, &len);
      if (st == XL_END) break;
      EXPECT_EQ(st, XL_E_BUFFER_TOO_SMALL);
      buf.resize(static_cast<size_t>(len));
      EXPECT_EQ(xl_rows_next(cursor, buf.data(), len, &len), XL_OK);
      rows.push_back(ParseBlob(buf.data(), buf.size()));
    }
    return rows;
  }

  // Static inline members, so every test of the suite sees the same path, bytes and setup error.
  static inline TempDir* dir_;
  static inline std::string path_;
  static inline std::vector<uint8_t> bytes_;
  static inline std::string setup_error_;
};

TEST_F(ReadingApi, SheetQueries) {
  int64_t wb = OpenFile();
  // Sentinel values show that each call writes its output.
  int32_t count = 0, flag = 7, vis = -1, index = 5;
  EXPECT_EQ(xl_sheet_count(wb, &count), XL_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(xl_is_date1904(wb, &flag), XL_OK);
  EXPECT_EQ(flag, 0);
  int32_t expected_vis[] = {XL_SHEET_VISIBLE, XL_SHEET_HIDDEN, XL_SHEET_VERY_HIDDEN};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(xl_sheet_visibility_at(wb, i, &vis), XL_OK);
    EXPECT_EQ(vis, expected_vis[i]);
  }
  uint8_t name[16];
  int32_t len = 0;
  // Sizing "Hidden" with a null buffer reports 6 bytes.
  EXPECT_EQ(xl_sheet_name_at(wb, 1, nullptr, 0, &len), XL_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 6);
  std::memset(name, 0xAA, sizeof name);
  EXPECT_EQ(xl_sheet_name_at(wb, 1, name, 6, &len), XL_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), 6), "Hidden");
  // Exactly 6 bytes are written; the 0xAA fill after them shows that no terminator is added.
  EXPECT_EQ(name[6], 0xAA) << "no terminator";
  // Lookup ignores case, so "veryhidden" finds "VeryHidden" at index 2. An unknown name is not an
  // error: it returns XL_OK with index -1.
  EXPECT_EQ(xl_sheet_index(wb, "veryhidden", 10, &index), XL_OK);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(xl_sheet_index(wb, "nope", 4, &index), XL_OK);
  EXPECT_EQ(index, -1);

  // A negative index is an argument error with a fixed message. An index past the end is a failure
  // that also zeroes the output.
  EXPECT_EQ(xl_sheet_visibility_at(wb, -1, &vis), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), "sheet must be a zero-based index; got -1.");
  EXPECT_EQ(xl_sheet_visibility_at(wb, 3, &vis), XL_E_FAILED);
  EXPECT_EQ(vis, 0);
  EXPECT_FALSE(LastError().empty());
  EXPECT_EQ(xl_sheet_count(wb, nullptr), XL_E_ARGUMENT);
  // A null buffer with a nonzero capacity is rejected rather than taken as a sizing call.
  EXPECT_EQ(xl_sheet_name_at(wb, 0, nullptr, 5, &len), XL_E_ARGUMENT);
  EXPECT_EQ(xl_sheet_count(0, &count), XL_E_HANDLE);
  EXPECT_EQ(count, 0);
  int64_t cursor = 0;
  ASSERT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK);
  // Each handle has a kind: a cursor id is refused where a workbook is expected, and the reverse.
  // Closing a handle twice gives XL_E_HANDLE the second time.
  EXPECT_EQ(xl_sheet_count(cursor, &count), XL_E_HANDLE) << "wrong kind";
  EXPECT_EQ(xl_close(cursor), XL_E_HANDLE);
  EXPECT_EQ(xl_rows_close(wb), XL_E_HANDLE);
  EXPECT_EQ(xl_rows_close(cursor), XL_OK);
  EXPECT_EQ(xl_rows_close(cursor), XL_E_HANDLE);
  EXPECT_EQ(xl_close(wb), XL_OK);
  EXPECT_EQ(xl_close(wb), XL_E_HANDLE);
}

TEST_F(ReadingApi, RowsThroughEveryShape) {
  int64_t wb = OpenFile();
  int64_t cursor = 0;
  ASSERT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK);
  Rows by_blob = ReadRowsByBlob(cursor);
  ASSERT_EQ(xl_rows_close(cursor), XL_OK);
  // Four rows: sheet rows 1, 2, 3 and 5. Row 4 holds nothing and does not appear.
  ASSERT_EQ(by_blob.size(), 4u);
  EXPECT_EQ(by_blob[0], (std::vector<Cell>{{0, 1, "name"}, {1, 1, "value"}, {2, 1, "when"}}));
  EXPECT_EQ(by_blob[1][0], (Cell{0, 1, "caf\xC3\xA9 & <x>"}));
  EXPECT_EQ(by_blob[1][1], (Cell{1, 2, "3.5"}));
  EXPECT_EQ(by_blob[1][2].kind, 3) << "date-styled number";
  // The date arrives as its serial day number in text, with kind 3 because of its style.
  EXPECT_EQ(by_blob[1][2].text, "45351");
  EXPECT_EQ(by_blob[2][0], (Cell{0, 4, "1"}));
  EXPECT_EQ(by_blob[2][1].kind, 2);
  EXPECT_EQ(by_blob[3], (std::vector<Cell>{{0, 1, "after a gap"}}));

  // Views, starting from a row left pending by a sizing call.
  ASSERT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK);
  int32_t len = 0;
  // The sizing call leaves row 1 pending, so the view loop must start with that row and not skip
  // it.
  ASSERT_EQ(xl_rows_next(cursor, nullptr, 0, &len), XL_E_BUFFER_TOO_SMALL);
  Rows by_view;
  xl_row_view view;
  while (xl_rows_next_view(cursor, &view) == XL_OK) {
    std::vector<Cell> cells;
    for (int32_t i = 0; i < view.cell_count; ++i) {
      // View texts are NUL-terminated at their length, so they can be read as C strings.
      EXPECT_EQ(view.cells[i].text[view.cells[i].length], '\0');
      cells.push_back({view.cells[i].column, view.cells[i].kind, view.cells[i].text});
    }
    by_view.push_back(cells);
  }
  // Once XL_END is returned, the view is cleared to no cells and a null pointer.
  EXPECT_EQ(view.cell_count, 0);
  EXPECT_EQ(view.cells, nullptr);
  EXPECT_EQ(by_view, by_blob) << "the pending row comes first";
  xl_rows_close(cursor);

  // All rows as one blob: -2, then the identical bytes without rereading.
  ASSERT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK);
  // The all-rows blob is an int32 row count, then each row as an int32 size followed by its row
  // blob.
  ASSERT_EQ(xl_rows_read_all_blob(cursor, nullptr, 0, &len), XL_E_BUFFER_TOO_SMALL);
  std::vector<uint8_t> all(static_cast<size_t>(len));
  ASSERT_EQ(xl_rows_read_all_blob(cursor, all.data(), len, &len), XL_OK);
  int32_t row_count;
  std::memcpy(&row_count, all.data(), 4);
  EXPECT_EQ(row_count, 4);
  Rows from_all;
  size_t pos = 4;
  for (int32_t r = 0; r < row_count; ++r) {
    int32_t size;
    std::memcpy(&size, all.data() + pos, 4);
    from_all.push_back(ParseBlob(all.data() + pos + 4, static_cast<size_t>(size)));
    pos += 4 + static_cast<size_t>(size);
  }
  EXPECT_EQ(from_all, by_blob);
  // A cursor already drained needs only the 4-byte count, which is 0, and then stays at XL_END.
  EXPECT_EQ(xl_rows_read_all_blob(cursor, nullptr, 0, &len), XL_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 4) << "an exhausted cursor gives row count 0";
  uint8_t four[4];
  EXPECT_EQ(xl_rows_read_all_blob(cursor, four, 4, &len), XL_OK);
  EXPECT_EQ(xl_rows_next(cursor, nullptr, 0, &len), XL_END);
  xl_rows_close(cursor);

  // Decoded on the C heap.
  ASSERT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK);
  xl_rows decoded;
  // These rows live on the C heap until xl_free_rows, which nulls rows. A drained cursor decodes
  // to 0 rows, and freeing a null pointer is accepted.
  ASSERT_EQ(xl_rows_read_all_decoded(cursor, &decoded), XL_OK);
  ASSERT_EQ(decoded.row_count, 4);
  Rows from_decoded;
  for (int32_t r = 0; r < decoded.row_count; ++r) {
    std::vector<Cell> cells;
    for (int32_t i = 0; i < decoded.rows[r].cell_count; ++i) {
      const xl_cell& c = decoded.rows[r].cells[i];
      cells.push_back({c.column, c.kind, std::string(c.text, static_cast<size_t>(c.length))});
    }
    from_decoded.push_back(cells);
  }
  EXPECT_EQ(from_decoded, by_blob);
  xl_free_rows(&decoded);
  EXPECT_EQ(decoded.rows, nullptr);
  ASSERT_EQ(xl_rows_read_all_decoded(cursor, &decoded), XL_OK);
  EXPECT_EQ(decoded.row_count, 0);
  xl_free_rows(&decoded);
  xl_free_rows(nullptr);
  xl_rows_close(cursor);
  xl_close(wb);
}

// Every buffer size gives the same bytes: one too small keeps the row
// pending and the buffer untouched; a roomy one is filled in place.
TEST_F(ReadingApi, RowsIntoBuffersOfEverySize) {
  int64_t wb = OpenFile();
  int64_t cursor = 0;
  ASSERT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK);
  Rows expected = ReadRowsByBlob(cursor);
  xl_rows_close(cursor);
  ASSERT_EQ(expected.size(), 4u);

  ASSERT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK);
  Rows got;
  // The 0xAB fill shows whether a refused call wrote anything.
  std::vector<uint8_t> buf(4096, 0xAB);
  for (;;) {
    int32_t len = 0;
    // A capacity of 7 is too small for any row of this sheet. The smallest row, "after a gap",
    // needs 4 + 12 + 11 = 27 bytes.
    int32_t st = xl_rows_next(cursor, buf.data(), 7, &len);
    if (st == XL_END) break;
    ASSERT_EQ(st, XL_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0xAB), 4096) << "nothing written on -2";
    int32_t again = 0;
    ASSERT_EQ(xl_rows_next(cursor, buf.data(), static_cast<int32_t>(buf.size()), &again), XL_OK);
    // The pending row comes back at the length first reported.
    EXPECT_EQ(again, len) << "the pending row, at the length first reported";
    got.push_back(ParseBlob(buf.data(), static_cast<size_t>(again)));
    // The next row straight into the roomy buffer.
    st = xl_rows_next(cursor, buf.data(), static_cast<int32_t>(buf.size()), &len);
    if (st == XL_END) break;
    ASSERT_EQ(st, XL_OK);
    got.push_back(ParseBlob(buf.data(), static_cast<size_t>(len)));
    // Refills the buffer so the next refused call is checked against a clean fill.
    std::fill(buf.begin(), buf.end(), 0xAB);
  }
  EXPECT_EQ(got, expected);
  xl_rows_close(cursor);
  xl_close(wb);
}

// Two cursors used in turn on one thread, and one closed on another thread
// right after this thread read from it: ids keep naming their own cursor
// and a closed one answers -3 everywhere.
TEST_F(ReadingApi, CursorIdsStayExactAcrossThreads) {
  int64_t wb = OpenFile();
  int64_t a = 0, b = 0;
  ASSERT_EQ(xl_rows_open(wb, 0, &a), XL_OK);
  // Cursor b reads sheet 1 ("Hidden"), whose only cell is A1 = 1, a number.
  ASSERT_EQ(xl_rows_open(wb, 1, &b), XL_OK);
  std::vector<uint8_t> buf(4096);
  int32_t len = 0;
  ASSERT_EQ(xl_rows_next(a, buf.data(), 4096, &len), XL_OK);
  EXPECT_EQ(ParseBlob(buf.data(), static_cast<size_t>(len)).at(0).text, "name");
  ASSERT_EQ(xl_rows_next(b, buf.data(), 4096, &len), XL_OK);
  EXPECT_EQ(ParseBlob(buf.data(), static_cast<size_t>(len)), (std::vector<Cell>{{0, 2, "1"}}));
  ASSERT_EQ(xl_rows_next(a, buf.data(), 4096, &len), XL_OK);
  EXPECT_EQ(ParseBlob(buf.data(), static_cast<size_t>(len)).at(1).text, "3.5");
  EXPECT_EQ(xl_rows_next(b, buf.data(), 4096, &len), XL_END);
  ASSERT_EQ(xl_rows_next(a, buf.data(), 4096, &len), XL_OK);

  int32_t closed = 0;
  // The join makes sure the close has finished before the checks that follow. After it, a's id is
  // dead on this thread too, while b keeps its own state.
  std::thread([&] { closed = xl_rows_close(a); }).join();
  EXPECT_EQ(closed, XL_OK);
  EXPECT_EQ(xl_rows_next(a, buf.data(), 4096, &len), XL_E_HANDLE);
  xl_row_view view;
  EXPECT_EQ(xl_rows_next_view(a, &view), XL_E_HANDLE);
  EXPECT_EQ(xl_rows_close(a), XL_E_HANDLE);
  EXPECT_EQ(xl_rows_next(b, buf.data(), 4096, &len), XL_END) << "b still answers";
  EXPECT_EQ(xl_rows_close(b), XL_OK);
  EXPECT_EQ(xl_rows_next(b, buf.data(), 4096, &len), XL_E_HANDLE);
  xl_close(wb);
}

// Cursors of one workbook that meet their first shared string at once build
// one string cache between them; each reads the whole sheet.
TEST_F(ReadingApi, CursorsReadSharedStringsAtOnce) {
  // For each format, writes 2000 rows of 4 strings drawn from 500 distinct values, with shared
  // strings forced on, so every cursor must read the string table.
  for (int32_t format : {XL_FORMAT_XLSX, XL_FORMAT_XLSB, XL_FORMAT_XLS}) {
    SCOPED_TRACE(format);
    xl_write_options options{};
    options.struct_size = sizeof options;
    options.use_shared_strings = XL_OPT_TRUE;
    int64_t writer = 0;
    ASSERT_EQ(xl_open_write_handle_to_memory(format, &options, &writer), XL_OK) << LastError();
    ASSERT_EQ(xl_start_sheet(writer, "S", 1), XL_OK);
    for (int r = 0; r < 2000; ++r) {
      ASSERT_EQ(xl_start_row(writer), XL_OK);
      for (int c = 0; c < 4; ++c) {
        const std::string text = "s" + std::to_string((r * 7 + c) % 500);
        ASSERT_EQ(xl_write_string(writer, text.data(), static_cast<int32_t>(text.size())), XL_OK);
      }
      ASSERT_EQ(xl_end_row(writer), XL_OK);
    }
    xl_buffer book{};
    ASSERT_EQ(xl_write_handle_bytes(writer, &book), XL_OK) << LastError();
    ASSERT_EQ(xl_close_write_handle(writer), XL_OK);

    // Four rounds give the threads several chances to overlap.
    for (int round = 0; round < 4; ++round) {
      int64_t wb = 0;
      ASSERT_EQ(xl_open_memory(book.data, static_cast<int32_t>(book.len), format, nullptr, &wb), XL_OK);
      constexpr int kReaders = 6;
      std::vector<int64_t> cursors(kReaders);
      for (int64_t& cursor : cursors) ASSERT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK);
      std::vector<Rows> seen(kReaders);
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&, t] {
          // A spin barrier holds each thread until all six are running, so they reach the first
          // shared string at about the same time.
          ready.fetch_add(1);
          while (ready.load() < kReaders) {
          }
          seen[t] = ReadRowsByBlob(cursors[t]);
        });
      }
      for (std::thread& thread : threads) thread.join();
      ASSERT_EQ(seen[0].size(), 2000u);
      // The last cell is row 1999, column 3: (1999 * 7 + 3) % 500 = 13996 % 500 = 496, so "s496".
      EXPECT_EQ(seen[0][1999][3].text, "s" + std::to_string((1999 * 7 + 3) % 500));
      for (int t = 1; t < kReaders; ++t) EXPECT_EQ(seen[t], seen[0]) << "reader " << t;
      for (int64_t cursor : cursors) EXPECT_EQ(xl_rows_close(cursor), XL_OK);
      xl_close(wb);
    }
    xl_free_buffer(&book);
  }
}

TEST_F(ReadingApi, CursorOutlivesItsWorkbookHandle) {
  int64_t wb = OpenFile(XL_FORMAT_XLSX);
  int64_t cursor = 0;
  ASSERT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK);
  // Closing the workbook kills its id at once, but the open cursor still reads all four rows.
  ASSERT_EQ(xl_close(wb), XL_OK);
  int32_t count;
  EXPECT_EQ(xl_sheet_count(wb, &count), XL_E_HANDLE);
  EXPECT_EQ(ReadRowsByBlob(cursor).size(), 4u);
  EXPECT_EQ(xl_rows_close(cursor), XL_OK);
}

TEST_F(ReadingApi, OpenArgumentChecks) {
  int64_t h = 99;
  const std::string p = path_;
  // A null path is refused before anything else. The out handle is zeroed from 99, and no error
  // text is set.
  EXPECT_EQ(xl_open_file(nullptr, 0, 0, nullptr, &h), XL_E_ARGUMENT);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(LastError(), "");
  EXPECT_EQ(xl_open_file(p.data(), -1, 0, nullptr, &h), XL_E_ARGUMENT);
  EXPECT_EQ(xl_open_file(p.data(), static_cast<int32_t>(p.size()), 0, nullptr, nullptr), XL_E_ARGUMENT);
  // Format 5 is outside the XL_FORMAT_* values and gets a message naming it.
  EXPECT_EQ(xl_open_file(p.data(), static_cast<int32_t>(p.size()), 5, nullptr, &h), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), "format must be one of the XL_FORMAT_* values; got 5.");
  xl_open_options bad{};
  bad.struct_size = 96;
  // The format is also 5 here, yet the struct_size message is the one reported, so the options are
  // checked before the format.
  EXPECT_EQ(xl_open_file(p.data(), static_cast<int32_t>(p.size()), 5, &bad, &h), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(),
            "xl_open_options.struct_size is 96, but this library expects 112 (or 88 for the 6.0 layout).");
  EXPECT_EQ(xl_open_memory(nullptr, 0, 0, nullptr, &h), XL_E_ARGUMENT);
  uint8_t empty = 0;
  // Zero bytes match neither the ZIP nor the OLE2 signature.
  EXPECT_EQ(xl_open_memory(&empty, 0, 0, nullptr, &h), XL_E_FAILED);
  EXPECT_EQ(LastError(), "Unrecognized file format; expected an XLSX/XLSB (ZIP) or XLS (OLE2) workbook. A CSV file opens with "
                         "XL_FORMAT_CSV.");
  const std::string missing = *dir_ / "missing.xlsx";
  EXPECT_EQ(xl_open_file(missing.data(), static_cast<int32_t>(missing.size()), 0, nullptr, &h), XL_E_FAILED);
  EXPECT_FALSE(LastError().empty());
  // A bare signature is a damaged compound file; named as CSV it is text.
  const uint8_t ole[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // The eight signature bytes alone fail as a compound file, but opened as CSV the same bytes are
  // just text.
  EXPECT_EQ(xl_open_memory(ole, 8, XL_FORMAT_AUTO, nullptr, &h), XL_E_FAILED);
  EXPECT_FALSE(LastError().empty());
  EXPECT_EQ(xl_open_memory(ole, 8, XL_FORMAT_CSV, nullptr, &h), XL_OK);
  EXPECT_EQ(xl_close(h), XL_OK);
}

TEST_F(ReadingApi, MemoryIsCopied) {
  std::vector<uint8_t> copy = bytes_;
  int64_t wb = 0;
  ASSERT_EQ(xl_open_memory(copy.data(), static_cast<int32_t>(copy.size()), XL_FORMAT_AUTO, nullptr, &wb), XL_OK)
      << LastError();
  // The caller's buffer is zeroed and freed before reading. The four rows must still arrive from
  // the workbook's own bytes.
  std::fill(copy.begin(), copy.end(), 0);
  copy.clear();
  copy.shrink_to_fit();
  int64_t cursor = 0;
  ASSERT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK);
  EXPECT_EQ(ReadRowsByBlob(cursor).size(), 4u);
  xl_rows_close(cursor);
  xl_close(wb);
}

// A host source over the workbook bytes that counts releases and can fail.
struct HostData {
  std::vector<uint8_t> bytes;
  // Atomic because a close on another thread can run Release.
  std::atomic<int> releases{0};
  // A negative value turns failure off.
  int64_t fail_at = -1;           // return fail_result for reads at or after this offset
  int64_t fail_result = -1;
  std::string message;            // set with xl_set_source_error before failing
  size_t stream_pos = 0;
};

// Fails any read whose range reaches past fail_at, so fail_at 0 fails every read of one or more
// bytes. Otherwise it copies what remains, giving a short read at the end of the bytes.
int64_t SourceRead(void* user, int64_t offset, uint8_t* buffer, int64_t count) {
  auto* d = static_cast<HostData*>(user);
  if (d->fail_at >= 0 && offset + count > d->fail_at) {
    if (!d->message.empty()) xl_set_source_error(d->message.data(), static_cast<int32_t>(d->message.size()));
    return d->fail_result;
  }
  int64_t n = std::min<int64_t>(count, static_cast<int64_t>(d->bytes.size()) - offset);
  std::memcpy(buffer, d->bytes.data() + offset, static_cast<size_t>(n));
  return n;
}
// Hands out at most 3 bytes per call, so opening a stream must loop over many short reads. It
// returns 0 once all bytes are used.
int64_t StreamRead(void* user, uint8_t* buffer, int64_t count) {
  auto* d = static_cast<HostData*>(user);
  int64_t n = std::min<int64_t>(std::min<int64_t>(count, 3), static_cast<int64_t>(d->bytes.size() - d->stream_pos));
  std::memcpy(buffer, d->bytes.data() + d->stream_pos, static_cast<size_t>(n));
  d->stream_pos += static_cast<size_t>(n);
  return n;
}
void Release(void* user) { ++static_cast<HostData*>(user)->releases; }

TEST_F(ReadingApi, HostSourcesAndStreams) {
  // The same reads run with each source_cache_block_bytes setting.
  for (int32_t block : {0, -1, 4096}) {
    SCOPED_TRACE(block);
    HostData data;
    data.bytes = bytes_;
    xl_source src{static_cast<int32_t>(sizeof(xl_source)), 0, &data, static_cast<int64_t>(data.bytes.size()),
                  SourceRead, Release};
    xl_open_options opts{};
    opts.struct_size = sizeof opts;
    opts.source_cache_block_bytes = block;
    int64_t wb = 0, cursor = 0;
    ASSERT_EQ(xl_open_source(&src, XL_FORMAT_AUTO, &opts, &wb), XL_OK) << LastError();
    ASSERT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK);
    ASSERT_EQ(xl_close(wb), XL_OK);
    // Closing the workbook does not release the source while a cursor holds it. Release runs
    // exactly once, when the cursor closes.
    EXPECT_EQ(data.releases.load(), 0) << "the cursor still holds the source";
    EXPECT_EQ(ReadRowsByBlob(cursor).size(), 4u);
    xl_rows_close(cursor);
    EXPECT_EQ(data.releases.load(), 1);
  }
  {
    // A cursor this thread read last, closed on another thread, lets go of
    // its source at the close, not at this thread's next read.
    HostData data;
    data.bytes = bytes_;
    xl_source src{static_cast<int32_t>(sizeof(xl_source)), 0, &data, static_cast<int64_t>(data.bytes.size()),
                  SourceRead, Release};
    int64_t wb = 0, cursor = 0;
    ASSERT_EQ(xl_open_source(&src, XL_FORMAT_AUTO, nullptr, &wb), XL_OK) << LastError();
    ASSERT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK);
    ASSERT_EQ(xl_close(wb), XL_OK);
    std::vector<uint8_t> buf(4096);
    int32_t len = 0;
    ASSERT_EQ(xl_rows_next(cursor, buf.data(), 4096, &len), XL_OK);
    int32_t closed = 0;
    // The close on another thread releases the source at once: the count is 1 before this thread
    // touches the cursor again.
    std::thread([&] { closed = xl_rows_close(cursor); }).join();
    EXPECT_EQ(closed, XL_OK);
    EXPECT_EQ(data.releases.load(), 1);
    EXPECT_EQ(xl_rows_next(cursor, buf.data(), 4096, &len), XL_E_HANDLE);
  }
  // Host failures reach the caller with their own words.
  struct Case {
    int64_t result;
    const char* message;
    std::string expected;
  } cases[] = {
      {-1, "disk gone", "disk gone"},
      {-1, "", "xl_source.read_at at offset "},
      {-2, "ignored", "xl_source.read_at at offset "},
      {0, "", "The source ended at offset "},
  };
  for (const Case& c : cases) {
    HostData data;
    data.bytes = bytes_;
    data.fail_at = 0;
    data.fail_result = c.result;
    data.message = c.message;
    xl_source src{static_cast<int32_t>(sizeof(xl_source)), 0, &data, static_cast<int64_t>(data.bytes.size()),
                  SourceRead, Release};
    int64_t wb = 0;
    EXPECT_EQ(xl_open_source(&src, XL_FORMAT_XLSX, nullptr, &wb), XL_E_FAILED);
    EXPECT_EQ(LastError().substr(0, c.expected.size()), c.expected);
    // Whatever the failure, the open releases the source exactly once.
    EXPECT_EQ(data.releases.load(), 1) << "a failed open releases once";
  }
  // Bad records are not taken over.
  HostData data;
  // A struct_size of 39 is not sizeof(xl_source). The source is refused without being taken over,
  // so Release is never called.
  xl_source bad{39, 0, &data, 0, SourceRead, Release};
  int64_t wb = 0;
  EXPECT_EQ(xl_open_source(&bad, 0, nullptr, &wb), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(),
            "xl_open_source needs a non-NULL source whose struct_size is sizeof(xl_source), whose read_at is set "
            "and whose length is 0 or more, and a non-NULL out_handle.");
  EXPECT_EQ(data.releases.load(), 0);

  // A stream is buffered, released at once, then read from memory.
  HostData stream_data;
  stream_data.bytes = bytes_;
  xl_stream stream{static_cast<int32_t>(sizeof(xl_stream)), 0, &stream_data, StreamRead, Release};
  ASSERT_EQ(xl_open_stream(&stream, XL_FORMAT_AUTO, nullptr, &wb), XL_OK) << LastError();
  // The stream is read into memory and released during the open, before any sheet query.
  EXPECT_EQ(stream_data.releases.load(), 1);
  int32_t count = 0;
  EXPECT_EQ(xl_sheet_count(wb, &count), XL_OK);
  EXPECT_EQ(count, 3);
  xl_close(wb);
  // Over the buffering limit.
  HostData big;
  big.bytes = bytes_;
  xl_stream limited{static_cast<int32_t>(sizeof(xl_stream)), 0, &big, StreamRead, Release};
  xl_open_options opts{};
  opts.struct_size = sizeof opts;
  // A limit one byte below the file size makes buffering fail. The message names both sizes, and
  // the stream is still released once.
  opts.max_buffered_bytes = static_cast<int64_t>(bytes_.size()) - 1;
  EXPECT_EQ(xl_open_stream(&limited, XL_FORMAT_XLSX, &opts, &wb), XL_E_FAILED);
  EXPECT_EQ(LastError(), "MaxBufferedBytes limit exceeded: " + std::to_string(bytes_.size()) + " exceeds " +
                             std::to_string(bytes_.size() - 1) + ".");
  EXPECT_EQ(big.releases.load(), 1);
}

TEST(ChunkedBuffer, GrowsWithItsContent) {
  tabrix::native::ChunkedBuffer buffer;
  std::vector<uint8_t> data(1100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  buffer.Append(data.data(), 100);
  buffer.Append(data.data() + 100, 1000);
  // For 100 bytes and then 1000 more, the chunks are 256, 256, 512 and 1024 bytes: 2048 bytes of
  // room for 1100. CopyTo writes them back as one run.
  ASSERT_EQ(buffer.ChunkCount(), 4u);
  EXPECT_EQ(buffer.ChunkSize(0), 256u);
  EXPECT_EQ(buffer.ChunkSize(1), 256u);
  EXPECT_EQ(buffer.ChunkSize(2), 512u);
  EXPECT_EQ(buffer.ChunkSize(3), 1024u);
  std::vector<uint8_t> out(1100);
  buffer.CopyTo(out.data());
  EXPECT_EQ(out, data);
}

}  // namespace

// Row blobs copied straight into the host's buffer: field texts of every
// length around the 32-byte moves, texts that end at the very end of the
// input or of the row text, and buffers from just too small to roomy. The
// blob must say what the row view says, whatever the capacity.
TEST(ReadingApiBlobs, CsvTextsOfEveryLengthAndBufferSize) {
  // Fields of length 0 to 70. A newline follows each length where length % 5 == 4, which gives 14
  // lines, and lengths 70 and the 31 'z's make the 15th row.
  std::string csv;
  for (int length = 0; length <= 70; ++length) {
    std::string field(static_cast<size_t>(length), static_cast<char>('a' + length % 26));
    // The doubled quote collapses to one, so the cell text is the field, a quote and "x", which
    // differs from the input bytes.
    if (length % 3 == 1) field = "\"" + field + "\"\"x\"";  // collapsed into the row text
    csv += field + (length % 5 == 4 ? "\n" : ",");
  }
  csv += std::string(31, 'z');  // the last field ends where the input does
  auto open = [&] {
    int64_t wb = 0, cursor = 0;
    EXPECT_EQ(xl_open_memory(reinterpret_cast<const uint8_t*>(csv.data()), static_cast<int32_t>(csv.size()),
                             XL_FORMAT_CSV, nullptr, &wb),
              XL_OK);
    EXPECT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK);
    return std::make_pair(wb, cursor);
  };
  Rows expected;
  auto [wb, cursor] = open();
  xl_row_view view{};
  while (xl_rows_next_view(cursor, &view) == XL_OK) {
    std::vector<Cell> row;
    for (int32_t i = 0; i < view.cell_count; ++i) {
      const xl_cell& c = view.cells[i];
      row.push_back({c.column, c.kind, std::string(c.text, static_cast<size_t>(c.length))});
    }
    expected.push_back(row);
  }
  xl_rows_close(cursor);
  xl_close(wb);
  ASSERT_EQ(expected.size(), 15u);

  // -1 forces the refused path. The other values place the capacity around 12- and 32-byte steps
  // past the exact size.
  for (int32_t extra : {-1, 0, 1, 11, 12, 31, 32, 33, 44, 400}) {
    SCOPED_TRACE(extra);
    std::tie(wb, cursor) = open();
    Rows got;
    for (const std::vector<Cell>& want : expected) {
      // The exact blob size follows from the view's cells: 4 + sum of (12 + text length).
      size_t size = 4;
      for (const Cell& c : want) size += 12 + c.text.size();
      // 400 spare zero bytes let the largest extra capacity stay inside the vector, and they let
      // the refused call be checked for writes.
      std::vector<uint8_t> buf(size + 400);
      int32_t len = 0;
      int32_t capacity = static_cast<int32_t>(size) + extra;
      int32_t st = xl_rows_next(cursor, buf.data(), capacity, &len);
      if (extra < 0) {
        ASSERT_EQ(st, XL_E_BUFFER_TOO_SMALL);
        ASSERT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; })) << "nothing written on -2";
        st = xl_rows_next(cursor, buf.data(), static_cast<int32_t>(size), &len);
      }
      ASSERT_EQ(st, XL_OK);
      ASSERT_EQ(static_cast<size_t>(len), size);
      got.push_back(ParseBlob(buf.data(), size));
    }
    int32_t len = 0;
    // After the 15 rows the cursor reports XL_END.
    EXPECT_EQ(xl_rows_next(cursor, nullptr, 0, &len), XL_END);
    EXPECT_EQ(got, expected);
    xl_rows_close(cursor);
    xl_close(wb);
  }
}
