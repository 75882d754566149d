// What callers of the download layer hold: a URL turned into bytes in memory, a file
// on disk, or data copied into a stream. Each call makes its own request and finishes
// it before returning; a call blocks the calling thread until the transfer ends.
//
// A status other than 200 is no error here: downloadToFile and copyTo answer with the
// status, and a caller that goes on to use the file must refuse anything but 200.
#pragma once

#include "runtime/Uri.h"

#include <string>

namespace vx::net::model {

// How the server answered: the final response's status code and reason phrase.
struct DownloadStatus {
    int code = 0;
    std::string reason;

    bool ok() const noexcept { return code == 200; }
    // "404 Not Found", or "404" when the server gave no reason.
    std::string text() const {
        return reason.empty() ? std::to_string(code) : std::to_string(code) + " " + reason;
    }
};

class IDownloader {
public:
    virtual ~IDownloader() = default;

    // The whole body of a 200 response; empty for any other status. A text URL that
    // does not parse throws runtime::Exception.
    virtual std::string getContent(const std::string& url) = 0;
    virtual std::string getContent(const runtime::Uri& uri) = 0;

    // Stores the body of a 200 response in the file `path` (UTF-8), creating its
    // folder chain, and answers the status. Any other status leaves the file as it
    // was. A body longer than the free space of the file's volume is refused before a
    // byte is written. After a failure the earlier file (or none) is still there.
    virtual DownloadStatus downloadToFile(const std::string& url, const std::string& path) = 0;
    virtual DownloadStatus downloadToFile(const runtime::Uri& uri, const std::string& path) = 0;

    // Adds the body of a 200 response to the end of `output` and answers the status.
    // After a failure `output` may hold part of the body.
    virtual DownloadStatus copyTo(const std::string& url, std::string& output) = 0;
    virtual DownloadStatus copyTo(const runtime::Uri& uri, std::string& output) = 0;
};

} // namespace vx::net::model
