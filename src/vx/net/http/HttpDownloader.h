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
//
// Transient failures are tried again as the retry policy says (see RetryPolicy), each
// failed attempt logged: a request that cannot be opened, and an answer of 5xx, 408 or
// 429 (the last such answer is the one answered when no try is left). A body that
// breaks off or stalls is continued with a Range request carrying If-Range (the first
// answer's strong ETag, else its Last-Modified) when the server allows it: a 206 whose
// Content-Range starts where the body stopped and ends where the first answer did.
// Otherwise it starts again from zero; the stream then throws RestartedBody once
// before the body's first byte, for the reader to drop what it had. The errors named
// above are those of the last attempt.
#pragma once

#include "runtime/Exception.h"
#include "runtime/Uri.h"
#include "runtime/http/Client.h"
#include "runtime/http/Response.h"
#include "vx/net/http/HttpRequest.h"
#include "vx/net/http/RetryPolicy.h"
#include "vx/net/model/IDownloader.h"
#include "vx/release/TrustedPayloads.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vx::net::http {

using model::DownloadStatus;

// Thrown by a download's body stream when the server sends the body again from its
// first byte (it would not continue where the body broke off): the reader drops what
// it has read so far and reads on. A reader that cannot start again lets it pass as
// the download's failure.
class RestartedBody : public runtime::Exception {
public:
    using runtime::Exception::Exception;
};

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

    // The retry policy of this downloader's requests, in place of the default one
    // (RetryPolicy::defaultPolicy()). Set it before the downloader is shared.
    void setRetryPolicy(RetryPolicy policy) { policy_ = std::move(policy); }

    std::string getContent(const std::string& url) override;
    // One try, no retry: a body cut short throws the client's runtime::Exception, as
    // does any other failure of the client: nothing is wrapped here.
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

    DownloadStatus copyTo(const std::string& url, std::string& output) override;
    DownloadStatus copyTo(const runtime::Uri& uri, std::string& output) override;

    // The request cycle under downloadToFile and copyTo. Either function may be empty.
    // A status other than 200 is not an error: the handler is just not called. Answers
    // the final response's status. `configure` is called for every attempt's request;
    // the handler gets the first answer's request and a stream that reads on across
    // attempts (and may throw RestartedBody).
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
    // One download's attempts, read as one body.
    class Transfer;

    std::shared_ptr<const release::TrustedPayloads> payloads_;
    std::optional<RetryPolicy> policy_;
};

// Throws VXDownloadException "The server answered URI with STATUS" unless `status` is
// 200: for callers that go on to use what they downloaded.
void requireOk(const runtime::Uri& uri, const DownloadStatus& status);

} // namespace vx::net::http
