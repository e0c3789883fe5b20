// Small samples shaped after real CSV and TSV files, each with the dialect
// a sniffer must find when the sample is the whole input. Every opening
// path that sniffs runs the same table.
#pragma once

#include <string>
#include <vector>

namespace tabrix::test {

struct SniffCase {
  std::string name;
  std::string text;
  char delimiter;
  char quote;
  // Python's csv.Sniffer finds another dialect, or none.
  bool unlike_python = false;
};

inline std::vector<SniffCase> SniffCases() {
  // One record without a line end, as long as the sniffer's sample and one
  // byte longer: the first is the whole input, the second is cut and so
  // holds no complete line.
  std::string full_sample = "a;b;c;";
  full_sample.resize(65'536, 'd');
  std::string comma_lines = "a,b,c\n";
  for (int i = 1; i < 10; ++i) comma_lines += std::to_string(i) + "," + std::to_string(i + 1) + ",x\n";
  return {
      // A quote that never occurs must not split what the file's quote encloses.
      {"quoted field with the delimiter", "1,\"foo,bar\"\n", ',', '"'},
      {"dates in quotes", "\"Dec 8, 2022\",login\n\"Dec 9, 2022\",logout\n", ',', '"'},
      {"thousands in quotes", "1,\"1,234,567\"\n2,\"7,654,321\"\n3,\"2,000,000\"\n", ',', '"'},
      {"quoted lists", "1,\"a,b\"\n2,\"c,d\"\n", ',', '"'},
      {"quoted with apostrophes", "'a,b',c\n'd,e',f\n", ',', '\''},
      {"padded money", "\" $2,882.82 \", 1.00 , 2.00 , 3.00\n\" $1,000.00 \", 4.00 , 5.00 , 6.00\n", ',', '"',
       true},  // Python: space, which is no candidate
      {"apostrophes inside words", "name,note\n\"O'Neil, Pat\",x\nLee,\"don't, stop\"\n", ',', '"'},
      {"a field that starts with an apostrophe", "city,code\n's-Hertogenbosch,1\nDelft,2\nGouda,3\n", ',', '"'},
      // More fields win a tie, but not by splitting off mostly blank ones.
      {"comma file padded with tabs",
       "date,\t\t\tamount,\t\t\tnote\n2020-01-01,\t\t\t12.50,\t\t\tlunch\n2020-01-02,\t\t\t8.00,\t\t\tbus\n", ',',
       '"'},
      {"semicolon file with empty cells and thousands",
       ";;;9147,97;66,470,510\n;77;;6901,68;15,569,960\n26;;;6459,76;57,370,203\n", ';', '"', true},
      {"semicolon export with decimal commas",
       "Year;Make;Model;Description;Price\n1997;Ford;E350;\"ac; abs; moon\";3000,00\n"
       "1999;Chevy;\"Venture \"\"Extended Edition\"\"\";\"\";4900,00\n"
       "1999;Chevy;\"Venture \"\"Extended Edition, Very Large\"\"\";\"\";5000,00\n"
       "1996;Jeep;Grand Cherokee;\"MUST SELL! air, moon roof, loaded\";4799,00;\n"
       "2001;Audi;A4;\"\";12500,50\n",
       ';', '"'},
      {"a decimal comma in every line", "town1;1,50;kg\ntown2;2,75;kg\ntown3;0,20;kg\n", ';', '"', true},
      {"comma and semicolon both regular: comma first", "a,b;c\nd,e;f\n", ',', '"'},
      // Blank lines say nothing.
      {"tab file with a blank line and a comma", "name\tcity\tcountry\nAnn\tParis, FR\tFR\n\nBob\tLyon\tFR\n", '\t',
       '"'},
      {"tab file with blank lines, CR LF", "foo\tbar\tbaz\tbam\r\n1\t2\t3\t4\r\n\r\n\r\n5\t6,7\t8\t9\r\n", '\t', '"',
       true},  // Python: CR
      {"only empty lines", "\n\n\r\n\r", ',', '"', true},
      // The end of the input ends the last line.
      {"one record without a line end", "a;b;d", ';', '"'},
      {"one tab record without a line end", "Frumpo McNugget\t12345", '\t', '"'},
      {"one record as long as the sample", full_sample, ';', '"'},
      {"one record longer than the sample", full_sample + "f", ',', '"', true},  // Python reads it all
      // A delimiter that splits one line only loses to one that splits the
      // others, however unevenly.
      {"a short last line split by a tab", "a,b,c\n1,2,3\n4,5,6\n7\t8", ',', '"',
       true},  // Python: none, as too few lines agree
      {"a short last line split by a tab, with a line end", "a,b,c\n1,2,3\n4,5,6\n7\t8\n", ',', '"',
       true},  // Python: none
      {"ten comma lines and a short tab line", comma_lines + "7\t8", ',', '"'},
      {"a stray tab in a middle line", "a,b,c\n1\t2\n4,5,6\n", ',', '"', true},  // Python: none
      {"one column with one tab", "name\nann\nbob\tcat\n", '\t', '"', true},  // Python: 'a'
      // Cases the sniffer always read right.
      {"single column", "name\nann\nbob\n", ',', '"', true},
      {"apostrophe quotes", "'a;b';c;d\n'e;f;g';h;i\n", ';', '\''},
      {"CR LF with quoted delimiters, doubled quotes and line breaks",
       "id,name,note\r\n1,Ann,plain\r\n2,\"Bob, Jr.\",-3\r\n3,\"say \"\"hi\"\"\",\"x;y\tz\"\r\n4,\"two\r\nlines\",\r\n",
       ',', '"'},
      {"empty input", "", ',', '"', true},
  };
}

}  // namespace tabrix::test
