#include "vx/net/PayloadCache.h"

#include "runtime/Exception.h"
#include "runtime/FileSystem.h"
#include "runtime/Format.h"
#include "runtime/Hex.h"
#include "runtime/Thread.h"
#include "runtime/Uri.h"
#include "vx/Exception.h"
#include "vx/logger.h"
#include "vx/release/TrustedPayloads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

namespace vx::net {

namespace {

// Thrown inside a download that nobody wants any more, to end it.
class Unwanted : public runtime::Exception {
public:
    Unwanted() : runtime::Exception("The download was stopped: no request needs it any more") {}
};

std::string stoppedMessage(const std::string& address) {
    return "The request was stopped before " + address + " was downloaded";
}

// The last segment of the address, with only characters safe in a file name anywhere.
std::string fileNameOf(const std::string& address) {
    std::string path = address;
    const auto query = path.find_first_of("?#");
    if (query != std::string::npos) {
        path.resize(query);
    }
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : name) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!safe) {
            c = '_';
        }
    }
    return name.empty() || name.front() == '.' ? "payload" + name : name;
}

} // namespace

struct PayloadCache::Entry {
    enum class State { Idle, Running, Kept };

    std::string address;
    State state = State::Idle;
    std::string fileName;       // in the cache's folder, chosen at its first download
    std::string path;           // Kept: the verified file
    std::exception_ptr failure; // how the last attempt ended, when it failed
    bool failureUnwanted = false;
    std::uint64_t attempts = 0; // attempts ended so far
    int wanted = 0;             // requests and waiting steps that want it
    std::atomic<bool> unwanted{false};
    std::condition_variable changed; // with the cache's mutex_

    // Progress: the running download's last figures and who hears them. Reports are
    // made under reportMutex, never under the cache's mutex, so a slow listener holds up
    // only its own download; a listener is removed under it too, so it is never called
    // after its get() has returned.
    std::mutex reportMutex;
    std::int32_t bytes = 0;
    std::int32_t total = -1;
    std::map<int, ProgressHandler> listeners;
    int nextListener = 0;
};

// The thread of one request's prefetch: its payloads one after another.
class PayloadCache::Runner : public runtime::Thread {
public:
    Runner(PayloadCache& cache, std::vector<std::shared_ptr<Entry>> entries,
           std::shared_ptr<RequestState> request)
        : cache_(cache), entries_(std::move(entries)), request_(std::move(request)) {}

protected:
    void run() override {
        std::unique_lock lock(cache_.mutex_);
        for (std::size_t i = 0; i < entries_.size() && !request_->stopped; ++i) {
            const auto& entry = entries_[i];
            request_->queued.erase(entry.get());
            if (!cache_.fetchOrWait(entry, lock, request_.get())) {
                if (!request_->stopped && entry->failure) {
                    // The step that needs it reports it, and nothing after it is fetched:
                    // the steps that need those get the same failure.
                    for (std::size_t j = i; j < entries_.size(); ++j) {
                        request_->failures.emplace(entries_[j].get(), entry->failure);
                    }
                }
                break;
            }
        }
        request_->queued.clear();
        for (const auto& entry : entries_) {
            entry->changed.notify_all();
        }
        --cache_.runners_;
        cache_.runnersEnded_.notify_all();
    }

private:
    PayloadCache& cache_;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::shared_ptr<RequestState> request_;
};

PayloadCache::PayloadCache(
    std::function<std::shared_ptr<const release::TrustedPayloads>()> checkedPayloads,
    DownloaderFactory downloader)
    : checkedPayloads_(std::move(checkedPayloads)), downloader_(std::move(downloader)) {}

PayloadCache::~PayloadCache() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    for (auto& [key, entry] : entries_) {
        entry->unwanted = true;
        entry->changed.notify_all();
    }
    runnersEnded_.wait(lock, [this] { return runners_ == 0; });
    lock.unlock();
    if (folder_) {
        folder_->remove();
    }
}

std::unique_ptr<PayloadCache> PayloadCache::makeForProgram() {
    return std::make_unique<PayloadCache>(&release::programPayloads, [](ProgressHandler progress) {
        return std::make_shared<MonitoredHttpDownloader>(std::move(progress),
                                                         release::programPayloads());
    });
}

PayloadCache& PayloadCache::process() {
    static const std::unique_ptr<PayloadCache> cache = makeForProgram();
    return *cache;
}

