// The payloads an install request needs (the .NET package, the core archives), each
// downloaded once per process and kept, verified, in a folder of the cache's own for
// the lifetime of the process: a second install, or a retry after an error, fetches
// nothing it already has, and two requests that need one payload at once share its
// download.
//
// A request names what it will need as it starts (prefetch): those downloads run at
// once on a thread of the request's own, one after another in the order given, so the
// link stays busy while the request's steps run and the payload the first step needs
// arrives first. A step asks for a payload (get) and waits for it, wherever its
// download stands; a payload nobody is fetching yet is fetched by the asking thread.
//
// A payload is known by its address and, when the release manifest lists it, its
// SHA-256: a payload the manifest lists is kept only once its bytes matched. What
// failed is not kept: the next get() fetches it again. A download that no request
// wants any more (its requests ended or failed) is stopped, and its partial file goes.
//
// Any thread; every member may be called from several at once.
#pragma once

#include "runtime/TempFolder.h"
#include "vx/net/MonitoredHttpDownloader.h"
#include "vx/net/http/HttpDownloader.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vx::net {

// Where an install step gets a payload: the path (UTF-8) of the verified file from
// `address`. `progress` (may be empty) gets (bytes so far, total or -1) while it
// downloads, or (size, size) once when it was there already.
class PayloadSource {
public:
    virtual ~PayloadSource() = default;
    virtual std::string get(const std::string& address, const ProgressHandler& progress = {}) = 0;
};

class PayloadCache : public PayloadSource {
public:
    // Makes the downloader for one payload's download; the handler reports its progress.
    using DownloaderFactory =
        std::function<std::shared_ptr<http::HttpDownloader>(ProgressHandler progress)>;

    // Payloads go into a new folder (runtime::TempFolder, prefix "brivola-") made at the
    // first download and removed with the cache. `checkedPayloads` answers the release
    // the downloads are checked against (a payload's key); `downloader` makes them.
    PayloadCache(std::function<std::shared_ptr<const release::TrustedPayloads>()> checkedPayloads,
                 DownloaderFactory downloader);
    ~PayloadCache();
    PayloadCache(const PayloadCache&) = delete;
    PayloadCache& operator=(const PayloadCache&) = delete;

    // A cache like the program's: its downloads checked against
    // release::programPayloads() as they stream, with progress.
    static std::unique_ptr<PayloadCache> makeForProgram();
    // The program's own, made at first use, for the life of the process.
    static PayloadCache& process();

    // What one request has asked for: while it lives, its downloads go on; when it
    // goes, those no other request or waiting step wants are stopped.
    class Prefetch;
    // Starts fetching `addresses`, one after another in their order, on a thread of
    // the request's own; a payload that is kept already or being fetched for another
    // request is not fetched again. The first failure ends the thread (the failing
    // step reports it through get()).
    std::shared_ptr<Prefetch> prefetch(const std::vector<std::string>& addresses);

    // The verified payload from `address`: kept already, or once the download under
    // way ends, or fetched now on this thread. Throws what the download threw
    // (VXDownloadException for a status other than 200: "The server answered URL with
    // STATUS"; see http::HttpDownloader for the rest).
    std::string get(const std::string& address, const ProgressHandler& progress = {}) override;

    // Bytes received by this cache's downloads, whole or not (tests, logs).
    std::uint64_t bytesFetched() const;

private:
    struct Entry;
    class Runner;
    friend class Prefetch;

    // The entry for `address` under the release in force now; made when missing.
    std::shared_ptr<Entry> entryFor(const std::string& address);
    // What one request's prefetch and its steps share; guarded by mutex_.
    struct RequestState {
        bool stopped = false;
        // The payloads it wants (each counted once in the entry's `wanted` until stop()):
        // those it prefetches and those its steps asked for.
        std::map<const Entry*, std::shared_ptr<Entry>> interests;
        // The payloads the request's thread has still to come to: a step that needs one
        // waits for it rather than fetching it beside the others.
        std::set<const Entry*> queued;
        // The payloads the request's thread saw fail, and those it then left: its steps
        // get that failure, not a download of their own.
        std::map<const Entry*, std::exception_ptr> failures;
    };
    // get() for a request (null: none): once it is stopped (under mutex_, with the
    // entry's waiters woken) it throws VXDownloadException at once.
    std::string get(const std::string& address, const ProgressHandler& progress,
                    RequestState* request);
    // Runs the download of `entry` on this thread when nobody runs it, else waits for
    // the one under way; true when the payload is kept at the end, false with the
    // failure in the entry. `lock` (on mutex_) is held on entry and exit.
    bool fetchOrWait(const std::shared_ptr<Entry>& entry, std::unique_lock<std::mutex>& lock,
                     const RequestState* request);
    void download(const std::shared_ptr<Entry>& entry, std::unique_lock<std::mutex>& lock);
    // One interest in `entry` less (mutex_ held): a download nobody wants any more stops.
    void release(Entry& entry);
    std::string folder();

    std::function<std::shared_ptr<const release::TrustedPayloads>()> checkedPayloads_;
    DownloaderFactory downloader_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Entry>> entries_;
    std::unique_ptr<runtime::TempFolder> folder_;
    std::atomic<std::uint64_t> bytesFetched_{0};
    std::set<std::string> names_; // file names taken in the folder
    bool closing_ = false;        // the cache is being destroyed: nothing more is fetched
    std::size_t runners_ = 0;     // prefetch threads still running
    std::condition_variable runnersEnded_;
};

// The payloads of one request. Its steps get them through it, so that stop() ends their
// waits too. Destroying it stops it.
class PayloadCache::Prefetch : public PayloadSource {
public:
    ~Prefetch() override;
    Prefetch(const Prefetch&) = delete;
    Prefetch& operator=(const Prefetch&) = delete;

    // As PayloadCache::get, for any address (also one not prefetched); after stop()
    // it throws VXDownloadException "The request was stopped".
    std::string get(const std::string& address, const ProgressHandler& progress = {}) override;

    // The request has ended or failed: its downloads that nobody else wants stop (their
    // partial files go), and its steps' waits end. Returns at once; again is harmless.
    void stop();

private:
    friend class PayloadCache;
    explicit Prefetch(PayloadCache& cache) : cache_(cache) {}

    PayloadCache& cache_;
    // Shared with the request's thread.
    std::shared_ptr<RequestState> state_ = std::make_shared<RequestState>();
};

} // namespace vx::net
