"""Writes the seed inputs of the compound-file fuzz target into this folder.
Run with /usr/bin/python3 (needs Debian's python3-xlwt). npm_cfb_mini_only.cfb is a
copy of tests/data/cfb/npm_cfb_mini_only.cfb, made by tests/data/cfb/make_fixtures.js."""
import os
import struct

import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))


def xlwt_seed(name, sheets, rows):
    wb = xlwt.Workbook()
    for s in range(sheets):
        ws = wb.add_sheet("S%d" % s)
        for r in range(rows):
            ws.write(r, 0, "text %d" % r)
            ws.write(r, 1, r / 3.0)
    wb.save(os.path.join(HERE, name))


def v4_seed(name, workbook, small):
    """4096-byte sectors: Workbook in regular sectors, one stream in the mini stream."""
    ss = 4096
    sectors = []
    fat = []

    def chain(data):
        first = len(sectors)
        n = max(1, (len(data) + ss - 1) // ss)
        for i in range(n):
            sectors.append(data[i * ss:(i + 1) * ss].ljust(ss, b"\0"))
            fat.append(first + i + 1 if i + 1 < n else 0xFFFFFFFE)
        return first

    wb_start = chain(workbook)
    mini = small.ljust((len(small) + 63) // 64 * 64, b"\0")
    mini_start = chain(mini)
    nmini = len(mini) // 64
    minifat = struct.pack("<%dI" % nmini, *[i + 1 if i + 1 < nmini else 0xFFFFFFFE for i in range(nmini)])
    minifat_start = chain(minifat.ljust(ss, b"\xff"))

    def entry(name, typ, start, size, child=0xFFFFFFFF, right=0xFFFFFFFF):
        raw = name.encode("utf-16-le")
        return (raw.ljust(64, b"\0") + struct.pack("<HBB", len(raw) + 2, typ, 1) +
                struct.pack("<III", 0xFFFFFFFF, right, child) + b"\0" * 36 +
                struct.pack("<iQ", start, size))

    directory = (entry("Root Entry", 5, mini_start, len(mini), child=1) +
                 entry("Workbook", 2, wb_start, len(workbook), right=2) +
                 entry("\x05SummaryInformation", 2, 0, len(small)))
    dir_start = chain(directory.ljust(ss, b"\0"))
    fat_start = len(sectors)
    fat.append(0xFFFFFFFD)
    sectors.append(b"")
    sectors[fat_start] = struct.pack("<%dI" % len(fat), *fat).ljust(ss, b"\xff")
    header = (b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 16 +
              struct.pack("<HHHHH", 0x3E, 4, 0xFFFE, 12, 6) + b"\0" * 6 +
              struct.pack("<IIIIIIIII", 0, 1, dir_start, 0, 4096, minifat_start, 1, 0xFFFFFFFE, 0) +
              struct.pack("<I", fat_start) + b"\xff" * 432)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(header.ljust(ss, b"\0") + b"".join(sectors))


def biff(records):
    return b"".join(struct.pack("<HH", t, len(b)) + b for t, b in records)


xlwt_seed("xlwt_one_sheet.xls", 1, 5)
xlwt_seed("xlwt_three_sheets.xls", 3, 40)
records = [(0x0809, struct.pack("<HH", 0x0600, 5) + b"\0" * 12), (0x00FC, b"\0" * 8 + b"x" * 3000),
           (0x003C, b"y" * 3000), (0x003C, b"z" * 1000), (0x000A, b"")]
v4_seed("v4_sectors.cfb", biff(records), b"summary" * 20)


def cut_seed(name, source, keep):
    """A copy of source that ends keep bytes into its last sector, after the
    last byte in use there, as some producers end their files."""
    with open(os.path.join(HERE, source), "rb") as f:
        data = f.read()
    ss = 1 << struct.unpack_from("<H", data, 30)[0]
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data[:len(data) - ss + keep])


# xlwt writes the directory last: the root and Workbook entries, then two unused ones.
cut_seed("xlwt_directory_cut.xls", "xlwt_one_sheet.xls", 256)
# The FAT sector is last here; its entries beyond the file's sectors are unused.
with open(os.path.join(HERE, "v4_sectors.cfb"), "rb") as f:
    v4_sectors = len(f.read()) // 4096 - 1
cut_seed("v4_fat_cut.cfb", "v4_sectors.cfb", 4 * v4_sectors)


def high_half_seed(name, source):
    """A copy of source whose Workbook entry holds garbage in the high half
    of its size, as older writers of 512-byte-sector files left it."""
    with open(os.path.join(HERE, source), "rb") as f:
        data = bytearray(f.read())
    at = data.rfind("Workbook".encode("utf-16-le") + b"\0\0")
    assert at > 0
    struct.pack_into("<I", data, at + 124, 0xDEADBEEF)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


high_half_seed("xlwt_size_high_half.xls", "xlwt_one_sheet.xls")
