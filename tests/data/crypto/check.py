# Decrypts every fixture with msoffcrypto-tool and compares it with its
# plain package. Integrity is checked for the Agile ones except SHA-1, whose
# 20-byte HMAC msoffcrypto-tool compares with the whole block-padded value.
import io
import os

import msoffcrypto

here = os.path.dirname(os.path.abspath(__file__))
fixtures = {
    "agile.xlsx": ("Secret1", "plain.xlsx"),
    "agile_unicode.xlsb": ("Pässwörd✓日本", "plain.xlsb"),
    "standard.xlsx": ("Secret1", "plain.xlsx"),
    "standard_unicode.xlsb": ("Pässwörd✓日本", "plain.xlsb"),
    "agile_sha1_aes128.xlsx": ("Secret1", "plain.xlsx"),
    "agile_sha256_aes128.xlsx": ("Secret1", "plain.xlsx"),
    "agile_sha384_aes256.xlsx": ("Secret1", "plain.xlsx"),
}
# agile_sha384_aes192.xlsx is left out: its 24-byte key is stored padded to
# 32 bytes, and msoffcrypto-tool keys AES with all 32.
for name, (password, plain) in fixtures.items():
    with open(os.path.join(here, name), "rb") as f:
        office = msoffcrypto.OfficeFile(f)
        office.load_key(password=password)
        out = io.BytesIO()
        office.decrypt(out, verify_integrity=office.type == "agile" and "sha1" not in name)
    with open(os.path.join(here, plain), "rb") as f:
        assert out.getvalue() == f.read(), name
    print("ok", name, office.type)
