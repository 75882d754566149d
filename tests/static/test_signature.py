"""The Authenticode signatures of the shipped program and of the player library it
carries, read from the files without running them: each is signed by the configured
signer, verifies against the authority that issued the build's certificate, and covers
every byte (so the signing came after stripping, and the library was signed before it
was embedded); the version resource names the product the signature vouches for.

Run as a script: exits 77 (ctest's "skipped") in a build that signs nothing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from pe import RT_RCDATA, RT_VERSION, Image, unpack_library, version_strings

EXE = os.environ.get("BRIVOLA_EXE", "")
SIGNER = os.environ.get("BRIVOLA_SIGN_SIGNER", "")
CA_FILE = os.environ.get("BRIVOLA_SIGN_CA_FILE", "")


def verify(path):
    """osslsigncode's verdict on PATH: (exit code, its report)."""
    command = [os.environ["BRIVOLA_OSSLSIGNCODE"], "verify"]
    if CA_FILE:
        command += ["-CAfile", CA_FILE]
    out = subprocess.run(command + ["-in", path], capture_output=True, text=True)
    return out.returncode, out.stdout + out.stderr


def signer_names(report):
    """The common names in the subject of the certificate that made the signature."""
    signer = report.split("Signer's certificate:", 1)[1]
    subject = re.search(r"Subject\s*: (.*)", signer).group(1)
    return re.findall(r"/CN=([^/]*)", subject)


class SignatureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(EXE, "rb") as f:
            cls.image = Image(f.read())
        cls.folder = tempfile.mkdtemp(prefix="brivola-signature-")
        # The program carries the library packed; what it writes out is the unpacked file.
        cls.packed_player = cls.image.resource(RT_RCDATA, "FINBOX_DLL")
        cls.player = unpack_library(cls.packed_player)
        cls.player_path = os.path.join(cls.folder, "f_in_box.dll")
        with open(cls.player_path, "wb") as f:
            f.write(cls.player)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_program_and_its_player_library_are_signed_by_the_signer(self):
        for what, path in (("program", EXE), ("player library inside it", self.player_path)):
            with self.subTest(what):
                code, report = verify(path)
                self.assertEqual(code, 0, report)
                self.assertIn("Signature verification: ok", report)
                self.assertEqual(signer_names(report), [SIGNER], report)
                if os.environ.get("BRIVOLA_SIGN_TIMESTAMPED") == "ON":
                    self.assertNotIn("Timestamp is not available", report)

    def test_a_changed_byte_breaks_the_signature(self):
        data = self.image.data
        text, text_size = self.image.section(".text")
        player = data.index(self.packed_player)
        version = data.index(self.image.resource(RT_VERSION, 1))
        places = (("code", text + text_size // 2),
                  ("player library inside the program", player + len(self.packed_player) // 2),
                  ("version resource", version + 0x40))
        for what, offset in places:
            with self.subTest(what):
                changed = bytearray(data)
                changed[offset] ^= 0x01
                path = os.path.join(self.folder, "changed.exe")
                with open(path, "wb") as f:
                    f.write(changed)
                code, report = verify(path)
                self.assertNotEqual(code, 0, report)
                self.assertIn("MISMATCH", report)

    def test_version_resource_names_the_product_the_signature_describes(self):
        strings = version_strings(self.image.resource(RT_VERSION, 1))
        version = os.environ["BRIVOLA_VERSION"]
        self.assertEqual({name: strings.get(name) for name in (
            "CompanyName", "ProductName", "OriginalFilename", "FileVersion", "ProductVersion")},
            {"CompanyName": "Brivola", "ProductName": "Brivola Desktop",
             "OriginalFilename": "BrivolaInstaller.exe", "FileVersion": version,
             "ProductVersion": version})
        # Windows names a signed program by the signature's description when it asks
        # whether to run it: the same words as the file's own description.
        _, report = verify(EXE)
        description = re.search(r"Text description\s*: (.*)", report)
        self.assertIsNotNone(description, report)
        self.assertEqual(description.group(1).strip(), strings["FileDescription"])


if __name__ == "__main__":
    if os.environ.get("BRIVOLA_SIGNED", "").upper() not in ("ON", "TRUE", "1", "YES"):
        print("static.signature: this build signs nothing (no BRIVOLA_SIGN_CERT or "
              "BRIVOLA_SIGN_TEST_CERT), so there is nothing to check")
        sys.exit(77)
    unittest.main()
