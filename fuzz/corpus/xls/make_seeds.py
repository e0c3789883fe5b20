"""Writes the seed inputs of the XLS fuzz target into this folder.
Run with /usr/bin/python3 (needs Debian's python3-xlwt)."""
import os
import struct

import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))


def save(wb, name):
    wb.save(os.path.join(HERE, name))


# Every cell record xlwt writes: RK, NUMBER, LABELSST, BOOLERR, BLANK and
# MULBLANK, dates, a hidden sheet and the 1904 flag.
wb = xlwt.Workbook(encoding="utf-8")
wb.dates_1904 = True
date = xlwt.easyxf(num_format_str="YYYY-MM-DD")
ws = wb.add_sheet(u"Caf\u00e9")
for r in range(20):
    ws.write(r, 0, r)
    ws.write(r, 1, r / 7.0)
    ws.write(r, 2, u"t\u00e9xt %d" % r)
    ws.write(r, 3, 40000 + r, date)
    ws.write(r, 4, r % 2 == 0)
    ws.write(r, 6, "", date)
    ws.write(r, 7, "", date)
hidden = wb.add_sheet("Hidden")
hidden.visibility = 1
hidden.write(0, 0, u"\u65e5\u672c")
save(wb, "cells.xls")

# A shared-string table long enough to need CONTINUE records, with strings
# of both widths cut at their boundaries.
wb = xlwt.Workbook(encoding="utf-8")
ws = wb.add_sheet("Strings")
for r in range(700):
    ws.write(r, 0, (u"\u00e9\u65e5" if r % 2 else u"ab") * (r % 23) + str(r))
save(wb, "sst_continue.xls")

# Rows without cells: ROW records for rows only touched or given a height,
# between cell rows and after the last one, and a row of styled blanks.
wb = xlwt.Workbook()
ws = wb.add_sheet("Empty rows")
bold = xlwt.easyxf("font: bold on")
ws.write(0, 0, "head")
ws.row(1).height = 600
ws.row(1).height_mismatch = True
ws.write(2, 0, 2.5)
ws.write(3, 0, None, bold)
ws.write(3, 1, None, bold)
ws.row(40)
ws.row(41).height = 300
save(wb, "empty_rows.xls")


# A sheet that embeds a chart: the chart's own substream (its BOF, records
# of its own, its EOF) sits between the rows. xlwt writes no charts, so the
# records and the compound file are laid out here.
def record(rtype, body=b""):
    return struct.pack("<HH", rtype, len(body)) + body


def bof(dt):
    return record(0x0809, struct.pack("<HHIII", 0x0600, dt, 0, 0, 0))


def number(row, col, value):
    return record(0x0203, struct.pack("<HHHd", row, col, 0, value))


def chart_sheet_stream():
    xf = record(0x00E0, struct.pack("<HHHHIIIH", 0, 0, 0, 0, 0, 0, 0, 0))
    name = b"Report"
    globals_ = bof(0x0005) + xf
    boundsheet_at = len(globals_) + 4
    globals_ += record(0x0085, struct.pack("<IBBBB", 0, 0, 0, len(name), 0) + name) + record(0x000A)
    chart = bof(0x0020) + record(0x1002, bytes(16)) + record(0x1033) + record(0x1034) + record(0x000A)
    sheet = bof(0x0010)
    for r in range(300):
        sheet += number(r, 0, float(r)) + number(r, 1, r / 4.0)
        if r == 7:
            sheet += chart
    sheet += record(0x000A)
    stream = bytearray(globals_ + sheet)
    struct.pack_into("<I", stream, boundsheet_at, len(globals_))
    return bytes(stream)


def compound_file(stream_name, data):
    """One stream of at least 4096 bytes in 512-byte sectors: data, then the
    directory, then the one FAT sector."""
    assert len(data) >= 4096
    n = (len(data) + 511) // 512
    assert n + 2 <= 128
    fat = [i + 1 for i in range(n - 1)] + [-2, -2, -3] + [-1] * (128 - n - 2)

    def entry(name, etype, child, start, size):
        encoded = (name + "\0").encode("utf-16-le")
        return (encoded.ljust(64, b"\0") + struct.pack("<HBBiii", len(encoded), etype, 1, -1, -1, child)
                + bytes(36) + struct.pack("<iII", start, size, 0))

    directory = entry("Root Entry", 5, 1, -2, 0) + entry(stream_name, 2, -1, 0, len(data))
    directory += (struct.pack("<68x") + struct.pack("<iii", -1, -1, -1) + bytes(48)) * 2
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + bytes(16) + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6)
              + bytes(6) + struct.pack("<iiiiiiiii", 0, 1, n, 0, 4096, -2, 0, -2, 0)
              + struct.pack("<i", n + 1) + struct.pack("<i", -1) * 108)
    assert len(header) == 512 and len(directory) == 512
    return header + data.ljust(n * 512, b"\0") + directory + struct.pack("<128i", *fat)


