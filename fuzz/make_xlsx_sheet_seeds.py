#!/usr/bin/python3
"""Writes the seed corpus of fuzz_xlsx_sheet: worksheet parts written by
openpyxl and xlsxwriter, plus hand-made shapes (prefixes, comments, CDATA,
rich text, cut-off parts). The first byte of each file picks the fuzz
target's window, piece size and date system."""
import datetime
import io
import os
import zipfile

import openpyxl
import xlsxwriter

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "xlsx_sheet")
os.makedirs(out, exist_ok=True)
MAIN = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'


def save(name, control, xml):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([control]) + (xml.encode() if isinstance(xml, str) else xml))


def sheet_of(book_bytes):
    return zipfile.ZipFile(io.BytesIO(book_bytes)).read("xl/worksheets/sheet1.xml")


buf = io.BytesIO()
wb = openpyxl.Workbook(iso_dates=True)
ws = wb.active
ws.append(["text & <tags>", 1.5, True, "#N/A", datetime.datetime(2024, 3, 1, 12)])
ws.append([None, "\u6f22\u5b57 \U0001F600", -1e-300, "=SUM(B1:B1)"])
ws["XFD9"] = "far"
wb.save(buf)
save("openpyxl", 0x03, sheet_of(buf.getvalue()))

buf = io.BytesIO()
book = xlsxwriter.Workbook(buf, {"in_memory": True, "date_1904": True})
s = book.add_worksheet()
s.write_row(0, 0, ["shared", 42, 0.125, False])
s.write_formula(1, 0, "=1+1", None, 2)
s.write_formula(1, 1, '="a"&"b"', None, "ab")
s.write_datetime(2, 0, datetime.datetime(1999, 12, 31), book.add_format({"num_format": "yyyy-mm-dd"}))
s.write_rich_string(3, 0, "plain ", book.add_format({"bold": True}), "bold")
book.close()
save("xlsxwriter", 0x95, sheet_of(buf.getvalue()))

head = f'<?xml version="1.0"?><worksheet {MAIN}><sheetData>'
save("shapes", 0x21, head +
     '<row r="1"><c r="A1" t="s"><v>1</v></c><c t="inlineStr"><is><r><t>x</t></r><rPh><t>p</t></rPh></is></c>'
     '<c t="d"><v>1900-01-01</v></c><c t="str"><v>a&amp;b_x0041_</v></c><c s="1"><v>45000.5</v></c>'
     '<c  r=\'H1\' s="1" ><v xml:space="preserve">7</v></c><c r="I1"/><c></c></row>'
     '<!-- <row> --><row><![CDATA[<c>]]><c t="e"><v>#REF!</v></c></row></sheetData></worksheet>')
save("prefixed", 0x40, f'<x:worksheet xmlns:x="urn:x"><x:sheetData><x:row><x:c r="B2" t="s"><x:v>0</x:v></x:c>'
     '<x:c t="inlineStr"><x:is><x:t>hi</x:t></x:is></x:c></x:row></x:sheetData></x:worksheet>')
save("cut", 0x77, head + '<row><c><v>1</v></c><c t="s"><v>0</v></c><c><v>2')
save("columns", 0x12, head + '<row><c r="XFD1"><v>1</v></c></row><row><c r="XFE1"><v>1</v></c></row>')
# t="d" cells holding a time of day alone (1904 system), and shared-string
# indexes past the fixed workbook's three strings.
save("time_only_dates", 0x85, head + '<row><c t="d"><v>23:44:51.894</v></c><c t="d"><v>06:30</v></c>'
     '<c t="d"><v>12:00:00 PM</v></c><c t="d"><v>24:00:00</v></c><c t="d"><v>2024-03-01</v></c></row>'
     '</sheetData></worksheet>')
save("shared_string_past_table", 0x31, head + '<row><c t="s"><v>2</v></c></row><row><c r="B2" t="s"><f>A1</f>'
     '<v>99999999999</v></c></row><row><c t="s"><v>3</v></c></row></sheetData></worksheet>')
