"""Writes the seed inputs of the XLSX workbook fuzz target into this folder.
Run with /usr/bin/python3 (needs Debian's python3-openpyxl and python3-xlsxwriter)."""
import datetime
import os
import struct
import zipfile

import openpyxl
import xlsxwriter
from openpyxl.worksheet.table import Table, TableStyleInfo

HERE = os.path.dirname(os.path.abspath(__file__))


def openpyxl_seed():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Name", "When"])
    ws.append(["a", datetime.date(2024, 1, 2)])
    ws.append(["b", datetime.date(2024, 1, 3)])
    t = Table(displayName="People", ref="A1:B3")
    t.tableStyleInfo = TableStyleInfo(name="TableStyleMedium2")
    ws.add_table(t)
    hidden = wb.create_sheet("Hidden")
    hidden.sheet_state = "hidden"
    hidden["A1"] = "x"
    wb.save(os.path.join(HERE, "openpyxl_tables.xlsx"))


def xlsxwriter_seed():
    path = os.path.join(HERE, "xlsxwriter_1904.xlsx")
    wb = xlsxwriter.Workbook(path, {"date_1904": True})
    fmt = wb.add_format({"num_format": "yyyy-mm-dd"})
    ws = wb.add_worksheet("S")
    ws.write_row(0, 0, ["k", "v"])
    ws.write_datetime(1, 1, datetime.datetime(2001, 2, 3), fmt)
    ws.add_table("A1:B3", {"name": "KV", "total_row": True,
                           "columns": [{"header": "k"}, {"header": "v", "total_function": "count"}]})
    wb.close()
    # The raw parts as seeds of their own.
    with zipfile.ZipFile(path) as z:
        for name, out in (("xl/sharedStrings.xml", "shared_strings.xml"), ("xl/tables/table1.xml", "table.xml")):
            with open(os.path.join(HERE, out), "wb") as f:
                f.write(z.read(name))


def rich_strings_seed():
    with open(os.path.join(HERE, "rich_strings.xml"), "w") as f:
        f.write('<x:sst xmlns:x="m" uniqueCount="3"><x:si><x:r><x:t>a</x:t></x:r><x:rPh><x:t>p</x:t></x:rPh>'
                '<x:r><x:t xml:space="preserve"> b_x0041_</x:t></x:r></x:si><x:si/><x:si><x:t>&#x263A;&amp;'
                '<![CDATA[<c>]]></x:t></x:si></x:sst>')


openpyxl_seed()
xlsxwriter_seed()
rich_strings_seed()


# Packages laid out as some producers lay them out: the workbook part found
# through the package relationships (at the root, or XLSB in its own folder),
# the relationships namespace under another prefix or its strict name, part
# names in another case, and entry names with backslashes.
TRANSITIONAL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
STRICT = "http://purl.oclc.org/ooxml/officeDocument/relationships"
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
SHEET = ('<worksheet xmlns="%s"><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" s="1"><v>45000</v>'
         '</c></row></sheetData></worksheet>' % MAIN)
STRINGS = '<sst xmlns="%s" uniqueCount="1"><si><t>Hello</t></si></sst>' % MAIN
STYLES = ('<styleSheet xmlns="%s"><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs>'
          '</styleSheet>' % MAIN)


def package_rels(target, base=TRANSITIONAL):
    return ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="%s/officeDocument" Target="%s"/></Relationships>' % (base, target))


def workbook_rels(sheet, strings, styles, base=TRANSITIONAL):
    rels = "".join('<Relationship Id="%s" Type="%s/%s" Target="%s"/>' % (i, base, t, target) for i, t, target in (
        ("rId1", "worksheet", sheet), ("rId2", "sharedStrings", strings), ("rId3", "styles", styles)))
    return '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s</Relationships>' % rels


def workbook(prefix="r", ns=TRANSITIONAL):
    return ('<workbook xmlns="%s" xmlns:%s="%s"><sheets><sheet name="Data" sheetId="1" %s:id="rId1"/></sheets>'
            '</workbook>' % (MAIN, prefix, ns, prefix))


