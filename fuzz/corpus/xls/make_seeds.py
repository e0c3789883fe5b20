"""Writes the seed inputs of the XLS fuzz target into this folder.
Run with /usr/bin/python3 (needs Debian's python3-xlwt)."""
import os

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
