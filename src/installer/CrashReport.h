// The program's last word when it crashes: an exception that no code handles, on any
// thread (the system's unhandled-exception filter), or std::terminate (a C++ exception
// that nothing catches, or one leaving a noexcept function).
//
// In that order: a minidump is written beside the run's log (runlog::dumpPath(), with
// MiniDumpWriteDump of the system's dbghelp.dll, loaded from the system folder only when
// needed); the log says what happened and names the dump; when the main thread still
// answers (within 5 s), it shows one "Error" box saying that the installer stopped
// unexpectedly and where the log and the dump are; then the process ends with
// kExitCode, other threads and all. A second crash while one is reported waits for that
// report to end the process (or ends it at once, when it happens on the reporting
// thread or on a main thread that was asked for the box).
#pragma once

namespace installer::crash {

constexpr int kExitCode = 4;

// Installs the handlers and makes the main thread's hidden window that shows the box.
// Call once on the main thread, after runlog::start(). Never throws.
void install() noexcept;

// std::terminate's handler: reports as above. install() sets it; it is also the
// library's default, so that a terminate before install() still ends the process.
[[noreturn]] void onTerminate() noexcept;

} // namespace installer::crash
