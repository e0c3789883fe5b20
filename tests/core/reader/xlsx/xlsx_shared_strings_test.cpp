/*
 * Checks the shared-string table parser two ways at once. Every part is parsed from memory and
 * again from a stream fed at several chunk sizes, and the two results must agree on offsets and
 * strings before the decoded strings are compared with expectations. The cases cover plain and
 * rich items, escapes, CDATA, comments, processing instructions, malformed UTF-8, parts cut short
 * and size limits. The later tests load the strings through a whole workbook, from memory and from
 * a file. They check that the part is decompressed once, even when several threads load it first
 * at the same time, and that a failed load keeps failing with the same message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/stream.h"
#include "core/reader/byte_sources/file_byte_source.h"
#include "core/reader/xlsx/xlsx_package.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "core/reader/zip/zip_index.h"
#include "support/temp_dir.h"
#include "support/trickle_stream.h"

using tabrix::core::ExcelLimitExceededException;
using tabrix::core::Stream;
using tabrix::core::reader::byte_sources::FileByteSource;
using tabrix::core::reader::TabrixOptions;
using tabrix::core::reader::xlsx::SharedStringTable;
using tabrix::core::reader::xlsx::XlsxWorkbook;
using tabrix::core::reader::zip::ZipIndex;
using namespace tabrix::test;

namespace {

using ChunkedStream = tabrix::test::TrickleStream;

// Reads the table back by index through At, so position i of the result is string i of the table.
// Count bounds the loop, so an empty table gives an empty vector.
std::vector<std::string> Strings(const SharedStringTable& table) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < table.Count(); ++i) out.emplace_back(table.At(i));
  return out;
}

// Views the string's bytes without copying, so the span is valid only while s is alive and
// unchanged.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Parses part in memory and streamed at several read sizes; all must agree
// byte for byte (blob and offsets), and the strings are returned.
std::vector<std::string> ParseEveryWay(const std::string& part, int64_t limit = 0) {
  // The in-memory parse is the reference that each streamed parse is compared with, and limit is
  // passed unchanged to both.
  SharedStringTable whole = XlsxWorkbook::ParseSharedFromMemory(Bytes(part), part.size(), limit);
  // Chunk 1 splits every tag, entity and escape across reads, 7 falls out of step with tag
  // lengths, 64 is a small buffer, and 1 << 20 is larger than any part in these tests.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}, size_t{1} << 20}) {
    // Labels any failure below with the chunk size that produced it.
    SCOPED_TRACE(chunk);
    ChunkedStream stream(part, chunk);
    SharedStringTable streamed = XlsxWorkbook::ParseSharedStreaming(stream, part.size(), limit);
    // Offsets are compared as raw numbers, so a streamed parse that places the same strings at
    // different blob positions also fails.
    EXPECT_EQ(streamed.Offsets, whole.Offsets);
    EXPECT_EQ(Strings(streamed), Strings(whole));
  }
  return Strings(whole);
}

// Builds a complete part from an XML declaration, an sst root in a default namespace, the items
// and the end tag. root_attrs is pasted right after the xmlns attribute, so it must begin with a
// space, as the callers' uniqueCount strings do.
std::string Sst(const std::string& items, const std::string& root_attrs = {}) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"x\"" + root_attrs + ">" +
         items + "</sst>";
}

// Each case is named after the path or rule it exercises. The expected strings show these rules:
// _x0041_ style escapes decode on both paths, entities and CR LF take the rich path where CR LF
// becomes LF, and phonetic runs are dropped. Empty items still take an index, uniqueCount never
// decides how many items there are, and an item left open at the end is dropped.
TEST(XlsxSharedStrings, ItemsDecodeAlikeStreamedAndInMemory) {
  struct Case {
    const char* name;
    std::string part;
    std::vector<std::string> expected;
  } cases[] = {
      {"plain fast path", Sst("<si><t>alpha</t></si><si><t>beta</t></si>", " uniqueCount=\"2\""),
       {"alpha", "beta"}},
      {"escape on the fast path", Sst("<si><t>x_x0041_y</t></si>"), {"xAy"}},
      {"entity and CR take the rich path", Sst("<si><t>a&amp;b\r\nc</t></si>"), {"a&b\nc"}},
      {"rich runs around a phonetic run",
       Sst("<si><r><rPr><b/></rPr><t>one</t></r><rPh sb=\"0\" eb=\"1\"><t>PH</t></rPh>"
           "<r><t xml:space=\"preserve\"> two</t></r></si>"),
       {"one two"}},
      {"empty items keep their index", Sst("<si/><si><t/></si><si><t>z</t></si>"), {"", "", "z"}},
      {"uniqueCount 0 but three items", Sst("<si><t>a</t></si><si><t>b</t></si><si><t>c</t></si>",
                                            " uniqueCount=\"0\""),
       {"a", "b", "c"}},
      {"prefixed part",
       "<?xml version=\"1.0\"?><x:sst xmlns:x=\"x\"><x:si><x:t>p&lt;q</x:t></x:si>"
       "<x:si><x:r><x:t>r1</x:t></x:r><x:rPh><x:t>no</x:t></x:rPh><x:r><x:t>r2</x:t></x:r></x:si></x:sst>",
       {"p<q", "r1r2"}},
      {"CDATA and a character reference", Sst("<si><t><![CDATA[<b>]]>&#x263A;</t></si>"),
       {"<b>\xE2\x98\xBA"}},
      {"item that never closes ends the table", Sst("<si><t>kept</t></si><si><t>cut"), {"kept"}},
      {"no root element", "<si><t>bare</t></si>", {"bare"}},
      // Writers overstate the count; it only sizes the offsets.
      {"uniqueCount far past what the part holds",
       Sst("<si><t>a</t></si><si/>", " count=\"113227\" uniqueCount=\"113227\""), {"a", ""}},
      {"uniqueCount past int32", Sst("<si><t>b</t></si>", " uniqueCount=\"99999999999\""), {"b"}},
      {"controls and text past ASCII on the fast path", Sst("<si><t>a\tb\nc \xC3\xA9_x0041_\xE2\x82\xAC</t></si>"),
       {"a\tb\nc \xC3\xA9" "A\xE2\x82\xAC"}},
      // Bytes that are no UTF-8 become U+FFFD, one per maximal subpart.
      {"malformed UTF-8 on either path",
       Sst("<si><t>caf\xE9 \xFF</t></si><si><r><t>\xE2\x82</t></r><r><t>x&amp;</t></r></si><si><t>_x0041_\xC0</t></si>"),
       {"caf\xEF\xBF\xBD \xEF\xBF\xBD", "\xEF\xBF\xBDx&", "A\xEF\xBF\xBD"}},
      {"prefix found past a long declaration",
       "<?xml version=\"1.0\"" + std::string(5'000, ' ') + "?>\n<x:sst xmlns:x=\"x\"><x:si><x:t>p</x:t></x:si></x:sst>",
       {"p"}},
  };
  // SCOPED_TRACE adds the case name to every failure, including those raised inside ParseEveryWay
  // for each chunk size, so a failure names both the case and the chunk.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseEveryWay(c.part), c.expected);
  }
}

// A CDATA section is text of its item wherever it stands: the end tags of
// an item or a run inside one end nothing, and one between runs or items
// adds nothing. One that never ends ends the table.
TEST(XlsxSharedStrings, CdataSectionsAreTextOfTheirItem) {
  // The section holds over 6000 bytes of text with an end tag in the middle, so at the small chunk
  // sizes the section and its embedded </si> arrive over many reads.
  const std::string ends(3'000, 'x');
  struct Case {
    const char* name;
    std::string part;
    std::vector<std::string> expected;
  } cases[] = {
      {"end tags inside an item",
       Sst("<si><t><![CDATA[a</si><si>b]]></t></si><si><t>one</t></si><si><t><![CDATA[x</t>y]]></t></si>"
           "<si><t><![CDATA[&amp;</t>]]>&amp;</t></si>"),
       {"a</si><si>b", "one", "x</t>y", "&amp;</t>&"}},
      {"between runs, phonetic runs and items",
       Sst("<si><r><t>a</t></r><![CDATA[<t>no</t></si><si>]]><r><t>b</t></r>"
           "<rPh><t><![CDATA[</rPh><t>no</t>]]></t></rPh></si><![CDATA[<si><t>no</t></si>]]><si><t>c</t></si>"),
       {"ab", "c"}},
      {"prefixed part",
       "<?xml version=\"1.0\"?><x:sst xmlns:x=\"x\"><x:si><x:t><![CDATA[a</x:t></x:si>]]></x:t></x:si>"
       "<x:si><x:t>b</x:t></x:si></x:sst>",
       {"a</x:t></x:si>", "b"}},
      {"a long section across refills",
       Sst("<si><t><![CDATA[" + ends + "</si>" + ends + "]]></t></si><si><t>z</t></si>"), {ends + "</si>" + ends, "z"}},
      {"a section that never ends ends the table",
       Sst("<si><t>a</t></si><si><t><![CDATA[b</t></si><si><t>c</t></si>"), {"a"}},
      {"a section that never ends between items ends the table",
       Sst("<si><t>a</t></si><![CDATA[<si><t>b</t></si>"), {"a"}},
  };
  // Worked example from the first case: in <![CDATA[&amp;</t>]]>&amp; the section keeps &amp;</t>
  // literally and only the &amp; after it is decoded, which gives &amp;</t>&.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseEveryWay(c.part), c.expected);
  }
}

// Comments and processing instructions are markup of their own wherever
// they stand: nothing inside one starts or ends an item or a run, neither is
// text, and one that never ends ends the table.
TEST(XlsxSharedStrings, CommentsAndProcessingInstructionsAreNoItemsOrText) {
  // Runs of 3000 dashes surround the embedded item, so the comment spans many reads at the small
  // chunk sizes and its only end is the final -->.
  const std::string long_comment(3'000, '-');
  struct Case {
    const char* name;
    std::string part;
    std::vector<std::string> expected;
  } cases[] = {
      {"between and inside items",
       Sst("<!-- <si><t>no</t></si> --><si><t>a<!--x-->b</t></si><?pi <si><t>no</t></si>?>"
           "<si><t>c<?x </t></si>?>d</t></si><si><!-- </si> --><r><t>e</t></r><?x <t>no</t>?></si>"),
       {"ab", "cd", "e"}},
      {"section openers inside comments and the reverse",
       Sst("<si><t>a</t></si><!-- <![CDATA[ --><si><t><![CDATA[<!--]]></t></si><si><t>b</t></si>"),
       {"a", "<!--", "b"}},
      {"line ends in a section", Sst("<si><t><![CDATA[a\r\nb\rc]]></t></si><si><t>&#13;\r\n</t></si>"),
       {"a\nb\nc", "\r\n"}},
      {"a long comment across refills",
       Sst("<si><t>a</t></si><!--" + long_comment + " <si><t>no</t></si> " + long_comment + "--><si><t>z</t></si>"),
       {"a", "z"}},
      {"a comment before the root",
       "<?xml version=\"1.0\"?><!-- <x:sst> --><sst xmlns=\"x\"><si><t>a</t></si></sst>", {"a"}},
      {"a comment that never ends ends the table", Sst("<si><t>a</t></si><si><t>b<!-- </t></si><si><t>c</t></si>"),
       {"a"}},
      {"a processing instruction that never ends ends the table", Sst("<si><t>a</t></si><? <si><t>b</t></si>"),
       {"a"}},
  };
  // In the line-end case, CR LF and a lone CR inside a section both become LF. The reference &#13;
  // yields a CR that survives, so &#13; followed by a literal CR LF decodes to CR then LF.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseEveryWay(c.part), c.expected);
  }
}

// Builds 3000 items with their expected strings alongside, and the fixed seed 7 makes the part the
// same on every run. Each item repeats one letter, chosen by i modulo 26, between 0 and 39 times.
// It then takes one of four shapes: plain, entity plus escape (adds &B), rich runs around a
// skipped phonetic run (adds !), or escape only (adds C).
TEST(XlsxSharedStrings, LargeMixedPartAgreesAcrossRefills) {
  std::mt19937 rng(7);
  std::string items;
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    std::string text(rng() % 40, 'a' + static_cast<char>(i % 26));
    switch (rng() % 4) {
      case 0:
        items += "<si><t>" + text + "</t></si>";
        expected.push_back(text);
        break;
      case 1:
        items += "<si><t>" + text + "&amp;_x0042_</t></si>";
        expected.push_back(text + "&B");
        break;
      case 2:
        items += "<si><r><t>" + text + "</t></r><rPh><t>skip</t></rPh><r><t>!</t></r></si>";
        expected.push_back(text + "!");
        break;
      default:
        items += "<si><t>" + text + "_x0043_</t></si>";
        expected.push_back(text + "C");
        break;
    }
  }
  // Here the counts match the item number, unlike the overstated counts in the first test.
  EXPECT_EQ(ParseEveryWay(Sst(items, " count=\"3000\" uniqueCount=\"3000\"")), expected);
}

TEST(XlsxSharedStrings, LimitsOfTheParse) {
  // An item the window cannot hold without growing past the limit.
  std::string wide = Sst("<si><t>" + std::string(280'000, 'w') + "</t></si>");
  // The stream is fed in reads of 65536 bytes with a limit of 300000. The 280000-byte item is
  // under that limit on its own, yet the parse must still fail with MaxSharedStringBytes.
  ChunkedStream stream(wide, 65536);
  try {
    XlsxWorkbook::ParseSharedStreaming(stream, wide.size(), 300'000);
    // Reached only if the parse returned instead of throwing.
    FAIL();
  } catch (const ExcelLimitExceededException& e) {
    EXPECT_EQ(e.LimitName(), "MaxSharedStringBytes");
  }
  // The stream holds no bytes, so this exception can only follow from the declared part size of
  // 2,147,483,592 bytes.
  ChunkedStream unused("", 1);
  EXPECT_THROW(XlsxWorkbook::ParseSharedStreaming(unused, int64_t{2'147'483'592}, 0), ExcelLimitExceededException);
}

// Builds a one-sheet package whose shared-string part is the given text, for the load tests below.
std::vector<uint8_t> PackageWithStrings(const std::string& sst) {
  return SimplePackage("<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>", 1, {{"xl/sharedStrings.xml", sst}});
}

// Item i holds the text string number i, so ManyStrings(500) ends with string number 499.
std::string ManyStrings(int n) {
  std::string items;
  for (int i = 0; i < n; ++i) items += "<si><t>string number " + std::to_string(i) + "</t></si>";
  return Sst(items);
}

// The same package is written to a temporary file, so it can be opened once from memory and once
// through a file byte source.
TEST(XlsxSharedStrings, LoadOnceFromMemoryAndFromFile) {
  const std::string sst = ManyStrings(500);
  const std::vector<uint8_t> package = PackageWithStrings(sst);
  TempDir dir;
  WriteFileBytes(dir / "book.xlsx", std::string(package.begin(), package.end()));

  auto in_memory = XlsxWorkbook::OpenMemory(package);
  auto on_disk = XlsxWorkbook::Create(ZipIndex::Open(FileByteSource::Open(dir / "book.xlsx"), TabrixOptions()),
                                      TabrixOptions());
  ASSERT_TRUE(in_memory->SharedStringOffsets().size() == 1);  // nothing loaded at open
  // For both workbooks, the two EnsureSharedStrings calls together must add exactly the part's
  // size to the decompressed-bytes counter, so the second call reads nothing.
  for (auto* wb : {in_memory.get(), on_disk.get()}) {
    const int64_t before = wb->DecompressedBytes()->Count();
    wb->EnsureSharedStrings();
    wb->EnsureSharedStrings();
    EXPECT_EQ(wb->DecompressedBytes()->Count() - before, static_cast<int64_t>(sst.size()));
    // Offsets hold one more entry than there are strings, so 500 strings give 501 offsets. String
    // i spans offsets[i] to offsets[i + 1] in the blob.
    ASSERT_EQ(wb->SharedStringOffsets().size(), 501u);
    auto offsets = wb->SharedStringOffsets();
    auto blob = wb->SharedStringBlob();
    std::string s499(reinterpret_cast<const char*>(blob.data()) + offsets[499], offsets[500] - offsets[499]);
    EXPECT_EQ(s499, "string number 499");
    auto cache = wb->GetSharedStringCache();
    // The cache must come back as the same object on every call.
    EXPECT_EQ(cache, wb->GetSharedStringCache());
    EXPECT_EQ(cache->Length(), 500);
  }
  // Both sources must produce byte-identical blobs.
  EXPECT_TRUE(std::equal(in_memory->SharedStringBlob().begin(), in_memory->SharedStringBlob().end(),
                         on_disk->SharedStringBlob().begin(), on_disk->SharedStringBlob().end()));
}

// Twenty fresh workbooks are each loaded by four threads at once, so the race on the first load is
// tried many times.
TEST(XlsxSharedStrings, ConcurrentFirstLoadsReadThePartOnce) {
  const std::string sst = ManyStrings(20000);
  const std::vector<uint8_t> package = PackageWithStrings(sst);
  for (int round = 0; round < 20; ++round) {
    auto wb = XlsxWorkbook::OpenMemory(package);
    const int64_t before = wb->DecompressedBytes()->Count();
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    std::atomic<size_t> counts_seen{0};
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        // Each thread counts itself in and spins until all four have started, so the
        // EnsureSharedStrings calls overlap as closely as the threads allow.
        ready.fetch_add(1);
        while (ready.load() < 4) {
        }
        wb->EnsureSharedStrings();
        counts_seen.fetch_add(wb->SharedStringOffsets().size());
      });
    }
    for (auto& th : threads) th.join();
    // The part was decompressed once in total, and each of the four threads saw all 20001 offsets
    // once its call returned.
    EXPECT_EQ(wb->DecompressedBytes()->Count() - before, static_cast<int64_t>(sst.size()));
    EXPECT_EQ(counts_seen.load(), 4u * 20001u);
  }
}

// Two limits that the 200-item part breaks are tried: 1000 shared-string bytes, and a total
// decompression budget of 1500 bytes. Each is tried with the workbook in memory and on disk.
TEST(XlsxSharedStrings, FailedLoadIsRememberedAndRowsOpenNoMore) {
  const std::string sst = ManyStrings(200);
  struct Case {
    const char* name;
    TabrixOptions options;
    const char* limit;
  };
  TabrixOptions small_strings;
  small_strings.MaxSharedStringBytes = 1000;
  TabrixOptions small_budget;
  // Enough for the workbook's own parts, not for the strings.
  small_budget.MaxTotalDecompressedBytes = 1500;
  for (const Case& c : {Case{"MaxSharedStringBytes", small_strings, "MaxSharedStringBytes"},
                        Case{"MaxTotalDecompressedBytes", small_budget, "MaxTotalDecompressedBytes"}}) {
    SCOPED_TRACE(c.name);
    for (bool in_memory : {true, false}) {
      const std::vector<uint8_t> package = PackageWithStrings(sst);
      TempDir dir;
      WriteFileBytes(dir / "b.xlsx", std::string(package.begin(), package.end()));
      auto wb = in_memory ? XlsxWorkbook::OpenMemory(package, &c.options)
                          : XlsxWorkbook::Create(ZipIndex::Open(FileByteSource::Open(dir / "b.xlsx"), c.options),
                                                 c.options);
      const int64_t after_open = wb->DecompressedBytes()->Count();
      std::string first;
      // Three OpenRows calls in a row must all throw the same limit with the text of the first
      // failure, so the failure is remembered.
      for (int attempt = 0; attempt < 3; ++attempt) {
        try {
          wb->OpenRows(0);
          FAIL();
        } catch (const ExcelLimitExceededException& e) {
          EXPECT_EQ(e.LimitName(), c.limit);
          if (attempt == 0) first = e.what();
          EXPECT_EQ(e.what(), first);
        }
      }
      // Read at most once, and every failed opening gave its lease back.
      EXPECT_EQ(wb->DecompressedBytes()->Count(), after_open);
      // After the failures the Lifetime count must be back at 1, and the offsets must still have
      // size 1, the state before any load.
      EXPECT_EQ(wb->Lifetime()->Count(), 1);
      EXPECT_EQ(wb->SharedStringOffsets().size(), 1u);
    }
  }
}

}  // namespace
