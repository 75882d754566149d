/*
 * Counts the bytes each response body delivers and passes (count, expected length) to a progress
 * handler. MonitoredHttpDownloader copies its handler under its mutex each time a body is wrapped,
 * and the MonitoredInputStream it builds keeps that copy for the life of the body.
 */
#include "vx/net/MonitoredHttpDownloader.h"

#include <limits>
#include <utility>

namespace vx::net {

namespace {

constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

// Clamps to 2^31 - 1. A missing Content-Length gives -1, which passes through unchanged.
std::int32_t capped(std::int64_t value) {
    return static_cast<std::int32_t>(value > int32Max ? int32Max : value);
}

} // namespace

MonitoredInputStream::MonitoredInputStream(runtime::http::BodyStream& source,
                                           const runtime::http::Headers& headers,
                                           ProgressHandler progressHandler)
    : source_(source), contentLength_(capped(headers.getInt("Content-Length", -1))),
      progressHandler_(std::move(progressHandler)) {}

std::size_t MonitoredInputStream::read(char* buffer, std::size_t size) {
    std::size_t got = 0;
    try {
        got = source_.read(buffer, size);
    } catch (const http::RestartedBody&) {
        // Only the current count restarts; reported_ is kept, so the reads that catch up are not
        // reported again.
        bytesRead_ = 0;
        throw;
    }
    if (got == 0) {
        return got;
    }
    // One read never delivers more than a buffer, far below the cap; the sum may pass it.
    bytesRead_ = capped(static_cast<std::int64_t>(bytesRead_) + static_cast<std::int64_t>(got));
    // With 500 reported and then a restart, a 300-byte read leaves 300 <= 500, so there is no
    // call. At the cap, bytesRead_ equals reported_, so no call either.
    if (bytesRead_ <= reported_) {
        return got; // catching up after a restart, or at the cap
    }
    reported_ = bytesRead_;
    if (progressHandler_) {
        progressHandler_(reported_, contentLength_);
    }
    return got;
}

MonitoredHttpDownloader::MonitoredHttpDownloader(ProgressHandler progressHandler) {
    setProgressHandler(std::move(progressHandler));
}

MonitoredHttpDownloader::MonitoredHttpDownloader(
    ProgressHandler progressHandler, std::shared_ptr<const release::TrustedPayloads> payloads)
    : HttpDownloader(std::move(payloads)) {
    setProgressHandler(std::move(progressHandler));
}

void MonitoredHttpDownloader::setProgressHandler(ProgressHandler progressHandler) {
    const std::lock_guard lock(mutex_);
    progressHandler_ = std::move(progressHandler);
}

std::unique_ptr<runtime::http::BodyStream>
MonitoredHttpDownloader::wrapStream(runtime::http::BodyStream& body,
                                    const runtime::http::Headers& headers) {
    ProgressHandler handler;
    {
        const std::lock_guard lock(mutex_);
        // A copy, so a later setProgressHandler leaves this body's handler unchanged.
        handler = progressHandler_;
    }
    return std::make_unique<MonitoredInputStream>(body, headers, std::move(handler));
}

} // namespace vx::net
