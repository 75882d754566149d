"""The run's log file and the crash report under Wine: every debugger-output line also
in %TEMP%\\Brivola Installer\\, the ten newest runs kept, the cap, a folder that cannot
be made, and a crash of an install worker (test builds only) leaving a dump."""
import datetime
import os
import re
import unittest

import flash
import runlog
from harness import ContentServer, in_order, no_server_message, run_program

SEAMS = os.environ.get("BRIVOLA_TEST_SEAMS") == "ON"
HEADER = re.compile(r"Brivola Desktop Installer \S+ \((32|64)-bit build\)")
CRASH_EXIT_CODE = 4


def setUpModule():
    flash.register_flash()


def new_logs(before):
    """The log files that appeared since BEFORE (a set of names), oldest first."""
    return sorted(n for n in runlog.files() - before if n.endswith(".log"))


def fail_to_start():
    """A run with nothing on the content server's port: the start-up "Error" box."""
    return run_program()


class LogFileTest(unittest.TestCase):
    """One start-up to the movie's quit, in a folder with twelve earlier runs."""

    # Earlier runs, oldest first (the order is by start time, then process id).
    PLANTED = ["BrivolaInstaller-20250101-0800%02d-%d" % (i, 100 - i) for i in range(10)] + [
        "BrivolaInstaller-20250102-080000-9", "BrivolaInstaller-20250102-080000-10"]
    FOREIGN = "notes.txt"

    @classmethod
    def setUpClass(cls):
        runlog.clear()
        os.makedirs(runlog.folder())
        for stem in cls.PLANTED:
            open(os.path.join(runlog.folder(), stem + ".log"), "w").close()
        for stem in cls.PLANTED[1:3]:
            open(os.path.join(runlog.folder(), stem + ".dmp"), "w").close()
        open(os.path.join(runlog.folder(), cls.FOREIGN), "w").close()
        before = runlog.files()
        cls.started = datetime.datetime.now()
        cls.run_, cls.transcript, _ = flash.play("quit.movie")
        cls.logs = new_logs(before)

    def test_the_file_has_every_debugger_line_in_order_with_time_and_thread(self):
        self.assertEqual(self.run_.exit_code, 0, self.run_.log)
        self.assertEqual(len(self.logs), 1, runlog.files())
        log = runlog.read(self.logs[0])
        self.assertRegex(log.header, HEADER)
        self.assertFalse(log.capped)
        # Byte for byte what dbwin captured of the debugger output.
        self.assertEqual(log.debugger_output, self.run_.log)
        times = [r.time for r in log.records]
        self.assertEqual(times, sorted(times))
        first = datetime.datetime.strptime(times[0], "%Y-%m-%d %H:%M:%S.%f")
        self.assertLess(abs((first - self.started).total_seconds()), 60)
        # The main thread and the start-up worker write under ids of their own.
        thread = {r.text: r.thread for r in log.records}
        self.assertNotEqual(thread["INFO: Starting Message Loop\n"],
                            thread["INFO: Start of Main\n"])
        self.assertEqual(thread["INFO: Registering window\n"],
                         thread["INFO: Starting Message Loop\n"])

    def test_the_name_says_when_the_run_started_and_its_process(self):
        match = runlog.NAME.fullmatch(self.logs[0])
        self.assertIsNotNone(match, self.logs)
        started = datetime.datetime.strptime(match.group(1) + match.group(2), "%Y%m%d%H%M%S")
        self.assertLess(abs((started - self.started).total_seconds()), 60)
        self.assertGreater(int(match.group(3)), 0)

    def test_the_ten_newest_runs_are_kept_with_their_dumps(self):
        kept = {stem + ".log" for stem in self.PLANTED[3:]}
        self.assertEqual(runlog.files(), kept | {self.FOREIGN, self.logs[0]})


class StartupErrorTest(unittest.TestCase):
    MESSAGE = no_server_message()

    def tearDown(self):
        runlog.clear()

    def test_the_box_is_unchanged_and_the_log_has_its_lines(self):
        before = runlog.files()
        run = fail_to_start()
        self.assertEqual(run.dialogs, [("Error", self.MESSAGE)], run.log)
        self.assertEqual(run.exit_code, 1)
        logs = new_logs(before)
        self.assertEqual(len(logs), 1)
        log = runlog.read(logs[0])
        self.assertEqual(log.debugger_output, run.log)
        self.assertIn("INFO: Nice exception language: %s\n" % self.MESSAGE,
                      [r.text for r in log.records])

    def test_a_folder_that_cannot_be_made_costs_one_line_and_nothing_else(self):
        # A file where the folder should be.
        runlog.clear()
        with open(runlog.folder(), "w") as f:
            f.write("in the way")
        run = fail_to_start()
        self.assertEqual(run.dialogs, [("Error", self.MESSAGE)], run.log)
        self.assertEqual(run.exit_code, 1)
        lines = run.lines
        said = [l for l in lines if "log file" in l]
        self.assertEqual(len(said), 1, lines)
        self.assertTrue(said[0].startswith("The log file cannot be written (Cannot make the "
                                           "folder "), said)
        self.assertTrue(said[0].endswith("; the log goes on in the debugger output only"), said)
        self.assertEqual(lines[0], said[0])
        self.assertTrue(in_order(lines, ["FINBOX static this", "Start of Main",
                                         "Nice exception language: " + self.MESSAGE,
                                         "Static FINBOX destructor Complete"]), lines)
        with open(runlog.folder()) as f:
            self.assertEqual(f.read(), "in the way")


