"""Reads a Windows program's resources from its file (PE32 and PE32+), as the loader
finds them: through the resource directory, not by searching the bytes."""
import struct
import zlib

RT_RCDATA = 10
RT_VERSION = 16


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ image")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        sections, self.symbol_table, self.symbol_count, optional_size = struct.unpack_from(
            "<2xH4xIIH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + {0x10B: 96, 0x20B: 112}[magic]
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i)
                            for i in range(16)]
        self.sections = []
        for i in range(sections):
            entry = optional + optional_size + 40 * i
            name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
            if name.startswith("/") and self.symbol_table:
                # A long name ("/4"): an offset into the string table after the symbols.
                at = self.symbol_table + 18 * self.symbol_count + int(name[1:])
                name = data[at:data.index(b"\0", at)].decode("ascii", "replace")
            virtual_size, address, raw_size, raw = struct.unpack_from("<IIII", data, entry + 8)
            self.sections.append((name, address, max(virtual_size, raw_size), raw, raw_size))

    def offset(self, rva):
        for _, address, size, raw, raw_size in self.sections:
            if address <= rva < address + size and rva - address < raw_size:
                return raw + rva - address
        raise ValueError("address 0x%x is in no section's file data" % rva)

    def section(self, name):
        """(file offset, size) of the section's data in the file."""
        for section_name, _, _, raw, raw_size in self.sections:
            if section_name == name:
                return raw, raw_size
        raise KeyError(name)

    def resource(self, kind, name):
        """The bytes of resource KIND/NAME (an id or a name), its first language."""
        root = self.offset(self.directories[2][0])

        def entries(directory):
            named, ids = struct.unpack_from("<12xHH", self.data, directory)
            for i in range(named + ids):
                key, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                if key & 0x80000000:
                    at = root + (key & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", self.data, at)[0]
                    key = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                yield key, target

        def child(directory, wanted):
            for key, target in entries(directory):
                if key == wanted:
                    return target
            raise KeyError(wanted)

        names = root + (child(root, kind) & 0x7FFFFFFF)
        languages = root + (child(names, name) & 0x7FFFFFFF)
        _, entry = next(entries(languages))
        rva, size = struct.unpack_from("<II", self.data, root + entry)
        start = self.offset(rva)
        return self.data[start:start + size]


def unpack_library(packed):
    """The file a packed resource holds (tools/pack_library.py's format: "BRZ1", the
    unpacked size, its CRC-32, the deflated size, then raw deflate), checked as the
    program checks it: ValueError for anything that does not add up."""
    if len(packed) < 16 or packed[:4] != b"BRZ1":
        raise ValueError("not a packed image")
    size, crc, deflated_size = struct.unpack_from("<III", packed, 4)
    if deflated_size != len(packed) - 16:
        raise ValueError("%d bytes of packed data, the header says %d"
                         % (len(packed) - 16, deflated_size))
    inflater = zlib.decompressobj(-15)
    data = inflater.decompress(packed[16:]) + inflater.flush()
    if not inflater.eof or inflater.unused_data:
        raise ValueError("the deflate data does not end where the resource does")
    if len(data) != size or zlib.crc32(data) != crc:
        raise ValueError("unpacks to %d bytes (CRC %08x), the header says %d (%08x)"
                         % (len(data), zlib.crc32(data), size, crc))
    return data


def version_strings(resource):
    """The StringFileInfo values of a VS_VERSIONINFO resource, by name (first table)."""
    def block(at):
        length, value_length, kind = struct.unpack_from("<HHH", resource, at)
        end = at + length
        key_end = at + 6
        while resource[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = resource[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        return key, value_at, value_length, kind, end

    def children(at, end):
        while at < end:
            found = block(at)
            yield found
            at = (found[4] + 3) & ~3

    key, value_at, value_length, _, end = block(0)
    if key != "VS_VERSION_INFO":
        raise ValueError("not a version resource: " + key)
    first_child = (value_at + value_length + 3) & ~3
    strings = {}
    for key, at, _, _, child_end in children(first_child, end):
        if key != "StringFileInfo":
            continue
        for _, table_at, _, _, table_end in children(at, child_end):
            for name, text_at, _, _, text_end in children(table_at, table_end):
                # Up to the terminating NUL: writers disagree on whether the value's
                # length counts characters or bytes.
                strings[name] = resource[text_at:text_end].decode("utf-16-le").split("\0")[0]
            break
    return strings
