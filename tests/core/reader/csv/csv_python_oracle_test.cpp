// Python's csv module as an independent reader of the same bytes: a table of
// awkward inputs and a few hundred random ones, each read by both, field by
// field. Python gives an empty list for an empty line, where this reader
// gives one record with one empty field; the comparison maps the former onto
// the latter and nothing else.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/reader/csv/csv_reader_options.h"
#include "core/reader/csv/csv_row_enumerator.h"
#include "core/reader/csv/csv_test_support.h"
#include "support/temp_dir.h"

namespace tabrix::core::reader::csv {
namespace {

using test::csv::Drain;
using test::csv::Rows;

struct Input {
  std::string name;
  std::string bytes;  // valid UTF-8, so Python reads the same characters
  char delimiter = ',';
  char quote = '"';
};

std::vector<Input> Table() {
  const std::string x70(70, 'x');
  return {
      {"plain", "a,b,c\r\nd,e,f\r\n"},
      {"quoted delimiter", "\"a,b\",c\n"},
      {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n\"\"\n"},
      {"LF inside quotes", "\"one\ntwo\",x\n"},
      {"CR inside quotes", "\"one\rtwo\",x\r"},
      {"CR LF inside quotes", "\"one\r\ntwo\",x\r\n"},
      {"lone CR records", "a\rb\rc"},
      {"CR CR LF", "a\r\r\nb"},
      {"empty lines", "\n\na\n\r\n\rb\n\n"},
      {"ragged rows", "a\nb,c,d\n,\n,,,,\ne,f\n"},
      {"trailing delimiter", "a,b,\n,\n"},
      {"text after closing quote", "\"ab\"cd,e\n\"a\"b\"c\",d\n"},
      {"quote inside unquoted field", "ab\"cd,e\n \"a\",b\n"},
      {"unterminated quote", "a\n\"open,\nrest\r\n"},
      {"no final line end", "a,\"b\""},
      {"doubled quote across a 64-byte block", "\"" + x70 + "\"\"y\",z\n"},
      {"BOM", "\xEF\xBB\xBF\"a\",b\nc\n"},
      {"BOM later is data", "a\n\xEF\xBB\xBF" "b\n"},
      {"UTF-8 text", "\xC3\xA9t\xC3\xA9,\"\xE4\xB8\xAD,\xE6\x96\x87\"\n"},
      {"semicolon", "a;\"b;c\";d\n1,5;2,5\n", ';'},
      {"tab", "a\t\"b\tc\"\n\t\n", '\t'},
      {"pipe", "a|b||\"c|d\"\n", '|'},
      {"apostrophe quote", "'it''s';'a;b'\n\"x\";y\n", ';', '\''},
      {"empty input", ""},
  };
}

// Random inputs over an alphabet dense in the characters that matter.
std::vector<Input> RandomInputs() {
  struct Dialect {
    char delimiter, quote;
  };
  const Dialect dialects[] = {{',', '"'}, {';', '\''}, {'\t', '"'}, {'|', '"'}};
  std::mt19937 rng(4711);
  std::vector<Input> inputs;
  for (int i = 0; i < 400; ++i) {
    Dialect d = dialects[i % 4];
    const std::vector<std::string> alphabet = {"a", "b", " ", std::string(1, d.delimiter), std::string(1, d.quote),
                                               std::string(1, d.quote), "\r", "\n", "\xC3\xA9"};
    std::string bytes = i % 25 == 0 ? "\xEF\xBB\xBF" : "";
    size_t length = rng() % (i % 20 == 0 ? 300 : 60);
    for (size_t k = 0; k < length; ++k) bytes += alphabet[rng() % alphabet.size()];
    inputs.push_back({"random " + std::to_string(i), bytes, d.delimiter, d.quote});
  }
  return inputs;
}

// Reads every input with Python; rows come back as "R" followed by " <hex>"
// per field, and each input ends with "E".
const char* kScript = R"(
import csv, sys
out = open(sys.argv[2], "w")
for line in open(sys.argv[1]):
    path, delimiter, quote = line.split()
    with open(path, newline="", encoding="utf-8-sig") as f:
        for row in csv.reader(f, delimiter=chr(int(delimiter)), quotechar=chr(int(quote))):
            out.write("R" + "".join(" " + field.encode("utf-8").hex() for field in row) + "\n")
    out.write("E\n")
)";

std::vector<Rows> PythonRows(const test::TempDir& dir, const std::vector<Input>& inputs) {
  std::ofstream manifest(dir / "manifest.txt");
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string path = dir / ("input" + std::to_string(i) + ".csv");
    test::WriteFileBytes(path, inputs[i].bytes);
    manifest << path << ' ' << int{inputs[i].delimiter} << ' ' << int{inputs[i].quote} << '\n';
  }
  manifest.close();
  std::string script = dir / "oracle.py";
  test::WriteFileBytes(script, kScript);
  std::string cmd = std::string(test::SystemPython()) + " " + script + " " + (dir / "manifest.txt") + " " +
                    (dir / "rows.txt") + " 2> " + (dir / "stderr.txt");
  EXPECT_EQ(std::system(cmd.c_str()), 0) << test::ReadText(dir / "stderr.txt");
  std::vector<Rows> all(1);
  std::istringstream text(test::ReadText(dir / "rows.txt"));
  for (std::string line; std::getline(text, line);) {
    if (line == "E") {
      all.emplace_back();
      continue;
    }
    std::vector<std::string> fields;
    for (size_t pos = 1; pos < line.size();) {
      size_t next = line.find(' ', pos + 1);
      if (next == std::string::npos) next = line.size();
      std::string field;
      for (size_t h = pos + 1; h + 1 < next; h += 2) field += static_cast<char>(std::stoi(line.substr(h, 2), nullptr, 16));
      fields.push_back(field);
      pos = next;
    }
    if (fields.empty()) fields.emplace_back();  // the empty line
    all.back().push_back(fields);
  }
  all.pop_back();
  return all;
}

Rows OurRows(const Input& input, bool fast) {
  CsvReaderOptions options;
  options.Delimiter = static_cast<uint8_t>(input.delimiter);
  options.Quote = static_cast<uint8_t>(input.quote);
  CsvRowEnumerator e(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(input.bytes.data()), input.bytes.size()),
                     options, ReaderLease());
  if (!fast) e.DisableFastPath();
  return Drain(e);
}

TEST(CsvPythonOracle, SameFieldsAsPythonsCsvModule) {
  if (!test::HaveCommand(test::SystemPython())) GTEST_SKIP() << "no /usr/bin/python3";
  std::vector<Input> inputs = Table();
  for (Input& input : RandomInputs()) inputs.push_back(std::move(input));
  test::TempDir dir;
  std::vector<Rows> python = PythonRows(dir, inputs);
  ASSERT_EQ(python.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i].name + ": " + ::testing::PrintToString(inputs[i].bytes));
    EXPECT_EQ(OurRows(inputs[i], true), python[i]);
    EXPECT_EQ(OurRows(inputs[i], false), python[i]);
  }
}

}  // namespace
}  // namespace tabrix::core::reader::csv
