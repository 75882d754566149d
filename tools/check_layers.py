#!/usr/bin/env python3
"""Checks the layers of src/ as docs/architecture.md states them.

    check_layers.py includes SRC        no file includes a file of a higher layer, and
                                        no portable file includes a Windows-only one
    check_layers.py links BUILD         the layer targets link only downwards, hold only
                                        their own layer's files, and no target cycles
                                        (CMake's file API reply in BUILD)
    check_layers.py files SRC BUILD     the build compiles exactly the sources that its
                                        system takes by the naming rule

Layers, from the bottom: runtime, vx, external, tulip, program. A file's layer is its
first folder under src/; installer/, ui/ and the files at the top of src/ are the
program. BuildConfig.h (generated) belongs to vx, which carries it.

Windows-only files: a name whose stem ends in "_win32", a file under a folder named
"win32", and the whole program layer. POSIX-only: a stem ending in "_posix". Every
other file is portable and builds everywhere.

Exits 1 with one line per fault, 0 with a summary line.
"""
import glob
import json
import os
import re
import subprocess
import sys

LAYERS = ["runtime", "vx", "external", "tulip", "program"]
TARGETS = {
    "brivola_runtime": 0,
    "brivola_vx": 1,
    "brivola_vxcorelib": 1,  # the search component's interfaces, made by widl
    "brivola_external": 2,
    "brivola_tulip": 3,
    "brivola_program": 4,
    "BrivolaInstaller": 5,
}
# Targets that hold one layer's files, and the layer.
LAYER_TARGETS = {"brivola_runtime": 0, "brivola_vx": 1, "brivola_external": 2,
                 "brivola_tulip": 3, "brivola_program": 4}
