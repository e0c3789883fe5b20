#!/usr/bin/python3
"""Writes the seed corpus of fuzz_xlsb_records: the worksheet parts SheetJS
wrote for tests/data/xlsb, plus hand-made record runs (short cells, every
cell kind, cut-off parts, shared-string and table-part records). The first
byte of each file picks the fuzz target's piece size."""
import os
import struct
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus", "xlsb_records")
data = os.path.join(here, "..", "tests", "data", "xlsb")
os.makedirs(out, exist_ok=True)


def save(name, control, body):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([control]) + body)


def rec(rtype, body=b""):
    head = bytes([rtype]) if rtype < 0x80 else bytes([(rtype & 0x7F) | 0x80, rtype >> 7])
    size, sz = len(body), b""
    while True:
        sz += bytes([(size & 0x7F) | (0x80 if size >= 0x80 else 0)])
        size >>= 7
        if size == 0:
            break
    return head + sz + body


def wide(s):
    units = s.encode("utf-16-le", "surrogatepass")
    return struct.pack("<I", len(units) // 2) + units


def cell(col, style=0):
    return struct.pack("<II", col, style)


row = lambda r: rec(0, struct.pack("<I", r) + bytes(13))

for name in ("sheetjs_sst.xlsb", "sheetjs_inline.xlsb"):
    with zipfile.ZipFile(os.path.join(data, name)) as z:
        save(name.replace(".xlsb", "_sheet1"), 5, z.read("xl/worksheets/sheet1.bin")[:6000])
        save(name.replace(".xlsb", "_sheet2"), 63, z.read("xl/worksheets/sheet2.bin"))
        if "xl/sharedStrings.bin" in z.namelist():
            save("sheetjs_sst", 9, z.read("xl/sharedStrings.bin")[:4000])

kinds = (row(0) + rec(1, cell(0)) + rec(2, cell(1) + struct.pack("<I", 0x3FF00001)) + rec(3, cell(2) + b"\x07")
         + rec(4, cell(3) + b"\x01") + rec(5, cell(4, 1) + struct.pack("<d", 43831.5))
         + rec(6, cell(5) + wide("caf\u00e9 \U0001F600")) + rec(7, cell(6) + struct.pack("<I", 1))
         + rec(8, cell(7) + wide("f") + b"\x00\x01") + rec(9, cell(8) + struct.pack("<d", -1.25))
         + rec(10, cell(9) + b"\x00") + rec(11, cell(10) + b"\x2A") + rec(62, cell(11) + b"\x01" + wide("rich"))
         + rec(7, cell(12) + struct.pack("<I", 99)) + row(1) + row(2) + rec(146) + row(3))
save("every_kind", 1, kinds)
shorts = (row(0) + rec(13, struct.pack("<II", 0, 6)) + rec(6, cell(3) + wide("a")) + rec(12, struct.pack("<I", 0))
          + rec(14, struct.pack("<I", 0) + b"\x0F") + rec(15, struct.pack("<I", 0) + b"\x01")
          + rec(16, struct.pack("<Id", 1, 2.5)) + rec(17, struct.pack("<I", 0) + wide("s"))
          + rec(18, struct.pack("<II", 0, 0)) + rec(5, cell(16383) + struct.pack("<d", 1)) + rec(15, bytes(5)))
save("short_cells", 2, shorts)
save("truncated_body", 3, row(0) + rec(5, cell(0) + struct.pack("<d", 1))[:12])
save("stray_bytes", 7, row(0) + b"\x05\x10")
save("long_size", 4, row(0) + b"\x06\xff\xff\xff\x0f" + b"abc")
save("big_string", 33, row(0) + rec(6, cell(1) + wide("x" * 400)))
sst = (rec(159, struct.pack("<II", 3, 3)) + rec(19, b"\x00" + wide("one")) + rec(19, b"\x00\xff\xff\xff\xff")
       + rec(19, b"\x00\x01") + rec(19, b"\x00" + wide("\ud800x")))
save("shared_strings", 2, sst)
table = (rec(343, struct.pack("<8I", 1, 4, 1, 3, 0, 3, 1, 0) + bytes(32) + b"\xff\xff\xff\xff" + wide("T"))
         + rec(347, bytes(24) + wide("a") + wide("")) + rec(347, bytes(24) + wide("b") + wide("B"))
         + rec(347, bytes(24) + wide("c") + wide("")) + rec(513, b"\x00\x00" + wide("TableStyleLight1")))
save("table_part", 6, table)
# Cells out of column order, and a column written more than once (the later
# cell wins), also through a short cell's implied column.
order = (row(0) + rec(5, cell(2) + struct.pack("<d", 3)) + rec(5, cell(0) + struct.pack("<d", 1))
         + rec(7, cell(1) + struct.pack("<I", 0)) + row(1) + rec(6, cell(0) + wide("x"))
         + rec(16, struct.pack("<Id", 0, 5)) + rec(5, cell(0) + struct.pack("<d", 4))
         + rec(13, struct.pack("<II", 0, 6)) + rec(146))
save("column_order", 2, order)
# A shared-string table whose BrtBeginSst declares far more strings than the
# part holds: the count only sizes the table.
save("sst_overstated_count", 2, rec(159, struct.pack("<II", 113227, 113227)) + rec(19, b"\x00" + wide("one"))
     + rec(19, b"\x00" + wide("two")))
# Unpaired surrogates (a high one alone, at the end or before another high
# one, a low one alone) in inline, formula, rich and short strings, in the
# shared strings and in a table's names.
hostile = "A\ud800b\udc00\U0001F600\ud83d\U0001F600z\ud800"
lone = (row(0) + rec(6, cell(0) + wide(hostile)) + rec(8, cell(1) + wide(hostile) + b"\x00\x00")
        + rec(62, cell(2) + b"\x00" + wide(hostile)) + rec(17, struct.pack("<I", 0) + wide("\udc00\ud800"))
        + rec(7, cell(4) + struct.pack("<I", 0)) + row(1) + rec(146)
        + rec(159, struct.pack("<II", 1, 1)) + rec(19, b"\x00" + wide(hostile))
        + rec(343, struct.pack("<8I", 1, 4, 1, 1, 0, 3, 1, 0) + bytes(32) + wide("\ud800") + wide("T\udc00"))
        + rec(347, bytes(24) + wide("\ud83d") + wide("")))
save("unpaired_surrogates", 2, lone)
