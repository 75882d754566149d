// Fetches a program into a folder of its own and runs it: how the installers of other
// vendors are brought in. Judging how the program ended is the caller's business.
//
// Each object has its own download folder: a new folder with a random name under the
// user's temporary folder, made by the first download (never one that existed before,
// never the temporary folder itself), and removed with everything in it when the object
// is destroyed. Keep the object as long as what it downloaded is used.
//
// Each call runs on the calling thread and blocks it for the whole download and the
// whole run of the program (no time limit). Any thread may call, several at once; the
// downloader it holds may be shared.
#pragma once

#include "runtime/TempFolder.h"
#include "runtime/Uri.h"
#include "vx/net/http/HttpDownloader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vx::net {

class TempHttpDownloader {
public:
    // How a run ended: `outcome` ran with `status` the program's exit code, or
    // notRunning with `status` the system's error code from the failed wait (-1 when
    // there was no program to wait for).
    struct RunResult {
        std::int32_t outcome;
        std::int32_t status;
    };
    static constexpr std::int32_t ran = 0;
    static constexpr std::int32_t notRunning = 4;

    // `beforeRun` (may be empty) is called after a successful download, right before
    // the program is started.
    explicit TempHttpDownloader(std::shared_ptr<http::HttpDownloader> downloader,
                                std::function<void()> beforeRun = {});
    // Removes the download folder; what cannot be removed (a program still running
    // from it) is logged and left.
    virtual ~TempHttpDownloader();
    TempHttpDownloader(const TempHttpDownloader&) = delete;
    TempHttpDownloader& operator=(const TempHttpDownloader&) = delete;

    // Downloads into a new file of the download folder, named after the last segment
    // of the address ("dotnetfx.exe"; a number in front when this object has used the
    // name already), and returns its path (UTF-8). On POSIX the file is made runnable
    // for its owner. A status other than 200 throws VXDownloadException "The server
    // answered URL with STATUS". Other failures propagate as the downloader and the
    // runtime raise them (a text URL that does not parse, a request that cannot be
    // opened, a body cut short or too slow, a file that cannot be made or written,
    // not enough free space, a file the downloader's release manifest refuses), a
    // VXDownloadException with its causes' texts added to its message; after a failure
    // no file of this call is left.
    virtual std::string downloadToTemp(const std::string& url);
    virtual std::string downloadToTemp(const runtime::Uri& uri);

    // Downloads, runs the file with its own path and then `args` as the argument list,
    // and waits for its end. A failed download throws VXDownloadException "The file
    // failed to download from URL: " + the failure's text, and a program that cannot
    // be started VXProcessException, each with the failure as cause; a file that the
    // downloader's release manifest refuses throws its release::PayloadError unchanged
    // and nothing runs. A failed wait is reported in the result, not thrown. Any exit
    // code is a normal return.
    virtual RunResult downloadAndRun(const std::string& url, const std::vector<std::string>& args);
    virtual RunResult downloadAndRun(const runtime::Uri& uri, const std::vector<std::string>& args);

    // The download folder, made now if no download has made it yet.
    std::string downloadFolder();

private:
    // A path in the download folder for `name` that no call of this object has had.
    std::string reserveName(const std::string& name);

    std::shared_ptr<http::HttpDownloader> downloader_;
    std::function<void()> beforeRun_;
    std::mutex mutex_; // guards folder_ and names_
    std::unique_ptr<runtime::TempFolder> folder_;
    std::set<std::string> names_;
};

} // namespace vx::net
