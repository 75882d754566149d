"""The installation engine from the movie: tulip.vxcore.install under Wine with the
content server serving the stand-ins (stand-ins/), the product's configuration in the
prefix, and what the stand-ins record of how they were started."""
import io
import itertools
import os
import re
import unittest
import zipfile

import flash
import prefix
import runlog
from harness import CHECKS_RELEASE, MOVIE_PATH, in_order, servers

SEAMS = os.environ.get("BRIVOLA_TEST_SEAMS") == "ON"
NDP20 = r"HKLM\SOFTWARE\Microsoft\NET Framework Setup\NDP\v2.0.50727"
NDP11 = r"HKLM\SOFTWARE\Microsoft\NET Framework Setup\NDP\v1.1.4322"
PYTHON = r"HKLM\SOFTWARE\Python\PythonCore\2.5\InstallPath"
COMMONDIR = r"C:\ProgramData\vxi\common"
COREDIR = "C:/Brivola Core"
CORE = os.path.join("apps", "core", "4.2", "common")

CONFIG = {
    "config/desktopconfig.cfg":
        "coredir = C:/Program Files/Brivola\n"
        "commondir = " + COMMONDIR + "\n"
        "[appregistry]\n"
        "[[brivola]]\ninstalled = 2009-06-01\n"
        "[[[toolbar]]]\npath = %(coredir)s/toolbar\n"
        "[[[search]]]\npath = %(coredir)s/search\n"
        "[[finbar]]\ninstalled = 2009-05-01\n"
        "[[oldbar]]\ninstalled = 2008-01-01\n",
    # Written with backslashes and a ".." segment: the bootstrapper gets it normalised.
    "config/desktopdata.cfg": "coredir = C:\\Brivola Core\\bin\\..\n",
    "brivola/config/appdata.cfg": "[autoupdate]\nlatestversion = 4.2.1\n",
    "brivola/config/appconfig.cfg": "version = 4.0\n",
    "finbar/config/appdata.cfg": "[autoupdate]\nlatestversion = 2.0\n",
    "finbar/config/appconfig.cfg": "version = 2.0\n",
}


def standin_content(*parts):
    return os.path.join(os.environ["BRIVOLA_BUILD_DIR"], "stand-ins", "content", *parts)


def standin(variable):
    """The bytes of the stand-in program the build names in VARIABLE."""
    with open(os.environ[variable], "rb") as f:
        return f.read()


def setUpModule():
    flash.register_flash()
    prefix.write_config(CONFIG)


def set_dotnet(installed):
    if installed:
        prefix.reg_set(NDP20, "Install", "REG_DWORD", 1)
    else:
        prefix.reg_delete(NDP20)


def arguments(command):
    """A recorded command line without the program: `"PROGRAM" ARGUMENTS`."""
    return command.split('" ', 1)[1] if command.startswith('"') else command.split(" ", 1)[1]


def argument_texts(name, options, required=(), components=()):
    """Every command-line text the installer may be given for one application: the
    order of an option object's entries is not fixed, so each order counts. OPTIONS are
    (key, value) pairs, REQUIRED the bare arguments (kept together, in their order),
    COMPONENTS (name, [(key, value)]) groups, which come after all options."""
    pieces = ["-%s %s" % kv for kv in options] + ([" ".join(required)] if required else [])
    groups = [[c] + ["-%s %s" % kv for kv in kvs] for c, kvs in components]
    texts = set()
    for order in itertools.permutations(pieces):
        for group_order in itertools.permutations(groups):
            for group_pieces in itertools.product(
                    *[[[g[0], *p] for p in itertools.permutations(g[1:])] for g in group_order]):
                texts.add(" ".join([name, *order, *(p for g in group_pieces for p in g)]))
    return texts


def progress(calls):
    return [args[0] for name, args in calls if name == "OnProgress"]


def archive_requests(requests, name):
    """How many times the server was asked for the core archive NAME."""
    return sum(1 for r in requests if r.startswith("GET /%s/%s " % (CORE.replace(os.sep, "/"), name)))


def installer_path(run):
    """The product installer the program started, from its log line."""
    for line in run.lines:
        match = re.match(r"^(.*Installer\.exe) install ", line)
        if match:
            return match.group(1)
    return None


