"""Fixtures written by xlwt and what xlrd 1.2 reads back from any .xls file.

  xls_oracle.py make DIR    writes values.xls, dates1904.xls, tall.xls,
                            interleaved.xls and formula_biff4.xls
  xls_oracle.py dump FILE   prints xlrd's view of FILE on stdout

Dump lines (tab-separated, text as hex of its UTF-8 bytes so any character
survives): "W datemode nsheets", then per sheet "S name visibility nrows" and
per row that holds a value "R row" followed by "C col kind payload", where
kind is s (text hex), n or d (float64 as 16 hex digits, little-endian),
b (0 or 1) or e (the error code).
"""
import math
import shutil
import struct
import sys


def make(folder):
    import xlwt

    wb = xlwt.Workbook(encoding="utf-8")
    date_style = xlwt.easyxf(num_format_str="YYYY-MM-DD")
    time_style = xlwt.easyxf(num_format_str="h:mm:ss")
    fmt_style = xlwt.easyxf(num_format_str="0.00")

    numbers = wb.add_sheet("Numbers")
    values = [0, 1, -1, 2, 100, 12345, -536870912, 536870911, 536870912, 0.5, 1.25, -0.75,
              3.14159, 1e-300, 1e300, 123456789.125, 0.1, 0.01, 1.23, 99.99, -42.42,
              2 ** 40, -2 ** 52, 1 / 3.0]
    for r, v in enumerate(values):
        numbers.write(r, 0, v)
        numbers.write(r, 1, v, fmt_style)
        numbers.write(r, 3 + (r % 5), -v)  # leaves gaps, cells out of a fixed grid
    numbers.write(len(values), 0, True)
    numbers.write(len(values), 1, False)
    numbers.write(len(values), 3, "", fmt_style)  # styled blank
    for r in range(len(values) + 1, len(values) + 4):
        numbers.write(r, 0, 40000 + r, date_style)
        numbers.write(r, 1, 0.25 * r, time_style)

    # Enough distinct strings that the SST runs over several CONTINUE
    # records, with strings of both widths cut at the boundaries.
    strings = wb.add_sheet(u"Strings \u00e9\u00e8 \u65e5\u672c")
    for r in range(3000):
        if r % 3 == 0:
            text = u"Latin %d caf\u00e9 \u00fc\u00df" % r + u"x" * (r % 97)
        elif r % 3 == 1:
            text = u"\u65e5\u672c\u8a9e %d \u2603" % r + u"\u00e9" * (r % 41)
        else:
            text = "plain ascii %d " % r + "y" * (r % 200)
        strings.write(r, 0, text)
        strings.write(r, 2, u"\u20ac%d\U0001F600" % r)
        if r % 10 == 0:
            strings.write(r, 4, "repeat")

    hidden = wb.add_sheet("Hidden")
    hidden.write(0, 0, "secret")
    hidden.visibility = 1
    very = wb.add_sheet("VeryHidden")
    very.write(0, 0, 7)
    very.visibility = 2
    wb.save(folder + "/values.xls")

    wb = xlwt.Workbook(encoding="utf-8")
    wb.dates_1904 = True
    sheet = wb.add_sheet("Dates")
    for r in range(10):
        sheet.write(r, 0, 1000.5 + r * 37, date_style)
        sheet.write(r, 1, "d%d" % r)
    wb.save(folder + "/dates1904.xls")

    wb = xlwt.Workbook()
    sheet = wb.add_sheet("Tall")
    for r in range(65536):
        row = sheet.row(r)
        for c in range(10):
            if c == 9:
                row.write(c, "s%d" % (r % 1000))
            elif c % 2 == 0:
                row.write(c, r * 10 + c)
            else:
                row.write(c, r + c / 8.0)
    wb.save(folder + "/tall.xls")


    # Cell records of rows 2k and 2k + 1 interleaved, as some producers
    # write them, and a later record for a cell already seen; then the same
    # sheet in row order with its FORMULA records under the BIFF4 id.
    wb = xlwt.Workbook(encoding="utf-8")
    sheet = wb.add_sheet("Interleaved")
    bold = xlwt.easyxf("font: bold on")
    for r in range(3000):
        sheet.write(r, 0, r)
        sheet.write(r, 1, u"text %d \u00e9" % r)
        sheet.write(r, 2, r / 8.0)
        if r % 3 == 0:
            sheet.write(r, 3, "", bold)
        sheet.write(r, 4, xlwt.Formula("A%d*2" % (r + 1)))
    wb.save(folder + "/interleaved.xls")
    shutil.copy(folder + "/interleaved.xls", folder + "/formula_biff4.xls")
    rewrite_sheets(folder + "/interleaved.xls", lambda recs: interleave(formula_results(recs)))
    rewrite_sheets(folder + "/formula_biff4.xls",
                   lambda recs: [(0x0406 if t == 0x0006 else t, b) for t, b in formula_results(recs)])


