#include "vx/net/http/HttpDownloader.h"

#include "runtime/Exception.h"
#include "runtime/File.h"
#include "runtime/FileSystem.h"
#include "runtime/Format.h"
#include "runtime/FreeSpace.h"
#include "runtime/ScopeGuard.h"
#include "runtime/http/Proxy.h"
#include "runtime/net/TlsStream.h"
#include "vx/Exception.h"
#include "vx/logger.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vx::net::http {

namespace {

using runtime::FileKind;
using runtime::Uri;
using runtime::http::BodyStream;

// Bodies pass through this much memory at a time, whatever their size.
constexpr std::size_t bufferSize = 64 * 1024;

// Hands the body through unchanged; the request keeps owning it.
class BorrowedStream : public BodyStream {
public:
    explicit BorrowedStream(BodyStream& body) : body_(body) {}
    std::size_t read(char* buffer, std::size_t size) override { return body_.read(buffer, size); }
    void close() noexcept override { body_.close(); }

private:
    BodyStream& body_;
};

// Copies `stream` to its end into `sink` (called with each piece). When the body starts
// again from zero, `restart` (when given) is called before its first piece; without it
// RestartedBody fails the copy.
template <class Sink, class Restart = std::nullptr_t>
void copyStream(BodyStream& stream, Sink&& sink, [[maybe_unused]] Restart&& restart = nullptr) {
    std::vector<char> buffer(bufferSize);
    for (;;) {
        std::size_t got = 0;
        try {
            got = stream.read(buffer.data(), buffer.size());
        } catch (const RestartedBody&) {
            if constexpr (std::is_same_v<std::decay_t<Restart>, std::nullptr_t>) {
                throw;
            } else {
                restart();
                continue;
            }
        }
        if (got == 0) {
            return;
        }
        sink(buffer.data(), got);
    }
}

// Makes the folder chain of `target` when the file is not there yet.
void prepareFolder(const std::string& target) {
    const auto exists = [](const std::string& path) {
        const FileKind kind = runtime::fileKind(path);
        return kind != FileKind::Missing && kind != FileKind::Unknown;
    };
    if (exists(target)) {
        return;
    }
    const std::string parent = runtime::parentPath(target);
    if (!parent.empty() && !exists(parent)) {
        runtime::createFolders(parent);
    }
    logger::info("Parent created at {}", parent);
}

// Writes the whole stream to `partial`, then puts it in the place of `target`. A
// failure of the file throws VXFileException; one of the stream, or of `check` (when
// there is one: each piece is added before it is written), passes unchanged.
void writeFile(BodyStream& stream, const std::string& partial, const std::string& target,
               const std::string& path, release::PayloadCheck* check) {
    const auto fileError = [&path](const std::string& what) {
        return VXFileException("Unable to write to the file at " + path,
                               std::make_exception_ptr(runtime::Exception(what)));
    };
    runtime::File out;
    const auto open = [&] {
        try {
            out = runtime::File::create(partial);
        } catch (const runtime::Exception&) {
            throw fileError("Cannot open " + partial);
        }
    };
    open();
    copyStream(
        stream,
        [&](const char* data, std::size_t size) {
            if (check) {
                check->add(data, size);
            }
            try {
                out.write(data, size);
            } catch (const runtime::Exception&) {
                throw fileError("Cannot write " + partial);
            }
        },
        [&] {
            // The body comes again from its first byte: so do the file and the check.
            out = runtime::File();
            open();
            if (check) {
                check->restart();
            }
        });
    try {
        out.close();
    } catch (const runtime::Exception&) {
        throw fileError("Cannot write " + partial);
    }
    if (check) {
        check->finish();
        logger::info("{} matches the release manifest", check->expected().address);
    }
    try {
        runtime::renameReplacing(partial, target);
    } catch (...) {
        throw VXFileException("Unable to write to the file at " + path, std::current_exception());
    }
}

// What a failure to open a request says about trying again. A redirect that cannot be
// followed (a loop, too many, a bad or refused Location) is final: the failure came
// with the redirect's status. Anything else is transient, a malformed head too: a
// connection that broke off inside the head looks no different.
bool transientOpenFailure(const HttpRequest& request, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const runtime::net::TimeoutError&) {
        return true;
    } catch (const runtime::net::CertificateError&) {
        return false; // the same certificate will be refused again
    } catch (const runtime::http::ProxyError& e) {
        return e.status() != 407; // a login will not appear; a busy proxy may recover
    } catch (const runtime::Exception&) {
        return request.status() < 300 || request.status() > 399;
    } catch (...) {
        return false;
    }
}

std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown failure";
    }
}

std::string statusText(const HttpRequest& request) {
    return DownloadStatus{request.status(), request.reason()}.text();
}