save("non_numbers", 0x21, head + '<row><c><v>abc</v></c><c t="n"><v>12abc</v></c><c><v> 12</v></c><c><v>0x1A</v></c>'
     '<c><v>inf</v></c><c><v>1.5.2</v></c><c><v>--1</v></c><c s="1"><v>NaN</v></c><c><v>1e400</v></c>'
     '<c><f>1</f><v>-1E+999</v></c><c><v>123456789012345678901</v></c><c><v>4.9e-324</v></c></row>'
     '</sheetData></worksheet>')
save("macro", 0x31, '<xm:macrosheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
     'xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main"><sheetData><row><c t="s"><v>0</v></c>'
     '<c><v>2</v></c></row></sheetData></xm:macrosheet>')
save("utf16", 0x05, ('<?xml version="1.0" encoding="UTF-16"?>' + head + '<row><c t="inlineStr"><is><t>\u00e9\U0001F600'
                     '</t></is></c><c s="1"><v>45000</v></c></row></sheetData></worksheet>').encode("utf-16"))
# Cells out of column order, and a column written more than once (the later
# cell wins), also through an implied column and a blank.
save("column_order", 0x21, head + '<row><c r="C1"><v>3</v></c><c r="A1"><v>1</v></c><c r="B1" t="s"><v>1</v></c>'
     '</row><row><c r="A2" t="inlineStr"><is><t>x</t></is></c><c><v>5</v></c><c r="A2"><v>4</v></c><c r="B2"/>'
     '<c r="A2" t="d"><v>2024-03-01</v></c><c r="D2"><v>7</v></c><c r="C2"><v>6</v></c></row>'
     '</sheetData></worksheet>')
# Shared-string indexes with white space around their digits, then one that
# is no index; numbers with white space; parts declared in 8-bit encodings,
# and one declared in an encoding that is not read.
save("shared_index_white_space", 0x21, head + '<row><c t="s"><v> 1 </v></c><c t="s"><f>A1</f><v>\n0\n</v></c>'
     '<c t="s"><v>2\t</v></c></row><row><c t="s"><v>1.0</v></c></row></sheetData></worksheet>')
save("numbers_white_space", 0x33, head + '<row><c><v> 12</v></c><c><v>12 </v></c><c><v>\t12\t</v></c>'
     '<c s="1"><f>1</f><v>\n  45000.5\n</v></c><c><v> </v></c><c><v> 1 2 </v></c></row></sheetData></worksheet>')
for name, control, encoding in (("latin1", 0x23, "ISO-8859-1"), ("windows1252", 0x87, "windows-1252"),
                                ("undeclared_encoding", 0x11, "Shift_JIS")):
    save(name, control, ('<?xml version="1.0" encoding="%s"?>' % encoding).encode() + head.encode() +
         b'<row><c t="inlineStr"><is><t>S\xe9rie \x80\x93\x9f</t></is></c><c t="str"><v>\xc0&amp;\xff</v></c>'
         b'</row></sheetData></worksheet>')
# Values read as XML text in every cell type: character references, entities
# and CDATA sections in numbers, booleans, errors, dates and shared-string
# indexes; empty and signed indexes, then a sign alone, which is no index.
save("value_references", 0x21, head + '<row><c><v>&#49;2</v></c><c><v>1&#46;5</v></c><c><v>&#x20;12</v></c>'
     '<c><v><![CDATA[12]]></v></c><c s="1"><f>1</f><v>&#52;5000<![CDATA[.5]]></v></c><c t="b"><v>&#49;</v></c>'
     '<c t="e"><v>#N&#x2F;A</v></c><c t="d"><v>2024-03-01T12&#58;00</v></c><c><v>&#xZZ;</v></c>'
     '<c><v><![CDATA[]]></v></c><c><v>&amp;</v></c></row><row><c t="s"><v>&#49;</v></c>'
     '<c t="s"><v><![CDATA[0]]></v></c><c t="s"><v></v></c><c t="s"><v> +1 </v></c><c t="s"><v>+</v></c></row>'
     '</sheetData></worksheet>')
save("value_reference_cut", 0x57, head + '<row><c><v>1</v></c><c t="s"><v>&#4')
# A declaration whose encoding stands past white space thousands of bytes
# long, one that never ends, and text that is no UTF-8 in cells of every
# kind of a part read as UTF-8.
padding = " \t\r\n" * 1250
save("long_declaration", 0x23, ('<?xml version="1.0"%s encoding="ISO-8859-1"?>' % padding).encode() + head.encode() +
     b'<row><c t="inlineStr"><is><t>S\xe9rie</t></is></c><c t="str"><v>\xc0&amp;\xff</v></c></row>'
     b'</sheetData></worksheet>')