def chart_seed():
    path = os.path.join(HERE, "embedded_chart.xls")
    with open(path, "wb") as f:
        f.write(compound_file("Workbook", chart_sheet_stream()))
    import xlrd

    sheet = xlrd.open_workbook(path).sheet_by_index(0)
    assert sheet.nrows == 300 and sheet.cell_value(8, 0) == 8.0, "xlrd reads the chart seed differently"


chart_seed()


def one_sheet_stream(sheet_records):
    xf = record(0x00E0, struct.pack("<HHHHIIIH", 0, 0, 0, 0, 0, 0, 0, 0))
    name = b"Rows"
    globals_ = bof(0x0005) + xf
    boundsheet_at = len(globals_) + 4
    globals_ += record(0x0085, struct.pack("<IBBBB", 0, 0, 0, len(name), 0) + name)
    globals_ += record(0x00FC, struct.pack("<II", 1, 1) + struct.pack("<HB", 3, 0) + b"sst") + record(0x000A)
    stream = bytearray(globals_ + bof(0x0010) + sheet_records + record(0x000A))
    struct.pack_into("<I", stream, boundsheet_at, len(globals_))
    return bytes(stream)


def formula(row, col, result, rtype=0x0006):
    return record(rtype, struct.pack("<HHH", row, col, 0) + result + bytes(6))


def label(row, col, text):
    return record(0x0204, struct.pack("<HHHHB", row, col, 0, len(text), 0) + text)


# Cell records of rows 10 and 11 interleaved with their ROW and BLANK
# records, a cell written twice, text cells gathered with their text, and
# FORMULA records under BIFF4's id (a number, a boolean and a string with
# its STRING record).
def out_of_order_seed():
    sheet = record(0x0208, struct.pack("<HHHHII", 10, 0, 3, 0xFF, 0, 0x100))
    sheet += record(0x0208, struct.pack("<HHHHII", 11, 0, 3, 0xFF, 0, 0x100))
    sheet += record(0x0201, struct.pack("<HHH", 10, 0, 0)) + record(0x0201, struct.pack("<HHH", 11, 0, 0))
    sheet += record(0x00FD, struct.pack("<HHHI", 10, 1, 0, 0)) + label(11, 1, b"eleven")
    sheet += number(10, 2, 1.5) + formula(11, 2, struct.pack("<d", 3.0), 0x0406)
    sheet += formula(10, 3, bytes([1, 0, 1, 0, 0, 0, 0xFF, 0xFF]), 0x0406)
    sheet += formula(11, 3, bytes([0, 0, 0, 0, 0, 0, 0xFF, 0xFF]), 0x0406)
    sheet += record(0x0207, struct.pack("<HB", 2, 0) + b"ok")
    sheet += number(10, 2, 2.5) + number(12, 0, 12.0) + label(11, 4, b"late")
    with open(os.path.join(HERE, "out_of_order.xls"), "wb") as f:
        f.write(compound_file("Workbook", one_sheet_stream(sheet).ljust(4096, b"\0")))


out_of_order_seed()


# Numbers with no decimal text: NaNs and infinities in NUMBER, RK (also
# divided by 100), MULRK and FORMULA records, among plain numbers.
def non_finite_stream():
    name = b"NaN"
    globals_ = bof(0x0005)
    boundsheet_at = len(globals_) + 4
    globals_ += record(0x0085, struct.pack("<IBBBB", 0, 0, 0, len(name), 0) + name) + record(0x000A)
    specials = [float("nan"), float("inf"), float("-inf")]
    sheet = bof(0x0010)
    for r in range(200):
        sheet += number(r, 0, float(r)) + number(r, 1, specials[r % 3])
        sheet += record(0x027E, struct.pack("<HHHI", r, 2, 0, 0x7FF00000 | (r & 1)))
        sheet += record(0x00BD, struct.pack("<HHHIHIH", r, 3, 0, 0x7FF80000, 0, 0x3FF00000, 4))
        sheet += record(0x0006, struct.pack("<HHHdHIH", r, 5, 0, specials[(r + 1) % 3], 0, 0, 0))
    sheet += record(0x000A)
    stream = bytearray(globals_ + sheet)
    struct.pack_into("<I", stream, boundsheet_at, len(globals_))
    return bytes(stream)


