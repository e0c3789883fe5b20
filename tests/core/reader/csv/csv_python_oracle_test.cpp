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

#include "core/reader/csv/csv_dialect_resolver.h"
#include "core/reader/csv/csv_reader_options.h"
#include "core/reader/csv/csv_row_enumerator.h"
#include "core/reader/csv/csv_test_support.h"
#include "support/csv_sniff_cases.h"
#include "support/temp_dir.h"

namespace tabrix::core::reader::csv {
namespace {

using test::csv::Drain;
using test::csv::Rows;

// One case holds a name for the trace, the raw bytes that go to disk for Python and straight to
// the enumerator, and the dialect both sides use. Comma and double quote are the defaults, so most
// table rows give only a name and bytes.
struct Input {
  std::string name;
  std::string bytes;  // valid UTF-8, so Python reads the same characters
  char delimiter = ',';
  char quote = '"';
};

// Hand-picked cases around quoting, line ends, byte-order marks and dialects. The 70-byte run puts
// the doubled quote past the first 64 bytes of the field, and "empty input" must give no rows on
// either side.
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
  // The four dialects are used in turn, so input i takes dialect i % 4.
  const Dialect dialects[] = {{',', '"'}, {';', '\''}, {'\t', '"'}, {'|', '"'}};
  // A fixed seed makes the 400 inputs the same in every run, so a failure named "random N" can be
  // reproduced.
  std::mt19937 rng(4711);
  std::vector<Input> inputs;
  for (int i = 0; i < 400; ++i) {
    Dialect d = dialects[i % 4];
    // The quote appears twice in the alphabet, which doubles its weight against each other entry.
    // The two-byte UTF-8 entry adds multibyte text while keeping every input valid UTF-8.
    const std::vector<std::string> alphabet = {"a", "b", " ", std::string(1, d.delimiter), std::string(1, d.quote),
                                               std::string(1, d.quote), "\r", "\n", "\xC3\xA9"};
    // Inputs 0, 25, 50 and so on begin with a UTF-8 byte-order mark, which Python's utf-8-sig
    // drops.
    std::string bytes = i % 25 == 0 ? "\xEF\xBB\xBF" : "";
    // Every twentieth input is up to 299 alphabet picks long and the rest up to 59. Each pick of
    // the multibyte entry adds two bytes, so the byte length can exceed the pick count.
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

// Writes each input to its own file and a manifest line "path delimiter quote", with both bytes as
// decimal integers that the script turns back with chr(int(...)). It runs the script once for all
// inputs and parses the output into one Rows per input, in manifest order.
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
  // A failure only records an error, with Python's stderr in the message; the caller's size check
  // then stops the test if output is missing.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << test::ReadText(dir / "stderr.txt");
  // Starts with one empty Rows to collect the first input, and each "E" opens the next. After the
  // last "E" one empty Rows is left over and popped below; with no output at all, that pop leaves
  // zero results.
  std::vector<Rows> all(1);
  std::istringstream text(test::ReadText(dir / "rows.txt"));
  for (std::string line; std::getline(text, line);) {
    if (line == "E") {
      all.emplace_back();
      continue;
    }
    std::vector<std::string> fields;
    // pos sits on the space before a field, and the hex digits run from pos + 1 to the next space
    // or the line end, two per byte. For "R  63" the first field spans nothing and yields "", and
    // the second decodes "63" to one byte. A bare "R" skips the loop.
    for (size_t pos = 1; pos < line.size();) {
      size_t next = line.find(' ', pos + 1);
      if (next == std::string::npos) next = line.size();
      std::string field;
      for (size_t h = pos + 1; h + 1 < next; h += 2) field += static_cast<char>(std::stoi(line.substr(h, 2), nullptr, 16));
      fields.push_back(field);
      pos = next;
    }
    // Python's empty list for an empty line and a row holding one empty field both end up as one
    // empty field, which is this reader's record for an empty line.
    if (fields.empty()) fields.emplace_back();  // the empty line
    all.back().push_back(fields);
  }
  all.pop_back();
  return all;
}

// Reads an input with this reader under the same dialect. fast decides whether the enumerator
// keeps its fast path, so the test checks both paths against Python.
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
    // Both paths must give Python's fields, and the trace shows the input's name and its bytes
    // escaped.
    EXPECT_EQ(OurRows(inputs[i], true), python[i]);
    EXPECT_EQ(OurRows(inputs[i], false), python[i]);
  }
}

// Python's csv.Sniffer as a second opinion on the dialect. Files written
// by Python's csv module in many dialects, with awkward cells (commas in
// dates and thousands, decimal commas, apostrophes, empty cells, blank
// lines, no final line end): wherever Python's Sniffer finds a dialect that
// reads a file as it was written, the sniffer here must too. Python reads
// them with the dialect it sniffed and with the one written; both results
// come back so that this side judges its own reading alike.
const char* kSniffScript = R"(
import csv, io, random, sys
out = sys.argv[1]
rng = random.Random(4711)
words = ["Ann", "Paris, FR", "O'Neil", "don't", "New York", "x", "caf\u00e9", "'s-Hertogenbosch",
         "12\" pipe", "ac; abs", "a|b", "Grand Cherokee"]
def cell(kind, dec):
    if kind == 0: return rng.choice(words)
    if kind == 1: return "%d%s%02d" % (rng.randint(0, 9999), dec, rng.randint(0, 99))
    if kind == 2: return "%s %d, %d" % (rng.choice(["Dec", "Jan"]), rng.randint(1, 28), rng.randint(1990, 2030))
    if kind == 3: return "{:,}".format(rng.randint(1000, 99999999))
    if kind == 4: return "" if rng.random() < 0.5 else str(rng.randint(0, 100))
    return str(rng.randint(0, 10**6))
