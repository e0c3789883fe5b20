# Writes the seed corpus of fuzz_csv: three choice bytes (delimiter, quote,
# flags), then CSV text that walks the reader's quoting and line-end paths.
import os

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "csv")
os.makedirs(here, exist_ok=True)
seeds = {
    "plain": (0, 0, 0x01, b"id,name\r\n1,apple\r\n2,pear\n"),
    "quoted": (0, 0, 0x11, b'"a,b","x""y"\n"line\r\nbreak",z\n'),
    "irregular": (0, 0, 0x21, b'"ab"cd,e\nab"cd,e\n"open,\nrest'),
    "semicolon": (1, 1, 0x31, b"\xef\xbb\xbf'a;b';c\n'it''s';d\r"),
    "wide": (0, 0, 0x01, b",".join(str(i).encode() for i in range(400)) + b"\n"),
    "utf16": (2, 0, 0x03, "\ufeffa\tb\nc\td\n".encode("utf-16-le")),
    "blocks": (0, 0, 0x71, b'"' + b"x" * 62 + b'""y"\n' + b"a" * 63 + b"\r\nb"),
}
# Marked wide text for the sniffer: CR LF line ends, a quoted delimiter, a
# doubled quote and a line break inside quotes.
sniffed = 'id,name\r\n2,"Bob, Jr."\r\n3,"say ""hi"""\r\n4,"two\r\nlines"\r\n'
for name, encoding in (("sniff_utf16le", "utf-16-le"), ("sniff_utf16be", "utf-16-be"), ("sniff_utf32le", "utf-32-le")):
    seeds[name] = (0, 0, 0x01, ("\ufeff" + sniffed).encode(encoding))
seeds["sniff_utf16be_tab"] = (2, 0, 0x01, ("\ufeff" + sniffed.replace(",", "\t")).encode("utf-16-be"))
# A tab that splits one line only, last without a line end or in the middle:
# the commas of the other lines win.
seeds["sniff_tab_in_last_line"] = (0, 0, 0x01, b"a,b,c\n1,2,3\n4,5,6\n7\t8")
seeds["sniff_tab_in_middle_line"] = (0, 0, 0x01, b"a,b,c\n1\t2\n4,5,6\n")
for name, (d, q, flags, body) in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(bytes([d, q, flags]) + body)
