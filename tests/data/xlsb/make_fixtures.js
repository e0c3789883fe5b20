// Writes the same workbook as XLSX and as XLSB (with and without a
// shared-string table) with SheetJS, an independent writer, so the readers
// can be compared cell for cell. Run: bash tests/tools/install_npm.sh, then
// node tests/data/xlsb/make_fixtures.js
const path = require("path");
const XLSX = require(path.join(__dirname, "../../tools/node_modules/xlsx"));

function build() {
  const rows = [["name", "count", "ratio", "flag", "when", "note", "big", "cents"]];
  const texts = ["plain", "caf\u00e9", "\u6f22\u5b57", "emoji \ud83d\ude00", "", "tab\tand\nline", "x".repeat(300)];
  let x = 12345;
  const next = () => (x = (Math.imul(x, 1103515245) + 12345) >>> 0);
  for (let r = 0; r < 150; ++r) {
    const row = [];
    row.push(texts[r % texts.length] + (r % 3 === 0 ? "" : " " + r));
    row.push(r % 5 === 0 ? null : (next() % 2000) - 1000);
    row.push(r % 4 === 0 ? null : (next() % 100000) / 997);
    row.push(r % 6 === 0 ? null : r % 2 === 0);
    row.push(new Date(Date.UTC(1995 + (r % 30), r % 12, 1 + (r % 28), r % 24, 0, 0)));
    row.push(r % 7 === 0 ? "repeat" : null);
    row.push(r % 2 === 0 ? 2 ** 40 + r : -(2 ** 31) - r);
    row.push((r * 7) / 100);
    rows.push(row);
  }
  const ws = XLSX.utils.aoa_to_sheet(rows, { cellDates: true, dateNF: "yyyy-mm-dd hh:mm" });
  // An error cell, a cell far to the right and a number after a gap.
  ws["B160"] = { t: "e", v: 0x07 };
  ws["Z160"] = { t: "n", v: 42 };
  ws["AB161"] = { t: "s", v: "far" };
  ws["!ref"] = "A1:AB161";
  const wb = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(wb, ws, "Data");
  const hidden = XLSX.utils.aoa_to_sheet([["secret", 1], [2, "two"]]);
  XLSX.utils.book_append_sheet(wb, hidden, "Hidden");
  wb.Workbook = { Sheets: [{ Hidden: 0 }, { Hidden: 1 }] };
  return wb;
}

const wb = build();
XLSX.writeFile(wb, path.join(__dirname, "sheetjs.xlsx"), { bookType: "xlsx", bookSST: true, compression: true });
XLSX.writeFile(wb, path.join(__dirname, "sheetjs_sst.xlsb"), { bookType: "xlsb", bookSST: true, compression: true });
XLSX.writeFile(wb, path.join(__dirname, "sheetjs_inline.xlsb"), { bookType: "xlsb", bookSST: false, compression: true });
