// The product's installer program ("Installer.exe" in the core archives) and its
// uninstaller ("installer.exe" under the common folder): it prints progress lines on
// its standard output and ends. Options among its arguments ask for the behaviours
// the installer must cope with:
//
//   -stderr A,B,C     the lines A, B and C on standard error
//   -blank-stderr N   N blank lines on standard error
//   -lines N          N numbered lines "line K" on standard output
//   -line-size N      each numbered line padded to N bytes
//   -split 1          every line end written as CR, a pause, then LF, in two writes
//   -both N           N lines on each stream, alternately, without pausing
//   -sleep MS         a pause before each numbered line
//   -crash 1          dies of an access violation in the middle of a line (a real
//                     fault; the system ends it with 0xC0000005, no debugger asked)
//   -exit N           ends with the code N, after its usual lines
//   -descendant S     first starts a copy of itself that inherits its standard output
//                     and error and keeps running, as an installer's helper program
//                     does, until the program that started this one has ended (at
//                     most S seconds); prints "descendant PID" with that copy's id
//
// Arguments are read as the C runtime splits them; anything else is ignored.
//
// The program runs it from a folder of its own that it removes after the run, so for
// the tests BRIVOLA_INSTALLER_RECORD names a file that gets the run's record line too,
// and BRIVOLA_INSTALLER_SNAPSHOT a folder that an "install" run first copies its own
// folder into (what it found beside it).
#include "Record.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

HANDLE out() {
    return GetStdHandle(STD_OUTPUT_HANDLE);
}
HANDLE err() {
    return GetStdHandle(STD_ERROR_HANDLE);
}

void write(HANDLE stream, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(stream, data, static_cast<DWORD>(left), &written, nullptr) || written == 0) {
            return; // nobody reads any more
        }
        data += written;
        left -= written;
    }
}

bool split = false;

// Lines are gathered and written some kilobytes at a time, as a program's C runtime
// buffers a pipe; with -split every piece is written at once.
struct Buffered {
    HANDLE stream;
    std::string pending;
    void flush() {
        write(stream, pending);
        pending.clear();
    }
};
Buffered stdoutBuffer{nullptr, {}};
Buffered stderrBuffer{nullptr, {}};

void line(Buffered& to, const std::string& text) {
    if (split) {
        write(to.stream, text + "\r");
        Sleep(20);
        write(to.stream, "\n");
        return;
    }
    to.pending += text;
    to.pending += "\r\n";
    if (to.pending.size() >= 8192) {
        to.flush();
    }
}

std::string option(const std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) {
            return args[i + 1];
        }
    }
    return {};
}

long number(const std::vector<std::string>& args, const std::string& name) {
    return std::strtol(option(args, name).c_str(), nullptr, 10);
}

DWORD parentProcessId() {
    DWORD parent = 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

// The copy that holds the streams: "hold -while PID -for S".
int hold(const std::vector<std::string>& args) {
    const DWORD limit = static_cast<DWORD>(number(args, "-for")) * 1000;
    const HANDLE watched =
        OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(number(args, "-while")));
    if (watched == nullptr) {
        Sleep(limit);
        return 0;
    }
    WaitForSingleObject(watched, limit);
    CloseHandle(watched);
    return 0;
}

// Starts the holding copy with our standard handles; its process id, or 0.
DWORD startDescendant(long seconds) {
    const HANDLE streams[3] = {GetStdHandle(STD_INPUT_HANDLE), out(), err()};
    for (const HANDLE h : streams) {
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    const std::wstring path = standin::ownPath();
    std::wstring commandLine = L"\"" + path + L"\" hold -while " +
                               std::to_wstring(parentProcessId()) + L" -for " +
                               std::to_wstring(seconds);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = streams[0];
    startup.hStdOutput = streams[1];
    startup.hStdError = streams[2];
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &started)) {
        return 0;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return started.dwProcessId;
}

// A crash as the user's machine has it when nobody is asked: the process ends with
// the exception's code.
LONG WINAPI endWithoutDebugger(EXCEPTION_POINTERS*) {
    return EXCEPTION_EXECUTE_HANDLER;
}

// Copies the folder `from` with everything below it into `to` (made as needed).
void copyTree(const std::wstring& from, const std::wstring& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            copyTree(from + L"\\" + name, to + L"\\" + name);
        } else {
            CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Read at run time, so that the compiler cannot see the fault coming.
int* volatile crashTarget = nullptr;

} // namespace

int wmain(int argc, wchar_t** argv) {
    standin::record(L"BRIVOLA_INSTALLER_RECORD");
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(standin::utf8(argv[i]));
    }
    split = option(args, "-split") == "1";
    stdoutBuffer.stream = out();
    stderrBuffer.stream = err();
    Buffered& o = stdoutBuffer;
    Buffered& e = stderrBuffer;
    const std::string verb = args.empty() ? "" : args[0];
    const std::string name = args.size() > 1 ? args[1] : "";
    if (verb == "hold") {
        return hold(args);
    }
    if (const std::wstring snapshot = standin::environment(L"BRIVOLA_INSTALLER_SNAPSHOT");
        verb == "install" && !snapshot.empty()) {
        const std::wstring self = standin::ownPath();
        copyTree(self.substr(0, self.find_last_of(L"\\/")), snapshot);
    }

    line(o, verb == "uninstall" ? "Uninstalling " + name : "Installing " + name);
    if (const long seconds = number(args, "-descendant"); seconds > 0) {
        line(o, "descendant " + std::to_string(startDescendant(seconds)));
    }

    const long lines = number(args, "-lines");
    const long size = number(args, "-line-size");
    const long pause = number(args, "-sleep");
    for (long k = 1; k <= lines; ++k) {
        if (pause > 0) {
            Sleep(static_cast<DWORD>(pause));
        }
        std::string text = "line " + std::to_string(k);
        if (size > static_cast<long>(text.size())) {
            text += " ";
            text.resize(static_cast<std::size_t>(size), static_cast<char>('a' + k % 26));
        }
        line(o, text);
    }

    const long both = number(args, "-both");
    for (long k = 1; k <= both; ++k) {
        line(o, "out " + std::to_string(k));
        line(e, "err " + std::to_string(k));
    }

    if (option(args, "-crash") == "1") {
        o.flush();
        e.flush();
        write(out(), "half a li");
        SetUnhandledExceptionFilter(&endWithoutDebugger);
        *static_cast<volatile int*>(crashTarget) = 1;
    }

    for (long k = number(args, "-blank-stderr"); k > 0; --k) {
        line(e, "  ");
    }
    std::string errors = option(args, "-stderr");
    while (!errors.empty()) {
        const std::size_t comma = errors.find(',');
        line(e, errors.substr(0, comma));
        errors = comma == std::string::npos ? "" : errors.substr(comma + 1);
    }

    line(o, verb == "uninstall" ? "Removed " + name : "Installed " + name);
    o.flush();
    e.flush();
    return static_cast<int>(number(args, "-exit"));
}
