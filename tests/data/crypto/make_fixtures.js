// Makes the encrypted fixtures of the crypto tests with officecrypto-tool
// (run tests/tools/install_npm.sh first), from plain packages made by
// make_plain.py: node make_fixtures.js (in this folder).
// The tool writes Agile packages with SHA-512 and AES-256 and Standard ones;
// the other Agile hash and key sizes come from the same tool's Agile code
// with its fixed algorithm names changed.
'use strict';
const fs = require('fs');
const path = require('path');
const Module = require('module');
const tools = path.join(__dirname, '..', '..', 'tools', 'node_modules');
const oc = require(path.join(tools, 'officecrypto-tool'));

const here = (f) => path.join(__dirname, f);
const plainXlsx = fs.readFileSync(here('plain.xlsx'));
const plainXlsb = fs.readFileSync(here('plain.xlsb'));

fs.writeFileSync(here('agile.xlsx'), oc.encrypt(plainXlsx, {password: 'Secret1'}));
fs.writeFileSync(here('agile_unicode.xlsb'), oc.encrypt(plainXlsb, {password: 'Pässwörd✓日本'}));
fs.writeFileSync(here('standard.xlsx'), oc.encrypt(plainXlsx, {password: 'Secret1', type: 'standard'}));
fs.writeFileSync(here('standard_unicode.xlsb'), oc.encrypt(plainXlsb, {password: 'Pässwörd✓日本', type: 'standard'}));

function agileVariant(hash, hashSize, keyBytes) {
  const file = path.join(tools, 'officecrypto-tool', 'src', 'crypto', 'ecma376_agile.js');
  let source = fs.readFileSync(file, 'utf8');
  source = source.replace(/'SHA512'/g, `'${hash}'`).replace(/hashSize: 64/g, `hashSize: ${hashSize}`)
      .replace('crypto.randomBytes(32)', `crypto.randomBytes(${keyBytes})`)
      .replace('keyBits: 256,', `keyBits: ${keyBytes * 8},`)
      // The HMAC key is as long as the hash, which is what readers keep of it.
      .replace('crypto.randomBytes(64)', `crypto.randomBytes(${hashSize})`)
      // SHA-1 values are 20 bytes: zero-padded to the AES block, as Office does.
      .replace('cipher.setAutoPadding(false);',
          'cipher.setAutoPadding(false); if (encrypt && input.length % 16) ' +
          'input = Buffer.concat([input, Buffer.alloc(16 - input.length % 16)]);');
  const m = new Module(file, module);
  m.filename = file;
  m.paths = Module._nodeModulePaths(path.dirname(file));
  m._compile(source, file);
  return m.exports;
}

for (const [hash, hashSize, keyBytes, name] of [['SHA1', 20, 16, 'agile_sha1_aes128.xlsx'],
  ['SHA256', 32, 16, 'agile_sha256_aes128.xlsx'], ['SHA384', 48, 24, 'agile_sha384_aes192.xlsx'],
  ['SHA384', 48, 32, 'agile_sha384_aes256.xlsx']]) {
  fs.writeFileSync(here(name), agileVariant(hash, hashSize, keyBytes).encrypt(plainXlsx, 'Secret1'));
}