def save_package(name, parts):
    with zipfile.ZipFile(os.path.join(HERE, name), "w", zipfile.ZIP_DEFLATED) as z:
        for part, data in parts:
            z.writestr(part, data)


def conventional(rename=lambda name: name, book=None):
    return [(rename(n), d) for n, d in (
        ("_rels/.rels", package_rels("xl/workbook.xml")),
        ("xl/workbook.xml", book or workbook()),
        ("xl/_rels/workbook.xml.rels", workbook_rels("worksheets/sheet1.xml", "sharedStrings.xml", "styles.xml")),
        ("xl/worksheets/sheet1.xml", SHEET), ("xl/sharedStrings.xml", STRINGS), ("xl/styles.xml", STYLES))]


def wide(text):
    return struct.pack("<I", len(text)) + text.encode("utf-16-le")


def brt(rtype, body=b""):
    head = bytes([rtype]) if rtype < 0x80 else bytes([(rtype & 0x7F) | 0x80, rtype >> 7])
    return head + bytes([len(body)]) + body  # every body here is under 128 bytes


def layout_seeds():
    save_package("main_part_at_root.xlsx", [
        ("_rels/.rels", package_rels("workbook.xml")), ("workbook.xml", workbook()),
        ("_rels/workbook.xml.rels", workbook_rels("worksheets/sheet1.xml", "sharedStrings.xml", "styles.xml")),
        ("worksheets/sheet1.xml", SHEET), ("sharedStrings.xml", STRINGS), ("styles.xml", STYLES)])
    save_package("strict_other_prefix.xlsx", [
        ("_rels/.rels", package_rels("/main/workbook.xml", STRICT)), ("main/workbook.xml", workbook("rel", STRICT)),
        ("main/_rels/workbook.xml.rels", workbook_rels("../sheets/one.xml", "strings.xml", "styles.xml", STRICT)),
        ("sheets/one.xml", SHEET), ("main/strings.xml", STRINGS), ("main/styles.xml", STYLES)])
    save_package("relationships_prefix.xlsx", conventional(book=workbook("ns")))
    save_package("part_name_case.xlsx", conventional(
        lambda n: n.replace("sharedStrings", "SharedStrings").replace("worksheets/sheet1", "Worksheets/Sheet1")))
    save_package("backslash_names.xlsx", conventional(lambda n: n.replace("/", "\\")))
    sheet = (brt(0, struct.pack("<I", 0) + bytes(13)) + brt(7, struct.pack("<III", 0, 0, 0))
             + brt(5, struct.pack("<IId", 1, 1, 45000.0)) + brt(146))
    styles = brt(617, struct.pack("<I", 2)) + b"".join(brt(47, struct.pack("<HH", 0, f) + bytes(12)) for f in (0, 14))
    save_package("xlsb_main_part_moved.xlsb", [
        ("_rels/.rels", package_rels("book/workbook.bin")),
        ("book/workbook.bin", brt(156, struct.pack("<II", 0, 1) + wide("rId1") + wide("Data"))),
        ("book/_rels/workbook.bin.rels", workbook_rels("sheet1.bin", "SharedStrings.bin", "styles.bin")),
        ("book/sheet1.bin", sheet), ("book/sharedStrings.bin", brt(159, struct.pack("<II", 1, 1))
                                    + brt(19, b"\0" + wide("Hello"))),
        ("book/styles.bin", styles + brt(618))])


layout_seeds()


# Styles as real files carry them: elapsed-time formats of one bracketed unit,
# and a differential format that reuses id 14 for a percentage (XLSX <dxfs>,
# XLSB between BrtBeginDXFs and BrtEndDXFs).
ELAPSED = ["[h]", "[hh]", "[mm]", "[s]", "[ss]", "[ss].00", "[Red]0.00"]


