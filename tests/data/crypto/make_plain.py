# Makes the plain packages behind the encrypted fixtures: an XLSX written by
# openpyxl and an XLSB written by SheetJS from it. Run with /usr/bin/python3
# in this folder, then node make_fixtures.js; check.py decrypts every
# fixture with msoffcrypto-tool and compares it with its plain package.
import datetime
import os
import subprocess

import openpyxl

here = os.path.dirname(os.path.abspath(__file__))
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws.append(["name", "amount", "when"])
for i in range(1, 400):
    ws.append([f"row {i} ü", i * 1.25, datetime.date(2020, 1, 1) + datetime.timedelta(days=i)])
wb.create_sheet("Second").append(["日本", 42, True])
wb.save(os.path.join(here, "plain.xlsx"))

tools = os.path.join(here, "..", "..", "tools", "node_modules")
script = ("const X=require(process.argv[1]);"
          "X.writeFile(X.readFile(process.argv[2],{cellDates:true}),process.argv[3],{bookType:'xlsb'});")
subprocess.run(["node", "-e", script, os.path.join(tools, "xlsx"), os.path.join(here, "plain.xlsx"),
                os.path.join(here, "plain.xlsb")], check=True)
