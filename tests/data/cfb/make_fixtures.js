// Writes the compound files in this folder with the npm `cfb` package, an
// independent writer. Run: bash tests/tools/install_npm.sh, then
// node tests/data/cfb/make_fixtures.js
const path = require("path");
const CFB = require(path.join(__dirname, "../../tools/node_modules/cfb"));

function pattern(n, seed) {
  const out = Buffer.alloc(n);
  let x = seed >>> 0;
  for (let i = 0; i < n; ++i) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    out[i] = x >>> 16;
  }
  return out;
}

// Sizes around the mini sector (64), the cutoff (4096) and the sector (512).
const doc = CFB.utils.cfb_new();
const sizes = [1, 63, 64, 65, 511, 513, 4095, 4096, 4097, 20000];
sizes.forEach((n, i) => CFB.utils.cfb_add(doc, "/Stream" + n, pattern(n, i + 1)));
CFB.utils.cfb_add(doc, "/Sub/Inner", pattern(3000, 77));
CFB.utils.cfb_add(doc, "/Sub/Deep/Workbook", pattern(9000, 78));
CFB.utils.cfb_add(doc, "/Donn\u00e9es", pattern(700, 79));
CFB.utils.cfb_add(doc, "/\u0005SummaryInformation", pattern(200, 80));
CFB.writeFile(doc, path.join(__dirname, "npm_cfb_mixed.cfb"));

// Only small streams: everything lives in the mini stream.
const mini = CFB.utils.cfb_new();
for (let i = 0; i < 12; ++i) CFB.utils.cfb_add(mini, "/m" + i, pattern(37 * i + 5, 100 + i));
CFB.writeFile(mini, path.join(__dirname, "npm_cfb_mini_only.cfb"));