def style_seeds():
    formats = "".join('<numFmt numFmtId="%d" formatCode="%s"/>' % (164 + i, c) for i, c in enumerate(ELAPSED))
    xfs = '<xf numFmtId="0"/><xf numFmtId="14"/>' + "".join('<xf numFmtId="%d"/>' % (164 + i)
                                                            for i in range(len(ELAPSED)))
    styles = ('<styleSheet xmlns="%s"><numFmts count="%d">%s</numFmts><cellXfs count="%d">%s</cellXfs><dxfs count="1">'
              '<dxf><numFmt numFmtId="14" formatCode="0.00%%"/></dxf></dxfs></styleSheet>'
              % (MAIN, len(ELAPSED), formats, len(ELAPSED) + 2, xfs))
    save_package("dxfs_elapsed_formats.xlsx",
                 [(n, styles if n == "xl/styles.xml" else d) for n, d in conventional()])
    fmt = lambda i, code: brt(44, struct.pack("<H", i) + wide(code))
    bin_styles = (b"".join(fmt(164 + i, c) for i, c in enumerate(ELAPSED))
                  + brt(505, struct.pack("<I", 1)) + fmt(14, "0.00%") + brt(506)
                  + brt(617, struct.pack("<I", len(ELAPSED) + 2))
                  + b"".join(brt(47, struct.pack("<HH", 0, f) + bytes(12))
                             for f in [0, 14] + [164 + i for i in range(len(ELAPSED))]) + brt(618))
    sheet = (brt(0, struct.pack("<I", 0) + bytes(13))
             + b"".join(brt(5, struct.pack("<IId", s, s, 45000.0)) for s in range(len(ELAPSED) + 2)) + brt(146))
    save_package("xlsb_dxfs_elapsed_formats.xlsb", [
        ("xl/workbook.bin", brt(156, struct.pack("<II", 0, 1) + wide("rId1") + wide("Data"))),
        ("xl/_rels/workbook.bin.rels", workbook_rels("worksheets/sheet1.bin", "sharedStrings.bin", "styles.bin")),
        ("xl/worksheets/sheet1.bin", sheet), ("xl/styles.bin", bin_styles)])


style_seeds()


# Packages as other producers write them: relationship parts under a prefix
# (as Python's ElementTree writes them), the relationships namespace declared
# on <sheets> or <sheet>, a macro sheet whose cells are unprefixed under a
# prefixed root, XML parts in UTF-16, and an OpenDocument spreadsheet.
def prefixed_rels(xml):
    return (xml.replace("<Relationships xmlns=", "<ns0:Relationships xmlns:ns0=")
            .replace("<Relationship ", "<ns0:Relationship ").replace("</Relationships>", "</ns0:Relationships>"))


def utf16(xml, codec):
    return xml.replace('encoding="UTF-8"', 'encoding="UTF-16"').encode(codec)


def producer_seeds():
    save_package("prefixed_relationships.xlsx",
                 [(n, prefixed_rels(d) if n.endswith(".rels") else d) for n, d in conventional()])
    save_package("relationships_declared_on_sheet.xlsx", conventional(book=(
        '<workbook xmlns="%s"><sheets xmlns:a="%s"><sheet name="Data" sheetId="1" xmlns:ns="%s" ns:id="rId1"/>'
        '<sheet name="Other" sheetId="2" a:id="rId1"/></sheets></workbook>' % (MAIN, TRANSITIONAL, TRANSITIONAL))))
    macro = ('<?xml version="1.0" encoding="UTF-8"?><xm:macrosheet xmlns="%s" xmlns:r="%s" '
             'xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main">' % (MAIN, TRANSITIONAL)
             + SHEET[SHEET.index("<sheetData>"):SHEET.index("</worksheet>")] + "</xm:macrosheet>")
    save_package("macro_sheet.xlsx", [(n, macro if n.endswith("sheet1.xml") else d) for n, d in conventional()])
    declared = [(n, '<?xml version="1.0" encoding="UTF-8"?>' + d) for n, d in conventional()]
    save_package("utf16_parts.xlsx", [(n, utf16(d, "utf-16")) for n, d in declared])
    save_package("utf16be_parts.xlsx", [(n, utf16(d, "utf-16-be")) for n, d in declared])
    save_package("opendocument.ods", [("mimetype", "application/vnd.oasis.opendocument.spreadsheet"),
                                      ("content.xml", "<office:document-content/>")])


