// The run's log file: every logger line, the same bytes as the debugger output gets,
// also written to a file of its own per run, each line after the local time and the id
// of the thread that wrote it:
//
//     2026-12-11 21:40:22.123 [0024] INFO: Start of Main
//
// The file's name says when the run started and its process id
// ("BrivolaInstaller-20261211-214022-1234.log"); a crash dump of the run takes the same
// name with ".dmp". The first line of the file is a header of the program's choosing,
// without the time and thread prefix. A text that holds line feeds of its own (a movie
// call's text form) continues on the next lines of the file without a prefix.
//
// The file must never slow down or stop the program. A line is appended to a buffer
// under a lock held only for the append; the buffer goes to the system in one write,
// with the lock released, by one thread at a time, so lines never mix:
// - with `writeEvery` zero, by the thread that appended, unless another thread is
//   writing (which then writes this line next): each line is in the file when write()
//   returns;
// - otherwise by a thread of the file's own every `writeEvery`, or by the appending
//   thread once the buffer holds kWriteAtBytes: a write system call per line costs
//   more than the rest of the line (about 5 us under Wine), and lines come in bursts.
//   A line then reaches the file at most `writeEvery` later; flush() writes at once.
// The file stops growing at its cap (one last line says so), and a file that cannot be
// written is given up on: the give-up function is called once and later lines are
// dropped.
#pragma once

#include "vx/logger.h"

#include "runtime/File.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vx {

class LogFile final : public logger::LineSink {
public:
    struct Settings {
        // Runs whose files are kept in the folder, this one included.
        std::size_t keep = 10;
        // The file never grows past this many bytes (header and cap line included).
        std::uint64_t capBytes = 4u << 20;
        // How often the file's own thread writes out the buffer; zero: no such thread,
        // every line is written by the thread that wrote it.
        std::chrono::milliseconds writeEvery{0};
    };

    // A buffer this full is written out by the appending thread.
    static constexpr std::size_t kWriteAtBytes = 64 * 1024;

    // A local time, to the millisecond.
    struct Time {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    };

    // Prunes the folder to `settings.keep - 1` earlier runs (prune), creates the folder
    // when it is missing, creates folder/`stem`.log and writes `header` as its first line.
    // `giveUp` (may be empty) is called once, from the writing thread, with a text
    // saying why, when a write fails later. Throws runtime::Exception when the folder
    // or the file cannot be made or the header cannot be written. The destructor
    // writes out what is buffered (waiting at most 5 s) and stops the file's thread.
    LogFile(const std::string& folder, const std::string& stem, std::string_view header,
            Settings settings, std::function<void(const std::string&)> giveUp);
    ~LogFile() override;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends one logger line (with its "\n") after the time and thread prefix. Any
    // thread; never throws.
    void write(std::string_view line) noexcept override;

    // The same, for the crash report: gives up (false) when the lock is not free
    // within `limit`, since the crashed thread may hold it.
    bool writeWithin(std::string_view line, std::chrono::milliseconds limit) noexcept;

    // Writes out every line given to write() so far, waiting for a thread that is
    // writing; gives up after `limit` (false: another thread stuck in a write, or
    // holding the lock). For the process end and the crash report, which cannot wait
    // for ever.
    bool flush(std::chrono::milliseconds limit) noexcept;

    // UTF-8 paths of the file and of the run's crash dump beside it.
    const std::string& path() const noexcept { return path_; }
    const std::string& dumpPath() const noexcept { return dumpPath_; }

    // "BrivolaInstaller-YYYYMMDD-HHMMSS-PID", the name of a run's files without the
    // extension.
    static std::string stem(const Time& start, std::uint32_t processId);
    // "YYYY-MM-DD HH:MM:SS.mmm [tid] ", the thread id in hexadecimal (at least 4 digits).
    static std::string linePrefix(const Time& now, std::uint32_t threadId);

    // Deletes the files of the oldest runs in `folder` (".log" and ".dmp" files named as
    // stem() names them, ordered by start time and process id) until at most `keep` runs
    // remain. Other files are left alone; a file that cannot be deleted (another run
    // still writes it) is skipped. Never throws.
    static void prune(const std::string& folder, std::size_t keep) noexcept;

    // What the system supplies (LogFile_win32.cpp, LogFile_posix.cpp).
    static Time localTime() noexcept;
    static std::uint32_t threadId() noexcept;
    static std::uint32_t processId() noexcept;

private:
    enum class State { Open, Capped, Failed };

    // Appends the line to the buffer, then drains it when this thread should. Called
    // with `lock` held; returns with it released.
    void append(std::unique_lock<std::mutex>& lock, std::string_view line);
    // The file's own thread: drains the buffer every writeEvery_ until stopping_.
    void writeRegularly();
    // Writes out the buffer until it is empty, unless another thread is doing so.
    // Called with `lock` held; returns with it released.
    void drain(std::unique_lock<std::mutex>& lock);
    // Takes the lock unless `deadline` passes first.
    static bool lockBy(std::unique_lock<std::mutex>& lock,
                       std::chrono::steady_clock::time_point deadline);

    std::string path_;
    std::string dumpPath_;
    std::uint64_t recordLimit_;
    std::uint64_t capBytes_;
    std::chrono::milliseconds writeEvery_;
    std::function<void(const std::string&)> giveUp_;
    runtime::File out_; // only the draining thread touches it

    std::mutex mutex_;
    std::condition_variable drained_;
    State state_ = State::Open;
    bool draining_ = false;
    std::uint64_t written_ = 0; // bytes in the file and in pending_
    std::string pending_;
    std::string spare_; // the draining thread's batch; swapped with pending_
    bool stopping_ = false;
    std::condition_variable stop_;
    std::thread writer_; // last: started when everything else is ready
};

} // namespace vx
