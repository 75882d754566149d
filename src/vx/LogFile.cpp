/*
 * Sends each logger line to a file of its own run. append() stamps the line with the time and
 * thread id and adds it to pending_ under mutex_. drain() then writes that buffer with the lock
 * released, and the draining_ flag lets only one thread do so at a time. Draining happens at once,
 * every writeEvery_ on the writer thread, or when the buffer is full; flush() and the destructor
 * write out what is left. written_ counts bytes against recordLimit_, and state_ moves from Open
 * to Capped or Failed, after which lines are dropped. prune() and runKey() order earlier runs by
 * the time and id in their names so that the oldest can be deleted.
 */
#include "vx/LogFile.h"

#include "runtime/Exception.h"
#include "runtime/FileSystem.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace vx {
namespace {

constexpr std::string_view kNamePrefix = "BrivolaInstaller-";
// Room for the longest prefix: 31 characters with a 4-digit thread id, 35 with all 8 hex digits;
// the constructor also reserves this much ahead of the cap line.
constexpr std::size_t kPrefixCapacity = 64;

// "YYYY-MM-DD HH:MM:SS.mmm [tid] " into `out`; returns its length.
std::size_t formatPrefix(char (&out)[kPrefixCapacity], const LogFile::Time& t,
                         std::uint32_t threadId) {
    const int n = std::snprintf(out, sizeof(out), "%04d-%02d-%02d %02d:%02d:%02d.%03d [%04x] ",
                                t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond,
                                static_cast<unsigned>(threadId));
    // snprintf returns the length it wanted, or a negative value on error, so the size is clamped
    // to what fits the buffer, and an error gives an empty prefix.
    return n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof(out) - 1);
}

std::string capLine(std::uint64_t capBytes) {
    return "The log file reached its cap of " + std::to_string(capBytes) +
           " bytes: later lines are not written to it\n";
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The order of a run among others, from its stem: start time, then process id. Empty
// when the stem is not one of ours.
std::optional<std::pair<std::string, std::uint64_t>> runKey(std::string_view stem) {
    if (stem.substr(0, kNamePrefix.size()) != kNamePrefix) {
        return std::nullopt;
    }
    const std::string_view rest = stem.substr(kNamePrefix.size());
    // YYYYMMDD-HHMMSS-PID
    if (rest.size() < 17 || rest[8] != '-' || rest[15] != '-' || !allDigits(rest.substr(0, 8)) ||
        !allDigits(rest.substr(9, 6)) || !allDigits(rest.substr(16)) || rest.size() > 16 + 10) {
        return std::nullopt;
    }
    // Example: rest "20261211-214022-1234" gives ("20261211-214022", 1234). The fixed-width digits
    // make text order follow time order, while the unpadded process id compares as a number, so
    // 999 sorts before 1000; at most 10 digits keep stoull in range.
    return std::make_pair(std::string(rest.substr(0, 15)),
                          std::stoull(std::string(rest.substr(16))));
}

} // namespace

std::string LogFile::stem(const Time& start, std::uint32_t processId) {
    char text[64];
    // The process id is not zero-padded, which is why runKey() reads it back as a number rather
    // than comparing it as text.
    std::snprintf(text, sizeof(text), "%04d%02d%02d-%02d%02d%02d-%lu", start.year, start.month,
                  start.day, start.hour, start.minute, start.second,
                  static_cast<unsigned long>(processId));
    return std::string(kNamePrefix) + text;
}

std::string LogFile::linePrefix(const Time& now, std::uint32_t threadId) {
    char text[kPrefixCapacity];
    return std::string(text, formatPrefix(text, now, threadId));
}

void LogFile::prune(const std::string& folder, std::size_t keep) noexcept {
    try {
        // Stem -> its files, ordered by the run's key.
        std::map<std::pair<std::string, std::uint64_t>, std::vector<std::string>> runs;
        for (const std::string& name : runtime::folderEntries(folder)) {
            const std::size_t dot = name.rfind('.');
            if (dot == std::string::npos) {
                continue;
            }
            const std::string_view extension = std::string_view(name).substr(dot);
            if (extension != ".log" && extension != ".dmp") {
                continue;
            }
            if (const auto key = runKey(std::string_view(name).substr(0, dot))) {
                runs[*key].push_back(runtime::joinPath(folder, name));
            }
        }
        // The map is ordered oldest first, so the first `excess` runs go with both their files;
        // for example, 12 runs with keep 9 lose the 3 oldest, and keep at or above the count
        // deletes nothing.
        std::size_t excess = runs.size() > keep ? runs.size() - keep : 0;
        for (auto it = runs.begin(); excess > 0; ++it, --excess) {
            for (const std::string& file : it->second) {
                runtime::removeFile(file);
            }
        }
    } catch (...) {
        // Old files left behind are no reason to stop the program.
    }
}

