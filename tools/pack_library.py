#!/usr/bin/env python3
"""Packs a file the program carries as a resource (the player library): deflated, behind
a header that says what it unpacks to. The program unpacks it with zlib
(runtime/zip/PackedImage.h) and refuses it whole when anything does not add up.

The format, all numbers little-endian:
    0  4  "BRZ1"
    4  4  size of the unpacked file
    8  4  CRC-32 of the unpacked file (zlib's)
   12  4  size of the deflated data after the header
   16     the file, deflated (raw deflate, no zlib or gzip wrapper)

Usage: pack_library.py INPUT OUTPUT
"""
import os
import struct
import sys
import zlib

MAGIC = b"BRZ1"


def pack(data):
    # The smallest deflate zlib makes; the program is the first thing a user downloads.
    deflater = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    deflated = deflater.compress(data) + deflater.flush()
    return MAGIC + struct.pack("<III", len(data), zlib.crc32(data), len(deflated)) + deflated


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    packed = pack(data)
    with open(sys.argv[2] + ".new", "wb") as f:
        f.write(packed)
    # Whole or not at all: the resource compiler never sees half a file.
    os.replace(sys.argv[2] + ".new", sys.argv[2])


if __name__ == "__main__":
    main()