bool startsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// "bytes FIRST-LAST/TOTAL" with three decimal numbers; false for anything else.
bool parseContentRange(std::string_view text, std::int64_t& first, std::int64_t& last,
                       std::int64_t& total) {
    if (!startsWith(text, "bytes ")) {
        return false;
    }
    text.remove_prefix(6);
    std::int64_t* const targets[] = {&first, &last, &total};
    const char separators[] = {'-', '/', '\0'};
    for (int i = 0; i < 3; ++i) {
        std::size_t digits = 0;
        std::int64_t value = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            if (digits == 18) {
                return false;
            }
            value = value * 10 + (text[digits] - '0');
            ++digits;
        }
        if (digits == 0) {
            return false;
        }
        *targets[i] = value;
        text.remove_prefix(digits);
        if (separators[i] != '\0') {
            if (text.empty() || text.front() != separators[i]) {
                return false;
            }
            text.remove_prefix(1);
        }
    }
    return text.empty();
}

} // namespace

class HttpDownloader::Transfer : public BodyStream {
public:
    Transfer(HttpDownloader& owner, Uri uri, const Configure& configure, RetryPolicy policy)
        : owner_(owner), uri_(std::move(uri)), configure_(configure), policy_(std::move(policy)),
          generator_(std::random_device{}()) {}

    // Opens the first request, again while it fails transiently and tries are left.
    // Returns its request whatever the final status; throws the last failure to open.
    HttpRequest& open() {
        for (;;) {
            ++tries_;
            first_ = owner_.createRequest(uri_);
            current_ = first_.get();
            if (tries_ == 1) {
                logger::info("Got the client");
            }
            if (configure_) {
                configure_(*first_);
            }
            if (tries_ == 1) {
                logger::info("Get input stream from http client");
            }
            std::exception_ptr error;
            std::optional<RetryPolicy::Duration> retryAfter;
            try {
                first_->open();
            } catch (...) {
                error = std::current_exception();
                if (!transientOpenFailure(*first_, error)) {
                    throw openFailure(error);
                }
            }
            if (!error) {
                if (!isTransientStatus(first_->status())) {
                    remember(*first_);
                    return *first_;
                }
                retryAfter = retryAfterOf(*first_);
                if (retryAfter && *retryAfter > policy_.maxRetryAfter) {
                    logger::info("{} answered {} and asks to wait {} s: not waited for",
                                 uri_.toString(), statusText(*first_), retryAfter->count() / 1000);
                    return *first_;
                }
            }
            countFailure();
            logger::info("Attempt {} for {} failed: {}", tries_, uri_.toString(),
                         error ? messageOf(error) : "the server answered " + statusText(*first_));
            if (!mayTryAgain()) {
                giveUp();
                if (error) {
                    throw openFailure(error);
                }
                return *first_;
            }
            first_->close();
            pause(retryAfter);
        }
    }

    std::size_t read(char* buffer, std::size_t size) override {
        for (;;) {
            if (closed_) {
                return 0;
            }
            if (restarted_) {
                restarted_ = false;
                throw RestartedBody(
                    runtime::format("{} is sent again from its first byte", uri_.toString()));
            }
            std::exception_ptr error;
            try {
                const std::size_t got = current_->body().read(buffer, size);
                position_ += static_cast<std::int64_t>(got);
                return got;
            } catch (const runtime::Exception&) {
                error = std::current_exception();
            }
            resume(error);
        }
    }

    void close() noexcept override {
        closed_ = true;
        if (current_) {
            current_->close();
        }
        if (first_) {
            first_->close();
        }
    }

private:
    VXDownloadException openFailure(const std::exception_ptr& error) const {
        return VXDownloadException("Getting an input stream for " + uri_.toString() + " failed",
                                   error);
    }

    bool mayTryAgain() const {
        return failuresInRow_ < policy_.attempts && tries_ < policy_.maxAttempts;
    }

    // A try failed: it counts against the tries in a row unless it brought bytes that
    // no try before it had.
    void countFailure() {
        if (position_ > reached_) {
            reached_ = position_;
            failuresInRow_ = 0;
        }
        ++failuresInRow_;
    }

    void giveUp() const {
        logger::info("Giving up on {} after {} attempts", uri_.toString(), tries_);
    }

    void pause(std::optional<RetryPolicy::Duration> retryAfter) {
        const double random = policy_.random
                                  ? policy_.random()
                                  : std::uniform_real_distribution<double>(0.0, 1.0)(generator_);
        const RetryPolicy::Duration wait = policy_.pause(failuresInRow_, random, retryAfter);
        logger::info("Trying {} again in {} ms", uri_.toString(), wait.count());
        if (policy_.sleep) {
            policy_.sleep(wait);
        } else {
            std::this_thread::sleep_for(wait);
        }
    }