save("unended_declaration", 0x11, '<?xml version="1.0"' + " " * 70000 + head + '<row><c><v>1</v></c></row>'
     '</sheetData></worksheet>')
save("malformed_utf8", 0x21, head.encode() + b'<row><c t="inlineStr"><is><t>caf\xe9 \xff</t></is></c>'
     b'<c t="inlineStr"><is><r><t>\xe2\x82</t></r></is></c><c t="str"><f>A1</f><v>\xf0\x9f&amp;</v></c>'
     b'<c t="str"><v>\xed\xa0\x80</v></c><c t="b"><v>\xff</v></c><c t="e"><v>#N/A\xc0</v></c>'
     b'<c t="d"><v>\xf4\x90\x80\x80</v></c><c><v>1\xff</v></c></row></sheetData></worksheet>')
# CDATA sections holding the end tags of values, formulas, inline strings,
# runs, cells, rows and the sheet, wherever a cell's text stands and between
# cells and rows; then sections that never end, in a cell and between rows.
cdata = (head + '<row><c t="str"><v><![CDATA[a</v>b]]></v></c><c t="str"><v><![CDATA[a</c>b]]></v></c>'
         '<c t="inlineStr"><is><t><![CDATA[a</t>b]]></t></is></c><c><f><![CDATA["<v>9</v>"]]></f><v>3</v></c>'
         '<c t="s"><f><![CDATA["</c>"]]></f><v>1</v></c><c t="s"><v><![CDATA[2]]></v></c></row>'
         '<row><c t="inlineStr"><is><t><![CDATA[</c></row></sheetData></worksheet>]]></t></is></c>'
         '<c t="inlineStr"><is><r><t>a</t></r><![CDATA[<r><t>no</t></r>]]><rPh><t><![CDATA[</rPh>]]></t></rPh></is>'
         '</c><c t="str"><v xml:space="preserve"><![CDATA[</v>]]> </v></c><![CDATA[</row>]]><c><v>2</v></c></row>'
         '<![CDATA[<row><c><v>8</v></c></row></sheetData>]]><row><c><v>4</v></c></row></sheetData></worksheet>')
save("cdata_end_tags", 0x21, cdata)
save("cdata_end_tags_byte_reads", 0x00, cdata)
save("cdata_unended_in_cell", 0x13, head + '<row><c><v>1</v></c><c t="str"><v><![CDATA[a</v></c></row><row>'
     '<c><v>2</v></c></row></sheetData></worksheet>')
save("cdata_unended_between_rows", 0x13, head + '<row><c><v>1</v></c></row><![CDATA[<row><c><v>2</v></c></row>')
# Comments and processing instructions between rows, between cells, between
# a cell's children and inside values, inline text and runs, some holding
# the tags they would forge (a row, a cell, a value, the end of a row or of
# a text); none of them is markup, and in text they are left out.
markup = (head + '<!-- lead --><row r="1"><?x <c r="B1"><v>2</v></c></row>?><c r="A1"><!-- <v>9</v> --><v>1</v>'
          '</c><!-- between --><c r="B1" t="str"><!-- </c> --><v>x</v></c><c r="C1"><f>1<!-- f -->+1</f><?p ?>'
          '<v>1<!-- c -->5</v></c><c r="D1" t="s"><v>0<!-- c -->1</v></c><c r="E1" t="inlineStr"><is><t>a<?x </t>?>b'
          '</t></is></c><c r="F1" t="inlineStr"><is><r><t>c<!--x-->d</t></r><!-- <r><t>no</t></r> --><?r ?><r><t>e'
          '</t></r><rPh><t>p<!-- </rPh> --></t></rPh></is></c><c r="G1" t="str"><v><?x?>y<!---->z</v></c></row>'
          '<?x </row><row r="2"><c r="A2"><v>2</v></c></row>?><!-- <row r="3"><c><v>3</v></c></row> -->'
          '<row r="4"><c r="A4"><v>4</v></c></row><?x </sheetData></worksheet>?><row r="5"><c r="A5" s="1"><v>'
          '45000</v></c></row></sheetData></worksheet>')
