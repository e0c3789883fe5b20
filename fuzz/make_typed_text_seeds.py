# Writes the seed corpus of fuzz_typed_text: one byte for the column type
# (low bits, modulo 7) and nullability (high bit), then field texts, one a
# line, in the plain forms the in-place path reads and near misses of them.
import os

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "typed_text")
os.makedirs(here, exist_ok=True)
numbers = b"\n".join([b"0", b"-0", b"12345678", b"-12345678", b"123456789", b"9223372036854775807",
                      b"85046.83", b"0.3118", b"-.5", b"5.", b".", b"-", b"12345678.87654321",
                      b"123456789.5", b"9007199254740993", b"1e5", b" 7", b"1,234.5", b""])
dates = b"\n".join([b"2024-02-29", b"2023-02-29", b"0001-01-01", b"9999-12-31", b"0000-01-01",
                    b"2024-13-01", b"2024-01-32", b"2024-1-01", b"2024-01-01T10:00:00", b"3/15/2024"])
commas = b"\n".join([b"1,234.5", b"12,345,678", b"-1,000.25", b"0,5", b"12,5", b"1,2345", b"1,,2", b"5,",
                     b"1234,567", b"1,23,456", b"1.234,5", b",5", b" 1,234 "])
words = b"\n".join([b"true", b"false", b"TRUE", b"1", b"yes", b"x" * 64, b"y" * 65, b"Smith, Ana"])
seeds = {
    "strings": (0, words),
    "int64": (1, numbers),
    "float64": (2, numbers),
    "float64_nullable": (0x82, numbers + b"\nabc"),
    "float64_commas": (0x82, commas),
    "int64_commas": (0x81, commas),
    "bool": (0x83, words),
    "date": (4, dates),
    "date_nullable": (0x84, dates),
    "time": (0x85, b"12:30\n0.25\n25:00"),
    "timestamp": (0x86, dates + b"\n1970-01-01T02:00:00+02:00"),
}
for name, (choice, body) in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(bytes([choice]) + body)
