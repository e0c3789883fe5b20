/*
 * Infers a type for each column by sampling rows. An optional header row supplies trimmed names;
 * then up to sample_size rows feed each cell to its column's ColumnStat, whose flags record which
 * value families appeared. Resolve turns those flags into one type: any text or error, or a mix of
 * families, gives a string column; otherwise timestamps win over dates, and numbers become Int64
 * unless a non-integer appeared. Columns are indexed by each cell's column rather than its
 * position, so a column never seen resolves to a string column, nullable whenever any row was
 * sampled. With parse_text, string cells that look like integers, decimals, true/false or ISO
 * dates count as those types instead of text.
 */
#include "core/reader/schema/schema_inference.h"

#include <optional>

#include "core/platform/date_time.h"
#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/schema/cell_int64.h"
#include "core/reader/schema/white_space.h"
#include "core/reader/value_parsing/iso_date_parser.h"
#include "core/reader/value_parsing/value_parsing.h"

namespace tabrix::core::reader::schema {

namespace {

// Every integer up to 2^53 is exact in a double.
constexpr uint64_t kTwoPow53 = uint64_t{1} << 53;
// Fraction digits a double power of ten holds exactly.
constexpr int32_t kMaxExactFractionDigits = 22;
// Nineteen significant digits always fit uint64, whose maximum is about 1.8e19.
constexpr int32_t kMaxSignificantDigits = 19;

bool IsZeroOrOne(std::span<const uint8_t> text) noexcept {
  return text.size() == 1 && (text[0] == '0' || text[0] == '1');
}

bool IsDigit(uint8_t c) noexcept { return c >= '0' && c <= '9'; }

bool Equals(std::span<const uint8_t> text, std::string_view word) noexcept {
  return text.size() == word.size() &&
         std::equal(text.begin(), text.end(), word.begin(),
                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

// Sign, digits, optionally a point and more digits, with at most 19
// significant digits and a value a double can be built from exactly or by
// correct rounding. Exponent forms never get here.
bool IsDecimalNumber(std::span<const uint8_t> text) noexcept {
  // "12.50" gives 4 digits, 2 of them fraction digits, and mantissa 1250, so it passes; "+", "."
  // and "1.2.3" fail on the digit count or the end check.
  size_t i = 0;
  size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  size_t digits_start = i;
  int32_t digit_count = 0;
  int32_t fraction_digits = 0;
  while (i < n && IsDigit(text[i])) ++i, ++digit_count;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && IsDigit(text[i])) ++i, ++digit_count, ++fraction_digits;
  }
  if (i != n || digit_count == 0) return false;
  std::string_view digits(reinterpret_cast<const char*>(text.data()) + digits_start, n - digits_start);
  // digit_count includes leading zeros, so the exact significant count is needed only past 19:
  // "0000000000000000000001.5" has 23 digits but 2 significant ones.
  if (digit_count > kMaxSignificantDigits &&
      value_parsing::ValueParsing::CountSignificantDigits(digits) > kMaxSignificantDigits)
    return false;
  // Leading zeros add nothing, so at most 19 significant digits fit uint64.
  uint64_t mantissa = 0;
  for (char c : digits)
    if (c != '.') mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
  // The mantissa and 10^fraction_digits are both exact doubles here, so one correctly rounded
  // operation yields the value; beyond that, TryBuildDouble decides.
  if (mantissa <= kTwoPow53 && fraction_digits <= kMaxExactFractionDigits) return true;
  double value = 0;
  return value_parsing::ValueParsing::TryBuildDouble(mantissa, -fraction_digits, negative, value);
}

// Both vectors grow together, so names[c] exists for every stats[c].
void GrowTo(std::vector<SchemaInference::ColumnStat>& stats, std::vector<std::optional<std::string>>& names,
            int32_t column) {
  // Readers keep columns below 16,384; anything else is a broken row.
  if (column < 0) throw InvalidDataException("A cell has a negative column index.");
  size_t needed = static_cast<size_t>(column) + 1;
  if (stats.size() < needed) {
    stats.resize(needed);
    names.resize(needed);
  }
}

}  // namespace

void SchemaInference::ColumnStat::Observe(const cell_model::CellValue& cell, bool parse_text, bool date1904) noexcept {
  // Count is compared later with the number of sampled rows to find gaps.
  ++Count;
  switch (cell.Kind) {
    case cell_model::kCellEmpty:
      Nullable = true;
      break;
    case cell_model::kCellString:
      // Unparsed text, or text that matches no known shape, makes the column a string column.
      if (!parse_text || !ObserveText(cell.Text)) SawText = true;
      break;
    case cell_model::kCellNumber:
    case cell_model::kCellDate:
      // <c></c>, or openpyxl's <v/> for a formula never calculated, carries
      // no value at all: a gap, not a number the typed parse could read.
      if (!cell.HasNumber && cell.Text.empty()) {
        Nullable = true;
        break;
      }
      if (cell.Kind == cell_model::kCellDate) {
        // A serial no date holds (past 9999-12-31, say) is read as the
        // number it is, so the typed parse can take what was inferred.
        DateTime value;
        if (cell.TryGetDateTime(date1904, value)) {
          // A time of day makes date-times of the column; typing it as
          // dates would drop them.
          if (value.Ticks % kTicksPerDay != 0) SawTimestamp = true;
          else SawDate = true;
          break;
        }
      }
      SawNumber = true;
      {
        int64_t ignored = 0;
        // 3.0 converts to an integer, while 3.5 marks the column as floating point.
        if (!TryGetInt64(cell, ignored)) SawNonInteger = true;
      }
      // Only a cell whose text is exactly "0" or "1" keeps the column eligible for booleans; a
      // binary number without text never does.
      if (cell.HasNumber && cell.Text.empty()) SawNonBinary = true;
      else if (!IsZeroOrOne(cell.Text)) SawNonBinary = true;
      break;
    case cell_model::kCellBoolean:
      SawBool = true;
      break;
    default:
      // Error cells, and any other kind, force a string column in Resolve.
      SawError = true;
      break;
  }
}

bool SchemaInference::ColumnStat::ObserveText(std::span<const uint8_t> text) noexcept {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t run_start = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  size_t run = i - run_start;
  bool integer_shaped = run > 0 && i == text.size();
  // 007 and -0123 are codes, not numbers.
  bool leading_zero = run > 1 && text[run_start] == '0';
  if (!leading_zero) {
    if (integer_shaped) {
      int64_t ignored = 0;
      // A digit run too long for int64, such as 20 digits, returns false and is counted as text,
      // not as a float.
      if (!TryGetInt64(text, ignored)) return false;
      SawNumber = true;
      if (!IsZeroOrOne(text)) SawNonBinary = true;
      return true;
    }
    bool has_exponent = false;
    // Exponent forms such as "1e5" skip the number test and, unless they match the later checks,
    // end up as text.
    for (uint8_t c : text) has_exponent |= c == 'e' || c == 'E';
    if (!has_exponent && IsDecimalNumber(text)) {
      SawNumber = SawNonInteger = SawNonBinary = true;
      return true;
    }
  }
  if (Equals(text, "true") || Equals(text, "false")) {
    SawBool = true;
    return true;
  }
  DateTime parsed;
  if (value_parsing::IsoDateParser::TryParse(text, parsed)) {
    // A 10-byte match counts as a date; a longer one counts as a timestamp.
    if (text.size() == 10) SawDate = true;
    else SawTimestamp = true;
    return true;
  }
  return false;
}

ExcelColumnType SchemaInference::ColumnStat::Resolve(bool parse_text) const noexcept {
  // Booleans next to the numbers 0 and 1 are one boolean column.
  bool numbers_are_bools = parse_text && SawBool && SawNumber && !SawNonInteger && !SawNonBinary;
  int families = (SawText ? 1 : 0) + (SawNumber && !numbers_are_bools ? 1 : 0) +
                 (SawDate || SawTimestamp ? 1 : 0) + (SawBool ? 1 : 0);
  // Numbers mixed with dates make two families and give a string column, as does a column with no
  // family at all (only empty cells).
  if (SawError || families != 1 || SawText) return ExcelColumnType::StringColumn;
  if (SawTimestamp) return ExcelColumnType::TimestampColumn;
  if (SawDate) return ExcelColumnType::DateColumn;
  if (SawBool) return ExcelColumnType::BoolColumn;
  return SawNonInteger ? ExcelColumnType::Float64Column : ExcelColumnType::Int64Column;
}

// header_row is 1-based: after the loop the enumerator stands on the header row itself, and with 0
// the loop does nothing.
bool SchemaInference::SkipRows(IExcelRowEnumerator& rows, int32_t header_row, std::string& message) {
  message.clear();
  for (int32_t k = 1; k <= header_row; ++k) {
    if (!rows.MoveNext()) {
      message = "sheet has fewer than " + text::Decimal(header_row) + " row(s); cannot resolve header_row; got " +
                text::Decimal(header_row) + ".";
      return false;
    }
  }
  return true;
}

std::vector<ExcelColumnSchema> SchemaInference::Infer(IExcelRowEnumerator& rows, int32_t header_row,
                                                      int32_t sample_size, bool parse_text, bool date1904) {
  // A header_row of 0 means no header, so every sampled row is data.
  if (header_row < 0) throw ArgumentOutOfRangeException("headerRow", text::Decimal(header_row));
  if (sample_size < 1) throw ArgumentOutOfRangeException("sampleSize", text::Decimal(sample_size));
  std::vector<std::optional<std::string>> names;
  std::vector<ColumnStat> stats;
  if (header_row > 0) {
    std::string message;
    if (!SkipRows(rows, header_row, message)) throw ArgumentException(message, "headerRow");
    cell_model::Row header = rows.CurrentRow();
    for (int32_t i = 0; i < header.Count(); ++i) {
      cell_model::CellValue cell = header.GetCell(i);
      int32_t column = header.Cells[static_cast<size_t>(i)].Column;
      GrowTo(stats, names, column);
      cell_model::CellString text = cell.GetString();
      std::string_view trimmed = TrimWhiteSpace(*text);
      // A blank header cell leaves its column unnamed; if a column appears twice in the header,
      // the later cell wins.
      if (trimmed.empty()) names[static_cast<size_t>(column)].reset();
      else names[static_cast<size_t>(column)] = std::string(trimmed);
    }
  }
  int32_t sampled = 0;
  // sampled counts the rows actually read, so a sheet shorter than sample_size still gives a
  // smaller, true count.
  while (sampled < sample_size && rows.MoveNext()) {
    ++sampled;
    cell_model::Row row = rows.CurrentRow();
    for (int32_t i = 0; i < row.Count(); ++i) {
      int32_t column = row.Cells[static_cast<size_t>(i)].Column;
      GrowTo(stats, names, column);
      stats[static_cast<size_t>(column)].Observe(row.GetCell(i), parse_text, date1904);
    }
  }
  std::vector<ExcelColumnSchema> result;
  result.reserve(stats.size());
  for (size_t c = 0; c < stats.size(); ++c) {
    ColumnStat& stat = stats[c];
    // With 10 rows sampled and a column present in only 8 of them, the 2 missing cells make the
    // column nullable.
    if (stat.Count < sampled) stat.Nullable = true;
    // names is not used after this loop, so each name is moved out rather than copied.
    result.push_back({static_cast<int32_t>(c), std::move(names[c]), stat.Resolve(parse_text), stat.Nullable});
  }
  return result;
}

}  // namespace tabrix::core::reader::schema