producer_seeds()


# A shared-strings part that overstates its count, indexes and numbers with
# white space, parts declared in 8-bit encodings, and a date-styled serial
# past the last date.
def real_file_seeds():
    strings = ('<sst xmlns="%s" count="113227" uniqueCount="113227"><si><t>Hello</t></si><si><t>2</t></si></sst>'
               % MAIN)
    save_package("overstated_unique_count.xlsx",
                 [(n, strings if n.endswith("sharedStrings.xml") else d) for n, d in conventional()])
    spaced = ('<worksheet xmlns="%s"><sheetData><row r="1"><c r="A1" t="s"><v> 0\n</v></c><c r="B1" s="1">'
              '<v>\n  45000\n</v></c><c r="C1"><v> 12 </v></c></row><row><c t="s"><v>0.0</v></c></row>'
              '</sheetData></worksheet>' % MAIN)
    save_package("white_space_values.xlsx",
                 [(n, spaced if n.endswith("sheet1.xml") else d) for n, d in conventional()])
    for name, encoding in (("latin1_parts.xlsx", "ISO-8859-1"), ("windows1252_parts.xlsx", "windows-1252")):
        declared = '<?xml version="1.0" encoding="%s"?>' % encoding
        parts = [(n, (declared + d.replace("Hello", "S\xe9rie \u20ac")).encode("cp1252" if "1252" in encoding
                                                                             else "latin-1", "replace"))
                 for n, d in conventional(book=workbook().replace("Data", "\xc9t\xe9"))]
        save_package(name, parts)
    # Declarations thousands of bytes long, their encoding past the white
    # space; and parts read as UTF-8 holding bytes that are no UTF-8.
    declared = '<?xml version="1.0"%s encoding="ISO-8859-1"?>' % (" \t\r\n" * 1250)
    save_package("long_declarations.xlsx",
                 [(n, (declared + d.replace("Hello", "S\xe9rie")).encode("latin-1"))
                  for n, d in conventional(book=workbook().replace("Data", "\xc9t\xe9"))])
    malformed = [(n, d.encode().replace(b"Hello", b"caf\xe9 \xff").replace(b"Data", b"\xc9t\xe9 \xe2\x82"))
                 for n, d in conventional()]
    save_package("malformed_utf8.xlsx", malformed)
    past = SHEET.replace("<v>45000</v>", "<v>2994626</v>")
    save_package("past_last_date.xlsx", [(n, past if n.endswith("sheet1.xml") else d) for n, d in conventional()])


real_file_seeds()


# CDATA sections holding the end tags of items and runs, between runs and
# items, and one that never ends, as a raw part; and a package whose shared
# strings and sheet hold them.
def cdata_seeds():
    with open(os.path.join(HERE, "cdata_strings.xml"), "w") as f:
        f.write('<sst xmlns="%s"><si><t><![CDATA[a</si><si>b]]></t></si><si><r><t>c</t></r>'
                '<![CDATA[<t>no</t></si>]]><rPh><t><![CDATA[</rPh>]]></t></rPh><r><t><![CDATA[</t>]]>d</t></r></si>'
                '<![CDATA[<si><t>no</t></si>]]><si><t>e</t></si><si><t><![CDATA[unended</t></si></sst>' % MAIN)
    strings = '<sst xmlns="%s"><si><t><![CDATA[a</si><si>b]]></t></si><si><t>Hello</t></si></sst>' % MAIN
    sheet = ('<worksheet xmlns="%s"><sheetData><row r="1"><c r="A1" t="s"><f><![CDATA["</c>"]]></f><v>1</v></c>'
             '<c r="B1" s="1"><f><![CDATA[<v>9</v>]]></f><v>45000</v></c><c t="inlineStr"><is><t><![CDATA['
             '</c></row></sheetData>]]></t></is></c></row></sheetData></worksheet>' % MAIN)
    save_package("cdata_sections.xlsx",
                 [(n, strings if n.endswith("sharedStrings.xml") else sheet if n.endswith("sheet1.xml") else d)
                  for n, d in conventional()])


