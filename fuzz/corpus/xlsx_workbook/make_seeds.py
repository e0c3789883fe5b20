"""Writes the seed inputs of the XLSX workbook fuzz target into this folder.
Run with /usr/bin/python3 (needs Debian's python3-openpyxl and python3-xlsxwriter)."""
import datetime
import os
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