CELL_RECORDS = {0x0006, 0x0406, 0x00BD, 0x00BE, 0x00FD, 0x0201, 0x0203, 0x0204, 0x0205, 0x027E}


def rewrite_sheets(path, edit):
    """Replaces each worksheet substream's records by edit(records), which
    keeps their total size, so the stream is rewritten in place."""
    import olefile

    ole = olefile.OleFileIO(path, write_mode=True)
    data = bytearray(ole.openstream("Workbook").read())
    pos = 0
    while pos + 4 <= len(data):
        rtype, size = struct.unpack_from("<HH", data, pos)
        if rtype == 0x0809 and struct.unpack_from("<H", data, pos + 6)[0] == 0x0010:
            records, end = [], pos
            while True:
                t, n = struct.unpack_from("<HH", data, end)
                records.append((t, bytes(data[end + 4:end + 4 + n])))
                end += 4 + n
                if t == 0x000A:
                    break
            blob = b"".join(struct.pack("<HH", t, len(b)) + b for t, b in edit(records))
            assert len(blob) == end - pos
            data[pos:end] = blob
            pos = end
            continue
        pos += 4 + size
    ole.write_stream("Workbook", bytes(data))
    ole.close()


def formula_results(records):
    """Cached results for xlwt's formulas (it leaves them empty): 2 x row,
    or a boolean every fourth row."""
    out = []
    for t, b in records:
        if t == 0x0006:
            row = struct.unpack_from("<H", b)[0]
            value = struct.pack("<d", row * 2.0) if row % 4 else bytes([1, 0, row % 8 == 0, 0, 0, 0, 0xFF, 0xFF])
            b = b[:6] + value + b[14:]
        out.append((t, b))
    return out


def interleave(records):
    cells = [r for r in records if r[0] in CELL_RECORDS]
    by_row = {}
    for t, b in cells:
        by_row.setdefault(struct.unpack_from("<H", b)[0], []).append((t, b))
    rows = sorted(by_row)
    mixed = []
    for k in range(0, len(rows), 2):
        pair = [by_row[r] for r in rows[k:k + 2]]
        for i in range(max(len(p) for p in pair)):
            mixed.extend(p[i] for p in pair if i < len(p))
    # Row 7's C cell moved onto row 6's A cell, after it.
    for i, (t, b) in enumerate(mixed):
        if struct.unpack_from("<HH", b) == (7, 2):
            mixed[i] = (t, struct.pack("<HH", 6, 0) + b[4:])
    first = next(i for i, r in enumerate(records) if r[0] in CELL_RECORDS)
    return records[:first] + mixed + [r for r in records[first:] if r[0] not in CELL_RECORDS]


def hexd(text):
    return text.encode("utf-8").hex() or "-"


def dump(path):
    import xlrd

    book = xlrd.open_workbook(path)
    out = ["W\t%d\t%d" % (book.datemode, book.nsheets)]
    for sheet in book.sheets():
        out.append("S\t%s\t%d\t%d" % (hexd(sheet.name), sheet.visibility, sheet.nrows))
        for r in range(sheet.nrows):
            cells = []
            for c, cell in enumerate(sheet.row(r)):
                t = cell.ctype
                if t in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                if t == xlrd.XL_CELL_TEXT:
                    cells.append("C\t%d\ts\t%s" % (c, hexd(cell.value)))
                elif t in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
                    kind = "d" if t == xlrd.XL_CELL_DATE else "n"
                    cells.append("C\t%d\t%s\t%s" % (c, kind, struct.pack("<d", cell.value).hex()))
                elif t == xlrd.XL_CELL_BOOLEAN:
                    cells.append("C\t%d\tb\t%d" % (c, cell.value))
                elif t == xlrd.XL_CELL_ERROR:
                    cells.append("C\t%d\te\t%d" % (c, cell.value))
            if cells:
                out.append("R\t%d" % r)
                out.extend(cells)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        dump(sys.argv[2])
