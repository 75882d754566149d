#!/usr/bin/env python3
"""The install benchmark's payloads, of the sizes a real release has.

  make_payloads.py DIR INSTALLER_EXE DOTNET_EXE

Writes DIR/dotnetfx.exe (the .NET package stand-in followed by filler bytes up to
22 MiB: Windows ignores what follows a program's last section), DIR/dependencies.zip
(about 30 MiB: 3,000 files in 60 folders, most of them small text files, the bulk in
binaries that do not compress) and DIR/installer.zip (the product installer stand-in
and 5 MiB of data). The same bytes on every run.
"""
import os
import random
import sys
import zipfile

MIB = 1024 * 1024
FIXED_TIME = (2009, 6, 1, 12, 0, 0)


def add(archive, name, data, compress):
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.compress_type = compress
    info.external_attr = 0o644 << 16
    archive.writestr(info, data)


def dependencies(path, rng):
    words = [b"import", b"def", b"return", b"self", b"class", b"value", b"path", b"config",
             b"install", b"search", b"module", b"for", b"in", b"if", b"else", b"None"]
    with zipfile.ZipFile(path, "w") as z:
        for k in range(2500):
            lines = [b" ".join(rng.choice(words) for _ in range(8)) for _ in range(rng.randint(20, 120))]
            add(z, "python25/Lib/pkg%02d/module_%04d.py" % (k % 50, k), b"\n".join(lines) + b"\n",
                zipfile.ZIP_DEFLATED)
        for k in range(500):
            add(z, "bin/part%02d/lib%03d.dll" % (k % 10, k), rng.randbytes(rng.randint(20000, 95000)),
                zipfile.ZIP_STORED if k % 2 else zipfile.ZIP_DEFLATED)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    out, installer_exe, dotnet_exe = argv
    os.makedirs(out, exist_ok=True)
    rng = random.Random(2026)
    with open(dotnet_exe, "rb") as f:
        package = f.read()
    with open(os.path.join(out, "dotnetfx.exe"), "wb") as f:
        f.write(package + rng.randbytes(22 * MIB - len(package)))
    dependencies(os.path.join(out, "dependencies.zip"), rng)
    with zipfile.ZipFile(os.path.join(out, "installer.zip"), "w") as z:
        with open(installer_exe, "rb") as f:
            add(z, "Installer.exe", f.read(), zipfile.ZIP_DEFLATED)
        add(z, "installer.cfg", b"version = 4.2\n", zipfile.ZIP_DEFLATED)
        add(z, "data/installer.dat", rng.randbytes(5 * MIB), zipfile.ZIP_STORED)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