class MetaInstallTest(unittest.TestCase):
    """Two applications, .NET missing: the whole way from the request to "Installed"."""

    @classmethod
    def setUpClass(cls):
        set_dotnet(False)
        before = runlog.files()
        cls.run_, cls.transcript, cls.requests = flash.play("install_meta.movie", timeout=300)
        cls.calls = flash.host_calls(cls.transcript)
        cls.installer = installer_path(cls.run_)
        cls.logs = sorted(n for n in runlog.files() - before if n.endswith(".log"))

    def test_ends_through_alt_f4_once_installed(self):
        self.assertFalse(self.run_.timed_out, self.run_.describe())
        self.assertEqual(self.run_.exit_code, 0, self.run_.describe())
        self.assertFalse([l for l in self.transcript if l.startswith("fail ")],
                         "\n".join(self.transcript))
        self.assertTrue(in_order(self.run_.lines, [
            "Disabling the close menu", "Alt+F4 used during install ... ignoring",
            "Got an OnComplete", "Enabling the close menu",
            "Alt+F4 used ... application exiting"]), "\n".join(self.run_.lines))
        self.assertEqual(self.run_.lines.count("Alt+F4 used ... application exiting"), 1)

    def test_dotnet_is_downloaded_with_percentages_and_run(self):
        texts = progress(self.calls)
        percents = [int(m.group(1)) for m in
                    (re.fullmatch(r"Downloading \.NET Framework: (\d+)% complete", t) for t in texts)
                    if m]
        self.assertTrue(percents, texts)
        self.assertEqual(percents, sorted(percents))
        self.assertEqual(percents[-1], 100)
        executing = texts.index("Executing .NET Installer. Please wait...")
        self.assertEqual(texts[:executing], ["Downloading .NET Framework: %d%% complete" % p
                                             for p in percents])
        self.assertIn("GET /download/5/6/7/567758A3-759E-473E-BF8F-52154438565A/dotnetfx.exe "
                      "HTTP/1.1", self.requests)
        self.assertEqual(prefix.reg_get(NDP20, "Install"), "0x1")

    def test_archives_are_downloaded_unpacked_and_copied(self):
        for archive in ("dependencies.zip", "installer.zip"):
            self.assertIn("GET /apps/core/4.2/common/%s HTTP/1.1" % archive, self.requests)
        self.assertIsNotNone(self.installer, "\n".join(self.run_.lines))
        # A new folder of the request's own, gone when the request ended; what the
        # installer found in it is the copy it made of it.
        unpacked = os.path.dirname(prefix.path(self.installer))
        self.assertEqual(os.path.basename(unpacked), "VXI")
        self.assertTrue(os.path.basename(os.path.dirname(unpacked)).startswith("brivola-"))
        self.assertFalse(os.path.exists(os.path.dirname(unpacked)))
        self.assertEqual(flash.left_behind(self.run_), [])
        folder = os.path.join(self.run_.workdir, "installer-folder")
        for archive in ("dependencies.zip", "installer.zip"):
            served = standin_content(CORE, archive)
            with open(served, "rb") as f, open(os.path.join(folder, archive), "rb") as g:
                self.assertEqual(f.read(), g.read(), archive)
            with zipfile.ZipFile(served) as z:
                for entry in z.infolist():
                    unpacked = os.path.join(folder, *entry.filename.rstrip("/").split("/"))
                    if entry.is_dir():
                        self.assertTrue(os.path.isdir(unpacked), entry.filename)
                        continue
                    with open(unpacked, "rb") as f:
                        self.assertEqual(f.read(), z.read(entry), entry.filename)

    def test_installer_gets_both_applications_after_install(self):
        runs = flash.installer_runs(self.run_)
        self.assertTrue(runs)
        text = arguments(runs[-1][1])
        self.assertTrue(text.startswith("install "), text)
        groups = sorted(text[len("install "):].split(" : "))
        self.assertEqual(len(groups), 2, text)
        brivola, finbar = groups
        self.assertIn(brivola, argument_texts(
            "brivola", [("lines", "6"), ("sleep", "20"), ("mode", "full")],
            components=[("toolbar", [("enabled", "1")]),
                        ("search", [("provider", "MSN"), ("path", "C:/x y")])]))
        self.assertIn(finbar, argument_texts(
            "finbar", [("lines", "6"), ("sleep", "20")], required=["core", "base"],
            components=[("skin", [("color", "blue")])]))

    @unittest.skipUnless(CHECKS_RELEASE, "this build holds no release key: nothing is checked")
    def test_every_payload_matched_the_signed_release(self):
        server = os.environ["BRIVOLA_CONTENT_SERVER"]
        dotnet = os.environ.get("BRIVOLA_DOTNET_DOWNLOAD_SERVER", server)
        lines = self.run_.lines
        self.assertTrue(any(l.startswith("The release manifest holds: serial ") for l in lines),
                        "\n".join(lines))
        for address in (server + "/" + MOVIE_PATH, dotnet + "/" + DOTNET_PACKAGE,
                        server + "/apps/core/4.2/common/dependencies.zip",
                        server + "/apps/core/4.2/common/installer.zip"):
            self.assertIn(address + " matches the release manifest", lines)

    def test_the_run_log_file_has_every_debugger_line(self):
        self.assertEqual(len(self.logs), 1, self.logs)
        log = runlog.read(self.logs[0])
        self.assertEqual(log.debugger_output, self.run_.log)
        # The main thread, the start-up worker, the install worker and the reader of
        # the installer's output, each under an id of its own.
        self.assertGreaterEqual(len({r.thread for r in log.records}), 4)

    def test_installer_lines_arrive_in_order_then_installed(self):
        first = arguments(flash.installer_runs(self.run_)[-1][1]).split(" ")[1]
        texts = progress(self.calls)
        executing = texts.index("Executing .NET Installer. Please wait...")
        self.assertEqual(texts[executing + 1:],
                         ["Installing " + first] + ["line %d" % k for k in range(1, 7)]
                         + ["Installed " + first])
        results = [(n, a) for n, a in self.calls if n != "OnProgress"]
        self.assertEqual(results, [("OnComplete", ["Installed"])], self.run_.describe())
        self.assertEqual(self.calls[-1], ("OnComplete", ["Installed"]))


