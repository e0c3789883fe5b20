// The partitioned typed CSV parse writes string bytes straight to where the
// text count put them; wherever the count and the parse disagree, or a chunk
// boundary falls inside a field, the table must still be the in-order one.
#include "core/typed/typed_csv_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/reader/csv/csv_reader.h"
#include "core/typed/typed_api.h"
#include "support/same_table.h"

namespace tabrix::core::typed {
namespace {

using reader::csv::CsvReader;
using test::ExpectSameTable;

struct Table {
  xl_table t{};
  ~Table() { TypedApi::FreeTable(&t); }
};

// Forty records of a shape, with one odd record among them where a case
// needs it.
std::string Records(const std::string& shape, const std::string& odd = {}, const std::string& last = {}) {
  std::string csv = "n,text,more,flag\n";
  for (int i = 0; i < 40; ++i) {
    std::string record = i == 17 && !odd.empty() ? odd : shape;
    for (size_t at = record.find('#'); at != std::string::npos; at = record.find('#', at + 1))
      record.replace(at, 1, std::to_string(i));
    csv += record;
  }
  return csv + last;
}

TEST(TypedCsvParse, PartitionsEqualTheInOrderTableWhereverTheTextCountGoesWrong) {
  const std::string long_quoted = "\"" + std::string(150, 'w') + ",\n\"\"" + std::string(150, 'v') + "\"";
  const struct {
    const char* what;
    std::string csv;
  } cases[] = {
      {"regular", Records("#,text #,\"q, #\",true\n")},
      {"doubled quotes", Records("#,\"say \"\"hi\"\" #\",\"\"\"\",false\n")},
      {"quoted line breaks", Records("#,\"two\nlines #\",\"cr\r\nlf\",true\r\n")},
      {"an unterminated quote at the end", Records("#,a#,b,true\n", {}, "99,\"never closed, to the end")},
      {"a chunk boundary inside a quoted field", Records("#," + long_quoted + ",x#,false\n")},
      {"a stray quote in an unquoted field", Records("#,t#,u,true\n", "#,ab\"c,d\"e,false\n")},
      {"text after a closing quote", Records("#,\"ab\"cd#,e,true\n")},
      {"lone CR record ends", Records("#,r#,\"s\rt\",false\r")},
      {"ragged records", Records("#,only\n", "#,a,b,true,extra,\"more\"\n")},
      {"empty fields", Records(",,,\n")},
  };
  std::vector<NativeColumnSpec> specs(5);
  const int32_t types[] = {XL_TYPE_INT64, XL_TYPE_STRING, XL_TYPE_STRING, XL_TYPE_STRING, XL_TYPE_BOOL};
  const int32_t columns[] = {0, 1, 2, 1, 3};  // the text column twice
  for (size_t i = 0; i < specs.size(); ++i) specs[i] = NativeColumnSpec{{}, columns[i], types[i], true};
  for (const auto& c : cases) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.csv.data()), c.csv.size());
    auto reader = CsvReader::Create(bytes, nullptr);
    std::string message;
    Table in_order;
    ASSERT_EQ(TypedCsvParse::Parse(*reader, specs, 1, 1, &in_order.t, message), XL_OK) << c.what << ": " << message;
    ASSERT_GE(in_order.t.row_count, 40) << c.what;
    for (int32_t degree : {2, 8}) {
      for (int64_t chunk : {1, 7, 64, 500}) {
        Table partitioned;
        const std::string what = std::string(c.what) + ", degree " + std::to_string(degree) + ", chunks of " +
                                 std::to_string(chunk);
        ASSERT_EQ(TypedCsvParse::Parse(*reader, specs, 1, degree, &partitioned.t, message, chunk), XL_OK)
            << what << ": " << message;
        ExpectSameTable(in_order.t, partitioned.t, what);
      }
    }
    reader->Dispose();
  }
}

}  // namespace
}  // namespace tabrix::core::typed
