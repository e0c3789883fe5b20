// Writes the seed corpus of fuzz_encrypted_package: Agile packages made by
// officecrypto-tool (run tests/tools/install_npm.sh first) with the password
// "password" and a spin count of 16 in place of its fixed 100,000, so that
// the fuzz target's low spin-count ceiling lets them through to the package.
// Run: node fuzz/make_encrypted_package_seeds.js
'use strict';
const fs = require('fs');
const path = require('path');
const Module = require('module');
const root = path.join(__dirname, '..');
const file = path.join(root, 'tests', 'tools', 'node_modules', 'officecrypto-tool', 'src', 'crypto', 'ecma376_agile.js');
const source = fs.readFileSync(file, 'utf8').replace('spinCount: 100000', 'spinCount: 16');
const agile = new Module(file, module);
agile.filename = file;
agile.paths = Module._nodeModulePaths(path.dirname(file));
agile._compile(source, file);

const out = path.join(__dirname, 'corpus', 'encrypted_package');
fs.mkdirSync(out, {recursive: true});
// A package of one segment and a bit: only its signature is ever looked at.
const small = Buffer.alloc(4200, 0x5a);
Buffer.from('PK\x03\x04', 'latin1').copy(small);
fs.writeFileSync(path.join(out, 'agile_small.bin'), agile.exports.encrypt(small, 'password'));
const plain = fs.readFileSync(path.join(root, 'tests', 'data', 'crypto', 'plain.xlsx'));
fs.writeFileSync(path.join(out, 'agile_xlsx.bin'), agile.exports.encrypt(plain, 'password'));
