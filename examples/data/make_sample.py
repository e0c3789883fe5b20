# Writes sample.xlsx, the workbook the example host dumps. Made with openpyxl
# (Debian's python3-openpyxl): /usr/bin/python3 make_sample.py
import datetime
import openpyxl

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Orders"
ws.append(["order", "customer", "amount", "paid", "shipped"])
rows = [
    (1001, "Ada Lovelace", 129.5, True, datetime.date(2024, 3, 1)),
    (1002, "Grace Hopper", 87.25, False, datetime.date(2024, 3, 4)),
    (1003, "Émile Zola & Cie", 1e6, True, datetime.date(2024, 3, 9)),
    (1004, "李白", -3.75, False, None),
]
for r in rows:
    ws.append(list(r))
for cell in ws["E"][1:]:
    cell.number_format = "yyyy-mm-dd"
notes = wb.create_sheet("Notes")
notes["A1"] = "Generated for the Tabrix example host."
hidden = wb.create_sheet("Internal")
hidden.sheet_state = "hidden"
hidden["A1"] = 42
wb.save("sample.xlsx")
