// Arrow export checked by a validator written from the Arrow columnar format
// rules, and against the typed parse of the same workbook as the oracle.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tabrix.h"

namespace {

std::string LastError() {
  int32_t len = 0;
  const uint8_t* bytes = xl_last_error_ptr(&len);
  // Copies the library's last error using the returned length, so no terminating zero is needed; a
  // null pointer gives an empty string, which later tests compare against.
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len)) : std::string();
}

// One requested column: a non-empty name selects the header cell with that name, an empty one
// selects by index; the type defaults to string and the column to non-nullable.
struct Spec {
  std::string name;  // empty: by index
  int32_t index = 0;
  int32_t type = XL_TYPE_STRING;
  bool nullable = false;
};

// Owns what the spec records point at.
class Specs {
 public:
  // Builds one xl_column_spec per Spec, each pointing into this object's own vectors. ptrs_ and
  // lens_ are sized before any address is taken, so the loop never reallocates them. The string
  // pointers are taken from list_ after it owns the strings. A record for an empty name keeps the
  // zeroed names, name_lens and name_count from r{}, so the library falls back to the index. The
  // records stay valid only while this object lives.
  explicit Specs(std::vector<Spec> list) : list_(std::move(list)) {
    ptrs_.resize(list_.size());
    lens_.resize(list_.size());
    for (size_t i = 0; i < list_.size(); ++i) {
      ptrs_[i] = list_[i].name.c_str();
      lens_[i] = static_cast<int32_t>(list_[i].name.size());
      xl_column_spec r{};
      if (!list_[i].name.empty()) {
        r.names = &ptrs_[i];
        r.name_lens = &lens_[i];
        r.name_count = 1;
      }
      r.index = list_[i].index;
      r.type = list_[i].type;
      r.nullable = list_[i].nullable ? 1 : 0;
      records_.push_back(r);
    }
  }
  const xl_column_spec* data() const { return records_.data(); }
  int32_t size() const { return static_cast<int32_t>(records_.size()); }
  // Gives a writable record so a test can alter one field after construction, as the rejected-spec
  // case does with name_count.
  xl_column_spec& operator[](size_t i) { return records_[i]; }

 private:
  // Owns the name strings that ptrs_ point into.
  std::vector<Spec> list_;
  // One name pointer per spec; each named record points at its single slot here, with name_count
  // 1.
  std::vector<const char*> ptrs_;
  std::vector<int32_t> lens_;
  // Handed to the library as a contiguous array through data() and size().
  std::vector<xl_column_spec> records_;
};

// An XLSX made by the library's own writer in memory, opened for reading.
class Book {
 public:
  // Opens an XLSX writer into memory and starts a sheet named "Data", passing the name's length of
  // 4 explicitly.
  Book() {
    EXPECT_EQ(xl_open_write_handle_to_memory(XL_FORMAT_XLSX, nullptr, &writer_), XL_OK) << LastError();
    EXPECT_EQ(xl_start_sheet(writer_, "Data", 4), XL_OK) << LastError();
  }
  // Wraps the caller's cell writes between xl_start_row and xl_end_row; the callback gets the
  // writer handle and writes one cell per call, in column order.
  void Row(const std::function<void(int64_t)>& cells) {
    ASSERT_EQ(xl_start_row(writer_), XL_OK);
    cells(writer_);
    ASSERT_EQ(xl_end_row(writer_), XL_OK) << LastError();
  }
  // Writes one string cell per name, so header names line up with the by-name specs.
  void Header(std::initializer_list<std::string_view> names) {
    Row([&](int64_t w) {
      for (std::string_view n : names) xl_write_string(w, n.data(), static_cast<int32_t>(n.size()));
    });
  }
  // Ends the sheet, takes the serialized bytes, closes the writer and reopens the bytes as a
  // readable workbook. The buffer is freed right after xl_open_memory, so tests rely on the opened
  // workbook not needing it. Call once, after the last row; the caller closes the returned handle.
  int64_t Open() {
    EXPECT_EQ(xl_end_sheet(writer_), XL_OK) << LastError();
    xl_buffer bytes{};
    EXPECT_EQ(xl_write_handle_bytes(writer_, &bytes), XL_OK) << LastError();
    EXPECT_EQ(xl_close_write_handle(writer_), XL_OK);
    int64_t handle = 0;
    EXPECT_EQ(xl_open_memory(bytes.data, static_cast<int32_t>(bytes.len), XL_FORMAT_XLSX, nullptr, &handle), XL_OK)
        << LastError();
    xl_free_buffer(&bytes);
    return handle;
  }

 private:
  // Writer handle; Open closes it.
  int64_t writer_ = 0;
};

// Passes the string's length, so empty strings and any byte content are written as they are.
void WriteText(int64_t w, const std::string& s) { xl_write_string(w, s.data(), static_cast<int32_t>(s.size())); }

