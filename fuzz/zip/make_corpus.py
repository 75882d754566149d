#!/usr/bin/env python3
"""Writes the seed archives of the zip fuzz target into fuzz/zip/corpus/.

  fuzz/zip/make_corpus.py

Each seed is small and shows one shape the reader must handle (stored, deflated, ZIP64
fields, data descriptors, UTF-8 and code page 437 names, a comment, data in front of the
archive with offsets not adjusted, folders marked only by their attributes, Unicode path
fields) or one it must refuse without writing (names leading outside, names Windows cannot
hold, a wrong checksum, a size that lies, overlapping entries, an encrypted entry, unknown
and named methods, an encrypted central directory).
The bytes are the same on every run. Inputs the fuzzer once found are kept beside these
under other names; this script leaves them alone.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def raw_deflate(data):
    z = zlib.compressobj(6, zlib.DEFLATED, -15)
    return z.compress(data) + z.flush()


class Entry:
    def __init__(self, name, data=b"", deflate=True, utf8=False, descriptor=False,
                 zip64=False, flags=0, method=None, crc_delta=0, size_delta=0, share=None,
                 made_by=45, attributes=0, central_extra=b""):
        self.name = name.encode("utf-8") if isinstance(name, str) else name
        self.data = data
        self.deflate = deflate
        self.utf8 = utf8
        self.descriptor = descriptor
        self.zip64 = zip64
        self.flags = flags
        self.method = method
        self.crc_delta = crc_delta
        self.size_delta = size_delta
        self.share = share  # index of an earlier entry whose local data this one points at
        self.made_by = made_by  # host (high byte) and version
        self.attributes = attributes  # external attributes
        self.central_extra = central_extra  # extra fields of the central record, as they are


def unicode_path(stored, name, version=1, crc_delta=0):
    """The Info-ZIP Unicode path field: version, CRC-32 of the stored name, UTF-8 name."""
    stored = stored.encode("utf-8") if isinstance(stored, str) else stored
    name = name.encode("utf-8") if isinstance(name, str) else name
    crc = (zlib.crc32(stored) + crc_delta) & 0xFFFFFFFF
    return struct.pack("<HHBI", 0x7075, 5 + len(name), version, crc) + name


def archive(entries, comment=b"", prefix=b"", zip64_end=False, encrypted=None):
    """prefix: bytes in front, the archive's offsets not adjusted for them. encrypted: the
    signs of an encrypted central directory to give ("zip64", "extra", "masked"); the
    directory's records are replaced by bytes that are none."""
    out = prefix
    base = len(prefix)
    central = b""
    offsets = []
    encrypted = set(encrypted or ())
    for e in entries:
        packed = raw_deflate(e.data) if e.deflate else e.data
        crc = (zlib.crc32(e.data) + e.crc_delta) & 0xFFFFFFFF
        size = len(e.data) + e.size_delta
        method = e.method if e.method is not None else (8 if e.deflate else 0)
        flags = e.flags | (0x0800 if e.utf8 else 0) | (0x0008 if e.descriptor else 0)
        local_flags = flags | (0x2000 if "masked" in encrypted else 0)
        if e.share is not None:
            offset = offsets[e.share]
        else:
            offset = len(out) - base
            extra = struct.pack("<HHQQ", 1, 16, size, len(packed)) if e.zip64 else b""
            big = 0xFFFFFFFF
            local_sizes = (0, 0) if e.descriptor else \
                ((big, big) if e.zip64 else (len(packed), size))
            out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, local_flags, method, 0, 0,
                               0 if e.descriptor else crc, local_sizes[0], local_sizes[1],
                               len(e.name), len(extra))
            out += e.name + extra + packed
            if e.descriptor:
                out += struct.pack("<IIII", 0x08074B50, crc, len(packed), size)
        offsets.append(offset)
        extra = struct.pack("<HHQQQ", 1, 24, size, len(packed), offset) if e.zip64 else b""
        extra += e.central_extra
        big = 0xFFFFFFFF
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, e.made_by, 45, flags, method,
                               0, 0, crc, big if e.zip64 else len(packed),
                               big if e.zip64 else size, len(e.name), len(extra), 0, 0, 0,
                               e.attributes, big if e.zip64 else offset)
        central += e.name + extra
    if encrypted:
        scrambled = struct.pack("<II", 0x08064B50, 0) if "extra" in encrypted else b""
        value = 1
        while len(scrambled) < len(central):
            value = (value * 1103515245 + 12345) & 0xFFFFFFFF
            scrambled += bytes([(value >> 16) & 0xFF])
        central = scrambled
    directory_offset = len(out) - base
    out += central
    if any(e.zip64 for e in entries) or zip64_end or "zip64" in encrypted:
        record = len(out) - base
        if "zip64" in encrypted:
            # Version 2: the directory deflated, then encrypted with AES 128, no hash.
            out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44 + 28, 62, 62, 0, 0, 0,
                               len(entries), len(central), directory_offset)
            out += struct.pack("<HQQHHHHH", 8, len(central), 2 * len(central), 0x660E, 128,
                               1, 0, 0)
        else:
            out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(entries),
                               len(entries), len(central), directory_offset)
        out += struct.pack("<IIQI", 0x07064B50, 0, record, 1)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                           0xFFFFFFFF, len(comment))
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                           len(central), directory_offset, len(comment))
    return out + comment


TEXT = b"The quick brown fox jumps over the lazy dog.\r\n" * 20
NOISE = bytes((i * 7919 + 13) % 251 for i in range(600))