    std::optional<RetryPolicy::Duration> retryAfterOf(const HttpRequest& request) const {
        const std::string* value = request.headers().find("Retry-After");
        if (value == nullptr) {
            return std::nullopt;
        }
        return parseRetryAfter(*value, std::chrono::system_clock::now());
    }

    // What a later Range request needs from a whole answer.
    void remember(const HttpRequest& request) {
        const runtime::http::Headers& headers = request.headers();
        total_ = headers.getInt("Content-Length", -1);
        validator_.clear();
        // A weak ETag cannot stand in If-Range; Last-Modified then may.
        if (const std::string* etag = headers.find("ETag"); etag && !startsWith(*etag, "W/")) {
            validator_ = *etag;
        } else if (const std::string* modified = headers.find("Last-Modified")) {
            validator_ = *modified;
        }
        const std::string* ranges = headers.find("Accept-Ranges");
        rangesAllowed_ = !(ranges && (*ranges == "none" || *ranges == "None"));
    }

    // The 206's Content-Range continues the body exactly where it stopped, to its end.
    bool continuesBody(const HttpRequest& request) {
        const std::string* range = request.headers().find("Content-Range");
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::int64_t total = 0;
        if (range == nullptr || !parseContentRange(*range, first, last, total) ||
            first != position_ || last + 1 != total || (total_ >= 0 && total != total_)) {
            logger::info("{} answered the request for byte {} on with Content-Range {}",
                         uri_.toString(), position_, range ? *range : "(none)");
            return false;
        }
        return true;
    }

    // After the body broke off with `error`: opens the attempt that reads on, from
    // where it stopped or from zero. Throws `error` when no try is left, or the
    // failure that is final.
    void resume(std::exception_ptr error) {
        current_->close();
        countFailure();
        logger::info("Attempt {} for {} failed after {} bytes: {}", tries_, uri_.toString(),
                     position_, messageOf(error));
        std::optional<RetryPolicy::Duration> retryAfter;
        bool wait = true;
        for (;;) {
            if (!mayTryAgain()) {
                giveUp();
                std::rethrow_exception(error);
            }
            if (wait) {
                pause(retryAfter);
            }
            wait = true;
            retryAfter.reset();
            const bool ranged = rangesAllowed_ && position_ > 0 && !validator_.empty();
            ++tries_;
            later_ = owner_.createRequest(uri_);
            current_ = later_.get();
            if (configure_) {
                configure_(*later_);
            }
            if (ranged) {
                later_->addHeader("Range", runtime::format("bytes={}-", position_));
                later_->addHeader("If-Range", validator_);
                logger::info("Attempt {} for {}: from byte {} on", tries_, uri_.toString(),
                             position_);
            } else {
                logger::info("Attempt {} for {}: from the start", tries_, uri_.toString());
            }
            try {
                later_->open();
            } catch (...) {
                error = std::current_exception();
                if (!transientOpenFailure(*later_, error)) {
                    throw;
                }
                later_->close();
                countFailure();
                logger::info("Attempt {} for {} failed: {}", tries_, uri_.toString(),
                             messageOf(error));
                continue;
            }
            const int status = later_->status();
            if (ranged && status == 206) {
                if (continuesBody(*later_)) {
                    return;
                }
                // Not the bytes asked for: ask for the whole body, at once.
                rangesAllowed_ = false;
                wait = false;
                later_->close();
                continue;
            }
            if (status == 200) {
                if (position_ > 0) {
                    logger::info("{} comes whole again: starting from zero", uri_.toString());
                    position_ = 0;
                    restarted_ = true;
                }
                remember(*later_);
                return;
            }
            if (ranged && status == 416) {
                rangesAllowed_ = false;
                wait = false;
                later_->close();
                continue;
            }
            const std::string answered = runtime::format("The server answered {} with {}",
                                                         uri_.toString(), statusText(*later_));
            if (!isTransientStatus(status)) {
                throw runtime::Exception(answered);
            }
            retryAfter = retryAfterOf(*later_);
            later_->close();
            if (retryAfter && *retryAfter > policy_.maxRetryAfter) {
                throw runtime::Exception(answered + " and asks to wait longer than we do");
            }
            error = std::make_exception_ptr(runtime::Exception(answered));
            countFailure();
            logger::info("Attempt {} for {} failed: {}", tries_, uri_.toString(), answered);
        }
    }

    HttpDownloader& owner_;
    const Uri uri_;
    const Configure& configure_;
    const RetryPolicy policy_;
    std::mt19937 generator_;
    // The first answer's request, which the handler holds, and the later attempt's.
    std::unique_ptr<HttpRequest> first_;
    std::unique_ptr<HttpRequest> later_;
    HttpRequest* current_ = nullptr;
    int tries_ = 0;
    int failuresInRow_ = 0;
    // Body bytes read since the body last started from zero, and the most any try got to.
    std::int64_t position_ = 0;
    std::int64_t reached_ = 0;
    std::int64_t total_ = -1;
    std::string validator_;
    bool rangesAllowed_ = true;
    bool restarted_ = false;
    bool closed_ = false;
};

