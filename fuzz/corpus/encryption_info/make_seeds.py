# Seeds: the "EncryptionInfo" streams of the crypto test fixtures (Agile with
# several hashes, Standard), written by officecrypto-tool. Run with
# /usr/bin/python3 from this folder.
import os

import olefile

here = os.path.dirname(os.path.abspath(__file__))
data = os.path.join(here, "..", "..", "..", "tests", "data", "crypto")
for name in ["agile.xlsx", "agile_sha1_aes128.xlsx", "standard.xlsx"]:
    with olefile.OleFileIO(os.path.join(data, name)) as ole:
        info = ole.openstream("EncryptionInfo").read()
    with open(os.path.join(here, os.path.splitext(name)[0] + ".bin"), "wb") as out:
        out.write(info)
