// The product installer that the engine's tests run: the stand-in (STANDIN_INSTALLER)
// under Wine, piped_child (PIPED_CHILD) on POSIX. Both take the same options and print
// the same lines, so one test runs against either.
#pragma once

#include <string>

#ifdef _WIN32
#include "support/win32/TestPaths.h"

#include <windows.h>
#else
#include <csignal>

#include <sys/types.h>
#include <unistd.h>
#endif

namespace testing_support {

// The product installer's path, as the system names it.
inline std::string installerProgram() {
#ifdef _WIN32
    return wineVisible(STANDIN_INSTALLER);
#else
    return PIPED_CHILD;
#endif
}

// A folder with the same program as "installer.exe", the uninstaller's name.
inline std::string uninstallerFolder() {
#ifdef _WIN32
    const std::string program = installerProgram(); // the file system ignores case
    return program.substr(0, program.rfind('\\'));
#else
    return PIPED_UNINSTALLER_DIR;
#endif
}

// `name` and this process's id: a name that no other test process uses.
inline std::string processUnique(const std::string& name) {
#ifdef _WIN32
    return name + "-" + std::to_string(GetCurrentProcessId());
#else
    return name + "-" + std::to_string(getpid());
#endif
}

// Whether the process `pid` (a descendant a test child started) still runs, and its
// end: the tests end what their children left running.
inline bool processRunning(long pid) {
#ifdef _WIN32
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return false;
    }
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    // An ended child of an ended child is reaped by the system, not left a zombie of ours.
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0;
#endif
}

inline void endProcess(long pid) {
#ifdef _WIN32
    const HANDLE process =
        OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process != nullptr) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
#else
    if (pid > 0) {
        kill(static_cast<pid_t>(pid), SIGKILL);
    }
#endif
}

} // namespace testing_support