def segments(calls):
    """The calls split after each result: [(progress texts, (result, message))]."""
    out, texts = [], []
    for name, args in calls:
        if name == "OnProgress":
            texts.append(args[0])
        else:
            out.append((texts, (name, args[0])))
            texts = []
    return out


class InstallerOutputTest(unittest.TestCase):
    """Installs one after the other, each with another kind of installer output or
    request; each reports one result after all its lines."""

    @classmethod
    def setUpClass(cls):
        set_dotnet(True)
        cls.run_, cls.transcript, _ = flash.play("install_output.movie", timeout=300)
        cls.segments = segments(flash.host_calls(cls.transcript))

    def test_the_movie_got_one_result_per_request_and_ran_on(self):
        self.assertFalse(self.run_.timed_out, self.run_.describe())
        self.assertEqual(self.run_.exit_code, 0, self.run_.describe())
        self.assertIn("expect ok <string>VXInstaller</string>", self.transcript)
        self.assertEqual(len(self.segments), 10, self.run_.describe(self.segments))

    def test_installer_output(self):
        both = ["Installing brivola"] + ["out %d" % k for k in range(1, 301)] + [
            "Installed brivola"]
        cases = [
            ("standard error", ["Installing brivola", "line 1", "line 2", "line 3",
                                "Installed brivola"], ("OnError", "disk\r\nfull")),
            ("blank standard error", ["Installing brivola", "Installed brivola"],
             ("OnComplete", "Installed")),
            ("CR and LF apart", ["Installing brivola", "line 1", "line 2", "Installed brivola"],
             ("OnComplete", "Installed")),
            ("crash", ["Installing brivola", "line 1", "line 2", "half a li"],
             ("OnError", "The product installer ended with exception 0xC0000005.")),
            ("both streams", both,
             ("OnError", "\r\n".join("err %d" % k for k in range(1, 301)))),
        ]
        for (what, texts, result), got in zip(cases, self.segments):
            with self.subTest(what):
                self.assertEqual(got, (texts, result))

    def test_arguments_of_the_wrong_kind_are_reported(self):
        cases = [
            ("options not an object", "Type mismatch"),
            ("options missing", "Argument 1 is missing"),
            ("an option that is a number", "Type mismatch"),
            ("an application's options not an object", "Type mismatch"),
            ("name not a string", "Type mismatch"),
        ]
        for (what, start), (texts, (result, message)) in zip(cases, self.segments[5:]):
            with self.subTest(what):
                self.assertEqual((texts, result), ([], "OnError"))
                self.assertTrue(message.startswith(start), message)
                self.assertIn("The install request failed: " + message, self.run_.lines)


