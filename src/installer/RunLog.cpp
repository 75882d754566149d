#include "installer/RunLog.h"

#include "BuildConfig.h"
#include "runtime/FileSystem.h"
#include "runtime/TempFile.h"
#include "vx/logger.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <exception>

namespace installer::runlog {
namespace {

constexpr char kFolderName[] = "Brivola Installer";
// Lines reach the file at most this late; a crash and the process end write at once.
constexpr std::chrono::milliseconds kWriteEvery(50);

vx::LogFile* theFile = nullptr;
std::string theLogPath;
std::string theDumpPath;

void sayGivenUp(const std::string& text) {
    vx::logger::writeWithoutFile(vx::logger::Level::Info, text);
}

std::uint64_t capBytes() {
    std::uint64_t cap = build::kLogFileCap;
#ifdef BRIVOLA_TEST_SEAMS
    // Test builds only: the tests of the cap want a small one.
    wchar_t text[32] = {};
    const DWORD length = GetEnvironmentVariableW(L"BRIVOLA_TEST_LOG_FILE_CAP", text, 32);
    if (length > 0 && length < 32) {
        cap = std::wcstoull(text, nullptr, 10);
    }
#endif
    return cap;
}

} // namespace

void start(std::string_view header) noexcept {
    try {
        const std::string stem =
            vx::LogFile::stem(vx::LogFile::localTime(), vx::LogFile::processId());
        const std::string folder = runtime::joinPath(runtime::temporaryFolder(), kFolderName);
        theLogPath = runtime::joinPath(folder, stem + ".log");
        theDumpPath = runtime::joinPath(folder, stem + ".dmp");
        // Never deleted: threads may log until the process ends. What is still buffered
        // then is written at exit (below) or by the crash report.
        theFile =
            new vx::LogFile(folder, stem, header, {kKeep, capBytes(), kWriteEvery}, &sayGivenUp);
        vx::logger::setFileSink(theFile);
        // However the program returns, the last lines are written.
        std::atexit([] { theFile->flush(std::chrono::seconds(2)); });
    } catch (const std::exception& e) {
        try {
            sayGivenUp(std::string("The log file cannot be written (") + e.what() +
                       "); the log goes on in the debugger output only");
        } catch (...) {
        }
    } catch (...) {
    }
}

vx::LogFile* file() noexcept {
    return theFile;
}

const std::string& logPath() noexcept {
    return theLogPath;
}

const std::string& dumpPath() noexcept {
    return theDumpPath;
}

} // namespace installer::runlog