// Every column type; the nullable ones leave a different pattern of cells empty.
int64_t AllTypesBook(int rows) {
  Book book;
  book.Header({"s", "i", "f", "b", "d", "t", "ts"});
  // Each column has its own null pattern. At r = 1 the int is null (1 % 3 == 1), the float is 0.5
  // - 3.25 = -2.75, the bool is false since 7 % 3 = 1, and the date is 11 - 4000 = -3989. At r = 0
  // the text cell is empty.
  for (int r = 0; r < rows; ++r) {
    book.Row([&](int64_t w) {
      WriteText(w, r % 4 == 0 ? std::string() : "r\xC3\xA9" + std::to_string(r * 37));
      r % 3 == 1 ? xl_write_null(w, XL_TYPE_INT64) : xl_write_int64(w, static_cast<int64_t>(r) * 1'000'003 - 500);
      r % 4 == 2 ? xl_write_null(w, XL_TYPE_FLOAT64) : xl_write_float64(w, r * 0.5 - 3.25);
      r % 5 == 3 ? xl_write_null(w, XL_TYPE_BOOL) : xl_write_bool(w, (r * 7) % 3 == 0);
      xl_write_date(w, r * 11 - 4000);
      // Times step by 1,000,000 per row, and timestamps by 86,400,000,000 with 3,600,000,000
      // added; in microseconds that is one day per row plus one hour, matching the "ttu" and
      // "tsu:" formats checked later.
      xl_write_time(w, static_cast<int64_t>(r % 86'400) * 1'000'000);
      xl_write_timestamp(w, static_cast<int64_t>(r) * 86'400'000'000 + 3'600'000'000);
    });
  }
  return book.Open();
}

Specs AllTypesSpecs() {
  // Six columns are chosen by header name and the timestamp by index 6. The first four are
  // nullable, matching the columns AllTypesBook leaves null, while date, time and timestamp are
  // written on every row.
  return Specs({{"s", 0, XL_TYPE_STRING, true},
                {"i", 0, XL_TYPE_INT64, true},
                {"f", 0, XL_TYPE_FLOAT64, true},
                {"b", 0, XL_TYPE_BOOL, true},
                {"d", 0, XL_TYPE_DATE, false},
                {"t", 0, XL_TYPE_TIME, false},
                {"", 6, XL_TYPE_TIMESTAMP, false}});
}

// ---- A validator from the Arrow format rules ------------------------------

int64_t BuffersOf(std::string_view format) {
  // Arrow C data interface buffer counts. A "u" (utf8) array carries validity, 32-bit offsets and
  // character data. The fixed-width formats here carry validity and values: "l" int64, "g"
  // float64, "b" boolean, "tdD" date32 days, "ttu" time64 microseconds and "tsu:" timestamp
  // microseconds without time zone.
  if (format == "u") return 3;
  for (std::string_view f : {"l", "g", "b", "tdD", "ttu", "tsu:"})
    if (format == f) return 2;
  // On any other format the test fails and -1 is returned, which no n_buffers equals, so the
  // caller's ASSERT_EQ also stops.
  ADD_FAILURE() << "unexpected format " << format;
  return -1;
}

// Byte width of one value: 4 for date32, 8 for the rest; meaningful only for the fixed-width,
// non-boolean formats.
int64_t WidthOf(std::string_view format) { return format == "tdD" ? 4 : 8; }

// Reads bit i in Arrow's least-significant-bit-first order: row 10 is bit 2 of byte 1.
bool Bit(const void* bitmap, int64_t i) {
  return (static_cast<const uint8_t*>(bitmap)[i >> 3] >> (i & 7)) & 1;
}

bool IsValidUtf8(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t b = p[i];
    // The lead byte gives the sequence length. A stray continuation byte, or a lead byte of 0xF8
    // or above, gives 0 and fails, as does a sequence running past n.
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Smallest code point each length may encode, indexed by length; anything below is an overlong
    // form. For example, C0 80 decodes to 0, below 0x80, and is rejected. Surrogates and values
    // above U+10FFFF fail too.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

void ValidateChild(const ArrowSchema& s, const ArrowArray& a) {
  // Checks one child against the Arrow rules this exporter must meet: no metadata, children,
  // dictionary or offset, the buffer count for its format, and a non-null values buffer.
  ASSERT_NE(s.release, nullptr);
  ASSERT_NE(a.release, nullptr);
  ASSERT_NE(s.format, nullptr);
  ASSERT_NE(s.name, nullptr);
  EXPECT_EQ(s.metadata, nullptr);
  EXPECT_EQ(s.n_children, 0);
  EXPECT_EQ(s.dictionary, nullptr);
  EXPECT_EQ(a.n_children, 0);
  EXPECT_EQ(a.offset, 0);
  EXPECT_EQ(a.dictionary, nullptr);
  ASSERT_EQ(a.n_buffers, BuffersOf(s.format));
  ASSERT_NE(a.buffers, nullptr);
  ASSERT_NE(a.buffers[1], nullptr);
  if (a.null_count > 0) {
    ASSERT_NE(a.buffers[0], nullptr) << "nulls need a validity bitmap";
    EXPECT_TRUE(s.flags & ARROW_FLAG_NULLABLE);
  }
  // The null count must be exact. With a bitmap it must equal the zero bits over length rows, and
  // without one it must be 0, so an unknown count of -1 is not accepted.
  if (a.buffers[0] != nullptr) {
    int64_t zeros = 0;
    for (int64_t r = 0; r < a.length; ++r) zeros += Bit(a.buffers[0], r) ? 0 : 1;
    EXPECT_EQ(a.null_count, zeros);
  } else {
    EXPECT_EQ(a.null_count, 0);
  }
  // Offsets must start at zero or above and never decrease, and the bytes they span must be valid
  // UTF-8; reading offsets[length] needs length + 1 offsets.
  if (std::string_view(s.format) == "u") {
    ASSERT_NE(a.buffers[2], nullptr);
    const int32_t* offsets = static_cast<const int32_t*>(a.buffers[1]);
    ASSERT_GE(offsets[0], 0);
    for (int64_t r = 0; r < a.length; ++r) ASSERT_LE(offsets[r], offsets[r + 1]) << "offsets fall at row " << r;
    EXPECT_TRUE(IsValidUtf8(static_cast<const uint8_t*>(a.buffers[2]) + offsets[0],
                            static_cast<size_t>(offsets[a.length] - offsets[0])));
  }
}

void Validate(const ArrowSchema& schema, const ArrowArray& array) {
  // Checks the top-level record: a struct "+s" with no name, no flags, no nulls, no offset and one
  // null validity buffer. Its children must match the schema's in number, and each must have the
  // parent's length.
  ASSERT_NE(schema.release, nullptr);
  ASSERT_NE(array.release, nullptr);
  EXPECT_STREQ(schema.format, "+s");
  EXPECT_EQ(schema.name, nullptr);
  EXPECT_EQ(schema.flags, 0);
  ASSERT_EQ(array.n_children, schema.n_children);
  EXPECT_EQ(array.null_count, 0);
  EXPECT_EQ(array.offset, 0);
  ASSERT_EQ(array.n_buffers, 1);
  EXPECT_EQ(array.buffers[0], nullptr);
  for (int64_t i = 0; i < array.n_children; ++i) {
    SCOPED_TRACE("child " + std::to_string(i));
    ASSERT_NE(array.children[i], nullptr);
    ASSERT_NE(schema.children[i], nullptr);
    EXPECT_EQ(array.children[i]->length, array.length);
    ValidateChild(*schema.children[i], *array.children[i]);
  }
}

// Compares a batch with rows [first, first + length) of a typed table.
void ExpectSameAsTable(const ArrowSchema& schema, const ArrowArray& array, const xl_table& table, int64_t first) {
  ASSERT_EQ(array.n_children, table.column_count);
  ASSERT_LE(first + array.length, table.row_count);
  for (int32_t c = 0; c < table.column_count; ++c) {
    SCOPED_TRACE("column " + std::to_string(c));
    const xl_column& col = table.columns[c];
    const ArrowArray& a = *array.children[c];
    std::string_view format = schema.children[c]->format;
    // Arrow rows are batch-local r, while table rows are absolute t = first + r, so each stream
    // batch is checked against its own slice of the table.
    for (int64_t r = 0; r < a.length; ++r) {
      const int64_t t = first + r;
      // A table column without a validity bitmap has every row valid; an absent Arrow bitmap means
      // the same.
      const bool valid = col.validity == nullptr || Bit(col.validity, t);
      ASSERT_EQ(a.buffers[0] == nullptr || Bit(a.buffers[0], r), valid) << "row " << t;
      if (!valid) continue;
      // Both sides hold 32-bit offsets into a byte buffer; the bytes between consecutive offsets
      // must match exactly.
      if (format == "u") {
        const int32_t* to = static_cast<const int32_t*>(col.values);
        const int32_t* ao = static_cast<const int32_t*>(a.buffers[1]);
        ASSERT_LE(ao[r + 1], col.data_len);
        ASSERT_EQ(std::string_view(static_cast<const char*>(a.buffers[2]) + ao[r], static_cast<size_t>(ao[r + 1] - ao[r])),
                  std::string_view(reinterpret_cast<const char*>(col.data) + to[t], static_cast<size_t>(to[t + 1] - to[t])))
            << "row " << t;
      } else if (format == "b") {
        // The table keeps one byte per boolean, Arrow one bit per row.
        ASSERT_EQ(Bit(a.buffers[1], r), static_cast<const uint8_t*>(col.values)[t] != 0) << "row " << t;
      } else {
        // Other formats have the same width on both sides, so WidthOf bytes at each row's position
        // are compared directly.
        const int64_t w = WidthOf(format);
        ASSERT_EQ(std::memcmp(static_cast<const uint8_t*>(a.buffers[1]) + r * w,
                              static_cast<const uint8_t*>(col.values) + t * w, static_cast<size_t>(w)), 0)
            << "row " << t;
      }
    }
  }
}

// Releases what it holds, whatever an assertion skipped.
struct Exported {
  ArrowArray array{};
  ArrowSchema schema{};
  // Calls release only when it is set, so a record never filled, or moved out with release
  // cleared, is skipped; this also runs when an ASSERT returns early.
  ~Exported() {
    if (array.release) array.release(&array);
    if (schema.release) schema.release(&schema);
  }
};

struct StreamOwner {
  ArrowArrayStream stream{};
  ~StreamOwner() {
    // Ends the stream on scope exit if it is still live; a stream released by hand has release
    // null and is skipped.
    if (stream.release) stream.release(&stream);
  }
};

// ---- Tests -----------------------------------------------------------------

TEST(ArrowExport, EveryColumnTypeMatchesTheTypedParseThroughBothEntryPoints) {
  // 1 row; 9 rows, which cover every residue of the mod 3, 4 and 5 null patterns; and 300 rows,
  // which span many bitmap bytes.
  for (int rows : {1, 9, 300}) {
    SCOPED_TRACE("rows " + std::to_string(rows));
    int64_t wb = AllTypesBook(rows);
    Specs specs = AllTypesSpecs();
    xl_table oracle{};
    // The typed parse of the same specs is the oracle for every comparison below.
    ASSERT_EQ(xl_parse_typed(wb, 0, specs.data(), specs.size(), 1, 1, &oracle), XL_OK) << LastError();
    ASSERT_EQ(oracle.row_count, rows);

    // Degrees 1 and 0 must give the same validated result.
    for (int32_t degree : {1, 0}) {
      Exported out;
      ASSERT_EQ(xl_parse_arrow(wb, 0, specs.data(), specs.size(), 1, degree, &out.array, &out.schema), XL_OK)
          << LastError();
      Validate(out.schema, out.array);
      EXPECT_EQ(out.array.length, rows);
      ExpectSameAsTable(out.schema, out.array, oracle, 0);
      const char* const formats[] = {"u", "l", "g", "b", "tdD", "ttu", "tsu:"};
      // A column chosen by index is named with its spec's position as decimal text, here "6" for
      // the seventh spec.
      const char* const names[] = {"s", "i", "f", "b", "d", "t", "6"};
      for (int c = 0; c < 7; ++c) {
        EXPECT_STREQ(out.schema.children[c]->format, formats[c]);
        EXPECT_STREQ(out.schema.children[c]->name, names[c]);
        // Only the four nullable specs carry ARROW_FLAG_NULLABLE.
        EXPECT_EQ(out.schema.children[c]->flags, c < 4 ? ARROW_FLAG_NULLABLE : 0);
      }
    }

    // max_rows 0 means unbounded, per the library's own error text, while 7 splits 300 rows into
    // at least 43 batches.
    for (int64_t max_rows : {0, 7}) {
      SCOPED_TRACE("max_rows " + std::to_string(max_rows));
      StreamOwner s;
      ASSERT_EQ(xl_parse_arrow_stream(wb, 0, specs.data(), specs.size(), 1, max_rows, &s.stream), XL_OK)
          << LastError();
      Exported shape;
      ASSERT_EQ(s.stream.get_schema(&s.stream, &shape.schema), 0);
      int64_t seen = 0;
      // Under the Arrow stream protocol, a successful get_next that leaves release null marks the
      // end. seen is the oracle row of each batch's first row.
      for (;;) {
        Exported batch;
        ASSERT_EQ(s.stream.get_next(&s.stream, &batch.array), 0) << s.stream.get_last_error(&s.stream);
        if (batch.array.release == nullptr) break;
        ASSERT_EQ(s.stream.get_schema(&s.stream, &batch.schema), 0);
        Validate(batch.schema, batch.array);
        if (max_rows > 0) EXPECT_LE(batch.array.length, max_rows);
        ExpectSameAsTable(batch.schema, batch.array, oracle, seen);
        seen += batch.array.length;
      }
      // The batches together cover every row once, and a clean end leaves no error.
      EXPECT_EQ(seen, rows);
      EXPECT_EQ(s.stream.get_last_error(&s.stream), nullptr);
    }
    xl_free_table(&oracle);
    EXPECT_EQ(xl_close(wb), XL_OK);
  }
}

TEST(ArrowExport, ZeroRowsGiveEmptyChildrenWithTheirBlocks) {
  int64_t wb = AllTypesBook(0);
  Specs specs = AllTypesSpecs();
  Exported out;
  ASSERT_EQ(xl_parse_arrow(wb, 0, specs.data(), specs.size(), 1, 1, &out.array, &out.schema), XL_OK) << LastError();
  Validate(out.schema, out.array);
  EXPECT_EQ(out.array.length, 0);
  for (int c = 0; c < 7; ++c) {
    SCOPED_TRACE(c);
    const ArrowArray& a = *out.array.children[c];
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.null_count, 0);
    EXPECT_EQ(a.buffers[0], nullptr);
    // Even at zero rows each child has a values buffer, and no validity bitmap, since nothing is
    // null.
    ASSERT_NE(a.buffers[1], nullptr);
  }
  // The empty string column still has its single starting offset of 0, and the boolean child a
  // zeroed first byte.
  EXPECT_EQ(static_cast<const int32_t*>(out.array.children[0]->buffers[1])[0], 0);
  EXPECT_EQ(static_cast<const uint8_t*>(out.array.children[3]->buffers[1])[0], 0);

  // A stream over no rows ends at once, and stays ended.
  StreamOwner s;
  ASSERT_EQ(xl_parse_arrow_stream(wb, 0, specs.data(), specs.size(), 1, 0, &s.stream), XL_OK) << LastError();
  for (int k = 0; k < 2; ++k) {
    ArrowArray batch;
    // Filling the record with 0xAB shows that the callback wrote release, rather than a leftover
    // zero passing by chance.
    std::memset(&batch, 0xAB, sizeof batch);
    EXPECT_EQ(s.stream.get_next(&s.stream, &batch), 0);
    EXPECT_EQ(batch.release, nullptr);
  }
  EXPECT_EQ(xl_close(wb), XL_OK);
}

TEST(ArrowExport, AllNullColumnsCountEveryRow) {
  Book book;
  book.Header({"s", "i", "f", "b", "d"});
  for (int r = 0; r < 10; ++r) {
    book.Row([&](int64_t w) {
      WriteText(w, "x");
      for (int32_t type : {XL_TYPE_INT64, XL_TYPE_FLOAT64, XL_TYPE_BOOL, XL_TYPE_DATE}) xl_write_null(w, type);
    });
  }
  int64_t wb = book.Open();
  // {"s"} takes the defaults: index 0, string, not nullable, so its ten "x" cells count no nulls.
  // The other four columns are null in all ten rows, so each null_count is 10, and Validate also
  // finds ten zero bits.
  Specs specs({{"s"}, {"i", 0, XL_TYPE_INT64, true}, {"f", 0, XL_TYPE_FLOAT64, true},
               {"b", 0, XL_TYPE_BOOL, true}, {"d", 0, XL_TYPE_DATE, true}});
  Exported out;
  ASSERT_EQ(xl_parse_arrow(wb, 0, specs.data(), specs.size(), 1, 1, &out.array, &out.schema), XL_OK) << LastError();
  Validate(out.schema, out.array);
  ASSERT_EQ(out.array.length, 10);
  EXPECT_EQ(out.array.children[0]->null_count, 0);
  for (int c = 1; c < 5; ++c) EXPECT_EQ(out.array.children[c]->null_count, 10) << c;
  EXPECT_EQ(xl_close(wb), XL_OK);
}

TEST(ArrowExport, PacksBooleansAndNamesIndexSpecsByPosition) {
  Book book;
  book.Header({"b", "n", "c2", "c3", "c4", "c5", "c6", "c7"});
  // Rows 0, 2, 3 and 8 are true. Bits 0, 2 and 3 of byte 0 give 0x0D, and row 8 is bit 0 of byte
  // 1, giving 0x01.
  const int flags[] = {1, 0, 1, 1, 0, 0, 0, 0, 1, 0};
  for (int r = 0; r < 10; ++r) {
    book.Row([&](int64_t w) {
      xl_write_bool(w, flags[r]);
      xl_write_int64(w, r);
      // Column c in row r holds c * 100 + r, so column 7 at row 9 holds 709.
      for (int c = 2; c < 8; ++c) xl_write_int64(w, c * 100 + r);
    });
  }
  int64_t wb = book.Open();
  // The two by-index specs sit at positions 2 and 3 and pick columns 0 and 7; their names "2" and
  // "3" come from the position, not from the column index.
  Specs specs({{"b", 0, XL_TYPE_BOOL}, {"n", 0, XL_TYPE_INT64, true}, {"", 0, XL_TYPE_BOOL}, {"", 7, XL_TYPE_INT64}});
  Exported out;
  ASSERT_EQ(xl_parse_arrow(wb, 0, specs.data(), specs.size(), 1, 1, &out.array, &out.schema), XL_OK) << LastError();
  Validate(out.schema, out.array);
  const uint8_t* bits = static_cast<const uint8_t*>(out.array.children[0]->buffers[1]);
  EXPECT_EQ(bits[0], 0x0D);
  EXPECT_EQ(bits[1], 0x01);
  // Nullable without a null: no bitmap.
  EXPECT_EQ(out.array.children[1]->buffers[0], nullptr);
  EXPECT_EQ(out.array.children[1]->null_count, 0);
  EXPECT_EQ(out.schema.children[1]->flags, ARROW_FLAG_NULLABLE);
  EXPECT_STREQ(out.schema.children[2]->name, "2");
  EXPECT_STREQ(out.schema.children[3]->name, "3");
  EXPECT_EQ(static_cast<const int64_t*>(out.array.children[3]->buffers[1])[9], 709);
  EXPECT_EQ(xl_close(wb), XL_OK);
}

// A CSV whose bytes are not UTF-8 (a Latin-1 export, with a UTF-8 sequence
// cut across two fields): rows and typed STRING columns hand out the file's
// bytes, Arrow "u" arrays valid UTF-8 with U+FFFD for each malformed
// sequence, from the array at degrees 1 and 8 (the file is big enough to be
// cut) and from the stream's batches.
TEST(ArrowExport, NonUtf8CsvTextBecomesValidUtf8InStringArrays) {
  // Entry i of arrow is what the "u" array must hold for a row whose text is entry i of raw.
  const std::vector<std::string> raw = {"Stra\xDF" "e", "caf\xE9", "plain", "\xC3", "\xA9", "ok \xC3\xA9 \xF0\x9F\x98\x80",
                                        "\xFF\xFE", "\xE2\x82"};
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::string> arrow = {"Stra" + r + "e", "caf" + r, "plain", r, r,
                                          "ok \xC3\xA9 \xF0\x9F\x98\x80", r + r, r};
  const int kRows = 40'000;
  std::string text = "name,n\n";
  // Row i holds raw[i % 8] and the number i, so rows 3 and 4 hold the two halves of the cut
  // sequence.
  for (int i = 0; i < kRows; ++i) text += raw[i % raw.size()] + "," + std::to_string(i) + "\n";
  ASSERT_GT(text.size(), 262'144u);
  int64_t wb = 0;
  ASSERT_EQ(xl_open_memory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                           XL_FORMAT_CSV, nullptr, &wb),
            XL_OK)
      << LastError();
  int64_t cursor = 0;
  ASSERT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK);
  xl_row_view view{};
  // The first view is the header row and the second the first data row, whose name cell must be
  // raw[0] exactly as the file has it.
  ASSERT_EQ(xl_rows_next_view(cursor, &view), XL_OK);
  ASSERT_EQ(xl_rows_next_view(cursor, &view), XL_OK);
  EXPECT_EQ(std::string(view.cells[0].text, static_cast<size_t>(view.cells[0].length)), raw[0]);
  xl_rows_close(cursor);

  Specs specs({{"name", 0, XL_TYPE_STRING}, {"n", 0, XL_TYPE_INT64}});
  xl_table table{};
  // The typed STRING column, also at degree 8, must return the file's bytes; this is checked at
  // rows 0, 1, 3 and 4 and at the last row.
  ASSERT_EQ(xl_parse_typed(wb, 0, specs.data(), specs.size(), 1, 8, &table), XL_OK) << LastError();
  const auto* ends = static_cast<const int32_t*>(table.columns[0].values);
  for (int i : {0, 1, 3, 4, kRows - 1}) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.columns[0].data) + ends[i],
                          static_cast<size_t>(ends[i + 1] - ends[i])),
              raw[static_cast<size_t>(i) % raw.size()]);
  }
  xl_free_table(&table);

  // Checks a batch's name column against arrow[], indexed by absolute row first + i, so a batch
  // starting anywhere in the eight-entry cycle compares correctly.
  auto expect_values = [&](const ArrowArray& batch, int64_t first) {
    const ArrowArray& names = *batch.children[0];
    const auto* offsets = static_cast<const int32_t*>(names.buffers[1]);
    const auto* bytes = static_cast<const char*>(names.buffers[2]);
    for (int64_t i = 0; i < names.length; ++i) {
      ASSERT_EQ(std::string(bytes + offsets[i], static_cast<size_t>(offsets[i + 1] - offsets[i])),
                arrow[static_cast<size_t>(first + i) % arrow.size()])
          << "row " << first + i;
    }
  };
  for (int32_t degree : {1, 8}) {
    SCOPED_TRACE(degree);
    Exported out;
    ASSERT_EQ(xl_parse_arrow(wb, 0, specs.data(), specs.size(), 1, degree, &out.array, &out.schema), XL_OK)
        << LastError();
    Validate(out.schema, out.array);
    ASSERT_EQ(out.array.length, kRows);
    expect_values(out.array, 0);
  }
  StreamOwner owner;
  // max_rows of 7,000 over 40,000 rows gives at least six batches.
  ASSERT_EQ(xl_parse_arrow_stream(wb, 0, specs.data(), specs.size(), 1, 7'000, &owner.stream), XL_OK)
      << LastError();
  Exported schema;
  ASSERT_EQ(owner.stream.get_schema(&owner.stream, &schema.schema), 0);
  int64_t seen = 0;
  for (;;) {
    Exported batch;
    ASSERT_EQ(owner.stream.get_next(&owner.stream, &batch.array), 0) << owner.stream.get_last_error(&owner.stream);
    if (batch.array.release == nullptr) break;
    Validate(schema.schema, batch.array);
    expect_values(batch.array, seen);
    seen += batch.array.length;
  }
  EXPECT_EQ(seen, kRows);
  EXPECT_EQ(xl_close(wb), XL_OK);
}

TEST(ArrowRelease, WorksInAnyOrderOnAnyThreadAfterClose) {
  Specs specs = AllTypesSpecs();
  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE(order);
    // Each pass uses a fresh workbook, closed before any release, so the exported memory must not
    // depend on the workbook handle.
    int64_t wb = AllTypesBook(50);
    ArrowArray array{};
    ArrowSchema schema{};
    ASSERT_EQ(xl_parse_arrow(wb, 0, specs.data(), specs.size(), 1, 0, &array, &schema), XL_OK) << LastError();
    ASSERT_EQ(xl_close(wb), XL_OK);
    // The consumer moves a string child and a schema child out of their parents.
    ArrowArray moved = *array.children[0];
    array.children[0]->release = nullptr;
    ArrowSchema moved_schema = *schema.children[3];
    schema.children[3]->release = nullptr;
    // Callers may keep the callbacks and call them again: the second call does nothing.
    auto release_array = array.release;
    auto release_schema = schema.release;
    // Order 0 releases the array first and order 1 the schema first. Each pair runs twice with the
    // saved callbacks, and the second run must find release null and do nothing.
    auto release_parents = [&] {
      for (int k = 0; k < 2; ++k) {
        if (order == 0) {
          release_array(&array);
          release_schema(&schema);
        } else {
          release_schema(&schema);
          release_array(&array);
        }
      }
    };
    if (order == 2) {
      // Two roots on two threads at once: they share nothing.
      std::thread a([&] { release_array(&array), release_array(&array); });
      std::thread b([&] { release_schema(&schema), release_schema(&schema); });
      a.join();
      b.join();
    } else {
      release_parents();
    }
    EXPECT_EQ(array.release, nullptr);
    EXPECT_EQ(schema.release, nullptr);
    // The moved children outlive their parents and still read.
    EXPECT_STREQ(moved_schema.format, "b");
    EXPECT_STREQ(moved_schema.name, "b");
    // The moved string child holds 50 rows, so offsets has 51 entries, and its bytes must still
    // read as valid UTF-8 after both parents are gone.
    const int32_t* offsets = static_cast<const int32_t*>(moved.buffers[1]);
    ASSERT_GE(offsets[50], offsets[0]);
    EXPECT_TRUE(IsValidUtf8(static_cast<const uint8_t*>(moved.buffers[2]) + offsets[0],
                            static_cast<size_t>(offsets[50] - offsets[0])));
    // Released on a thread other than the one the export ran on.
    std::thread([&] { moved.release(&moved); }).join();
    EXPECT_EQ(moved.release, nullptr);
    moved_schema.release(&moved_schema);
    EXPECT_EQ(moved_schema.release, nullptr);
  }
}