std::shared_ptr<PayloadCache::Entry> PayloadCache::entryFor(const std::string& address) {
    // Under another release the same address may be other bytes: the key holds the
    // digest the release lists.
    std::string key = address;
    if (const auto payloads = checkedPayloads_()) {
        if (const release::Manifest* manifest = payloads->manifest()) {
            if (const release::Payload* listed = manifest->find(address)) {
                key = runtime::format("{} {}", address,
                                      runtime::toHex(listed->sha256.data(), listed->sha256.size()));
            }
        }
    }
    std::lock_guard lock(mutex_);
    auto& entry = entries_[key];
    if (!entry) {
        entry = std::make_shared<Entry>();
        entry->address = address;
    }
    return entry;
}

std::string PayloadCache::folder() {
    if (!folder_) {
        try {
            folder_ = std::make_unique<runtime::TempFolder>("brivola-");
        } catch (...) {
            throw VXFileException("Unable to create a download folder", std::current_exception());
        }
        logger::info("Payloads are kept in {}", folder_->path());
    }
    return folder_->path();
}

std::shared_ptr<PayloadCache::Prefetch>
PayloadCache::prefetch(const std::vector<std::string>& addresses) {
    std::vector<std::shared_ptr<Entry>> entries;
    for (const std::string& address : addresses) {
        entries.push_back(entryFor(address));
    }
    std::shared_ptr<Prefetch> request(new Prefetch(*this));
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries) {
            request->state_->queued.insert(entry.get());
            if (request->state_->interests.emplace(entry.get(), entry).second) {
                ++entry->wanted;
            }
        }
    }
    auto runner = std::make_shared<Runner>(*this, std::move(entries), request->state_);
    {
        std::lock_guard lock(mutex_);
        ++runners_;
    }
    try {
        runner->start();
    } catch (...) {
        std::lock_guard lock(mutex_);
        --runners_;
        throw;
    }
    return request;
}

std::string PayloadCache::get(const std::string& address, const ProgressHandler& progress) {
    return get(address, progress, nullptr);
}

std::string PayloadCache::get(const std::string& address, const ProgressHandler& progress,
                              RequestState* request) {
    const std::shared_ptr<Entry> entry = entryFor(address);
    int listener = -1;
    bool heard = false; // whether `progress` has had a report
    if (progress) {
        std::lock_guard report(entry->reportMutex);
        listener = entry->nextListener++;
        entry->listeners[listener] = [&progress, &heard](std::int32_t bytes, std::int32_t total) {
            heard = true;
            progress(bytes, total);
        };
        if (entry->bytes > 0) {
            // Where the download under way stands, or the whole of a kept one.
            entry->listeners[listener](entry->bytes, entry->total);
        }
    }
    bool kept = false;
    std::string path;
    std::exception_ptr failure;
    {
        std::unique_lock lock(mutex_);
        // A request's step wants it as long as its request does; any other caller for
        // the time of its call.
        const bool ownInterest = request == nullptr;
        if (ownInterest) {
            ++entry->wanted;
        } else if (!request->stopped && request->interests.emplace(entry.get(), entry).second) {
            ++entry->wanted;
        }
        kept = fetchOrWait(entry, lock, request);
        path = entry->path;
        failure = entry->failure;
        if (ownInterest) {
            release(*entry);
        }
        if (!kept && request) {
            const auto seen = request->failures.find(entry.get());
            if (seen != request->failures.end()) {
                failure = seen->second;
            } else if (request->stopped) {
                failure = std::make_exception_ptr(VXDownloadException(stoppedMessage(address)));
            }
        }
    }
    if (listener >= 0) {
        std::lock_guard report(entry->reportMutex);
        entry->listeners.erase(listener);
    }
    if (!kept) {
        std::rethrow_exception(
            failure ? failure
                    : std::make_exception_ptr(VXDownloadException(stoppedMessage(address))));
    }
    if (progress && !heard) {
        // Kept from before (and reported by nobody): one report of the whole.
        const auto whole = static_cast<std::int32_t>(
            std::min<std::uint64_t>(runtime::fileSize(path).value_or(0), INT32_MAX));
        progress(whole, whole);
    }
    return path;
}

