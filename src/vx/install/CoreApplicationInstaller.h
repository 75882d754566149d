// Brings the core application onto the machine: gets the core archives from the
// content server, unpacks them into the working folder "VXI" inside the download folder
// of its TempHttpDownloader and answers with the path of the product installer in it.
// The download folder is new for each object (a random name under the user's temporary
// folder) and is removed, working folder and all, when the object goes: keep the object
// until the installer's run has ended.
//
// The program's archives come from a net::PayloadSource (its request's prefetch, or the
// process's net::PayloadCache), which keeps them, checked against the release manifest,
// for the life of the process: a second call fetches nothing. Tests may give a
// TempHttpDownloader that downloads them into its folder instead. Both archives are
// there before either is unpacked, so a download that fails or is refused leaves the
// working folder as it was.
//
// Each call unpacks both archives again, overwriting what an earlier call wrote (files
// are replaced whole, never left half-written; see ZipExtractor), and copies each
// archive into the working folder under the last segment of its address
// (dependencies.zip, installer.zip).
// An archive is unpacked only when its volume has room for what its entries declare
// and its copy, and only as a whole: an entry that fails stops the call, so the
// product installer never runs from a folder that holds part of an archive.
//
// Threads: one call at a time per object; objects share nothing, so several may work
// at once.
#pragma once

#include "vx/net/PayloadCache.h"
#include "vx/net/TempHttpDownloader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vx::install {

class CoreApplicationInstaller {
public:
    // The built-in list from `payloads` (null: the process's net::PayloadCache).
    explicit CoreApplicationInstaller(std::shared_ptr<net::PayloadSource> payloads = nullptr);
    // The bytes this program may still write on the volume of a folder (UTF-8).
    using FreeSpace = std::function<std::uint64_t(const std::string& folder)>;
    // The volume's own answer; when the system cannot tell, logged and UINT64_MAX.
    static std::uint64_t volumeFreeSpace(const std::string& folder);

    // Tests give their own downloader and list (lines ended by "\r\n", as the built-in
    // one), and may give the free space and the working folder (UTF-8; empty: "VXI" in
    // the downloader's folder).
    CoreApplicationInstaller(std::shared_ptr<net::TempHttpDownloader> downloader,
                             std::string archiveList, FreeSpace freeSpace = volumeFreeSpace,
                             std::string workingFolder = {});

    // The built-in archive list: the content server's dependencies.zip and installer.zip,
    // one address a line, each line ended by "\r\n".
    static std::string builtInArchiveList();
    // The same addresses, in their order.
    static std::vector<std::string> builtInArchives();

    // Downloads every archive of the list (blank lines skipped), then unpacks them in
    // order and returns the working folder of the last one joined with "Installer.exe"
    // (UTF-8, "/" separators).
    // Errors: a failed or refused download propagates as TempHttpDownloader raises it (a
    // status other than 200, a body cut short, a request that cannot be opened, an
    // archive the release manifest refuses), and nothing is unpacked.
    // VXFileException for: an archive that cannot be opened; a working folder that
    // cannot be made; too little free space for the archive's declared sizes and its
    // copy (the message names the folder and both sizes; nothing of that archive is
    // written); an entry that cannot be unpacked (bad data, a refused name, a file
    // that cannot be written: the message names the archive and the entry); a failed
    // copy of the archive. Nothing after the failing archive is done.
    std::string getInstaller();

private:
    std::shared_ptr<net::TempHttpDownloader> downloader_;
    std::shared_ptr<net::PayloadSource> payloads_; // null: downloader_ downloads them
    std::string archiveList_;
    FreeSpace freeSpace_;
    std::string workingFolder_;
};

} // namespace vx::install