TEST(ArrowStream, HandsOutOneBatchThenEndsAndOutlivesItsWorkbook) {
  Book book;
  book.Header({"n"});
  for (int r = 0; r < 1000; ++r) book.Row([&](int64_t w) { xl_write_int64(w, r); });
  int64_t wb = book.Open();
  Specs specs({{"n", 0, XL_TYPE_INT64}});
  ArrowArrayStream stream{};
  // max_rows 0 puts all 1,000 rows into one batch.
  ASSERT_EQ(xl_parse_arrow_stream(wb, 0, specs.data(), specs.size(), 1, 0, &stream), XL_OK) << LastError();
  ASSERT_EQ(xl_close(wb), XL_OK);  // the stream keeps its workbook alive

  Exported first;
  ASSERT_EQ(stream.get_schema(&stream, &first.schema), 0);
  ASSERT_EQ(stream.get_next(&stream, &first.array), 0) << stream.get_last_error(&stream);
  Validate(first.schema, first.array);
  EXPECT_EQ(first.array.length, 1000);
  EXPECT_EQ(static_cast<const int64_t*>(first.array.children[0]->buffers[1])[999], 999);
  // After the only batch, every further get_next reports the end again.
  for (int k = 0; k < 2; ++k) {
    ArrowArray end;
    std::memset(&end, 0xAB, sizeof end);
    EXPECT_EQ(stream.get_next(&stream, &end), 0);
    EXPECT_EQ(end.release, nullptr);
  }
  EXPECT_EQ(stream.get_last_error(&stream), nullptr);  // nothing has failed yet
  // Every failing callback leaves its reason.
  EXPECT_EQ(stream.get_next(&stream, nullptr), 5);
  ASSERT_NE(stream.get_last_error(&stream), nullptr);
  EXPECT_NE(std::string(stream.get_last_error(&stream)).find("get_next"), std::string::npos);
  EXPECT_EQ(stream.get_schema(&stream, nullptr), 5);
  EXPECT_NE(std::string(stream.get_last_error(&stream)).find("get_schema"), std::string::npos);

  // Consumers may move the record and keep their own release in the copy
  // (DuckDB does): the copy still reaches the stream.
  ArrowArrayStream moved = stream;
  // The copy's own release only clears its own field, so it never ends the shared stream. Its
  // get_schema and get_next still reach the same stream state, which has already ended.
  moved.release = [](ArrowArrayStream* s) { s->release = nullptr; };
  Exported again;
  ASSERT_EQ(moved.get_schema(&moved, &again.schema), 0) << moved.get_last_error(&moved);
  EXPECT_EQ(again.schema.n_children, 1);
  ArrowArray out{};
  EXPECT_EQ(moved.get_next(&moved, &out), 0);
  EXPECT_EQ(out.release, nullptr);
  // A record whose private data is not one of our streams is refused, with a reason.
  uint64_t other[4] = {};
  ArrowArrayStream foreign = stream;
  foreign.private_data = other;
  EXPECT_EQ(stream.get_next(&foreign, &out), 5);
  EXPECT_NE(stream.get_last_error(&foreign), nullptr);

  ArrowArrayStream copy = stream;
  auto release = stream.release;
  // Release clears release and private_data; the second call finds release null and does nothing.
  // Calls through the saved copy's callbacks then fail with 5 and a message mentioning "released".
  release(&stream);
  release(&stream);  // harmless
  EXPECT_EQ(stream.release, nullptr);
  EXPECT_EQ(stream.private_data, nullptr);
  EXPECT_EQ(copy.get_next(&stream, &out), 5);
  EXPECT_EQ(copy.get_schema(&stream, &first.schema), 5);  // fails without touching the out record
  ASSERT_NE(copy.get_last_error(&stream), nullptr);
  EXPECT_NE(std::string(copy.get_last_error(&stream)).find("released"), std::string::npos);
  // The batch and its schema outlive the stream.
  Validate(first.schema, first.array);
}

