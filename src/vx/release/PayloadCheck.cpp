#include "vx/release/PayloadCheck.h"

#include "runtime/Format.h"
#include "runtime/Hex.h"
#include "vx/release/ReleaseError.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vx::release {

// The hasher and the buffers it is fed through. The receiving thread fills `filling_`;
// a full buffer goes to `full_`, where the hashing thread (started with the first full
// buffer) takes it, hashes it and puts it back in `spare_`. At most `maxBuffers`
// exist at once: when all are full the receiving thread waits for the hasher, which
// is what keeps memory flat on a link faster than the hash.
class PayloadCheck::Hashing {
public:
    Hashing() { filling_.reserve(bufferSize); }

    ~Hashing() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) {
            worker_.join();
        }
    }

    void add(const char* data, std::size_t size) {
        while (size > 0) {
            const std::size_t room = bufferSize - filling_.size();
            const std::size_t take = std::min(room, size);
            filling_.insert(filling_.end(), data, data + take);
            data += take;
            size -= take;
            if (filling_.size() == bufferSize) {
                handOver();
            }
        }
    }

    runtime::crypto::Sha256Digest finish() {
        if (!worker_.joinable()) {
            // Small enough never to have needed the thread.
            hasher_.update(filling_.data(), filling_.size());
            return hasher_.finish();
        }
        if (!filling_.empty()) {
            handOver();
        }
        {
            std::unique_lock lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        worker_.join();
        if (error_) {
            std::rethrow_exception(error_);
        }
        return hasher_.finish();
    }

private:
    static constexpr std::size_t maxBuffers = 4;

    void handOver() {
        std::vector<char> next;
        {
            std::unique_lock lock(mutex_);
            if (error_) {
                std::rethrow_exception(error_);
            }
            full_.push_back(std::move(filling_));
            if (spare_.empty() && buffers_ < maxBuffers) {
                ++buffers_;
            } else {
                changed_.wait(lock, [this] { return !spare_.empty() || error_; });
                if (error_) {
                    std::rethrow_exception(error_);
                }
                next = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        changed_.notify_all();
        next.clear();
        next.reserve(bufferSize);
        filling_ = std::move(next);
        if (!worker_.joinable()) {
            worker_ = std::thread([this] { hashAll(); });
        }
    }

    void hashAll() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !full_.empty() || ending_ || stopping_; });
            if (stopping_ || full_.empty()) {
                return; // stopped, or ending with everything hashed
            }
            std::vector<char> buffer = std::move(full_.front());
            full_.pop_front();
            lock.unlock();
            try {
                hasher_.update(buffer.data(), buffer.size());
            } catch (...) {
                lock.lock();
                error_ = std::current_exception();
                changed_.notify_all();
                return;
            }
            lock.lock();
            spare_.push_back(std::move(buffer));
            changed_.notify_all();
        }
    }

    runtime::crypto::Sha256 hasher_; // the worker's alone while it runs
    std::vector<char> filling_;      // the receiving thread's alone
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> full_;
    std::vector<std::vector<char>> spare_;
    std::size_t buffers_ = 1; // filling_ counts
    bool ending_ = false;
    bool stopping_ = false;
    std::exception_ptr error_;
    std::thread worker_; // last: started when everything else is ready
};

PayloadCheck::PayloadCheck(Payload expected)
    : expected_(std::move(expected)), hashing_(std::make_unique<Hashing>()) {}

PayloadCheck::~PayloadCheck() = default;

void PayloadCheck::tooLong() const {
    throw PayloadError(PayloadError::Reason::TooLong, expected_.address,
                       runtime::format("{} failed its integrity check: more than the {} bytes "
                                       "the release manifest lists",
                                       expected_.address, expected_.size));
}

void PayloadCheck::add(const void* data, std::size_t size) {
    if (size > expected_.size - std::min(received_, expected_.size)) {
        received_ += size;
        tooLong();
    }
    received_ += size;
    hashing_->add(static_cast<const char*>(data), size);
}

void PayloadCheck::restart() {
    // The old hashing (and its thread) stops; a new one starts from nothing.
    hashing_ = std::make_unique<Hashing>();
    received_ = 0;
}

void PayloadCheck::finish() {
    if (received_ > expected_.size) {
        tooLong();
    }
    if (received_ < expected_.size) {
        throw PayloadError(PayloadError::Reason::TooShort, expected_.address,
                           runtime::format("{} failed its integrity check: {} bytes, the release "
                                           "manifest lists {}",
                                           expected_.address, received_, expected_.size));
    }
    const auto digest = hashing_->finish();
    if (digest != expected_.sha256) {
        throw PayloadError(
            PayloadError::Reason::Mismatch, expected_.address,
            runtime::format("{} failed its integrity check: SHA-256 {}, the release manifest "
                            "lists {}",
                            expected_.address, runtime::toHex(digest.data(), digest.size()),
                            runtime::toHex(expected_.sha256.data(), expected_.sha256.size())));
    }
}

} // namespace vx::release