manifest = open(out + "/manifest.txt", "w")
for i in range(400):
    delim = rng.choice([",", ";", "\t", "|"])
    quote = rng.choice(['"', '"', '"', "'"])
    quoting = rng.choice([csv.QUOTE_MINIMAL, csv.QUOTE_MINIMAL, csv.QUOTE_ALL])
    dec = "," if delim != "," and rng.random() < 0.5 else "."
    kinds = [rng.randint(0, 5) for _ in range(rng.randint(2, 9))]
    text = io.StringIO(newline="")
    w = csv.writer(text, delimiter=delim, quotechar=quote, quoting=quoting,
                   lineterminator=rng.choice(["\n", "\r\n"]))
    if rng.random() < 0.7: w.writerow(["col%d" % k for k in range(len(kinds))])
    for r in range(rng.choice([1, 2, 3, 5, 10, 30])): w.writerow([cell(k, dec) for k in kinds])
    text = text.getvalue()
    if rng.random() < 0.2:
        lines = text.split("\n")
        lines.insert(rng.randint(1, max(1, len(lines) - 1)), "")
        text = "\n".join(lines)
    if rng.random() < 0.3: text = text.rstrip("\r\n")
    path = "%s/sniff%d.csv" % (out, i)
    open(path, "w", newline="", encoding="utf-8").write(text)
    written = list(csv.reader(io.StringIO(text, newline=""), delimiter=delim, quotechar=quote))
    try:
        d = csv.Sniffer().sniff(text)
        right = list(csv.reader(io.StringIO(text, newline=""), delimiter=d.delimiter, quotechar=d.quotechar)) == written
    except csv.Error:
        right = False
    manifest.write("%s %d %d %d\n" % (path, ord(delim), ord(quote), right))
for i, case in enumerate(sys.argv[2:]):
    try:
        d = csv.Sniffer().sniff(open(case, newline="", encoding="utf-8").read())
        print(ord(d.delimiter), ord(d.quotechar))
    except csv.Error:
        print(0, 0)
)";

// Reads text under an explicit delimiter and quote with the fast path left on. The sniff test
// calls it twice, so a sniffed dialect and the written one are compared by the rows they produce,
// not by the bytes chosen.
Rows ReadAs(const std::string& text, uint8_t delimiter, uint8_t quote) {
  CsvReaderOptions options;
  options.Delimiter = delimiter;
  options.Quote = quote;
  CsvRowEnumerator e(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), options,
                     ReaderLease());
  return Drain(e);
}

TEST(CsvPythonOracle, SniffsRightWherePythonsSnifferDoes) {
  if (!test::HaveCommand(test::SystemPython())) GTEST_SKIP() << "no /usr/bin/python3";
  test::TempDir dir;
  // The table's cases where Python agrees go along: Python names its dialect.
  std::vector<test::SniffCase> cases;
  // The script takes the scratch folder first, where it writes the generated files and their
  // manifest. Then come the table case paths, and for each it prints the sniffed delimiter and
  // quote, or 0 0 when Python's Sniffer raises.
  std::string args = dir.path().string();
  for (const test::SniffCase& c : test::SniffCases()) {
    // Cases marked unlike_python are left out, because the loop below expects Python to name each
    // case's delimiter and quote.
    if (c.unlike_python) continue;
    std::string path = dir / ("case" + std::to_string(cases.size()) + ".csv");
    test::WriteFileBytes(path, c.text);
    args += " " + path;
    cases.push_back(c);
  }
  ASSERT_EQ(test::RunPython(dir, kSniffScript, args), 0) << test::ReadText(dir / "stderr.txt");
  CsvReaderOptions sniff;
  sniff.SniffDialect = true;
  std::istringstream python(test::ReadText(dir / "stdout.txt"));
  for (const test::SniffCase& c : cases) {
    SCOPED_TRACE(c.name);
    int delimiter = 0, quote = 0;
    // Python's answers arrive in the order the case paths were passed, so the n-th pair belongs to
    // the n-th kept case.
    python >> delimiter >> quote;
    EXPECT_EQ(delimiter, c.delimiter);
    EXPECT_EQ(quote, c.quote);
  }
  std::istringstream manifest(test::ReadText(dir / "manifest.txt"));
  int python_right = 0, right = 0;
  for (std::string path; manifest >> path;) {
    int delimiter = 0, quote = 0, by_python = 0;
    manifest >> delimiter >> quote >> by_python;
    SCOPED_TRACE(path);
    const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    // The dialect comes from the bytes alone. ours holds when reading with it gives the same rows
    // as reading with the dialect the file was written in, so a different quote byte that never
    // occurs still counts as right.
    CsvReaderOptions found = CsvDialectResolver::ResolveBytes(bytes, sniff);
    const bool ours = ReadAs(text, found.Delimiter, found.Quote) ==
                      ReadAs(text, static_cast<uint8_t>(delimiter), static_cast<uint8_t>(quote));
    // Wherever Python's sniffed dialect read the file as written, this sniffer must too; on the
    // other files it may miss without failing the test.
    if (by_python != 0) EXPECT_TRUE(ours) << "sniffed " << int{found.Delimiter} << " " << int{found.Quote};
    python_right += by_python;
    right += ours ? 1 : 0;
  }
  // Over all 400 files, this sniffer must be right at least as often as Python's, and the count
  // includes files Python got wrong.
  EXPECT_GE(right, python_right);
}

}  // namespace
}  // namespace tabrix::core::reader::csv
