"""The shipped program's size, and what was taken out of it to get there: the program
(with the player library inside it, packed) prints its size and, where it is shipped, is
at most BRIVOLA_SIZE_LIMIT bytes; the library it carries unpacks to the built, signed
library byte for byte; neither it nor the player library carries debug information or a
symbol table; each names its debug file in the build (.gnu_debuglink) with that file's
checksum, and the debug file holds the debug information."""
import os
import unittest
import zlib

from pe import RT_RCDATA, Image, unpack_library

EXE = os.environ.get("BRIVOLA_EXE", "")
PLAYER = os.environ.get("BRIVOLA_PLAYER_DLL", "")
# Empty in a build that is not shipped (the 64-bit one): its size is printed only.
LIMIT = int(os.environ.get("BRIVOLA_SIZE_LIMIT") or 0)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def debug_link(image):
    """(file name, CRC-32) that the image's .gnu_debuglink names. Without a string table
    the linker writes the section's name cut to eight characters."""
    for name in (".gnu_debuglink", ".gnu_deb"):
        try:
            at, size = image.section(name)
            break
        except KeyError:
            continue
    else:
        raise AssertionError("no .gnu_debuglink section")
    data = image.data[at:at + size]
    end = data.index(b"\0")
    crc_at = (end + 4) & ~3
    return data[:end].decode(), int.from_bytes(data[crc_at:crc_at + 4], "little")


class SizeTest(unittest.TestCase):
    def test_program_is_within_the_limit(self):
        size = os.path.getsize(EXE)
        packed = Image(read(EXE)).resource(RT_RCDATA, "FINBOX_DLL")
        print("\n%s: %d bytes (%.2f MiB; limit %s), of which the player library %d bytes"
              " (%d unpacked)" % (os.path.basename(EXE), size, size / (1 << 20), LIMIT or "none",
                                  len(packed), len(unpack_library(packed))))
        if not LIMIT:
            self.skipTest("a build that is not shipped has no size limit")
        self.assertLessEqual(size, LIMIT, "the program is larger than its limit")

    def test_the_player_library_inside_is_the_signed_build_output(self):
        # The program writes out what it unpacks: the library as built, stripped and
        # signed, nothing else.
        packed = Image(read(EXE)).resource(RT_RCDATA, "FINBOX_DLL")
        self.assertLess(len(packed), os.path.getsize(PLAYER), "the library is not packed")
        self.assertEqual(unpack_library(packed), read(PLAYER))

    def test_shipped_files_are_stripped_and_name_their_debug_file(self):
        for path in (EXE, PLAYER):
            with self.subTest(os.path.basename(path)):
                image = Image(read(path))
                # The string table may stay: it holds the long section names.
                self.assertEqual(image.symbol_count, 0, "a symbol table is left")
                names = [section[0] for section in image.sections]
                self.assertFalse([n for n in names if n.startswith((".debug", "/"))], names)

                name, crc = debug_link(image)
                stem = os.path.splitext(os.path.basename(path))[0]
                self.assertEqual(name, stem + ".debug")
                debug_path = os.path.join(os.path.dirname(path), "symbols", name)
                debug = read(debug_path)
                self.assertEqual(zlib.crc32(debug), crc, "the debug file is not this build's")
                debug_names = [section[0] for section in Image(debug).sections]
                self.assertIn(".debug_info", debug_names)


if __name__ == "__main__":
    unittest.main()