bool PayloadCache::fetchOrWait(const std::shared_ptr<Entry>& entry,
                               std::unique_lock<std::mutex>& lock, const RequestState* request) {
    // Whether this request has to give up on the entry: stopped, or its thread saw the
    // entry fail.
    const auto givenUp = [&] {
        return request && (request->stopped || request->failures.count(entry.get()) > 0);
    };
    for (;;) {
        if (closing_ || givenUp()) {
            return false;
        }
        switch (entry->state) {
        case Entry::State::Kept:
            return true;
        case Entry::State::Idle:
            if (request && request->queued.count(entry.get()) > 0) {
                // The request's thread will come to it.
                entry->changed.wait(lock, [&] {
                    return entry->state != Entry::State::Idle ||
                           request->queued.count(entry.get()) == 0 || closing_ || givenUp();
                });
                break;
            }
            download(entry, lock);
            return entry->state == Entry::State::Kept;
        case Entry::State::Running: {
            const std::uint64_t attempt = entry->attempts;
            entry->changed.wait(
                lock, [&] { return entry->attempts != attempt || closing_ || givenUp(); });
            if (entry->attempts == attempt) {
                return false; // stopped while waiting
            }
            if (entry->state == Entry::State::Kept) {
                return true;
            }
            if (!entry->failureUnwanted) {
                return false; // its failure is ours too
            }
            // Stopped because its request went; this one still wants it.
            break;
        }
        }
    }
}

void PayloadCache::download(const std::shared_ptr<Entry>& entry,
                            std::unique_lock<std::mutex>& lock) {
    entry->state = Entry::State::Running;
    entry->unwanted = false;
    entry->changed.notify_all();
    if (entry->fileName.empty()) {
        // Its own name, as its server gives it (a program may care), unless another
        // payload has it already.
        const std::string name = fileNameOf(entry->address);
        std::string chosen = name;
        for (int n = 2; !names_.insert(chosen).second; ++n) {
            chosen = runtime::format("{}-{}", n, name);
        }
        entry->fileName = chosen;
    }
    const std::string target = runtime::joinPath(folder(), entry->fileName);
    lock.unlock();
    {
        std::lock_guard report(entry->reportMutex);
        entry->bytes = 0;
        entry->total = -1;
    }
    std::exception_ptr failure;
    try {
        const auto downloader = downloader_([this, &entry](std::int32_t bytes, std::int32_t total) {
            if (entry->unwanted) {
                throw Unwanted();
            }
            std::lock_guard report(entry->reportMutex);
            // A new response (a retry) starts its count again.
            const std::int32_t added = bytes >= entry->bytes ? bytes - entry->bytes : bytes;
            bytesFetched_ += static_cast<std::uint64_t>(added);
            entry->bytes = bytes;
            entry->total = total;
            for (const auto& [id, listener] : entry->listeners) {
                listener(bytes, total);
            }
        });
        const runtime::Uri uri = runtime::Uri::parse(entry->address);
        http::requireOk(uri, downloader->downloadToFile(uri, target));
        // Some payloads are programs: on POSIX a new file is not runnable by itself.
        runtime::addOwnerRights(target);
        logger::info("{} is kept as {}", entry->address, target);
    } catch (const VXDownloadException& e) {
        // The request's failure says why only in its cause (a time-out, a refusal).
        failure = std::make_exception_ptr(VXDownloadException(messageWithCauses(e), e.getCause()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A later attempt's listeners must not hear this one's figures.
        std::lock_guard report(entry->reportMutex);
        entry->bytes = 0;
        entry->total = -1;
    }
    lock.lock();
    if (failure) {
        runtime::removeFile(target);
        entry->state = Entry::State::Idle;
        entry->failure = failure;
        entry->failureUnwanted = entry->unwanted;
    } else {
        entry->state = Entry::State::Kept;
        entry->path = target;
        entry->failure = nullptr;
        entry->failureUnwanted = false;
    }
    ++entry->attempts;
    entry->changed.notify_all();
}

void PayloadCache::release(Entry& entry) {
    if (--entry.wanted == 0 && entry.state == Entry::State::Running) {
        entry.unwanted = true;
    }
}

std::uint64_t PayloadCache::bytesFetched() const {
    return bytesFetched_;
}

PayloadCache::Prefetch::~Prefetch() {
    stop();
}

std::string PayloadCache::Prefetch::get(const std::string& address,
                                        const ProgressHandler& progress) {
    return cache_.get(address, progress, state_.get());
}

void PayloadCache::Prefetch::stop() {
    std::lock_guard lock(cache_.mutex_);
    if (state_->stopped) {
        return;
    }
    state_->stopped = true;
    for (const auto& [key, entry] : state_->interests) {
        cache_.release(*entry);
        entry->changed.notify_all();
    }
    state_->interests.clear();
}

} // namespace vx::net
