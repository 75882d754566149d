/*
 * Fetches the core archives named in a line list, then unpacks each into one working folder and
 * answers the path of Installer.exe there. Every archive is fetched first, through payloads_ when
 * it is set and through the downloader otherwise. Only after that is each archive checked for
 * room, extracted and copied beside its files. The downloader's folder also holds the default
 * working folder.
 */
#include "vx/install/CoreApplicationInstaller.h"

#include "runtime/Exception.h"
#include "runtime/FileSystem.h"
#include "runtime/Format.h"
#include "runtime/FreeSpace.h"
#include "runtime/Uri.h"
#include "vx/Exception.h"
#include "vx/io/compress/ZipExtractor.h"
#include "vx/logger.h"
#include "vx/servers.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace vx::install {

namespace {

// Strips ASCII whitespace from both ends, so the list line "  a/b.zip\r" gives "a/b.zip"; a line
// of only whitespace gives an empty string, which getInstaller skips as blank.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// Joins with one "/" between the parts.
std::string join(const std::string& left, const std::string& right) {
    // No slash is added after an empty left part or one already ending in "/" or "\\":
    // join("tmp/", "VXI") gives "tmp/VXI".
    if (left.empty() || left.back() == '/' || left.back() == '\\') {
        return left + right;
    }
    return left + "/" + right;
}

// The query or fragment is cut first, then what follows the last "/" is kept, so
// "a/b/installer.zip?x=1" gives "installer.zip"; with no "/" the whole cut address is answered.
std::string lastSegment(const std::string& address) {
    std::string path = address;
    const auto query = path.find_first_of("?#");
    if (query != std::string::npos) {
        path.resize(query);
    }
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// The delegated constructor leaves payloads_ null; setting it here makes getInstaller fetch
// through the source while the downloader still gives the download folder.
CoreApplicationInstaller::CoreApplicationInstaller(std::shared_ptr<net::PayloadSource> payloads)
    : CoreApplicationInstaller(std::make_shared<net::TempHttpDownloader>(nullptr),
                               builtInArchiveList()) {
    // The process's cache lives as long as the process: nothing to own.
    payloads_ = payloads ? std::move(payloads)
                         : std::shared_ptr<net::PayloadSource>(&net::PayloadCache::process(),
                                                               [](net::PayloadSource*) {});
}

CoreApplicationInstaller::CoreApplicationInstaller(
    std::shared_ptr<net::TempHttpDownloader> downloader, std::string archiveList,
    FreeSpace freeSpace, std::string workingFolder)
    : downloader_(std::move(downloader)), archiveList_(std::move(archiveList)),
      freeSpace_(std::move(freeSpace)), workingFolder_(std::move(workingFolder)) {}

std::uint64_t CoreApplicationInstaller::volumeFreeSpace(const std::string& folder) {
    try {
        return runtime::freeSpace(folder);
    } catch (const std::exception& e) {
        logger::info("Cannot tell the free space of {}: {}", folder, e.what());
        // Answering UINT64_MAX means the space check in getInstaller cannot refuse, since no
        // needed size is greater.
        return UINT64_MAX;
    }
}

std::string CoreApplicationInstaller::builtInArchiveList() {
    std::string list;
    for (const std::string& address : builtInArchives()) {
        // getInstaller splits at "\n" and trim then drops the "\r".
        list += address + "\r\n";
    }
    return list;
}

std::vector<std::string> CoreApplicationInstaller::builtInArchives() {
    const std::string server = servers::content();
    return {server + "/apps/core/4.2/common/dependencies.zip",
            server + "/apps/core/4.2/common/installer.zip"};
}

std::string CoreApplicationInstaller::getInstaller() {
    // Every archive is fetched (and checked) before any is unpacked: a download that
    // fails or is refused leaves the working folder as it was.
    std::vector<std::pair<std::string, std::string>> archives; // address, downloaded file
    // end stops at the next "\n" or at the end of the text, so a last line without a newline is
    // still read.
    for (std::size_t at = 0; at < archiveList_.size();) {
        std::size_t end = archiveList_.find('\n', at);
        if (end == std::string::npos) {
            end = archiveList_.size();
        }
        const std::string address = trim(archiveList_.substr(at, end - at));
        at = end + 1;
        // The test constructor leaves payloads_ null, so there the downloader fetches into its own
        // folder.
        if (!address.empty()) {
            archives.emplace_back(address, payloads_ ? payloads_->get(address)
                                                     : downloader_->downloadToTemp(address));
        }
    }
    std::string workingFolder;
    for (const auto& [address, archive] : archives) {
        workingFolder =
            workingFolder_.empty() ? join(downloader_->downloadFolder(), "VXI") : workingFolder_;
        try {
            runtime::createFolders(workingFolder);
        } catch (const runtime::Exception&) {
            throw VXFileException("Cannot create the folder " + workingFolder);
        }
        io::compress::ZipExtractor extractor(archive);
        std::uint64_t needed = extractor.declaredSize();
        const std::optional<std::uint64_t> copySize = runtime::fileSize(archive);
        // The archive's declared entry sizes plus its own size (for its copy), clamped at
        // UINT64_MAX: 30000000 declared and 10000000 on disk need 40000000. An unknown archive
        // size makes the need UINT64_MAX, which passes only when the free space is UINT64_MAX too.
        needed = !copySize || *copySize > UINT64_MAX - needed ? UINT64_MAX : needed + *copySize;
        const std::uint64_t available = freeSpace_(workingFolder);
        if (needed > available) {
            throw VXFileException(
                runtime::format("Not enough disk space in {}: {} needs {} bytes, {} bytes are free",
                                workingFolder, lastSegment(address), needed, available));
        }
        try {
            extractor.extract(workingFolder, true);
        } catch (const VXException& e) {
            throw VXFileException("Cannot unpack " + lastSegment(address) + " into " +
                                      workingFolder + ": " + e.message(),
                                  std::current_exception());
        }
        // Copied beside the unpacked files under a temporary name first, so that a
        // failed copy never leaves half an archive under the real name.
        const std::string copy = join(workingFolder, lastSegment(address));
        const std::string part = copy + ".part";
        try {
            runtime::copyFile(archive, part);
            runtime::renameReplacing(part, copy);
        } catch (...) {
            // The .part file is removed so a failed copy or rename leaves nothing under that name;
            // the failure is kept as the nested cause.
            runtime::removeFile(part);
            throw VXFileException("Cannot copy the archive to " + copy, std::current_exception());
        }
    }
    // The folder is the one the last archive used.
    return join(workingFolder, "Installer.exe");
}

} // namespace vx::install