class InstallerFaultsTest(unittest.TestCase):
    """A product installer that fails without a word, and one that leaves a program
    running that holds its output open: each request gets its result, and the program
    ends when the movie says so."""

    @classmethod
    def setUpClass(cls):
        set_dotnet(True)
        cls.run_, cls.transcript, cls.requests = flash.play("install_faults.movie", timeout=300)
        cls.segments = segments(flash.host_calls(cls.transcript))

    def test_each_request_has_its_result_and_the_program_ends(self):
        self.assertFalse(self.run_.timed_out, self.run_.describe())
        self.assertEqual(self.run_.exit_code, 0, self.run_.describe())
        self.assertIn("expect ok <string>VXInstaller</string>", self.transcript)
        self.assertEqual(len(self.segments), 2, self.run_.describe(self.segments))
        # The holding program ended with the program; nothing of the run had to be killed.
        self.assertNotIn("killed", self.run_.settled, self.run_.describe())

    def test_an_exit_code_alone_is_an_error(self):
        self.assertEqual(self.segments[0], (
            ["Installing brivola", "line 1", "line 2", "Installed brivola"],
            ("OnError", "The product installer ended with exit code 3.")))
        self.assertIn("The product installer ended with exit code 3", self.run_.lines)

    def test_the_request_after_an_error_downloads_nothing_again(self):
        # The archives are kept, verified, for the life of the process.
        for archive in ("dependencies.zip", "installer.zip"):
            self.assertEqual(archive_requests(self.requests, archive), 1, self.requests)

    def test_a_program_holding_the_output_does_not_hold_the_result(self):
        texts, result = self.segments[1]
        self.assertEqual(result, ("OnComplete", "Installed"))
        self.assertEqual(len(texts), 5, texts)
        self.assertTrue(re.fullmatch(r"descendant [1-9]\d*", texts[1]), texts)
        self.assertEqual(texts[:1] + texts[2:],
                         ["Installing brivola", "line 1", "line 2", "Installed brivola"])
        self.assertTrue(in_order(self.run_.lines, [
            "The product installer has ended, but its output is still held open by a program "
            "it started: reading what is there and closing it",
            "The product installer ended with exit code 0", "Got an OnComplete"]),
            "\n".join(self.run_.lines))
        # It was started as a copy of the installer that waits for the program's end.
        holds = [arguments(c) for _, c in flash.installer_runs(self.run_)
                 if " hold -while " in c]
        self.assertTrue(holds)
        self.assertTrue(holds[-1].endswith(" -for 300"), holds)


def broken_installer_zip():
    """The stand-ins' installer.zip with one more entry, in front of the installer, whose
    data no longer matches its checksum."""
    with zipfile.ZipFile(standin_content(CORE, "installer.zip")) as z:
        entries = [(info, z.read(info)) for info in z.infolist()]
    data = b"A" * 4096
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as out:
        out.writestr(zipfile.ZipInfo("data/broken.bin"), data, compress_type=zipfile.ZIP_STORED)
        for info, content in entries:
            out.writestr(info, content)
    raw = buffer.getvalue()
    at = raw.index(data)
    return raw[:at] + b"B" + raw[at + 1:]


class BrokenArchiveTest(unittest.TestCase):
    def test_a_corrupt_entry_stops_the_request_before_the_installer_runs(self):
        set_dotnet(True)
        run, transcript, requests = flash.play(
            "install_dropped.movie",
            content={"apps/core/4.2/common/installer.zip": broken_installer_zip()}, timeout=180)
        self.assertEqual(run.exit_code, 0, run.describe())
        self.assertIn("GET /apps/core/4.2/common/installer.zip HTTP/1.1", requests)
        calls = flash.host_calls(transcript)
        results = [(n, a) for n, a in calls if n != "OnProgress"]
        self.assertEqual([n for n, _ in results], ["OnError"], run.describe(results))
        message = results[0][1][0]
        self.assertTrue(message.startswith("Cannot unpack installer.zip into "), message)
        self.assertIn('archive entry "data/broken.bin"', message)
        self.assertIn("The install request failed: " + message, run.lines)
        self.assertIsNone(installer_path(run), "\n".join(run.lines))
        self.assertEqual(flash.installer_runs(run), [])
        self.assertEqual(flash.left_behind(run), [])


def padded_line(k, size):
    """The stand-in's numbered line K padded to SIZE bytes."""
    text = "line %d " % k
    return text + chr(ord("a") + k % 26) * (size - len(text))


