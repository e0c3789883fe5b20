#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_deflate_roundtrip: sheet XML, CSV text, runs,
random bytes and skewed letters. The first byte of each file picks the
size of each write (low 3 bits) and the number of copies (next 3 bits)."""
import os
import random

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "deflate_roundtrip")
os.makedirs(out, exist_ok=True)
rng = random.Random(7)
xml = "".join(f'<row r="{i}"><c r="A{i}" t="s"><v>{rng.randrange(500)}</v></c>'
              f'<c r="B{i}"><v>{rng.random() * 1000:.15f}</v></c></row>' for i in range(1, 60)).encode()
csv = "".join(f'{i},Name {rng.randrange(50)},{rng.random() * 250:.17g},TRUE,open\r\n' for i in range(80)).encode()
runs = b"a" * 600 + b"ab" * 300 + b"abcdefg" * 80
rand = bytes(rng.randrange(256) for _ in range(3000))
skewed = bytes(rng.choices(range(65, 65 + 20), weights=[2 ** k for k in range(20)], k=3000))

seeds = {
    "xml-in-100-byte-feeds-times-40": (2 | 5 << 3, xml),
    "csv-whole-times-100": (7 | 6 << 3, csv),
    "runs-byte-by-byte": (0 | 1 << 3, runs),
    "random-times-17": (3 | 4 << 3, rand),
    "skewed-times-40": (5 | 5 << 3, skewed),
    "xml-times-600": (6 | 7 << 3, xml),
    "tiny": (1, b"abcabcabc"),
}
for name, (mode, data) in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([mode]) + data)
