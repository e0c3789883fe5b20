#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_parallel_inflate. The first byte of each
file picks the mode (odd: the rest is text that the target compresses with
zlib first), the second the piece size and thread count."""
import os
import random
import zlib

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "parallel_inflate")
os.makedirs(out, exist_ok=True)
rng = random.Random(37)
xml = "".join(f'<row r="{i}"><c r="A{i}" t="s"><v>{rng.randrange(500)}</v></c>'
              f'<c r="B{i}"><v>{rng.random() * 1000:.3f}</v></c></row>' for i in range(1, 400)).encode()

def raw(data, level, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return c.compress(data) + c.flush()

big = xml * 8
seeds = {
    "text-zlib-6-pieces-1024": (0x0B, 0x1C, xml),
    "text-zlib-1-filtered-pieces-300": (0x11, 0x0B, xml[:3000]),
    "text-fixed-flipped": (0x77, 0x0D, xml[:2000]),
    "text-rle-pieces-7": (0x25, 0x19, b"abcabcabd" * 50 + xml[:500]),
    "stream-zlib-9-pieces-64": (0x00, 0x1A, raw(big, 9)),
    "stream-mixed-stored-pieces-4099": (0x00, 0x0D, raw(big[:40000], 0) + b""),
    "stream-cut-pieces-300": (0x00, 0x13, raw(big, 6)[:-20]),
}
for name, (mode, shape, data) in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([mode, shape]) + data)
