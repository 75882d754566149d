// This run's log file: %TEMP%\Brivola Installer\BrivolaInstaller-<start>-<pid>.log, the
// ten newest runs kept, each file capped at BRIVOLA_LOG_FILE_CAP bytes (vx::LogFile),
// lines written out every 50 ms by a thread of the file's own and at the process end
// (atexit).
// A crash dump of the run goes beside it under the same name with ".dmp".
#pragma once

#include "vx/LogFile.h"

#include <string>
#include <string_view>

namespace installer::runlog {

// Runs whose files are kept in the folder.
constexpr std::size_t kKeep = 10;

// Opens the file with `header` as its first line and makes it the logger's second
// destination. When it cannot be made, one debugger-output line says why and the
// program goes on without it. Call once, first thing, on the main thread. Never throws.
void start(std::string_view header) noexcept;

// The file, or null when there is none; it lives until the process ends.
vx::LogFile* file() noexcept;

// Where this run's log and crash dump are, or would be (UTF-8); empty before start() and
// when the system names no temporary folder.
const std::string& logPath() noexcept;
const std::string& dumpPath() noexcept;

} // namespace installer::runlog
