#include "vx/net/http/HttpDownloader.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "runtime/FreeSpace.h"
#include "runtime/Paths.h"
#include "runtime/ScopeGuard.h"
#include "vx/Exception.h"
#include "vx/logger.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace vx::net::http {

namespace {

using runtime::pathFromUtf8;
using runtime::Uri;
using runtime::utf8FromPath;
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

// Copies `stream` to its end into `sink` (called with each piece).
template <class Sink> void copyStream(BodyStream& stream, Sink&& sink) {
    std::vector<char> buffer(bufferSize);
    while (const std::size_t got = stream.read(buffer.data(), buffer.size())) {
        sink(buffer.data(), got);
    }
}

// Makes the folder chain of `target` when the file is not there yet.
void prepareFolder(const std::filesystem::path& target) {
    if (std::filesystem::exists(target)) {
        return;
    }
    const std::filesystem::path parent = target.parent_path();
    if (!parent.empty() && !std::filesystem::exists(parent)) {
        std::filesystem::create_directories(parent);
    }
    logger::info("Parent created at {}", utf8FromPath(parent));
}

// Writes the whole stream to `partial`, then puts it in the place of `target`. A
// failure of the file throws VXFileException; one of the stream, or of `check` (when
// there is one: each piece is added before it is written), passes unchanged.
void writeFile(BodyStream& stream, const std::filesystem::path& partial,
               const std::filesystem::path& target, const std::string& path,
               release::PayloadCheck* check) {
    const auto fileError = [&path](const std::string& what) {
        return VXFileException("Unable to write to the file at " + path,
                               std::make_exception_ptr(runtime::Exception(what)));
    };
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw fileError("Cannot open " + utf8FromPath(partial));
    }
    copyStream(stream, [&](const char* data, std::size_t size) {
        if (check) {
            check->add(data, size);
        }
        if (!out.write(data, static_cast<std::streamsize>(size))) {
            throw fileError("Cannot write " + utf8FromPath(partial));
        }
    });
    out.close();
    if (!out) {
        throw fileError("Cannot write " + utf8FromPath(partial));
    }
    if (check) {
        check->finish();
        logger::info("{} matches the release manifest", check->expected().address);
    }
    try {
        std::filesystem::rename(partial, target);
    } catch (...) {
        throw VXFileException("Unable to write to the file at " + path, std::current_exception());
    }
}

} // namespace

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
        const std::filesystem::path target = pathFromUtf8(path);
        try {
            prepareFolder(target);
        } catch (...) {
            throw VXFileException("Unable to create the file at " + path, std::current_exception());
        }
        const std::int64_t length = request.headers().getInt("Content-Length", -1);
        if (length > 0) {
            std::filesystem::path parent = target.parent_path();
            if (parent.empty()) {
                parent = std::filesystem::current_path();
            }
            const std::string folder = utf8FromPath(parent);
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
        const std::filesystem::path partial = pathFromUtf8(path + ".part");
        try {
            writeFile(stream, partial, target, path, check.get());
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            throw;
        }
        logger::info("File output complete");
    });
}

DownloadStatus HttpDownloader::copyTo(const std::string& url, std::ostream& output) {
    return copyTo(Uri::parse(url), output);
}

DownloadStatus HttpDownloader::copyTo(const Uri& uri, std::ostream& output) {
    logger::info("Reading stream from url");
    return performRequest(uri, nullptr, [&](HttpRequest&, BodyStream& stream) {
        logger::info("Copy stream from input");
        copyStream(stream, [&](const char* data, std::size_t size) {
            if (!output.write(data, static_cast<std::streamsize>(size))) {
                throw runtime::Exception("Cannot write the body of " + uri.toString() +
                                         " to its output stream");
            }
        });
    });
}

DownloadStatus HttpDownloader::performRequest(const Uri& uri, const Configure& configure,
                                              const Handler& handler) {
    logger::info("Performing request");
    const std::unique_ptr<HttpRequest> request = createRequest(uri);
    logger::info("Got the client");
    std::unique_ptr<BodyStream> stream;
    // The connection first, then the stream, on every way out.
    const runtime::ScopeGuard closeBoth([&] {
        request->close();
        if (stream) {
            stream->close();
        }
    });
    if (configure) {
        configure(*request);
    }
    logger::info("Get input stream from http client");
    try {
        request->open();
        stream = wrapStream(request->body(), request->headers());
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
