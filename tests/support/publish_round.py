#!/usr/bin/env python3
"""tools/publish and the program's verifier agree: a throwaway key signs a published
tree that brivola-verify accepts, and every kind of tampering with the tree, the
manifest or its signature, or the wrong key, is refused with the right exit code.

    publish_round.py --publish TOOL --verify EXE [--emulator WINE]

With --emulator (the Windows builds), brivola-verify runs under Wine and the paths it
gets are written on Wine's Z: drive.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

MANIFEST = "apps/installer/brivola/static/release.manifest"
ARCHIVE = "apps/core/4.2/common/installer.zip"
SERVER = "http://127.0.0.1:18471"
FLASH = "http://fpdownload.macromedia.com/get/flashplayer/current/licensing/win/install_flash_player_10_active_x.exe"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--publish", required=True)
    parser.add_argument("--verify", required=True)
    parser.add_argument("--emulator", default="")
    args = parser.parse_args()
    emulator = [args.emulator] if args.emulator else []
    failures = []

    def native(path):
        return "Z:" + path if emulator else path

    def publish(*extra, expect=0):
        result = subprocess.run([sys.executable, args.publish, *extra], capture_output=True,
                                text=True, check=False)
        if result.returncode != expect:
            raise SystemExit(f"tools/publish {' '.join(extra)}: exit {result.returncode}, "
                             f"expected {expect}\n{result.stdout}{result.stderr}")
        return result.stdout

    def verify(name, key, tree, expect, says=None):
        manifest = os.path.join(tree, MANIFEST)
        command = [*emulator, args.verify, "--key", key, native(manifest),
                   native(manifest + ".sig"), native(tree)]
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, errors="replace", check=False, timeout=60)
        output = result.stdout + result.stderr
        if result.returncode != expect or (says and says not in output):
            failures.append(f"{name}: exit {result.returncode} (expected {expect}), "
                            f"expected to say {says!r}:\n{output}")
        else:
            print(f"ok: {name}")
        return output

    # Keys outside every work tree: tools/publish refuses a path inside one.
    with tempfile.TemporaryDirectory(prefix="publish-round-") as scratch:
        key_a = os.path.join(scratch, "keys", "a")
        key_b = os.path.join(scratch, "keys", "b")
        os.makedirs(os.path.dirname(key_a))
        publish("--new-key", key_a)
        publish("--new-key", key_b)
        if os.stat(key_a).st_mode & 0o077:
            failures.append("the private key is readable by others")
        publish("--new-key", key_a, expect=1)  # never over an existing key

        files = os.path.join(scratch, "files")
        os.makedirs(files)
        contents = {"movie.swf": b"movie \"installer\"\n", "dependencies.zip": b"PK\x05\x06" + bytes(18),
                    "installer.zip": bytes(range(256)) * 40, "flash.exe": b"MZ flash"}
        for name, data in contents.items():
            with open(os.path.join(files, name), "wb") as f:
                f.write(data)

        tree = os.path.join(scratch, "tree")
        publish("--key", key_a, "--out", tree, "--serial", "42", "--content-server", SERVER,
                "--movie", os.path.join(files, "movie.swf"),
                "--dependencies", os.path.join(files, "dependencies.zip"),
                "--installer", os.path.join(files, "installer.zip"),
                "--payload", FLASH, os.path.join(files, "flash.exe"))
        publish("--key", key_a, "--out", tree, "--movie", os.path.join(files, "movie.swf"),
                expect=1)  # never into a published tree

        out = verify("published tree", native(key_a + ".pub"), tree, 0, "serial 42")
        for expected in ("ok " + SERVER + "/" + ARCHIVE, "absent " + FLASH):
            if expected not in out:
                failures.append(f"published tree: no line {expected!r}:\n{out}")
        hex_key = publish("--public-key", key_a).split("\n")[1]
        verify("key given in hexadecimal", hex_key, tree, 0)
        verify("another key", native(key_b + ".pub"), tree, 2, "does not trust")

        def tampered(name, change, expect, says):
            copy = os.path.join(scratch, name.replace(" ", "_"))
            shutil.copytree(tree, copy)
            change(copy)
            verify(name, native(key_a + ".pub"), copy, expect, says)

        def flip(relative, offset):
            def change(root):
                path = os.path.join(root, relative)
                with open(path, "r+b") as f:
                    f.seek(offset)
                    byte = f.read(1)
                    f.seek(offset)
                    f.write(bytes([byte[0] ^ 0x01]))
            return change

        def truncate(relative, size):
            def change(root):
                with open(os.path.join(root, relative), "r+b") as f:
                    f.truncate(size)
            return change

        def append(relative):
            def change(root):
                with open(os.path.join(root, relative), "ab") as f:
                    f.write(b"\0")
            return change

        tampered("archive byte changed", flip(ARCHIVE, 5000), 1, "SHA-256")
        tampered("archive one byte short", truncate(ARCHIVE, 10239), 1, "10239 bytes")
        tampered("archive one byte long", append(ARCHIVE), 1, "more than the 10240 bytes")
        tampered("manifest bit flipped", flip(MANIFEST, 60), 2, "does not verify")
        tampered("signature bit flipped", flip(MANIFEST + ".sig", 33), 2, "does not verify")
        tampered("signature truncated", truncate(MANIFEST + ".sig", 63), 2, "63 bytes")
        tampered("signature missing", lambda root: os.remove(os.path.join(root, MANIFEST + ".sig")),
                 2, "not signed")

    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