# Headers of the Windows SDK that portable code must not include.
WINDOWS_HEADERS = {
    "windows.h", "winsock2.h", "ws2tcpip.h", "shellapi.h", "shlobj.h", "shlwapi.h",
    "objbase.h", "ole2.h", "oleauto.h", "oaidl.h", "commctrl.h", "winreg.h", "wincrypt.h",
    "bcrypt.h", "winhttp.h", "wininet.h", "tlhelp32.h", "psapi.h", "dbghelp.h", "knownfolders.h",
    "unknwn.h", "winternl.h", "schannel.h", "security.h", "sspi.h",
}
GENERATED = {"BuildConfig.h": "vx/BuildConfig.h", "vx/com/tlb/vxcorelib.h": "vx/com/tlb/vxcorelib.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def layer_of(rel):
    top = rel.split("/")[0]
    return LAYERS.index(top) if top in LAYERS[:4] else 4


def windows_only(rel):
    parts = rel.split("/")
    stem = os.path.splitext(parts[-1])[0]
    return stem.endswith("_win32") or "win32" in parts[:-1] or layer_of(rel) == 4


def posix_only(rel):
    return os.path.splitext(rel.split("/")[-1])[0].endswith("_posix")


def sources(src):
    out = []
    for path in sorted(glob.glob(os.path.join(src, "**", "*"), recursive=True)):
        if path.endswith((".h", ".cpp")):
            out.append(os.path.relpath(path, src).replace(os.sep, "/"))
    return out


def check_includes(src):
    faults = []
    files = sources(src)
    known = set(files)
    for rel in files:
        with open(os.path.join(src, rel), encoding="utf-8") as f:
            text = f.read()
        for kind, name in INCLUDE.findall(text):
            if kind == "<":
                if name.lower() in WINDOWS_HEADERS and not windows_only(rel):
                    faults.append(f"{rel}: portable, but includes <{name}>")
                continue
            target = GENERATED.get(name)
            if target is None:
                beside = os.path.normpath(os.path.join(os.path.dirname(rel), name)).replace(os.sep, "/")
                target = name if name in known else beside if beside in known else None
            if target is None:
                faults.append(f'{rel}: cannot find "{name}" under src/')
                continue
            if layer_of(target) > layer_of(rel):
                faults.append(f"{rel} ({LAYERS[layer_of(rel)]}) includes {target} "
                              f"({LAYERS[layer_of(target)]}), a layer above it")
            if windows_only(target) and not windows_only(rel):
                faults.append(f"{rel}: portable, but includes the Windows-only {target}")
            if posix_only(target) and not posix_only(rel):
                faults.append(f"{rel} includes the POSIX-only {target}")
    return faults, f"{len(files)} files under src/"


def read_codemodel(build):
    pattern = os.path.join(build, ".cmake", "api", "v1", "reply", "index-*.json")
    if not glob.glob(pattern):
        # The build's first configure wrote the query (CMakeLists.txt) after CMake had
        # read the queries; configuring once more answers it.
        subprocess.run(["cmake", build], stdout=subprocess.DEVNULL, check=False)
    replies = sorted(glob.glob(pattern))
    if not replies:
        raise SystemExit(f"no file API reply in {build}: configure it again")
    reply_dir = os.path.dirname(replies[-1])
    with open(replies[-1], encoding="utf-8") as f:
        index = json.load(f)
    model_file = None
    for value in index["reply"].values():
        if isinstance(value, dict) and value.get("kind") == "codemodel":
            model_file = value["jsonFile"]
    if model_file is None:
        raise SystemExit(f"the file API reply in {build} has no code model")
    with open(os.path.join(reply_dir, model_file), encoding="utf-8") as f:
        model = json.load(f)
    configuration = model["configurations"][0]
    targets = {}
    for entry in configuration["targets"]:
        with open(os.path.join(reply_dir, entry["jsonFile"]), encoding="utf-8") as f:
            targets[entry["id"]] = json.load(f)
    return model["paths"]["source"], targets


def check_links(build):
    source, targets = read_codemodel(build)
    names = {tid: t["name"] for tid, t in targets.items()}
    faults = []
    for tid, target in targets.items():
        name = target["name"]
        deps = [names[d["id"]] for d in target.get("dependencies", []) if d["id"] in names]
        if name in TARGETS:
            for dep in deps:
                if dep in TARGETS and TARGETS[dep] > TARGETS[name]:
                    faults.append(f"{name} links {dep}, a layer above it")
        if name in LAYER_TARGETS:
            for s in target.get("sources", []):
                path = s["path"].replace(os.sep, "/")
                if path.startswith("src/") and layer_of(path[4:]) != LAYER_TARGETS[name]:
                    faults.append(f"{name} ({LAYERS[LAYER_TARGETS[name]]}) builds {path}, "
                                  f"a file of {LAYERS[layer_of(path[4:])]}")
    # No cycle among all targets.
    state = {}

    def visit(tid, trail):
        state[tid] = "open"
        for d in targets[tid].get("dependencies", []):
            if d["id"] not in targets:
                continue
            if state.get(d["id"]) == "open":
                faults.append("a cycle: " + " -> ".join(names[t] for t in trail + [tid, d["id"]]))
            elif d["id"] not in state:
                visit(d["id"], trail + [tid])
        state[tid] = "done"

    for tid in targets:
        if tid not in state:
            visit(tid, [])
    present = sorted(n for n in names.values() if n in TARGETS)
    if "brivola_runtime" not in present:
        faults.append("no layer targets in the code model")
    return faults, f"{len(targets)} targets, layers: {', '.join(present)}"


def check_files(src, build):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        commands = json.load(f)
    src_abs = os.path.realpath(src)
    compiled = set()
    for c in commands:
        path = os.path.realpath(os.path.join(c["directory"], c["file"]))
        if path.startswith(src_abs + os.sep) and path.endswith(".cpp"):
            compiled.add(os.path.relpath(path, src_abs).replace(os.sep, "/"))
    windows = any("mingw" in c.get("command", "") + " ".join(c.get("arguments", []))
                  for c in commands)
    wanted = set()
    for rel in sources(src):
        if not rel.endswith(".cpp"):
            continue
        if windows_only(rel) and not windows or posix_only(rel) and windows:
            continue
        wanted.add(rel)
    faults = [f"{rel}: the {'Windows' if windows else 'host'} build does not compile it, "
              "though its name says it belongs there" for rel in sorted(wanted - compiled)]
    faults += [f"{rel}: the {'Windows' if windows else 'host'} build compiles it, "
               "though its name says it does not belong there" for rel in sorted(compiled - wanted)]
    return faults, f"{len(compiled)} sources of src/ in the {'Windows' if windows else 'host'} build"


def main(argv):
    if len(argv) == 3 and argv[1] == "includes":
        faults, summary = check_includes(argv[2])
    elif len(argv) == 3 and argv[1] == "links":
        faults, summary = check_links(argv[2])
    elif len(argv) == 4 and argv[1] == "files":
        faults, summary = check_files(argv[2], argv[3])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    print(f"{argv[1]}: {len(faults)} faults; {summary}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