TEST(ArrowStream, AFailedBatchRepeatsTheReadersMessageAndLeavesTheLastErrorAlone) {
  Book book;
  book.Header({"n"});
  for (int r = 0; r < 5; ++r)
    book.Row([&](int64_t w) { r == 3 ? WriteText(w, "four") : static_cast<void>(xl_write_int64(w, r)); });
  int64_t wb = book.Open();
  Specs specs({{"n", 0, XL_TYPE_INT64}});

  // The typed reader's own message is the oracle.
  int64_t reader = 0;
  // With batches of 2, the first batch holds rows 0 and 1, and the second reaches row 3 and fails.
  ASSERT_EQ(xl_typed_reader_open(wb, 0, specs.data(), specs.size(), 1, 2, &reader), XL_OK);
  xl_table table{};
  ASSERT_EQ(xl_typed_reader_next(reader, &table), XL_OK);
  xl_free_table(&table);
  ASSERT_EQ(xl_typed_reader_next(reader, &table), XL_E_FAILED);
  const std::string expected = LastError();
  ASSERT_FALSE(expected.empty());
  xl_typed_reader_close(reader);

  StreamOwner s;
  ASSERT_EQ(xl_parse_arrow_stream(wb, 0, specs.data(), specs.size(), 1, 2, &s.stream), XL_OK) << LastError();
  // A deliberate handle error sets a separate host-side message, so the final check can show that
  // stream failures do not overwrite it.
  ASSERT_EQ(xl_typed_reader_next(-1, &table), XL_E_HANDLE);
  const std::string host_error = LastError();
  Exported ok;
  ASSERT_EQ(s.stream.get_next(&s.stream, &ok.array), 0);
  EXPECT_EQ(ok.array.length, 2);
  // Each retry of the failing batch returns 5, leaves release null in the 0xAB-filled record and
  // repeats the reader's exact message.
  for (int k = 0; k < 2; ++k) {
    ArrowArray bad;
    std::memset(&bad, 0xAB, sizeof bad);
    EXPECT_EQ(s.stream.get_next(&s.stream, &bad), 5);
    EXPECT_EQ(bad.release, nullptr);
    ASSERT_NE(s.stream.get_last_error(&s.stream), nullptr);
    EXPECT_EQ(std::string(s.stream.get_last_error(&s.stream)), expected);
  }
  EXPECT_EQ(LastError(), host_error);
  EXPECT_EQ(xl_close(wb), XL_OK);
}