class LargeOutputTest(unittest.TestCase):
    def assertSameLines(self, got, expected):
        # Whole lists of this size would make an unreadable report.
        self.assertEqual(len(got), len(expected))
        for i, (g, e) in enumerate(zip(got, expected)):
            if g != e:
                self.fail("line %d differs: %r... against %r..." % (i, g[:80], e[:80]))

    def test_every_line_is_relayed_in_order(self):
        set_dotnet(True)
        run, transcript, _ = flash.play("install_large_output.movie", timeout=600)
        self.assertFalse(run.timed_out, run.describe())
        self.assertEqual(run.exit_code, 0, run.describe())
        found = segments(flash.host_calls(transcript))
        self.assertEqual([result for _, result in found], [("OnComplete", "Installed")] * 2,
                         run.describe())
        many = ["Installing brivola"] + ["line %d" % k for k in range(1, 20001)] + [
            "Installed brivola"]
        self.assertSameLines(found[0][0], many)
        megabyte = ["Installing brivola"] + [padded_line(k, 1 << 20) for k in (1, 2, 3)] + [
            "Installed brivola"]
        self.assertSameLines(found[1][0], megabyte)


DOTNET_PACKAGE = "download/5/6/7/567758A3-759E-473E-BF8F-52154438565A/dotnetfx.exe"


class DroppedDownloadTest(unittest.TestCase):
    def test_a_broken_download_is_an_error_and_no_installer_runs(self):
        cases = [
            # what the server breaks off, whether .NET is there before
            ("apps/core/4.2/common/dependencies.zip", True),
            ("apps/core/4.2/common/installer.zip", True),
            (DOTNET_PACKAGE, False),
        ]
        for path, dotnet in cases:
            with self.subTest(path):
                set_dotnet(dotnet)
                # Each try breaks off the same way: tried again, then given up.
                run, transcript, requests = flash.play(
                    "install_dropped.movie", content={path + ".drop": b""}, timeout=180)
                self.assertEqual(run.exit_code, 0, run.describe())
                self.assertIn("GET /%s HTTP/1.1" % path, requests)
                calls = flash.host_calls(transcript)
                results = [(n, a) for n, a in calls if n != "OnProgress"]
                self.assertEqual([n for n, _ in results], ["OnError"], run.describe(results))
                message = results[0][1][0]
                self.assertTrue(message)
                self.assertIn("The install request failed: " + message, run.lines)
                self.assertIsNone(installer_path(run), "\n".join(run.lines))
                self.assertEqual(flash.installer_runs(run), [])
                self.assertEqual(flash.left_behind(run), [])
                if not dotnet:
                    self.assertTrue(message.startswith("The file failed to download from "),
                                    message)
                    self.assertNotIn("Executing .NET Installer. Please wait...", progress(calls))
                    self.assertIsNone(prefix.reg_get(NDP20, "Install"))
                    self.assertFalse([r for r in requests if "/apps/core/" in r], requests)