cdata_seeds()


# Comments and processing instructions: between shared-string items and runs
# and inside their text, holding the end tags they would forge, the opener of
# a CDATA section, or a '>' before their end; CDATA sections holding their
# openers and raw line ends; ones that never end; the same under a prefix;
# and as raw table parts. In packages: a sheet, a style, a relationship and
# the 1904 date flag that stand only in a comment, a PI or a CDATA section, a
# comment holding the end of a style list, and a prefixed tag in a comment or
# PI before the root element of every part.
def comment_pi_seeds():
    def raw(name, text):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(text.encode())

    raw("comment_pi_strings.xml", '<?xml version="1.0"?><!-- <x:sst xmlns:x="urn:x"> --><sst xmlns="%s"><!-- <si><t>no'
        '</t></si> --><si><t>a<!-- </t></si><si><t> -->b<?x </t>?>c</t></si><?x <si><t>no</t></si> ?><si><r><t>d</t>'
        '</r><!-- <r><t>no</t></r> --><r><t>e<?p > ?></t></r><rPh><t>p</t><!-- </rPh> --></rPh></si><si><t><!-- '
        '<![CDATA[ -->f<?x <![CDATA[ ?><![CDATA[<!--<?]]></t></si><si><t>g\r\nh<![CDATA[i\r\nj\rk]]>&#13;_x000D_</t>'
        '</si><si><t><!----><?x?>1<!-- c -->2</t></si></sst>' % MAIN)
    raw("comment_unended_strings.xml", '<sst xmlns="%s"><si><t>a</t></si><si><t>b<!-- </t></si><si><t>c</t></si>'
        '</sst>' % MAIN)
    raw("pi_unended_strings.xml", '<sst xmlns="%s"><si><t>a</t></si><?x <si><t>b</t></si></sst>' % MAIN)
    raw("comment_pi_strings_prefixed.xml", '<!-- <sst> --><x:sst xmlns:x="%s"><x:si><x:t>a<!-- </x:t></x:si> -->'
        '</x:t></x:si><?x <x:si><x:t>no</x:t></x:si> ?><x:si><x:r><x:t>b<?p?></x:t></x:r><!-- <x:r><x:t>no</x:t>'
        '</x:r> --></x:si><x:si><x:t><![CDATA[<!--]]>\r\n</x:t></x:si><!-- <x:si>' % MAIN)
    raw("comment_pi_table.xml", '<!-- <x:table xmlns:x="urn:x" displayName="Fake" ref="A1:A1"> --><table xmlns="%s" '
        'id="1" name="KV" displayName="KV" ref="A1:B3"><!-- <tableColumns count="1"><tableColumn id="1" '
        'name="no"/></tableColumns> --><tableColumns count="2"><tableColumn id="1" name="k"/><?x <tableColumn '
        'id="9" name="no"/> ?><![CDATA[<tableColumn id="8" name="no"/>]]><tableColumn id="2" name="v"/>'
        '</tableColumns><!-- <tableStyleInfo name="Fake"/> --><tableStyleInfo name="TableStyleMedium9"/></table>'
        % MAIN)

    def replaced(name, text):
        return [(n, text if n.endswith(name) else d) for n, d in conventional()]

    book_with = lambda sheets: ('<workbook xmlns="%s" xmlns:r="%s"><sheets>%s<sheet name="Data" sheetId="1" '
                                'r:id="rId1"/></sheets></workbook>' % (MAIN, TRANSITIONAL, sheets))
    fake = '<sheet name="Fake" sheetId="9" r:id="rId1"/>'
    save_package("comment_sheet_in_sheets.xlsx", conventional(book=book_with("<!-- %s -->" % fake).replace(
        "<sheets>", '<!-- <sheets>%s</sheets> --><sheets>' % fake)))
    save_package("pi_sheet_in_sheets.xlsx", conventional(book=book_with("<?x %s ?>" % fake)))
    save_package("cdata_sheet_in_sheets.xlsx", conventional(book=book_with("<![CDATA[%s]]>" % fake)))
    styles_with = lambda head, tail="": ('<styleSheet xmlns="%s"><cellXfs count="2">%s<xf numFmtId="0"/>%s'
                                         '<xf numFmtId="14"/></cellXfs></styleSheet>' % (MAIN, head, tail))
    save_package("comment_xf_head_of_cellxfs.xlsx", replaced("styles.xml", styles_with('<!-- <xf numFmtId="14"/> -->')))
    save_package("pi_xf_head_of_cellxfs.xlsx", replaced("styles.xml", styles_with('<?x <xf numFmtId="14"/> ?>')))
    save_package("cdata_xf_head_of_cellxfs.xlsx", replaced("styles.xml", styles_with('<![CDATA[<xf numFmtId="14"/>]]>')))
    save_package("comment_holding_list_ends.xlsx", replaced("styles.xml", (
        '<styleSheet xmlns="%s"><numFmts count="1"><!-- </numFmts> --><numFmt numFmtId="164" formatCode="yyyy"/>'
        '</numFmts><cellXfs count="2"><xf numFmtId="0"/><!-- </cellXfs> --><xf numFmtId="164"/></cellXfs>'
        '</styleSheet>' % MAIN)))
    save_package("comment_relationship.xlsx", replaced("workbook.xml.rels", workbook_rels(
        "worksheets/sheet1.xml", "sharedStrings.xml", "styles.xml").replace(
        "<Relationship ", '<!-- <Relationship Id="rId1" Type="%s/worksheet" Target="none.xml"/> --><Relationship '
        % TRANSITIONAL, 1)))
    save_package("comment_workbook_pr.xlsx", conventional(book=workbook().replace(
        "<sheets>", '<!-- <workbookPr date1904="1"/> --><?x <workbookPr date1904="1"/> ?><sheets>')))
    before_root = lambda tag, opener, closer: [
        (n, '<?xml version="1.0"?>%s <x:%s xmlns:x="urn:x"> %s%s' % (opener, tag(n), closer, d))
        for n, d in conventional()]
    root = lambda n: ("Relationships" if n.endswith(".rels") else "workbook" if n.endswith("workbook.xml")
                      else "sst" if n.endswith("sharedStrings.xml") else "styleSheet" if n.endswith("styles.xml")
                      else "worksheet")
    save_package("comment_prefixed_tag_before_root.xlsx", before_root(root, "<!--", "-->"))
    save_package("pi_prefixed_tag_before_root.xlsx", before_root(root, "<?x", "?>"))
    strings = ('<sst xmlns="%s"><si><t>a<!-- </t></si><si><t> -->b</t></si><?x <si><t>no</t></si> ?>'
               '<si><t>Hello</t></si></sst>' % MAIN)
    sheet = ('<worksheet xmlns="%s"><sheetData><?x </sheetData> ?><row r="1"><c r="A1" t="s"><!-- <v>0</v> -->'
             '<v>1</v></c><c r="B1" s="1"><v>45<?x?>000</v></c></row><!-- <row r="2"> --></sheetData></worksheet>'
             % MAIN)
    save_package("comment_pi_sections.xlsx",
                 [(n, strings if n.endswith("sharedStrings.xml") else sheet if n.endswith("sheet1.xml") else d)
                  for n, d in conventional()])


