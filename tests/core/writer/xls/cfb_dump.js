// Test oracle: writes every stream the npm cfb package finds in a compound
// file as OUTDIR/<k>.bin and lists "<k>\t<name>" lines in OUTDIR/streams.txt.
// Run: node cfb_dump.js FILE OUTDIR
const fs = require("fs");
const path = require("path");
const CFB = require(path.join(__dirname, "../../../tools/node_modules/cfb"));

const [file, outdir] = process.argv.slice(2);
const doc = CFB.read(fs.readFileSync(file), { type: "buffer" });
const lines = [];
doc.FileIndex.forEach((entry, k) => {
  if (entry.type !== 2) return;
  fs.writeFileSync(path.join(outdir, k + ".bin"), Buffer.from(entry.content || []));
  lines.push(k + "\t" + entry.name + "\n");
});
fs.writeFileSync(path.join(outdir, "streams.txt"), lines.join(""));