class CutDownloadTest(unittest.TestCase):
    """A whole install over a line that breaks: the .NET package and both archives are
    each cut twice, after a third of their bytes, and each download goes on from where
    it stopped."""

    PATHS = (DOTNET_PACKAGE, "apps/core/4.2/common/dependencies.zip",
             "apps/core/4.2/common/installer.zip")
    # Where the program's servers are moved to (harness.servers()); None: the build's own.
    moved = None

    @classmethod
    def setUpClass(cls):
        set_dotnet(False)
        cls.sizes = {p: os.path.getsize(standin_content(*p.split("/"))) for p in cls.PATHS}
        cls.cuts = {p: max(1, size // 3) for p, size in cls.sizes.items()}
        content = {p + ".cut": b"%d 2" % cls.cuts[p] for p in cls.PATHS}
        cls.run_, cls.transcript, cls.requests = flash.play(
            "install_meta.movie", content=content, timeout=300, servers=cls.moved)
        cls.calls = flash.host_calls(cls.transcript)

    def url(self, path):
        server = servers(self.moved)["dotnet" if path == DOTNET_PACKAGE else "content"]
        return server + "/" + path

    def test_installed(self):
        self.assertFalse(self.run_.timed_out, self.run_.describe())
        results = [(n, a) for n, a in self.calls if n != "OnProgress"]
        self.assertEqual(results, [("OnComplete", ["Installed"])], self.run_.describe())
        self.assertEqual(prefix.reg_get(NDP20, "Install"), "0x1")
        self.assertTrue(flash.installer_runs(self.run_), self.run_.describe())
        if CHECKS_RELEASE:
            for path in self.PATHS:
                self.assertIn(self.url(path) + " matches the release manifest", self.run_.lines)

    def test_each_download_went_on_where_it_was_cut(self):
        for path in self.PATHS:
            with self.subTest(path):
                size, cut = self.sizes[path], self.cuts[path]
                answers = [(status, sent) for status, sent, p in self.run_.transfers
                           if p == "/" + path]
                self.assertEqual([status for status, _ in answers], [200, 206, 206],
                                 self.run_.describe(answers))
                self.assertLessEqual(sum(sent for _, sent in answers), size + cut, answers)
                for attempt, at in ((2, cut), (3, 2 * cut)):
                    self.assertIn("Attempt %d for %s: from byte %d on" % (
                        attempt, self.url(path), at), self.run_.lines)

    def test_dotnet_progress_never_goes_back_and_reaches_100_once(self):
        percents = [int(m.group(1)) for m in
                    (re.fullmatch(r"Downloading \.NET Framework: (\d+)% complete", t)
                     for t in progress(self.calls)) if m]
        self.assertTrue(percents, progress(self.calls))
        self.assertEqual(percents, sorted(percents))
        self.assertEqual(percents.count(100), 1, percents)
        self.assertEqual(percents[-1], 100)


DOTNET_RECORD = r"C:\dotnetfx.record"
FAILED_DOTNET = "Unable to successfully install .NET 2.0."


def download_folders():
    """The download folders in the prefix user's temporary folder."""
    temp = os.path.dirname(runlog.folder())
    return sorted(n for n in os.listdir(temp) if n.startswith("brivola-"))


class DownloadFaultTest(unittest.TestCase):
    """One install each, with the server or the .NET package misbehaving: every failure
    is the request's "OnError", the product installer never runs, and no download
    folder stays behind."""

    def install(self, dotnet, content=None, **env):
        set_dotnet(dotnet)
        prefix.remove(DOTNET_RECORD)
        before = download_folders()
        run, transcript, requests = flash.play(
            "install_once.movie", content=content, timeout=180,
            BRIVOLA_DOTNET_RECORD=DOTNET_RECORD, **env)
        self.assertFalse(run.timed_out, run.describe())
        self.assertEqual(run.exit_code, 0, run.describe())
        self.assertEqual(download_folders(), before, "a download folder was left behind")
        calls = flash.host_calls(transcript)
        results = [(n, a[0]) for n, a in calls if n != "OnProgress"]
        self.assertEqual(len(results), 1, run.describe(results))
        return run, results[0], progress(calls), requests

    def assertFailedBeforeTheInstaller(self, run, result, message):
        self.assertEqual(result, ("OnError", message), run.describe())
        self.assertIn("The install request failed: " + message, run.lines)
        self.assertIsNone(installer_path(run), "\n".join(run.lines))

    def test_an_answer_other_than_200_is_an_error_naming_it(self):
        server = os.environ["BRIVOLA_CONTENT_SERVER"]
        cases = [
            # path, status, its text, .NET there before
            (DOTNET_PACKAGE, b"404", "404 Not Found", False),
            ("apps/core/4.2/common/dependencies.zip", b"404", "404 Not Found", True),
            ("apps/core/4.2/common/installer.zip", b"500", "500 Internal Server Error", True),
        ]
        for path, status, text, dotnet in cases:
            with self.subTest(path):
                run, result, texts, requests = self.install(dotnet, {path + ".status": status})
                answered = "The server answered %s/%s with %s" % (server, path, text)
                if path == DOTNET_PACKAGE:
                    answered = "The file failed to download from %s/%s: %s" % (
                        server, path, answered)
                    self.assertNotIn("Executing .NET Installer. Please wait...", texts)
                    self.assertIsNone(prefix.read(DOTNET_RECORD))
                    self.assertFalse([r for r in requests if "/apps/core/" in r], requests)
                self.assertFailedBeforeTheInstaller(run, result, answered)

    def test_the_dotnet_package_is_checked_after_it_ran(self):
        cases = [
            # the package's fault, the result, the line that says why
            ("fail", ("OnError", FAILED_DOTNET), ".NET Framework setup ended with exit code 1603"),
            ("noregister", ("OnError", FAILED_DOTNET), ".NET Framework 2.0 is still not installed"),
            ("restart", ("OnComplete", "Installed"),
             ".NET Framework 2.0 is installed; Windows needs a restart to finish"),
        ]
        for mode, expected, line in cases:
            with self.subTest(mode):
                run, result, texts, _ = self.install(False, BRIVOLA_DOTNET_MODE=mode)
                self.assertIn("Executing .NET Installer. Please wait...", texts)
                self.assertIn(line, run.lines)
                ran = prefix.records(DOTNET_RECORD)
                self.assertEqual(len(ran), 1, ran)
                # Run from a new folder of the temporary folder, gone by now.
                self.assertRegex(ran[0][1], r'^"C:\\users\\[^\\]+\\Temp\\brivola-[0-9a-f]{16}'
                                            r'\\dotnetfx\.exe" /q:a "/c:install /l /q"$')
                if expected[0] == "OnError":
                    self.assertFailedBeforeTheInstaller(run, result, expected[1])
                else:
                    self.assertEqual(result, expected, run.describe())
                    self.assertIsNotNone(installer_path(run))

    @unittest.skipUnless(SEAMS, "needs a build with BRIVOLA_TEST_SEAMS")
    def test_a_standard_user_is_asked_once_and_the_end_still_read(self):
        for mode, expected in (("fail", ("OnError", FAILED_DOTNET)),
                               ("", ("OnComplete", "Installed"))):
            with self.subTest(mode or "installs"):
                run, result, _, _ = self.install(False, BRIVOLA_DOTNET_MODE=mode,
                                                 BRIVOLA_TEST_NOT_ELEVATED="1")
                self.assertIn("Not elevated: the .NET Framework setup asks for an administrator",
                              run.lines)
                self.assertEqual(len(prefix.records(DOTNET_RECORD)), 1)
                self.assertEqual(result, expected, run.describe())

    @unittest.skipUnless(SEAMS, "needs a build with BRIVOLA_TEST_SEAMS")
    def test_a_trickling_server_fails_as_a_time_out(self):
        # One byte every half second against at least 64 bytes in 2 s.
        run, result, texts, _ = self.install(
            False, {DOTNET_PACKAGE + ".trickle": b"0.5"},
            BRIVOLA_TEST_STALL_BYTES="64", BRIVOLA_TEST_STALL_SECONDS="2")
        name, message = result
        self.assertEqual(name, "OnError", run.describe())
        self.assertTrue(message.startswith("The file failed to download from "), message)
        self.assertIn("timed out: ", message)
        self.assertIn("fewer than the 64 bytes needed", message)
        self.assertNotIn("Executing .NET Installer. Please wait...", texts)
        self.assertIsNone(prefix.read(DOTNET_RECORD))


class UninstallTest(unittest.TestCase):
    def test_uninstaller_command_lines_and_uninstalled(self):
        prefix.remove(COMMONDIR)
        prefix.write(COMMONDIR + r"\installer.exe",
                     standin("BRIVOLA_STANDIN_INSTALLER_EXE"))
        run, transcript, requests = flash.play("uninstall.movie", timeout=180)
        self.assertEqual(run.exit_code, 0, run.describe())
        runs = prefix.records(COMMONDIR + r"\installer.record")
        self.assertEqual(len(runs), 3, run.describe(runs))
        self.assertIn(arguments(runs[0][1]), {
            "uninstall brivola -force 1 " + t for t in
            {" ".join(p) for p in itertools.permutations(
                ["toolbar -keep yes", "search -provider MSN"])}})
        self.assertEqual([arguments(r[1]) for r in runs[1:]],
                         ["uninstall finbar", "uninstall oldbar"])
        self.assertTrue(in_order(run.lines, ["About to parse options", "Got Option: force = 1"]))
        self.assertIn("Got Component: toolbar", run.lines)
        self.assertIn("Got Component: search", run.lines)
        calls = flash.host_calls(transcript)
        self.assertEqual(calls, [
            ("OnProgress", ["Uninstalling brivola"]), ("OnProgress", ["Removed brivola"]),
            ("OnComplete", ["Uninstalled"]),
            ("OnProgress", ["Uninstalling finbar"]), ("OnProgress", ["Removed finbar"]),
            ("OnComplete", ["Uninstalled"]),
            ("OnProgress", ["Uninstalling oldbar"]), ("OnProgress", ["Removed oldbar"]),
            ("OnComplete", ["Uninstalled"])])
        # No .NET check and no core archives for an uninstall.
        self.assertFalse([r for r in requests if "/apps/core/" in r or "dotnetfx" in r], requests)

    def test_a_missing_uninstaller_is_reported(self):
        prefix.remove(COMMONDIR)
        run, transcript, _ = flash.play("uninstall.movie", timeout=180)
        self.assertEqual(run.exit_code, 0, run.describe())
        calls = flash.host_calls(transcript)
        self.assertEqual([n for n, _ in calls], ["OnError"] * 3, run.describe(calls))
        for _, (message,) in calls:
            self.assertIn("The install request failed: " + message, run.lines)


class BootstrapperTest(unittest.TestCase):
    def test_uninstall_and_check_updates_start_the_bootstrapper(self):
        prefix.reg_set(PYTHON, None, "REG_SZ", r"C:\Python25")
        record = COREDIR + "/bootstrapper.record"
        cases = [
            # scripts present, calls' options in order, the script named
            (["installer.py", "installer.pyc"], ["-u", "--update --notify"], "installer.py"),
            (["installer.pyc"], ["-u", "--update --notify"], "installer.pyc"),
        ]
        for scripts, options, script in cases:
            with self.subTest(scripts=scripts):
                prefix.remove(COREDIR)
                prefix.write(COREDIR + "/bootstrapper.exe",
                             standin("BRIVOLA_STANDIN_BOOTSTRAPPER_EXE"))
                for name in scripts:
                    prefix.write(COREDIR + "/pyvxcore/" + name, "# script\n")
                run, transcript, _ = flash.play("bootstrapper.movie")
                self.assertEqual(run.exit_code, 0, run.describe())
                self.assertNotIn("fail", [l.split(" ")[0] for l in transcript],
                                 "\n".join(transcript))
                runs = prefix.wait_for_records(record, 2)
                self.assertEqual(len(runs), 2, run.describe(runs))
                parameters = ['-uninstall"C:/Python25/pythonw.exe" "%s/pyvxcore/%s" %s abc'
                              % (COREDIR, script, option) for option in options]
                for parameter in parameters:
                    self.assertIn(parameter, run.lines)
                    self.assertTrue(in_order(run.lines, [
                        "BuildCall", "Calling GetPythonExe", "GetPythonFile", parameter,
                        COREDIR + "/bootstrapper.exe"]), run.lines)
                # The shell may start them in either order.
                for parameter in parameters:
                    self.assertEqual(len([r for r in runs if r[1].endswith(" " + parameter)]), 1,
                                     runs)
                for folder, _ in runs:
                    self.assertEqual(folder.replace("\\", "/").rstrip("/").lower(), COREDIR.lower())


class QueriesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        set_dotnet(True)
        prefix.reg_delete(NDP11)
        cls.run_, cls.transcript, cls.requests = flash.play("install_queries.movie", timeout=180)
        cls.replies = flash.replies(cls.transcript)

    def reply(self, index):
        return self.replies[index][1]

    def test_list_apps_reports_every_registered_application(self):
        self.assertEqual(self.replies[0][0], "tulip.vxcore.install.ListApps")
        self.assertEqual(flash.value(self.reply(0)), [
            {"name": "brivola", "version": "4.2.1", "upgrade": True,
             "components": ["toolbar", "search"]},
            {"name": "finbar", "version": "2.0", "upgrade": False, "components": []},
            {"name": "oldbar", "version": "1000", "upgrade": True, "components": []},
        ])

    def test_version_dotnet_and_config_address_replies(self):
        server = os.environ["BRIVOLA_CONTENT_SERVER"]
        self.assertEqual([r for _, r in self.replies[1:7]], [
            "<string>4.2.1</string>", "<null/>",                   # GetVersion: no data file
            "<true/>", "<false/>", "<null/>",                      # IsDotNetInstalled
            "<string>%s/apps/installer/dirovivov/install_dirovivov.xml</string>" % server])

    def test_two_installs_at_once_both_complete(self):
        self.assertEqual(self.run_.exit_code, 0, self.run_.describe())
        self.assertEqual([r for n, r in self.replies if n.endswith(".DoInstall")], ["", ""])
        calls = flash.host_calls(self.transcript)
        results = [(n, a) for n, a in calls if n != "OnProgress"]
        self.assertEqual(results, [("OnComplete", ["Installed"])] * 2, self.run_.describe())
        texts = progress(calls)
        self.assertEqual(len(texts), 2 * 22)
        for name in ("brivola", "finbar"):
            self.assertTrue(in_order(texts, ["Installing " + name, "Installed " + name]), texts)
        for k in range(1, 21):
            self.assertEqual(texts.count("line %d" % k), 2)
        # The two requests shared one download of each archive.
        for archive in ("dependencies.zip", "installer.zip"):
            self.assertEqual(archive_requests(self.requests, archive), 1, self.requests)
        commands = [arguments(c) for _, c in flash.installer_runs(self.run_)[-2:]]
        self.assertEqual(sorted(c.split(" ")[1] for c in commands), ["brivola", "finbar"])
        for command in commands:
            name = command.split(" ")[1]
            self.assertIn(command, {"install " + t for t in argument_texts(
                name, [("lines", "20"), ("sleep", "10")])})


if __name__ == "__main__":
    unittest.main()
