#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_inflate: streams from Python's zlib in
every strategy plus a few hand-made blocks. The first byte of each file picks
the fuzz target's piece sizes."""
import os
import random
import zlib

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "inflate")
os.makedirs(out, exist_ok=True)
rng = random.Random(42)
xml = "".join(f'<row r="{i}"><c r="A{i}" t="s"><v>{rng.randrange(500)}</v></c>'
              f'<c r="B{i}"><v>{rng.random() * 1000:.3f}</v></c></row>' for i in range(1, 120)).encode()
runs = b"a" * 600 + b"ab" * 300 + b"abcdefg" * 80
rand = bytes(rng.randrange(256) for _ in range(1500))

def raw(data, level, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return c.compress(data) + c.flush()

seeds = {
    "xml-6": (0x00, raw(xml, 6)),
    "xml-1-trickle": (0x49, raw(xml, 1)),
    "xml-9-fixed": (0x12, raw(xml, 9, zlib.Z_FIXED)),
    "runs-rle": (0x1B, raw(runs, 6, zlib.Z_RLE)),
    "random-stored": (0x24, raw(rand, 0)),
    "huffman-only": (0x2D, raw(xml, 6, zlib.Z_HUFFMAN_ONLY)),
    "mixed-tail": (0x36, raw(xml + rand + runs, 6)[:-3]),
    "empty-final-stored": (0x00, bytes([0x01, 0x00, 0x00, 0xFF, 0xFF])),
    "reserved-type": (0x00, bytes([0x07])),
    "fixed-distance-30": (0x00, bytes([0x03, 0x02, 0xF0, 0x01, 0x00])),
}
for name, (mode, data) in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([mode]) + data)