comment_pi_seeds()


# Attribute values holding '>', "/>", the other quote, or text that reads
# like an attribute, in every tag whose end or attributes are looked for:
# sheets, workbookPr, relationships, number formats, <cellXfs>, table parts,
# shared-string roots, items and runs; the same values shifted a byte at a
# time so quotes and '>' fall on both sides of 16- and 32-byte blocks; a
# prolog of thousands of bytes before prefixed roots; and quotes that never
# close, in a tag that runs to the end of its part.
def quoted_value_seeds():
    def raw(name, text):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(text.encode())

    tables = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/table"
    table = ('<table xmlns="%s" id="1" name="T" note="a>b" displayName="KV" ref="A1:C3" totalsRowCount="1">'
             '<tableColumns count="3" x=\'/>\'><tableColumn id="1" name="Totals &lt;>"/><tableColumn id="2" '
             'hint="name=&quot;no&quot;" name=\'a"b>\'/><tableColumn id="3" note="/>" name="c"/></tableColumns>'
             '<tableStyleInfo note="name=\'Fake\'/>" name="TableStyleLight1"/></table>' % MAIN)
    book = ('<workbook xmlns="%s" xmlns:r="%s"><workbookPr codeName="a>b" date1904="1"/><sheets>'
            '<sheet name="Data->" sheetId="1" r:id="rId1"/><sheet name=\'q"/>\' sheetId="2" r:id="rId1"/>'
            '<sheet name="x r:id=\'rId9\'" sheetId="3" r:id="rId1"/></sheets></workbook>' % (MAIN, TRANSITIONAL))
    rels = workbook_rels("worksheets/sheet1.xml", "sharedStrings.xml", "styles.xml").replace(
        '<Relationship Id="rId1" ', '<Relationship Note="a/>b" Id="rId1" ').replace(
        '<Relationship Id="rId2" ', '<Relationship Id="rId2" Note=\'Target="none.xml"\' ')
    styles = ('<styleSheet xmlns="%s"><numFmts count="2"><numFmt numFmtId="164" formatCode="[>=100]yyyy-mm-dd"/>'
              '<numFmt formatCode=\'[&lt;0]"neg>"0;yyyy\' numFmtId="165"/></numFmts><cellXfs note="a>b" count="4">'
              '<xf numFmtId="0"/><xf numFmtId="164" note="/>"/><xf note="numFmtId=\'0\'" numFmtId="165"/>'
              '<xf numFmtId="14"/></cellXfs></styleSheet>' % MAIN)
    strings = ('<sst xmlns="%s" note="/>" uniqueCount="3"><si a=">"><t a="/>">Hello</t></si>'
               '<si><r><rPr><rFont val="a>b"/></rPr><t x=\'">\'>c</t></r><r><t xml:space="preserve"> d</t></r></si>'
               '<si b="x>"><t>e</t></si></sst>' % MAIN)
    sheet_rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                  '<Relationship Id="rId1" Note="x>y" Type="%s" Target="../tables/table1.xml"/></Relationships>'
                  % tables)
    parts = {"xl/workbook.xml": book, "xl/_rels/workbook.xml.rels": rels, "xl/styles.xml": styles,
             "xl/sharedStrings.xml": strings}
    save_package("quoted_gt_values.xlsx", [(n, parts.get(n, d)) for n, d in conventional()]
                 + [("xl/worksheets/_rels/sheet1.xml.rels", sheet_rels), ("xl/tables/table1.xml", table)])
    # Raw, with the start tags of items and columns inside values as well,
    # which no well-formed part holds.
    raw("quoted_gt_strings.xml", strings.replace('note="/>"', 'note="<si><t>no</t></si>"').replace(
        'b="x>"', 'b="</si><si>"'))
    raw("quoted_gt_table.xml", table.replace("name=\'Fake\'/>", "<tableColumn name=\'no\'/>"))

    # Each tag a byte longer than the one before, its values in either quote
    # holding the other quote, '>' and "/>".
    sheets = "".join('<sheet pad="%s" name=\'S%d"/>\' sheetId="%d" r:id="rId1" note="\'>"/>'
                     % ("p" * k, k, k + 1) for k in range(34))
    many = ('<workbook xmlns="%s" xmlns:r="%s"><workbookPr pad="%s" codeName=\'"a>\' date1904="1"/><sheets>%s'
            '</sheets></workbook>' % (MAIN, TRANSITIONAL, "p" * 13, sheets))
    many_rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s'
                 '</Relationships>' % "".join(
                     '<Relationship pad="%s" Note=\'"/>\' Id="rId%d" Type="%s/%s" Target="%s"/>'
                     % ("p" * k, i, TRANSITIONAL, t, target) for k, (i, t, target) in zip(
                         (15, 16, 31), ((1, "worksheet", "worksheets/sheet1.xml"), (2, "sharedStrings",
                                        "sharedStrings.xml"), (3, "styles", "styles.xml")))))
    xfs = "".join('<xf pad="%s" note=\'">\' numFmtId="%d"/>' % ("p" * k, 14 if k % 2 else 0) for k in range(34))
    many_styles = ('<styleSheet xmlns="%s"><cellXfs pad="%s" note=\'x">\' count="34">%s</cellXfs></styleSheet>'
                   % (MAIN, "p" * 9, xfs))
    many_strings = ('<sst xmlns="%s" pad="%s" note=\'">\'>%s</sst>' % (MAIN, "p" * 17, "".join(
        '<si pad="%s" a=\'">\'><t pad="%s" b="\'/>">s%d</t></si>' % ("p" * k, "p" * (33 - k), k) for k in range(34))))
    parts = {"xl/workbook.xml": many, "xl/_rels/workbook.xml.rels": many_rels, "xl/styles.xml": many_styles,
             "xl/sharedStrings.xml": many_strings}
    save_package("quotes_across_blocks.xlsx", [(n, parts.get(n, d)) for n, d in conventional()])
    raw("quotes_across_blocks_strings.xml", many_strings)

    # Thousands of bytes of comments and instructions, holding '>' and
    # prefixed tags, before a prefixed root in every part.
    prolog = ('<?xml version="1.0" encoding="UTF-8"?><!-- %s <y:root xmlns:y="urn:y"> --><?pi %s > ?>'
              % ("c>" * 1100, "p " * 600))
    prefixed = lambda xml: prolog + (
        xml.replace("<", "<x:").replace("<x:/", "</x:").replace(' xmlns="', ' xmlns:x="')
        .replace("x:r:id", "r:id"))
    save_package("long_prolog_prefixed_roots.xlsx",
                 [(n, prefixed(d) if not n.endswith(".rels") else prolog + prefixed_rels(d))
                  for n, d in conventional()])
    raw("long_prolog_prefixed_strings.xml", prefixed(strings))

    # Quotes that never close: one opening the sheet list's first sheet, and
    # then in every other part of an otherwise sound package.
    save_package("unclosed_quote_sheet.xlsx", conventional(book=(
        '<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="abc/><sheet name="Data" sheetId="1" r:id="rId1"/>'
        '</sheets></workbook>' % (MAIN, TRANSITIONAL))))
    parts = {
        "xl/workbook.xml": workbook().replace("<sheets>", '<workbookPr date1904="1/><sheets>'),
        "xl/_rels/workbook.xml.rels": workbook_rels("worksheets/sheet1.xml", "sharedStrings.xml", "styles.xml")
        .replace('Id="rId3"', 'Id="rId3 Note=\'x'),
        "xl/styles.xml": STYLES.replace('<cellXfs count="2">', '<cellXfs count="2><xf numFmtId=\'14\'/>'),
        "xl/sharedStrings.xml": STRINGS.replace("<t>", '<t a="x>'),
    }
    save_package("unclosed_quote_parts.xlsx", [(n, parts.get(n, d)) for n, d in conventional()]
                 + [("xl/worksheets/_rels/sheet1.xml.rels", sheet_rels),
                    ("xl/tables/table1.xml", table.replace("A1:C3", "A1:B3").replace('name="c"', "name='c"))])
    raw("unclosed_quote_strings.xml", '<sst xmlns="%s"><si><t>a</t></si><si a=\'x"><t>b</t></si><si><t>c</t>'
        '</si></sst>' % MAIN)
    # A root whose name, or a comment before it, never ends, read in short
    # pieces: looked at again only as the window doubles, never per piece.
    raw("long_root_name_strings.xml", "<" + "a" * 50000)
    raw("long_unended_prolog_strings.xml", "<?xml version='1.0'?><!--" + "c" * 50000)


quoted_value_seeds()