save("comment_pi_between_and_inside", 0x21, markup)
save("comment_pi_between_and_inside_byte_reads", 0x00, markup)
# Openers of other markup inside one (a CDATA opener in a comment and in a
# PI, a comment and a PI opener in a CDATA section), a PI holding '>'
# before its end, and the shortest shapes that do not yet end ("<!-->",
# "<!--->", "<?>") next to the shortest that do.
save("comment_pi_cdata_openers", 0x32, head + '<row r="1"><c r="A1"><v>1</v></c></row><!-- <![CDATA[ -->'
     '<row r="2"><c r="A2"><v>2</v></c></row><?note <![CDATA[ ?><row r="3"><c r="A3" t="str"><v>'
     '<![CDATA[<!--]]>a<![CDATA[<?]]></v></c><c r="B3" t="inlineStr"><is><t><![CDATA[<!-- </t> -->]]>'
     '<![CDATA[<?x ?>]]></t></is></c></row><?x a > b <row r="4"><c><v>9</v></c></row> ?><row r="5"><c r="A5">'
     '<v>5</v></c></row><!--> <row r="6"><c><v>9</v></c></row> --><!--->--><?> <row r="7"/> ?><??><!---->'
     '<row r="8"><c r="A8"><v>8</v></c></row></sheetData></worksheet>')
# Comments and PIs that never end: in a cell's value, between a cell's
# children, and between rows.
save("comment_unended_in_cell", 0x13, head + '<row><c><v>1</v></c><c t="str"><v>a<!-- </v></c></row><row>'
     '<c><v>2</v></c></row></sheetData></worksheet>')
save("pi_unended_in_cell", 0x46, head + '<row><c><v>1</v></c><c><?x </c></row><row><c><v>2</v></c></row>'
     '</sheetData></worksheet>')
save("comment_unended_between_rows", 0x13, head + '<row><c><v>1</v></c></row><!-- <row><c><v>2</v></c></row>')
save("pi_unended_between_rows", 0x52, head + '<row><c><v>1</v></c></row><?x ><row><c><v>2</v></c></row>'
     '</sheetData></worksheet>')
# Raw line ends in text and CDATA sections (CR LF and a lone CR become LF),
# next to a CR written as a reference or an escape, which stays.
save("cdata_crlf", 0x21, head + '<row><c t="str"><v><![CDATA[a\r\nb\rc]]></v></c><c t="inlineStr"><is><t>'
     'd\r\ne<![CDATA[\r\n]]>f\r</t></is></c><c t="inlineStr"><is><t><![CDATA[g\r]]>\nh</t></is></c>'
     '<c t="str"><v>i&#13;\nj_x000D_k</v></c></row></sheetData></worksheet>')
# The same shapes under a prefix.
save("comment_pi_prefixed", 0x40, '<x:worksheet xmlns:x="urn:x"><x:sheetData><!-- <x:row> --><x:row>'
     '<?x <x:c r="B1"><x:v>2</x:v></x:c></x:row>?><x:c r="A1"><!-- <x:v>9</x:v> --><x:v>1<?p?>5</x:v></x:c>'
     '<x:c r="C1" t="inlineStr"><x:is><x:t>a<?x </x:t>?>b<!-- </x:is> --></x:t></x:is></x:c></x:row>'
     '<?x </x:row><x:row r="2"><x:c><x:v>2</x:v></x:c></x:row>?><x:row r="3"><x:c t="str"><x:v><![CDATA[<!--'
     ']]>\r\n</x:v></x:c><!-- </x:row> <x:row r="9"> --></x:row><!-- <x:c><x:v>3</x:v></x:c>'
     '</x:sheetData></x:worksheet>')
# Attribute values holding '>', "/>", the other quote or text that reads as
# an attribute, on rows, cells, values, formulas, inline text and unknown
# elements between cells and rows: none of it ends a tag or is an attribute.
quoted = (head + '<row r="1" x="/>" spans=\'1:4">\'><c r="A1" x="/>"><v a=">">1</v></c><c x=\'">\' r="B1" t="b">'
          '<v>1</v></c><ext a="/>" b=\'>\'/><c r="C1" t="str" note="x>"><f note="/>">1</f><v>x</v></c>'
          '<c note="r=\'Z1\' t=\'s\'" r="D1" t="inlineStr" y=\'t="e"\'><is><t note="/>">in</t></is></c></row>'
          '<ext a="/>"/><ext b=\'"\'></ext><row note=" r=\'9\'" r="2"><c r="A2" s="1"><v note="/>">45000</v></c>'
          '<c r="B2" t="s" x=\'r="Z2"\'><v>0</v></c><c note=">" r="C2"/></row></sheetData></worksheet>')