@unittest.skipUnless(SEAMS, "needs a build with BRIVOLA_TEST_SEAMS")
class CapTest(unittest.TestCase):
    CAP = 1024

    def test_two_runs_make_two_files_each_within_the_cap(self):
        runlog.clear()
        runs = [flash.play("quit.movie", BRIVOLA_TEST_LOG_FILE_CAP=str(self.CAP))[0]
                for _ in range(2)]
        logs = new_logs(set())
        self.assertEqual(len(logs), 2, runlog.files())
        for run, name in zip(runs, logs):
            self.assertEqual(run.exit_code, 0, run.log)
            # The whole debugger output is larger than the cap; the file holds its
            # beginning, whole lines only, and says where it stopped.
            self.assertGreater(len(run.log), self.CAP)
            log = runlog.read(name)
            self.assertLessEqual(log.size, self.CAP)
            self.assertTrue(log.capped, name)
            self.assertTrue(run.log.startswith(log.debugger_output))
            self.assertGreater(len(log.records), 5)
            self.assertGreater(log.size, self.CAP // 2)


@unittest.skipUnless(SEAMS, "needs a build with BRIVOLA_TEST_SEAMS")
class CrashTest(unittest.TestCase):
    CASES = [
        ("crash_access.movie", "access",
         r"The program stopped unexpectedly: exception 0xc0000005 at 0x[0-9a-f]+ "
         r"\(BrivolaInstaller\.exe\+0x[0-9a-f]+\) writing "
         r"0x0+ on thread 0x(?P<thread>[0-9a-f]+)"),
        ("crash_terminate.movie", "terminate",
         r"The program stopped unexpectedly: std::terminate was called on thread "
         r"0x(?P<thread>[0-9a-f]+)"),
    ]

    def test_a_crashed_install_worker_leaves_a_dump_and_says_where(self):
        for movie, how, stopped in self.CASES:
            with self.subTest(how=how):
                runlog.clear()
                run, transcript, _ = flash.play(movie, timeout=60)
                self.assertFalse(run.timed_out, run.log)
                self.assertEqual(run.exit_code, CRASH_EXIT_CODE, run.log)
                self.assertNotIn("fail the program did not stop", transcript)
                logs = new_logs(set())
                self.assertEqual(len(logs), 1, runlog.files())
                stem = logs[0][:-len(".log")]
                # The dump beside the log, under the same name.
                self.assertEqual(runlog.files(), {stem + ".log", stem + ".dmp"})
                with open(os.path.join(runlog.folder(), stem + ".dmp"), "rb") as f:
                    self.assertEqual(f.read(4), b"MDMP")
                # One box on the main thread naming both files.
                self.assertEqual(len(run.dialogs), 1, run.dialogs)
                caption, text = run.dialogs[0]
                self.assertEqual(caption, "Error")
                self.assertIn("The installer stopped unexpectedly.", text)
                paths = re.findall(r"(?:Log|Crash dump): (C:\\.*?\.(?:log|dmp))", text)
                self.assertEqual([os.path.basename(runlog.from_windows(p)) for p in paths],
                                 [stem + ".log", stem + ".dmp"], text)
                for p in paths:
                    self.assertTrue(os.path.exists(runlog.from_windows(p)), p)
                # The log says what happened on which thread, and names the dump; the
                # debugger output got the same lines.
                log = runlog.read(logs[0])
                self.assertEqual(log.debugger_output, run.log)
                texts = [r.text for r in log.records]
                crashing = texts.index("INFO: Crashing an install worker on purpose (%s)\n" % how)
                worker = log.records[crashing].thread
                self.assertNotEqual(
                    worker, log.records[texts.index("INFO: Starting Message Loop\n")].thread)
                last = [r.text for r in log.records[crashing + 1:] if r.thread == worker]
                self.assertEqual(len(last), 2, texts[crashing:])
                match = re.fullmatch("INFO: " + stopped + "\n", last[0])
                self.assertIsNotNone(match, last)
                self.assertEqual(int(match.group("thread"), 16), int(worker, 16))
                self.assertEqual(last[1], "INFO: Wrote a crash dump: %s\n" % paths[1])


if __name__ == "__main__":
    unittest.main()
