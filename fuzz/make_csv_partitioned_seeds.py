#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_csv_partitioned: two option bytes (chunk
size and degree; quote and header count) before CSV bytes whose quoted line
breaks, lone CRs, byte-order mark and open quote stress the chunk seams."""
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "csv_partitioned")
SEEDS = {
    "quoted_breaks": (0x43, 0x00, b'a,"x\ny\nz",b\nc,"\n\n",d\n"\n",e,f\ng,h,"i\r\nj"\n'),
    "doubled_quotes": (0x81, 0x00, b'"a""\n""b",c\n"""\n",d\n""\n\n'),
    "cr_and_crlf": (0xC2, 0x00, b"a,b\rc,d\r\ne,f\r\r\ng\n\rh"),
    "bom_header": (0x05, 0x02, b"\xef\xbb\xbfh1,h2\n1,2\n3,4\n"),
    "open_quote": (0x47, 0x00, b'a,b\nc,"d\ne,f\ng\n'),
    "single_quote": (0x83, 0x01, b"a,'x\ny',b\n'',''''\n"),
    "long_record": (0x48, 0x04, b"a\nk," + b"v" * 300 + b"\nb\n"),
    "phantom_rows": (0xC3, 0x00, b'x,"\nBAD,1\nBAD,2\n"\ny,"\r\nBAD\r\n"\n'),
}

os.makedirs(OUT, exist_ok=True)
for name, (a, b, body) in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes([a, b]) + body)
