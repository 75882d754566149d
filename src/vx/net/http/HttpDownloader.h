// The product's downloader over HTTP. It holds no state of its own beyond the payloads
// it checks against (fixed when it is made): one object can be shared and used for
// many downloads, one after the other or from several threads at once. Each call runs
// on the calling thread and blocks it until the transfer ends or fails.
//
// A downloader given TrustedPayloads (the program's, for what it runs, unpacks or
// plays) checks every downloadToFile against the release manifest while the body
// streams; see downloadToFile. Without them nothing is checked.
//
// Errors: a request that cannot be opened gives vx::VXDownloadException; a target file
// or folder that cannot be made or written, or a body longer than the free space of
// the target's volume, gives vx::VXFileException; both carry the lower failure as
// their cause. A body that breaks off, is malformed or comes in too slowly (the
// request's stall rule, see HttpRequest) throws the client's runtime::Exception (a
// runtime::net::TimeoutError for a time-out) unwrapped. A failure inside a caller's
// configure or handler reaches the caller unchanged. The request and its stream are
// closed before any call returns or throws.
#pragma once

#include "runtime/Uri.h"
#include "runtime/http/Client.h"
#include "runtime/http/Response.h"
#include "vx/net/http/HttpRequest.h"
#include "vx/net/model/IDownloader.h"
#include "vx/release/TrustedPayloads.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace vx::net::http {

using model::DownloadStatus;

class HttpDownloader : public model::IDownloader {
public:
    // Called with the request before it is sent.
    using Configure = std::function<void(HttpRequest&)>;
    // Called with the request and its (wrapped) body when the status is 200.
    using Handler = std::function<void(HttpRequest&, runtime::http::BodyStream&)>;

    HttpDownloader() = default;
    // Every downloadToFile is checked against `payloads` (null: nothing is checked).
    explicit HttpDownloader(std::shared_ptr<const release::TrustedPayloads> payloads)
        : payloads_(std::move(payloads)) {}

    std::string getContent(const std::string& url) override;
    // A body cut short throws the client's runtime::Exception, as does any other
    // failure of the client: nothing is wrapped here.
    std::string getContent(const runtime::Uri& uri) override;

    DownloadStatus downloadToFile(const std::string& url, const std::string& path) override;
    // The body goes to `path` + ".part" first and replaces `path` only once it is
    // whole; on a failure the part file is removed. With a Content-Length above the
    // free space of the folder's volume nothing is written: VXFileException naming
    // the folder and both sizes. With payloads to check, an address they do not allow
    // is not requested, the body is hashed as it is written, more bytes than the
    // manifest's entry lists stop the transfer, and the part file takes the name only
    // when size and SHA-256 match: otherwise release::PayloadError naming the address,
    // and `path` stays as it was.
    DownloadStatus downloadToFile(const runtime::Uri& uri, const std::string& path) override;

    DownloadStatus copyTo(const std::string& url, std::ostream& output) override;
    DownloadStatus copyTo(const runtime::Uri& uri, std::ostream& output) override;

    // The request cycle under downloadToFile and copyTo. Either function may be empty.
    // A status other than 200 is not an error: the handler is just not called. Answers
    // the final response's status.
    virtual DownloadStatus performRequest(const runtime::Uri& uri, const Configure& configure,
                                          const Handler& handler);

    virtual ~HttpDownloader() = default;

protected:
    // The stream the handler reads instead of `body`; here `body` itself, borrowed.
    // An override (progress reporting) returns its own stream over `body`. The result
    // is closed after the request and destroyed before it.
    virtual std::unique_ptr<runtime::http::BodyStream>
    wrapStream(runtime::http::BodyStream& body, const runtime::http::Headers& headers);

    // A new request with the default time-out; the caller owns it.
    virtual std::unique_ptr<HttpRequest> createRequest(const runtime::Uri& uri);

    // The free space of `folder`'s volume (runtime::freeSpace); tests put in theirs.
    virtual std::uint64_t freeSpace(const std::string& folder);

private:
    std::shared_ptr<const release::TrustedPayloads> payloads_;
};

// Throws VXDownloadException "The server answered URI with STATUS" unless `status` is
// 200: for callers that go on to use what they downloaded.
void requireOk(const runtime::Uri& uri, const DownloadStatus& status);

} // namespace vx::net::http
