/*
 * Carries out the two Flash start-up tasks. installFlash passes the server's installer address and
 * the program's payloads to installFrom, which downloads the installer, runs it and waits for it
 * through a temporary downloader. writeTrustFile tries the machine-wide trust folder and falls
 * back to the user's own. For each folder, writeTrustFileIn checks the existing lines with listed
 * and then adds the normalised entry with append. Nothing is kept between calls.
 */
#include "vx/install/FlashInstaller.h"

#include "runtime/File.h"
#include "runtime/FileSystem.h"
#include "runtime/win32/Handle.h"
#include "runtime/win32/SystemError.h"
#include "runtime/win32/WinText.h"
#include "vx/Exception.h"
#include "vx/logger.h"
#include "vx/net/MonitoredHttpDownloader.h"
#include "vx/net/TempHttpDownloader.h"
#include "vx/servers.h"
#include "vx/vxpath.h"

#include <windows.h>

#include <optional>
#include <string_view>

namespace vx::install::FlashInstaller {
namespace {

using runtime::win32::Unique;
using UniqueFile = Unique<runtime::win32::FileHandleTraits>;

// True when `file` holds a line equal to `entry` once normalised. A file that cannot
// be opened or read counts as holding nothing.
bool listed(const std::string& file, const std::string& entry) {
    std::string text;
    try {
        text = runtime::readWholeFile(file);
    } catch (const runtime::Exception&) {
        return false;
    }
    // Lines are split on '\n' and a trailing '\r' is dropped, so both "\r\n" and "\n" files match.
    // For example, "C:/a\r\nC:/b\n" yields "C:/a" and "C:/b". After a final newline, at equals the
    // text size, so no empty last line is compared.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line(text.data() + at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Both sides are normalised, so an entry spelled differently in the file still counts as
        // listed and is not appended twice.
        if (vxpath::normalise(line) == entry) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// Appends `text` to `file` (created when missing), opened without sharing.
void append(const std::string& file, const std::string& text) {
    // FILE_APPEND_DATA places every write at the end of the file. OPEN_ALWAYS creates the file
    // when it is missing. Share mode 0 keeps other openers out while the line is added.
    UniqueFile handle(CreateFileW(runtime::win32::widen(file).c_str(), FILE_APPEND_DATA, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        const DWORD error = GetLastError();
        throw runtime::win32::SystemError("Cannot open " + file, "CreateFileW", error);
    }
    DWORD written = 0;
    // A write that stores fewer bytes than asked is reported as a failure, just as a failing call
    // is.
    if (!WriteFile(handle.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size()) {
        const DWORD error = GetLastError();
        throw runtime::win32::SystemError("Cannot write " + file, "WriteFile", error);
    }
    // The data is flushed before success is reported, so a failure to reach the disk still becomes
    // an error here.
    if (!FlushFileBuffers(handle.get())) {
        const DWORD error = GetLastError();
        throw runtime::win32::SystemError("Cannot write " + file, "FlushFileBuffers", error);
    }
}

// Makes sure the trust file in `trustFolder` lists `folder`. Returns the file's path
// when the entry was appended, nothing when it was listed already.
std::optional<std::string> writeTrustFileIn(const std::string& trustFolder,
                                            const std::string& folder) {
    // An empty folder is reported as a VXFileException. writeTrustFile catches it like any other
    // and then tries the user's folder.
    if (trustFolder.empty()) {
        throw VXFileException("Failed to create the trust folder: the system names none");
    }
    std::string trustFile;
    std::string entry;
    // Folder creation, normalisation and the listing check share one catch. A failure in any of
    // them becomes "Failed to create" for this folder, which starts the fallback.
    try {
        runtime::createFolders(trustFolder);
        trustFile = vxpath::join(trustFolder, kTrustFileName);
        entry = vxpath::normalise(folder);
        if (listed(trustFile, entry)) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        throw VXFileException("Failed to create " + trustFolder, std::current_exception());
    }
    try {
        append(trustFile, entry + "\r\n");
    } catch (const std::exception&) {
        throw VXFileException("Failed to write to file at " + trustFile, std::current_exception());
    }
    return trustFile;
}

} // namespace

void installFrom(const std::string& url, std::shared_ptr<const release::TrustedPayloads> payloads) {
    logger::info("Flash install starting");
    // Its folder, and the installer in it, go when the installer has run.
    net::TempHttpDownloader downloader(
        std::make_shared<net::MonitoredHttpDownloader>(nullptr, std::move(payloads)));
    const net::TempHttpDownloader::RunResult result = downloader.downloadAndRun(url, {"/S"});
    // Only the ran outcome counts as success. Any other outcome becomes this error.
    if (result.outcome != net::TempHttpDownloader::ran) {
        throw runtime::Exception("Unable to successfully install Flash.");
    }
    logger::info("Flash is installed");
}

void installFlash() {
    installFrom(servers::flashDownload() + kInstallerPath, release::programPayloads());
}

void writeTrustFile(const std::string& folder) {
    logger::info("Flash trust file being written");
    std::optional<std::string> written;
    try {
        written = writeTrustFileIn(vxpath::GetFlashTrustDirectory(), folder);
    } catch (const VXFileException& machine) {
        // A standard user cannot write under the system folder; Flash Player reads the
        // user's own trust folder as well.
        logger::info("The machine-wide Flash trust file cannot be written ({}); writing the "
                     "user's own",
                     machine.message());
        try {
            written = writeTrustFileIn(vxpath::GetUserFlashTrustDirectory(), folder);
        } catch (const VXFileException& user) {
            // The combined error carries both messages, but only the cause of the user-file
            // failure.
            throw VXFileException("The Flash trust file could not be written: " +
                                      machine.message() + "; " + user.message(),
                                  user.getCause());
        }
    }
    // Nothing is logged when the entry was already listed in the file that was used.
    if (written) {
        logger::info("Flash trust file is written: {}", *written);
    }
}

} // namespace vx::install::FlashInstaller
