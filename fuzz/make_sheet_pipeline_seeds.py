#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_sheet_pipeline: a first byte choosing the
family, chunk size and degree, then a small worksheet part."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "sheet_pipeline")


def record(rtype, body=b""):
    head = bytes([rtype]) if rtype < 0x80 else bytes([(rtype & 0x7F) | 0x80, rtype >> 7])
    size, out = len(body), b""
    while True:
        b = size & 0x7F
        size >>= 7
        out += bytes([b | (0x80 if size else 0)])
        if not size:
            return head + out + body


def xlsb_sheet(rows):
    s = record(0x81) + record(0x91)
    for r in range(rows):
        s += record(0, struct.pack("<I", r) + bytes(13))
        s += record(5, struct.pack("<IId", 0, 0, r + 0.5))
        text = ("t%d" % r).encode("utf-16-le")
        s += record(6, struct.pack("<III", 1, 0, len(text) // 2) + text)
    return s + record(146) + record(0x82)


def xlsb_empty_rows():
    """Rows without cells first, between and last, the part ending on a
    bare row header without an end record."""
    s = record(0x81) + record(0x91) + record(0, bytes(17))
    for r in range(1, 6):
        s += record(0, struct.pack("<I", r) + bytes(13))
        if r % 2 == 0:
            s += record(5, struct.pack("<IId", 0, 0, r + 0.5))
    return s + record(0, struct.pack("<I", 6) + bytes(13))


def xlsx_empty_rows():
    return (b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
            b'<row r="1"><c r="A1"><v>1</v></c></row><row r="2"/><row r="3" ht="30" customHeight="1"/>'
            b'<row r="4"><c r="A4" s="1"/><c r="B4" s="1"/></row><row r="5"><c r="A5"><v>5</v></c></row>'
            b'<row r="6"/></sheetData></worksheet>')


def xlsx_sheet(rows, tricky):
    out = ['<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>']
    for r in range(1, rows + 1):
        out.append('<row r="%d"><c r="A%d"><v>%d</v></c>' % (r, r, r))
        if tricky:
            out.append('<!-- <row r="x"> --><c r="B%d" t="inlineStr"><is><t><![CDATA[<row ]]></t></is></c>' % r)
        out.append('<c r="C%d" t="inlineStr"><is><t>text %d</t></is></c></row>' % (r, r))
    out.append("</sheetData></worksheet>")
    return "".join(out).encode()


def xlsx_value_references(rows):
    """Values that are XML text with references and CDATA sections, one of
    them holding a row start tag, and empty shared-string indexes."""
    out = ['<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>']
    for r in range(1, rows + 1):
        out.append('<row r="%d"><c r="A%d"><v>&#%d;</v></c><c r="B%d"><v><![CDATA[%d.5]]></v></c>'
                   '<c r="C%d" t="str"><v><![CDATA[<row >]]></v></c><c r="D%d" t="b"><v>&#x31;</v></c>'
                   '<c r="E%d" t="s"><v></v></c></row>' % (r, r, 48 + r % 10, r, r, r, r, r))
    out.append("</sheetData></worksheet>")
    return "".join(out).encode()


def xlsx_cdata_markup(rows, prefix="", unended=False):
    """CDATA sections holding row starts, row and cell ends and the end of
    the sheet data, in values, formulas, inline text and between rows, so
    that buffers end inside them; unended, the last one runs to the end of
    the part."""
    p = prefix + ":" if prefix else ""
    ns = "xmlns:" + prefix if prefix else "xmlns"
    out = ['<%sworksheet %s="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><%ssheetData>' % (p, ns, p)]
    for r in range(1, rows + 1):
        out.append('<{p}row r="{r}"><{p}c r="A{r}"><{p}v>{r}</{p}v></{p}c>'.format(p=p, r=r))
        if r % 2:
            out.append('<{p}c r="B{r}" t="inlineStr"><{p}is><{p}t><![CDATA[a<{p}row r="9"></{p}t></{p}is></{p}c>'
                       '</{p}row><{p}row>b]]></{p}t></{p}is></{p}c>'.format(p=p, r=r))
        else:
            out.append('<{p}c r="C{r}" t="str"><{p}f><![CDATA["</{p}c></{p}row></{p}sheetData>"]]></{p}f>'
                       '<{p}v><![CDATA[<![CDATA[]]]]><![CDATA[>]]></{p}v></{p}c>'.format(p=p, r=r))
        out.append('</%srow>' % p)
        if r % 3 == 0:
            out.append('<![CDATA[<%srow r="7"></%ssheetData>]]>' % (p, p))
    if unended:
        out.append('<{p}row r="{r}"><{p}c r="A{r}" t="str"><{p}v><![CDATA[<{p}row r="{s}"><{p}c><{p}v>1</{p}v>'
                   '</{p}c></{p}row></{p}sheetData></{p}worksheet>'.format(p=p, r=rows + 1, s=rows + 2))
    else:
        out.append("</%ssheetData></%sworksheet>" % (p, p))
    return "".join(out).encode()


def xlsx_comment_pi_markup(rows, prefix="", unended=None):
    """Comments and processing instructions holding row starts, row and cell
    ends, the end of the sheet data and CDATA openers, between rows, between
    cells, between a cell's children and inside values and inline text, with
    CDATA sections holding their openers and raw CR LF, so that chunks end
    inside each of them; unended ("comment" or "pi"), the last one runs to
    the end of the part."""
    p = prefix + ":" if prefix else ""
    ns = "xmlns:" + prefix if prefix else "xmlns"
    out = ['<%sworksheet %s="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><%ssheetData>' % (p, ns, p)]
    for r in range(1, rows + 1):
        out.append('<{p}row r="{r}"><{p}c r="A{r}"><!-- <{p}v>9</{p}v> --><{p}v>{r}<?x </{p}v>?>0</{p}v></{p}c>'
                   .format(p=p, r=r))
        if r % 3 == 0:
            out.append('<?x <{p}c r="Z{r}"><{p}v>9</{p}v></{p}c></{p}row><{p}row r="99"> ?>'.format(p=p, r=r))
        elif r % 3 == 1:
            out.append('<{p}c r="B{r}" t="inlineStr"><{p}is><{p}t>a<!-- </{p}t></{p}is></{p}c></{p}row><{p}row> -->b'
                       '<![CDATA[<!--\r\n<?]]></{p}t></{p}is></{p}c>'.format(p=p, r=r))
        else:
            out.append('<{p}c r="C{r}" t="str"><{p}f>1<!-- <![CDATA[ --></{p}f><?y > <{p}v>9</{p}v> ?>'
                       '<{p}v>c<![CDATA[\r\n]]>d</{p}v></{p}c>'.format(p=p, r=r))
        out.append('</%srow>' % p)
        if r % 2 == 0:
            out.append('<!-- <![CDATA[ --><?note <![CDATA[ ?><!-- </{p}sheetData><{p}row r="7"> -->'.format(p=p))
        if r % 4 == 0:
            out.append('<?x </{p}row><{p}row r="{s}"><{p}c><{p}v>8</{p}v></{p}c></{p}row>?>'.format(p=p, s=r + 1))
    if unended == "comment":
        out.append('<{p}row r="{r}"><{p}c r="A{r}"><{p}v>1</{p}v></{p}c></{p}row><!-- <{p}row r="{s}"><{p}c>'
                   '<{p}v>1</{p}v></{p}c></{p}row></{p}sheetData></{p}worksheet>'.format(p=p, r=rows + 1, s=rows + 2))
    elif unended == "pi":
        out.append('<{p}row r="{r}"><{p}c r="A{r}"><{p}v>1</{p}v></{p}c><{p}c r="B{r}"><?x > </{p}c></{p}row>'
                   '<{p}row r="{s}"><{p}c><{p}v>1</{p}v></{p}c></{p}row></{p}sheetData></{p}worksheet>'
                   .format(p=p, r=rows + 1, s=rows + 2))
    else:
        out.append("</%ssheetData></%sworksheet>" % (p, p))
    return "".join(out).encode()


def xlsx_quoted_values(rows, prefix="", prolog="", hostile=False, unclosed=False):
    """Attribute values holding '>', "/>" and the other quote on rows, cells,
    values and unknown elements between cells and rows; hostile, they hold
    row starts and the end of the sheet data as well, which no well-formed
    part does; unclosed, a single quote in an element between rows never
    closes, the rows after it holding none."""
    p = prefix + ":" if prefix else ""
    ns = "xmlns:" + prefix if prefix else "xmlns"
    out = [prolog + '<%sworksheet %s="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><%ssheetData>'
           % (p, ns, p)]
    for r in range(1, rows + 1):
        if unclosed and r > rows - 3:
            out.append('<{p}row r="{r}"><{p}c r="A{r}" x="/>"><{p}v a=">">{r}</{p}v></{p}c></{p}row>'
                       .format(p=p, r=r))
            continue
        double, single = ("<{p}row r='{s}'>", '<{p}row r="{s}">') if hostile and r % 2 else ("/>", "/>")
        out.append('<{p}row x="/>" r="{r}" y=\'">\'><{p}c r="A{r}" x="{d}"><{p}v a=">">{r}</{p}v></{p}c>'
                   '<{p}ext a="/>" b=\'{s}\'/><{p}c x=\'">\' r="B{r}" t="b"><{p}v> 1 </{p}v></{p}c></{p}row>'
                   .format(p=p, r=r, d=double.format(p=p, s=r + 50), s=single.format(p=p, s=r + 60)))
        if hostile and r % 4 == 0:
            out[-1] = out[-1][:-len("</%srow>" % p)] + (
                '<{p}c r="C{r}"><{p}f x="</{p}c></{p}row><{p}row r=\'{s}\'>">1</{p}f><{p}v>2</{p}v></{p}c></{p}row>'
                .format(p=p, r=r, s=r + 80))
        if r % 3 == 0:
            out.append('<{p}ext a="</{p}sheetData>" b=\'<{p}row r="{s}">\'/>'.format(p=p, s=r + 70) if hostile
                       else '<{p}ext a="/>" b=\'>\'/>'.format(p=p))
        if hostile and r in (6, 9):
            # Openers and closers of sections that only stand in values.
            out.append('<{p}ext a="{a}" b=\'{b}\'/>'.format(p=p, a="<![CDATA[" if r == 6 else "]]>",
                                                            b="<!--" if r == 6 else "-->"))
        if unclosed and r == rows - 3:
            out.append("<%sext a='" % p)
    out.append("</%ssheetData></%sworksheet>" % (p, p))
    return "".join(out).encode()


def xlsx_quotes_across_blocks(rows):
    """Tags a byte longer each time, so that quotes of either kind and the
    '>' inside them fall on both sides of 16- and 32-byte blocks."""
    out = ['<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>']
    for k in range(rows):
        out.append('<row pad="%s" note=\'"/>\' r="%d"><c pad="%s" r="A%d" note="\'>"><v pad="%s" a=\'">\'>%d</v>'
                   '</c></row><ext pad="%s" a=\'"/>\' b="\'>"/>' % ("p" * k, k + 1, "p" * (rows - k), k + 1,
                                                              "p" * k, k, "p" * k))
    out.append("</sheetData></worksheet>")
    return "".join(out).encode()


def main():
    os.makedirs(HERE, exist_ok=True)
    seeds = {
        "xlsx_plain": bytes([0x04]) + xlsx_sheet(12, False),
        "xlsx_markup_cuts": bytes([0x46]) + xlsx_sheet(12, True),
        "xlsb_rows": bytes([0x05]) + xlsb_sheet(12),
        "xlsb_header_row": bytes([0x87]) + xlsb_sheet(6),
        "xlsb_bare_row_headers": bytes([0x23, 0, 0, 0, 0]),
        "xlsb_empty_rows": bytes([0x07]) + xlsb_empty_rows(),
        "xlsx_empty_rows": bytes([0x06]) + xlsx_empty_rows(),
        "xlsx_value_references": bytes([0x44]) + xlsx_value_references(12),
        "xlsx_cdata_markup": bytes([0xC8]) + xlsx_cdata_markup(12),
        "xlsx_cdata_unended": bytes([0x8A]) + xlsx_cdata_markup(8, unended=True),
        "xlsx_cdata_prefixed": bytes([0x52]) + xlsx_cdata_markup(8, prefix="x"),
        "xlsx_comment_pi_markup": bytes([0xC8]) + xlsx_comment_pi_markup(12),
        "xlsx_comment_pi_small_chunks": bytes([0x40]) + xlsx_comment_pi_markup(6),
        "xlsx_comment_unended": bytes([0x8A]) + xlsx_comment_pi_markup(8, unended="comment"),
        "xlsx_pi_unended": bytes([0x4E]) + xlsx_comment_pi_markup(8, unended="pi"),
        "xlsx_comment_pi_prefixed": bytes([0x52]) + xlsx_comment_pi_markup(8, prefix="x"),
        "xlsx_quoted_gt_values": bytes([0x44]) + xlsx_quoted_values(12),
        "xlsx_row_in_quoted_values": bytes([0x40]) + xlsx_quoted_values(12, hostile=True),
        "xlsx_quote_unclosed_between_rows": bytes([0x8A]) + xlsx_quoted_values(8, unclosed=True),
        "xlsx_long_prolog_prefixed": bytes([0x52]) + xlsx_quoted_values(
            8, prefix="x", prolog='<?xml version="1.0"?><!-- %s <y:worksheet xmlns:y="urn:y"> --><?pi %s > ?>'
            % ("c>" * 1100, "p " * 600)),
        "xlsx_quotes_across_blocks": bytes([0xC8]) + xlsx_quotes_across_blocks(40),
    }
    for name, data in seeds.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