LogFile::LogFile(const std::string& folder, const std::string& stem, std::string_view header,
                 Settings settings, std::function<void(const std::string&)> giveUp)
    : path_(runtime::joinPath(folder, stem + ".log")),
      dumpPath_(runtime::joinPath(folder, stem + ".dmp")), capBytes_(settings.capBytes),
      writeEvery_(settings.writeEvery), giveUp_(std::move(giveUp)) {
    // Room for the cap line, whatever its prefix.
    const std::uint64_t reserve = kPrefixCapacity + capLine(capBytes_).size();
    // With the default cap of 4194304 bytes the cap line is 81 bytes, so the reserve is 145 and
    // lines are recorded up to 4194159 bytes; a cap at or below the reserve gives 0, so the first
    // line already turns into the cap line.
    recordLimit_ = capBytes_ > reserve ? capBytes_ - reserve : 0;

    std::string problem;
    try {
        runtime::createFolders(folder);
    } catch (const runtime::Exception& e) {
        problem = e.message();
    }
    if (problem.empty() && runtime::fileKind(folder) != runtime::FileKind::Folder) {
        problem = "it is not a folder";
    }
    if (!problem.empty()) {
        throw runtime::Exception("Cannot make the folder " + folder + ": " + problem);
    }
    // One less than keep, because this run's file, created next, is the remaining one; keep 0
    // prunes as keep 1 does.
    prune(folder, settings.keep > 0 ? settings.keep - 1 : 0);

    // Unbuffered: each batch goes to the system in one write, so a line is in the file
    // as soon as it is written out, also when the process is ended from outside.
    try {
        out_ = runtime::File::create(path_);
    } catch (const runtime::Exception& e) {
        throw runtime::Exception("Cannot create the log file " + path_ + ": " + e.message());
    }
    std::string first(header);
    first.push_back('\n');
    try {
        out_.write(first);
    } catch (const runtime::Exception& e) {
        throw runtime::Exception("Cannot write the log file " + path_ + ": " + e.message());
    }
    written_ = first.size();
    if (writeEvery_.count() > 0) {
        writer_ = std::thread([this] { writeRegularly(); });
    }
}

LogFile::~LogFile() {
    // stopping_ is set under the lock so the writer thread cannot miss it between its check and
    // its wait.
    if (writer_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        stop_.notify_all();
        writer_.join();
    }
    flush(std::chrono::seconds(5));
}

void LogFile::writeRegularly() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // Returns on the timeout or on stopping_, and drains either way, so lines buffered before
        // the stop are written too.
        stop_.wait_for(lock, writeEvery_, [this] { return stopping_; });
        if (!pending_.empty()) {
            drain(lock);
            lock.lock();
        }
    }
}

void LogFile::write(std::string_view line) noexcept {
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        append(lock, line);
    } catch (...) {
        // Memory for the buffer or the lock failed: this line is lost, the program goes on.
    }
}

bool LogFile::writeWithin(std::string_view line, std::chrono::milliseconds limit) noexcept {
    try {
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        if (!lockBy(lock, std::chrono::steady_clock::now() + limit)) {
            return false;
        }
        append(lock, line);
        return true;
    } catch (...) {
        return false;
    }
}

bool LogFile::lockBy(std::unique_lock<std::mutex>& lock,
                     std::chrono::steady_clock::time_point deadline) {
    // std::mutex has no timed lock, so this polls try_lock every millisecond until the deadline
    // passes.
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void LogFile::append(std::unique_lock<std::mutex>& lock, std::string_view line) {
    if (state_ != State::Open) {
        lock.unlock();
        return;
    }
    // The time is read under the lock, so that the times in the file never go back.
    char prefix[kPrefixCapacity];
    const std::size_t prefixSize = formatPrefix(prefix, localTime(), threadId());
    // A line that would pass the limit is replaced by the cap line; the reserve keeps written_
    // within capBytes_ even then.
    if (written_ + prefixSize + line.size() > recordLimit_) {
        const std::string text = capLine(capBytes_);
        pending_.append(prefix, prefixSize).append(text);
        written_ += prefixSize + text.size();
        state_ = State::Capped;
    } else {
        pending_.append(prefix, prefixSize).append(line);
        written_ += prefixSize + line.size();
    }
    // The move to Capped also drains, so the cap line reaches the file at once.
    if (writeEvery_.count() == 0 || pending_.size() >= kWriteAtBytes || state_ != State::Open) {
        drain(lock);
    } else {
        lock.unlock();
    }
}

void LogFile::drain(std::unique_lock<std::mutex>& lock) {
    // The thread that is draining rechecks pending_ after each write, so it also writes this
    // thread's line.
    if (draining_) {
        lock.unlock();
        return;
    }
    draining_ = true;
    bool failed = false;
    std::string error;
    while (!pending_.empty()) {
        // The swap lets other threads append to pending_ while spare_ is written without the lock,
        // and both buffers keep their memory.
        spare_.swap(pending_);
        lock.unlock();
        bool ok = true;
        try {
            out_.write(spare_);
        } catch (const std::exception& e) {
            ok = false;
            error = e.what();
        }
        spare_.clear();
        lock.lock();
        if (!ok) {
            failed = true;
            state_ = State::Failed;
            // Failed makes append() drop every later line, so the buffer is discarded and giveUp_
            // is reached once.
            pending_.clear();
            break;
        }
    }
    if (failed) {
        lock.unlock();
        out_ = runtime::File();
        lock.lock();
    }
    draining_ = false;
    lock.unlock();
    drained_.notify_all();
    // Called with the lock released, so giveUp_ may call write() again without deadlocking; that
    // line is then dropped.
    if (failed && giveUp_) {
        giveUp_("The log file " + path_ + " cannot be written (" + error +
                "); the log goes on in the debugger output only");
    }
}

bool LogFile::flush(std::chrono::milliseconds limit) noexcept {
    try {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        if (!lockBy(lock, deadline)) {
            return false;
        }
        // A drain in progress also writes the lines given before this call, so once it ends only
        // the leftovers remain to be drained here.
        if (!drained_.wait_until(lock, deadline, [this] { return !draining_; })) {
            return false;
        }
        if (!pending_.empty()) {
            drain(lock);
        }
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace vx