with open(os.path.join(HERE, "non_finite.xls"), "wb") as f:
    f.write(compound_file("Workbook", non_finite_stream()))


# Cells written many times: one row rewritten by MULRK records in row order,
# then rows revisited (so the sheet is gathered) with text rewritten over
# numbers, and last a LABELSST whose index lies past the table.
def rewritten_seed():
    sheet = b""
    for k in range(40):
        entries = b"".join(struct.pack("<HI", 0, ((k + c) << 2) | 2) for c in range(12))
        sheet += record(0x00BD, struct.pack("<HH", 0, k % 3) + entries + struct.pack("<H", k % 3 + 11))
    for k in range(60):
        sheet += label(1 + k % 2, k % 4, b"text %d" % k) + number(k % 3, k % 5, float(k))
    sheet += record(0x00FD, struct.pack("<HHHI", 3, 0, 0, 7))
    with open(os.path.join(HERE, "rewritten.xls"), "wb") as f:
        f.write(compound_file("Workbook", one_sheet_stream(sheet).ljust(4096, b"\0")))


rewritten_seed()


# UTF-16 text with unpaired surrogates (a high one alone, at the end or
# before another high one, a low one alone) in a sheet name, the SST, a
# LABEL and a formula's STRING; a pair split by a CONTINUE record in the SST
# and in a LABEL; a high surrogate ending a record before 8-bit characters;
# and 8-bit text past ASCII.
def surrogates_seed():
    hostile = b"".join(struct.pack("<H", u) for u in (0x41, 0xD800, 0x62, 0xDC00, 0xD83D, 0xDE00, 0xD83D, 0xD83D,
                                                      0xDE00, 0x7A, 0xD800))
    wide = lambda units: struct.pack("<B", 1) + units
    name = struct.pack("<HH", 0xDC00, 0xD800)
    sst = struct.pack("<II", 4, 4) + struct.pack("<H", len(hostile) // 2) + wide(hostile)
    sst += struct.pack("<HB", 7, 0) + b"caf\xe9 \x80\x81" + struct.pack("<HB", 3, 1) + struct.pack("<HH", 0x78, 0xD83D)
    continued = b"\x01" + struct.pack("<HH", 0xDE00, 0x79) + struct.pack("<HB", 4, 1) + struct.pack("<HH", 0x78, 0xD83D)
    globals_ = bof(0x0005) + record(0x00E0, struct.pack("<HHHHIIIH", 0, 0, 0, 0, 0, 0, 0, 0))
    globals_ += record(0x00FC, sst) + record(0x003C, continued) + record(0x003C, b"\x00ok")
    boundsheet_at = len(globals_) + 4
    globals_ += record(0x0085, struct.pack("<IBBB", 0, 0, 0, 2) + wide(name)) + record(0x000A)
    sheet = bof(0x0010)
    for r in range(4):
        sheet += record(0x00FD, struct.pack("<HHHI", r, 0, 0, r))
    sheet += record(0x0204, struct.pack("<HHHH", 4, 0, 0, len(hostile) // 2) + wide(hostile))
    sheet += record(0x0204, struct.pack("<HHHH", 5, 0, 0, 3) + wide(struct.pack("<HH", 0x78, 0xD83D)))
    sheet += record(0x003C, b"\x01" + struct.pack("<HH", 0xDE00, 0x79))
    sheet += formula(6, 0, bytes([0, 0, 0, 0, 0, 0, 0xFF, 0xFF]))
    sheet += record(0x0207, struct.pack("<H", len(hostile) // 2) + wide(hostile))
    stream = bytearray(globals_ + sheet + record(0x000A))
    struct.pack_into("<I", stream, boundsheet_at, len(globals_))
    with open(os.path.join(HERE, "unpaired_surrogates.xls"), "wb") as f:
        f.write(compound_file("Workbook", bytes(stream).ljust(4096, b"\0")))


surrogates_seed()
