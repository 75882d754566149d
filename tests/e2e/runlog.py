"""The program's log files in the test prefix: %TEMP%\\Brivola Installer\\, one
BrivolaInstaller-YYYYMMDD-HHMMSS-PID.log per run (and .dmp after a crash)."""
import glob
import os
import re
import shutil
from dataclasses import dataclass, field

FOLDER_NAME = "Brivola Installer"
NAME = re.compile(r"BrivolaInstaller-(\d{8})-(\d{6})-(\d+)\.(log|dmp)$")
PREFIX = re.compile(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \[([0-9a-f]{4,8})\] ")
CAP_LINE = re.compile(r"The log file reached its cap of (\d+) bytes: later lines are not "
                      r"written to it\n")


def folder():
    """The folder in the prefix (the temporary folder of the prefix's user)."""
    users = [u for u in glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*"))
             if os.path.basename(u) != "Public" and os.path.isdir(os.path.join(u, "Temp"))]
    assert len(users) == 1, users
    return os.path.join(users[0], "Temp", FOLDER_NAME)


def clear():
    """No folder at all, whether it is a folder or a file that blocks it."""
    path = folder()
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def files():
    """The names in the folder."""
    path = folder()
    return set(os.listdir(path)) if os.path.isdir(path) else set()


def from_windows(path_text):
    """Where a C:\\ path of the program lies in the prefix."""
    assert path_text[1:3] == ":\\", path_text
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", *path_text[3:].split("\\"))


@dataclass
class Record:
    time: str
    thread: str
    text: str   # as the logger wrote it: "INFO: ...\n", maybe with more lines


@dataclass
class LogFile:
    header: str
    records: list = field(default_factory=list)
    capped: bool = False   # the file ends with the cap line
    size: int = 0

    @property
    def debugger_output(self):
        """The records' texts joined: what the debugger output got in the same run."""
        return "".join(r.text for r in self.records)


def read(name):
    """The file NAME of the folder, split into its header and records. A line that
    starts with the time and thread prefix begins a record; others continue it."""
    with open(os.path.join(folder(), name), "rb") as f:
        data = f.read()
    text = data.decode("utf-8")
    header, _, body = text.partition("\n")
    log = LogFile(header, size=len(data))
    # Only "\n" ends a line (a text may hold other line breaks of its own).
    pieces = body.split("\n")
    for line in [p + "\n" for p in pieces[:-1]] + ([pieces[-1]] if pieces[-1] else []):
        match = PREFIX.match(line)
        if match:
            log.records.append(Record(match.group(1), match.group(2), line[match.end():]))
        else:
            assert log.records, "a line without a prefix before any record: %r" % line
            log.records[-1].text += line
    if log.records and CAP_LINE.fullmatch(log.records[-1].text):
        log.records.pop()
        log.capped = True
    return log