SEEDS = {
    "stored.zip": [Entry("readme.txt", TEXT, deflate=False)],
    "deflated.zip": [Entry("docs/", deflate=False), Entry("docs/a.txt", TEXT),
                     Entry("docs/b.bin", NOISE)],
    "zip64.zip": [Entry("big/one.txt", TEXT, zip64=True), Entry("two.bin", NOISE, zip64=True,
                                                                deflate=False)],
    "descriptor.zip": [Entry("streamed.txt", TEXT, descriptor=True),
                       Entry("streamed.bin", NOISE, descriptor=True)],
    "utf8_name.zip": [Entry("d\u00e9j\u00e0/\u65e5\u672c.txt", TEXT, utf8=True)],
    "cp437_name.zip": [Entry(b"caf\x82/na\x8bve.txt", TEXT)],
    "comment.zip": ([Entry("a.txt", b"abc")], b"an archive comment"),
    "traversal.zip": [Entry("../escaped.txt", TEXT), Entry("a/../../up.txt", TEXT),
                      Entry("..\\back.txt", TEXT), Entry("/abs.txt", TEXT),
                      Entry("C:drive.txt", TEXT), Entry("\\\\server\\share\\x.txt", TEXT),
                      Entry("inside.txt", TEXT)],
    "windows_names.zip": [Entry("CON", b"x"), Entry("nul.txt", b"x"), Entry("dot./a", b"x"),
                          Entry("blank /a", b"x"), Entry("a:stream", b"x"),
                          Entry("q?.txt", b"x"), Entry("tab\t.txt", b"x"),
                          Entry("fine.txt", b"x")],
    "bad_crc.zip": [Entry("crc.txt", TEXT, crc_delta=1), Entry("ok.txt", b"ok")],
    "size_lies.zip": [Entry("short.txt", TEXT, size_delta=-5),
                      Entry("long.txt", TEXT, size_delta=5),
                      Entry("stored_long.txt", TEXT, deflate=False, size_delta=3)],
    "overlap.zip": [Entry("first.txt", TEXT), Entry("second.txt", TEXT, share=0)],
    "encrypted.zip": [Entry("secret.txt", TEXT, flags=1), Entry("plain.txt", b"p")],
    "unknown_method.zip": [Entry("bz.txt", TEXT, method=12), Entry("plain.txt", b"p")],
    "same_name.zip": [Entry("twice.txt", b"first"), Entry("twice.txt", b"second one"),
                      Entry("file/", deflate=False), Entry("file", b"not a folder")],
    "named_methods.zip": [Entry("bzip2.bin", TEXT, method=12), Entry("lzma.bin", TEXT, method=14),
                          Entry("zstd.bin", TEXT, method=93), Entry("zstd20.bin", TEXT, method=20),
                          Entry("xz.bin", TEXT, method=95), Entry("ppmd.bin", TEXT, method=98),
                          Entry("aes.bin", TEXT, method=99, flags=1),
                          Entry("deflate64.bin", TEXT, method=9), Entry("plain.txt", b"p")],
    "attribute_folders.zip": [
        Entry("dos", deflate=False, made_by=0x0014, attributes=0x10),
        Entry("dos/in.txt", TEXT),
        Entry("ntfs", deflate=False, made_by=0x0A3F, attributes=0x30),
        Entry("ntfs/in.txt", b"n"),
        Entry("unix", deflate=False, made_by=0x031E, attributes=(0o40755 << 16) | 0x10),
        Entry("unix/in.txt", b"u"),
        Entry("unix_file", deflate=False, made_by=0x031E, attributes=(0o100644 << 16) | 0x10),
        Entry("mac", deflate=False, made_by=0x0714, attributes=0x10),
        Entry("dos_with_data", b"data", made_by=0x0014, attributes=0x10)],
    "unicode_path.zip": [
        Entry(b"caf\xe9.txt", TEXT, central_extra=unicode_path(b"caf\xe9.txt", "caf\u00e9.txt")),
        Entry(b"stale\xe9.txt", b"s",
              central_extra=unicode_path(b"stale\xe9.txt", "stale\u00e9.txt", crc_delta=1)),
        Entry(b"dossier\xe9/", deflate=False,
              central_extra=unicode_path(b"dossier\xe9/", "dossier\u00e9")),
        Entry(b"dossier\xe9/in.txt", b"i",
              central_extra=unicode_path(b"dossier\xe9/in.txt", "dossier\u00e9/in.txt"))],
}

STUB = b"MZ" + bytes(2000)

# Whole archives with the keywords of archive() that the seeds above do not need.
SHAPED = {
    "prefix_unadjusted.zip": ([Entry("docs/", deflate=False), Entry("docs/a.txt", TEXT),
                               Entry("b.bin", NOISE, deflate=False)], {"prefix": STUB}),
    "prefix_zip64.zip": ([Entry("a.txt", TEXT, zip64=True), Entry("b.txt", b"b")],
                         {"prefix": STUB, "zip64_end": True}),
    "encrypted_directory.zip": ([Entry("secret.txt", TEXT), Entry("other.txt", b"o")],
                                {"encrypted": ("zip64", "extra", "masked")}),
    "encrypted_directory_masked.zip": ([Entry("secret.txt", TEXT)], {"encrypted": ("masked",)}),
}


def main():
    os.makedirs(CORPUS, exist_ok=True)
    for name, seed in SEEDS.items():
        entries, comment = seed if isinstance(seed, tuple) else (seed, b"")
        with open(os.path.join(CORPUS, name), "wb") as f:
            f.write(archive(entries, comment))
    for name, (entries, shape) in SHAPED.items():
        with open(os.path.join(CORPUS, name), "wb") as f:
            f.write(archive(entries, **shape))


if __name__ == "__main__":
    main()