save("quoted_gt_in_tags", 0x21, quoted)
save("quoted_gt_in_tags_byte_reads", 0x00, quoted)
# Markup inside values, which no well-formed part holds: start and end tags
# of rows, cells and values, and the end of the sheet data.
save("quoted_markup_in_values", 0x13, head + '<row r="1"><c r="A1" x="</c><c r=\'Z1\'><v>9</v></c>"><v>1</v></c>'
     '<c r="B1"><v a="</v>">2</v></c></row><ext a=\'<row r="7"><c><v>7</v></c></row>\'/><row r="3" x="</row>">'
     '<c r="A3" note="</sheetData>"><v>3</v></c></row></sheetData></worksheet>')
# Quotes that never close: in an unknown element between rows, and in a
# cell's start tag, each running to the end of the part.
save("quote_unclosed_between_rows", 0x13, head + '<row><c><v>1</v></c></row><ext a="<row><c><v>2</v></c></row>'
     '</sheetData></worksheet>')
save("quote_unclosed_in_cell", 0x46, head + '<row><c r="A1"><v>1</v></c><c r="B1 t="s"><v>0</v></c></row><row>'
     '<c><v>2</v></c></row></sheetData></worksheet>')
# A prolog of thousands of bytes, holding '>' and a prefixed tag, before a
# prefixed root, read through the smallest window a byte at a time.
save("long_prolog_prefixed", 0x00, '<?xml version="1.0"?><!-- %s <y:worksheet xmlns:y="urn:y"> --><?pi %s > ?>'
     '<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData><x:row>'
     '<x:c r="A1" t="s"><x:v>1</x:v></x:c><x:c t="b"><x:v> 1 </x:v></x:c></x:row></x:sheetData></x:worksheet>'
     % ("c>" * 1100, "p " * 600))
# XML white space around boolean and error codes, written plainly, with
# references (the copied path) and alone.
save("bool_error_white_space", 0x10, head + '<row><c t="b"><v> 1 </v></c><c t="b"><v>1\r\n</v></c><c t="b">'
     '<v>\t0</v></c><c t="e"><v>#N/A\r</v></c><c t="e"><v> #DIV/0! </v></c><c t="b"><v> </v></c><c t="e">'
     '<v>\n</v></c><c t="b"><v> &#49; </v></c><c t="e"><v>\r\n#N&#x2F;A </v></c><c t="b">'
     '<v xml:space="preserve"> 0 </v></c><c t="b"><v> 2 </v></c></row></sheetData></worksheet>')
# Tags a byte longer each time, so that quotes of either kind and the '>'
# inside them fall on both sides of 16- and 32-byte blocks.
save("quotes_across_blocks", 0x10, head + "".join(
    '<row pad="%s" note=\'"/>\' r="%d"><c pad="%s" r="A%d" t=\'str\' note="\'>"><v pad="%s" a=\'">\'>%d</v></c>'
    '</row><ext pad="%s" a=\'"/>\' b="\'>"/>' % ("p" * k, k + 1, "p" * (40 - k), k + 1, "p" * k, k, "p" * k)
    for k in range(41)) + '</sheetData></worksheet>')
# A root whose name, or a comment before it, never ends, read a byte at a
# time: looked at again only as the window doubles, never per byte.
save("long_root_name_byte_reads", 0x10, "<" + "a" * 20000)
save("long_unended_prolog_byte_reads", 0x10, "<?xml version='1.0'?><!--" + "c" * 20000)
# End tags before the root, past the first small window: reading starts at
# the root however the part arrives.
save("end_tags_before_root", 0x05, '<?xml version="1.0"?></sheetData></worksheet><!-- %s -->%s<row><c><v>1</v></c>'
     '</row></sheetData></worksheet>' % ("c" * 40, head[len('<?xml version="1.0"?>'):]))
