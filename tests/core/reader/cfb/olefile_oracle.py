"""Test oracle for the compound-file reader, run under /usr/bin/python3.

  olefile_oracle.py xlwt OUTDIR       writes workbooks with xlwt into OUTDIR
  olefile_oracle.py dump FILE OUTDIR  writes every stream olefile finds in FILE
                                      as OUTDIR/<directory index>.bin and lists
                                      them in OUTDIR/streams.txt
"""
import os
import sys

import olefile


def write_xlwt(outdir):
    import xlwt

    small = xlwt.Workbook()
    small.add_sheet("One").write(0, 0, "hello")
    small.save(os.path.join(outdir, "xlwt_small.xls"))

    sheets = xlwt.Workbook()
    for k in range(5):
        ws = sheets.add_sheet("Sheet %d" % k)
        for r in range(2000):
            ws.write(r, 0, "row %d of sheet %d" % (r, k))
            ws.write(r, 1, r * 0.25)
    sheets.save(os.path.join(outdir, "xlwt_sheets.xls"))

    # Over 109 FAT sectors, so the FAT is listed through DIFAT sectors too.
    big = xlwt.Workbook()
    for k in range(4):
        ws = big.add_sheet("S%d" % k)
        for r in range(30000):
            for c in range(7):
                ws.write(r, c, r * c + 0.5)
    big.save(os.path.join(outdir, "xlwt_difat.xls"))


def dump(path, outdir):
    ole = olefile.OleFileIO(path)
    os.makedirs(outdir, exist_ok=True)
    lines = []
    for entry in ole.listdir(streams=True, storages=False):
        sid = ole._find(entry)
        data = ole.openstream(entry).read()
        with open(os.path.join(outdir, "%d.bin" % sid), "wb") as f:
            f.write(data)
        lines.append("%d\t%d\n" % (sid, len(data)))
    with open(os.path.join(outdir, "streams.txt"), "w") as f:
        f.write("%d\n" % ole.sectorsize)
        f.writelines(lines)


if __name__ == "__main__":
    if sys.argv[1] == "xlwt":
        write_xlwt(sys.argv[2])
    else:
        dump(sys.argv[2], sys.argv[3])