std::string HttpDownloader::getContent(const std::string& url) {
    return getContent(Uri::parse(url));
}

std::string HttpDownloader::getContent(const Uri& uri) {
    const std::unique_ptr<HttpRequest> request = createRequest(uri);
    const runtime::ScopeGuard closeRequest([&] { request->close(); });
    request->open();
    std::string content;
    if (request->status() == 200) {
        copyStream(request->body(),
                   [&](const char* data, std::size_t size) { content.append(data, size); });
    }
    return content;
}

DownloadStatus HttpDownloader::downloadToFile(const std::string& url, const std::string& path) {
    return downloadToFile(Uri::parse(url), path);
}

DownloadStatus HttpDownloader::downloadToFile(const Uri& uri, const std::string& path) {
    // What the release does not list is not even asked for.
    const std::unique_ptr<release::PayloadCheck> check =
        payloads_ ? payloads_->checkFor(uri.toString()) : nullptr;
    return performRequest(uri, nullptr, [&](HttpRequest& request, BodyStream& stream) {
        try {
            prepareFolder(path);
        } catch (...) {
            throw VXFileException("Unable to create the file at " + path, std::current_exception());
        }
        const std::int64_t length = request.headers().getInt("Content-Length", -1);
        if (length > 0) {
            std::string folder = runtime::parentPath(path);
            if (folder.empty()) {
                folder = runtime::currentFolder();
            }
            std::uint64_t available = 0;
            bool known = true;
            try {
                available = freeSpace(folder);
            } catch (const std::exception& e) {
                // Not knowing is no reason to refuse: a full disk still fails the write.
                logger::info("The free space of {} is unknown: {}", folder, e.what());
                known = false;
            }
            if (known && static_cast<std::uint64_t>(length) > available) {
                throw VXFileException(runtime::format(
                    "Not enough free space in {}: the download needs {} bytes, {} bytes are free",
                    folder, length, available));
            }
        }
        logger::info("File outputting to {}", path);
        const std::string partial = path + ".part";
        try {
            writeFile(stream, partial, path, path, check.get());
        } catch (...) {
            runtime::removeFile(partial);
            throw;
        }
        logger::info("File output complete");
    });
}

DownloadStatus HttpDownloader::copyTo(const std::string& url, std::string& output) {
    return copyTo(Uri::parse(url), output);
}

DownloadStatus HttpDownloader::copyTo(const Uri& uri, std::string& output) {
    logger::info("Reading stream from url");
    return performRequest(uri, nullptr, [&](HttpRequest&, BodyStream& stream) {
        logger::info("Copy stream from input");
        copyStream(stream, [&](const char* data, std::size_t size) { output.append(data, size); });
    });
}

DownloadStatus HttpDownloader::performRequest(const Uri& uri, const Configure& configure,
                                              const Handler& handler) {
    logger::info("Performing request");
    Transfer transfer(*this, uri, configure, policy_ ? *policy_ : RetryPolicy::defaultPolicy());
    std::unique_ptr<BodyStream> stream;
    // The connection first, then the stream, on every way out.
    const runtime::ScopeGuard closeBoth([&] {
        transfer.close();
        if (stream) {
            stream->close();
        }
    });
    // Throws VXDownloadException itself, a caller's configure failing passes unchanged.
    HttpRequest* const request = &transfer.open();
    try {
        stream = wrapStream(transfer, request->headers());
    } catch (...) {
        throw VXDownloadException("Getting an input stream for " + uri.toString() + " failed",
                                  std::current_exception());
    }
    DownloadStatus status{request->status(), request->reason()};
    if (status.ok()) {
        logger::info("Response callback is ok");
        if (handler) {
            handler(*request, *stream);
        }
    } else {
        logger::info("Response callback is not ok");
        logger::info("The server answered {} with {}", uri.toString(), status.text());
    }
    return status;
}

std::unique_ptr<BodyStream> HttpDownloader::wrapStream(BodyStream& body,
                                                       const runtime::http::Headers&) {
    return std::make_unique<BorrowedStream>(body);
}

std::unique_ptr<HttpRequest> HttpDownloader::createRequest(const Uri& uri) {
    return std::make_unique<HttpRequest>(uri);
}

std::uint64_t HttpDownloader::freeSpace(const std::string& folder) {
    return runtime::freeSpace(folder);
}

void requireOk(const Uri& uri, const DownloadStatus& status) {
    if (!status.ok()) {
        throw VXDownloadException("The server answered " + uri.toString() + " with " +
                                  status.text());
    }
}

} // namespace vx::net::http