TEST(ArrowExport, FailuresLeaveZeroedRecordsOrUntouchedOnes) {
  int64_t wb = AllTypesBook(3);
  Specs good = AllTypesSpecs();
  // untouched means every byte still holds the 0xAB fill; zeroed means every byte is 0.
  auto untouched = [](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (static_cast<const uint8_t*>(p)[i] != 0xAB) return false;
    return true;
  };
  auto zeroed = [](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (static_cast<const uint8_t*>(p)[i] != 0) return false;
    return true;
  };
  Specs rejected = AllTypesSpecs();
  // Spec 1 gets a name_count of 33 on a record with one name, and that list is expected to be
  // refused with XL_E_ARGUMENT.
  rejected[1].name_count = 33;
  // Text cells in column "s" read as non-nullable INT64 cannot convert.
  Specs strict({{"s", 0, XL_TYPE_INT64, false}});
  struct Case {
    const char* what;
    int64_t workbook;
    int32_t sheet;
    const xl_column_spec* specs;
    int32_t count;
    int32_t status;  // for the rest, the typed parse's status is the oracle
    // Whether the call zeroes the out records; when false, they must keep their 0xAB fill.
    bool touches;
  };
  // The first three are refused without writing any output; the rest zero the records. A status of
  // 0 takes both the status and the message from the typed parse, here for sheet 5.
  const Case cases[] = {
      {"NULL specs", wb, 0, nullptr, 1, XL_E_ARGUMENT, false},
      {"no specs", wb, 0, good.data(), 0, XL_E_ARGUMENT, false},
      {"too many specs", wb, 0, good.data(), 16'385, XL_E_ARGUMENT, false},
      {"rejected spec", wb, 0, rejected.data(), rejected.size(), XL_E_ARGUMENT, true},
      {"dead workbook", 0, 0, good.data(), good.size(), XL_E_HANDLE, true},
      {"bad sheet", wb, 5, good.data(), good.size(), 0, true},
      {"value that does not convert", wb, 0, strict.data(), strict.size(), XL_E_FAILED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArrowArray array;
    ArrowSchema schema;
    std::memset(&array, 0xAB, sizeof array);
    std::memset(&schema, 0xAB, sizeof schema);
    int32_t status = c.status;
    std::string message;
    if (status == 0) {
      xl_table table{};
      status = xl_parse_typed(c.workbook, c.sheet, c.specs, c.count, 1, 1, &table);
      message = LastError();
      ASSERT_NE(status, XL_OK);
    }
    EXPECT_EQ(xl_parse_arrow(c.workbook, c.sheet, c.specs, c.count, 1, 1, &array, &schema), status);
    if (c.status == 0) EXPECT_EQ(LastError(), message);
    EXPECT_TRUE(c.touches ? zeroed(&array, sizeof array) : untouched(&array, sizeof array));
    EXPECT_TRUE(c.touches ? zeroed(&schema, sizeof schema) : untouched(&schema, sizeof schema));
    if (c.status == XL_E_FAILED) EXPECT_FALSE(LastError().empty());

    ArrowArrayStream stream;
    std::memset(&stream, 0xAB, sizeof stream);
    // A conversion failure shows only once rows are read, so opening the stream succeeds and the
    // first get_next fails with 5. When the typed parse supplied the status, that status is
    // expected as is.
    int32_t expected = status == XL_E_FAILED && c.status != 0 ? XL_OK : status;  // conversions fail when reading
    EXPECT_EQ(xl_parse_arrow_stream(c.workbook, c.sheet, c.specs, c.count, 1, 0, &stream), expected);
    if (expected == XL_OK) {
      ArrowArray batch{};
      EXPECT_EQ(stream.get_next(&stream, &batch), 5);
      EXPECT_EQ(batch.release, nullptr);
      stream.release(&stream);
    } else {
      // A refused stream open leaves the whole record zeroed, release included.
      EXPECT_TRUE(zeroed(&stream, sizeof stream));
    }
  }
  ArrowArray array;
  // A null schema or stream out pointer is an argument error. So is a negative max_rows, which
  // also sets this exact message and zeroes the record.
  EXPECT_EQ(xl_parse_arrow(wb, 0, good.data(), good.size(), 1, 1, &array, nullptr), XL_E_ARGUMENT);
  EXPECT_EQ(xl_parse_arrow_stream(wb, 0, good.data(), good.size(), 1, 0, nullptr), XL_E_ARGUMENT);
  ArrowArrayStream stream;
  std::memset(&stream, 0xAB, sizeof stream);
  EXPECT_EQ(xl_parse_arrow_stream(wb, 0, good.data(), good.size(), 1, -1, &stream), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), "max_rows must be 0 (unbounded) or positive; got -1.");
  EXPECT_TRUE(zeroed(&stream, sizeof stream));
  EXPECT_EQ(xl_close(wb), XL_OK);
}

}  // namespace
