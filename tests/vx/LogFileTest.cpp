/*
 * Tests vx::LogFile, which writes one run's log to a named file in a folder. The tests cover the
 * names it gives a run's log and dump files, the prefix before each line, pruning of older runs,
 * the size cap, writes from many threads, the optional writer thread with flush(), and giving up
 * after a failed write. Each test works in its own scratch folder, made fresh in SetUp and removed
 * in TearDown. Files are checked by reading them back and splitting each line with splitPrefix
 * into the thread id of its prefix and the text after it.
 */
#include "vx/LogFile.h"

#include "runtime/Paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;
using vx::LogFile;

// A file line split into the thread id of its prefix and the text after the prefix;
// nullopt when it has no prefix. (std::regex only on the short prefix: it recurses per
// character and would overflow the stack on long lines.)
std::optional<std::pair<std::string, std::string>> splitPrefix(const std::string& line) {
    // The prefix is a date, a time to the millisecond, and the thread id as 4 to 8 lower-case hex
    // digits in brackets; the one capture group is that id.
    static const std::regex prefix(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[([0-9a-f]{4,8})\] )");
    const std::size_t end = line.find("] ");
    std::smatch m;
    // Only the text up to and including "] " goes to the regex; a line without "] " gives an empty
    // head, which fails the match and yields nullopt.
    const std::string head = end == std::string::npos ? std::string() : line.substr(0, end + 2);
    if (!std::regex_match(head, m, prefix)) {
        return std::nullopt;
    }
    // Continuation lines of a multi-line write have no prefix, so callers must not split them.
    return std::make_pair(m[1].str(), line.substr(end + 2));
}

// A scratch folder per test, removed afterwards.
class LogFileTest : public testing::Test {
protected:
    // The folder name holds the process id and the test name, so parallel test processes and
    // different tests never share a folder.
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("brivola-logfile-" + std::to_string(LogFile::processId()) + "-" + info->name());
        // Clears anything a crashed earlier run left under the same name before the test starts.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        // Removal errors are swallowed so that a file still held open cannot turn teardown into a
        // failure.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Gives a path under the scratch root as UTF-8, the form LogFile takes, without creating it.
    std::string folder(const std::string& name = "logs") const {
        return runtime::utf8FromPath(root_ / name);
    }

    // Writes one byte so the entry exists; content never matters to pruning.
    static void touch(const fs::path& file) { std::ofstream(file) << "x"; }

    // Lists file and folder names directly inside `folder`, not recursing; the set makes the
    // comparison ignore order.
    static std::set<std::string> names(const std::string& folder) {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(runtime::pathFromUtf8(folder))) {
            out.insert(runtime::utf8FromPath(entry.path().filename()));
        }
        return out;
    }

    static std::string read(const std::string& path) {
        std::ifstream in(runtime::pathFromUtf8(path), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Splits on '\n' and drops the final newline, so "h\n" gives one line, "h".
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

    fs::path root_;
};

// The stem prints the id in decimal and the prefix prints it in hex, at least four digits: 1234 is
// "1234" in the stem and "04d2" in the prefix, and 0x24 is "36" and "0024".
TEST_F(LogFileTest, NamesAndLinePrefix) {
    struct Case {
        LogFile::Time time;
        std::uint32_t id;
        const char* stem;
        const char* prefix;
    };
    const Case cases[] = {
        {{2026, 12, 11, 21, 40, 22, 5},
         1234,
         "BrivolaInstaller-20261211-214022-1234",
         "2026-12-11 21:40:22.005 [04d2] "},
        {{2027, 1, 2, 3, 4, 5, 999},
         0x24,
         "BrivolaInstaller-20270102-030405-36",
         "2027-01-02 03:04:05.999 [0024] "},
        {{2026, 6, 30, 0, 0, 0, 0},
         0xfedcba98u,
         "BrivolaInstaller-20260630-000000-4275878552",
         "2026-06-30 00:00:00.000 [fedcba98] "},
    };
    // The stem and the prefix are static, so no file or folder is involved in this case.
    for (const Case& c : cases) {
        EXPECT_EQ(LogFile::stem(c.time, c.id), c.stem);
        EXPECT_EQ(LogFile::linePrefix(c.time, c.id), c.prefix);
    }
}

// Six runs exist here, counting the orphan dump at 20260101-120000-3. Keeping 3 leaves that dump
// plus the logs of 20260102 and 20260103. The three oldest logs are removed, along with runs[1]'s
// dump.
TEST_F(LogFileTest, PruneKeepsTheNewestRunsAndNothingElseIsTouched) {
    const fs::path dir = root_ / "logs";
    fs::create_directories(dir);
    // Oldest first: same second, the smaller process id first (as numbers, not text).
    const std::vector<std::string> runs = {
        "BrivolaInstaller-20251231-235959-7",   "BrivolaInstaller-20260101-000000-99",
        "BrivolaInstaller-20260101-000000-100", "BrivolaInstaller-20260102-080000-5",
        "BrivolaInstaller-20260103-080000-5",
    };
    for (const std::string& run : runs) {
        touch(dir / (run + ".log"));
    }
    // A dump goes with its log; an orphan dump is a run of its own.
    touch(dir / (runs[1] + ".dmp"));
    touch(dir / "BrivolaInstaller-20260101-120000-3.dmp");
    // Not ours: left alone whatever their age.
    const std::vector<std::string> foreign = {
        "notes.txt", "BrivolaInstaller-2025-1.log", "BrivolaInstaller-19990101-000000-1.txt",
        "Other-19990101-000000-1.log", "BrivolaInstaller-19990101-000000-x.log"};
    for (const std::string& name : foreign) {
        touch(dir / name);
    }
    // A folder whose name starts like a run's log file must survive, so pruning must look at files
    // only.
    fs::create_directory(dir / "BrivolaInstaller-19990101-000000-2.log.d");

    // Folder and count are given directly here; no LogFile is opened.
    LogFile::prune(runtime::utf8FromPath(dir), 3);

    // Every foreign name must still be there afterwards.
    std::set<std::string> expected(foreign.begin(), foreign.end());
    expected.insert("BrivolaInstaller-19990101-000000-2.log.d");
    expected.insert("BrivolaInstaller-20260101-120000-3.dmp");
    expected.insert(runs[3] + ".log");
    expected.insert(runs[4] + ".log");
    EXPECT_EQ(names(runtime::utf8FromPath(dir)), expected);

    // Fewer runs than kept, or no folder at all: nothing happens.
    LogFile::prune(runtime::utf8FromPath(dir), 10);
    EXPECT_EQ(names(runtime::utf8FromPath(dir)), expected);
    // A folder that does not exist must not throw.
    LogFile::prune(folder("missing"), 1);
}

// The folder is nested three levels deep and has a space in its name, so the constructor must
// create every missing level.
TEST_F(LogFileTest, NewFileHasTheHeaderThenEachLineAfterTimeAndThread) {
    const std::string dir = folder("a/b/Brivola Installer");
    {
        // Default options ({}) and no failure callback (nullptr); the header is written as the
        // file's first line.
        LogFile file(dir, "BrivolaInstaller-20260101-000000-1", "header line", {}, nullptr);
        EXPECT_EQ(file.path(), runtime::utf8FromPath(runtime::pathFromUtf8(dir) /
                                                     "BrivolaInstaller-20260101-000000-1.log"));
        EXPECT_EQ(file.dumpPath(), runtime::utf8FromPath(runtime::pathFromUtf8(dir) /
                                                         "BrivolaInstaller-20260101-000000-1.dmp"));
        file.write("INFO: Start of Main\n");
        // One write holding three lines gets a prefix only on its first line.
        file.write("INFO: Function name: f\nArguments:\n\tone\n");
        // A line whose text is empty after the label still gets a prefix.
        file.write("INFO: \n");
        EXPECT_TRUE(file.flush(std::chrono::seconds(1)));
    }
    const std::vector<std::string> got =
        lines(read(dir + "/BrivolaInstaller-20260101-000000-1.log"));
    // The header plus five text lines from the three writes.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], "header line");
    char id[16];
    // The prefix must name the calling thread, printed as the same four-digit-minimum hex.
    std::snprintf(id, sizeof(id), "%04x", static_cast<unsigned>(LogFile::threadId()));
    // The text after the prefix, which names this thread.
    auto text = [&](const std::string& line) {
        const auto split = splitPrefix(line);
        EXPECT_TRUE(split) << line;
        EXPECT_EQ(split ? split->first : "", id);
        return split ? split->second : "";
    };
    EXPECT_EQ(text(got[1]), "INFO: Start of Main");
    // A text of several lines keeps them as they are, after one prefix.
    EXPECT_EQ(text(got[2]), "INFO: Function name: f");
    EXPECT_EQ(got[3], "Arguments:");
    EXPECT_EQ(got[4], "\tone");
    EXPECT_EQ(text(got[5]), "INFO: ");
}

// The new run counts towards keep, so with keep 3 the oldest three of the five earlier runs go and
// two stay.
TEST_F(LogFileTest, OpeningPrunesToKeepMinusOneEarlierRuns) {
    const std::string dir = folder();
    fs::create_directories(runtime::pathFromUtf8(dir));
    for (int day = 1; day <= 5; ++day) {
        touch(runtime::pathFromUtf8(dir) /
              ("BrivolaInstaller-2026010" + std::to_string(day) + "-000000-1.log"));
    }
    // The options give keep 3 and a 1 MiB cap; pruning happens during construction, before any
    // write.
    LogFile file(dir, "BrivolaInstaller-20260201-000000-1", "h", {3, 1 << 20}, nullptr);
    EXPECT_EQ(names(dir), (std::set<std::string>{"BrivolaInstaller-20260104-000000-1.log",
                                                 "BrivolaInstaller-20260105-000000-1.log",
                                                 "BrivolaInstaller-20260201-000000-1.log"}));
}

// Each written line is about 50 bytes with its prefix, so 100 of them overrun the 1500-byte cap by
// far.
TEST_F(LogFileTest, TheCapHoldsAndTheLastLineSaysSo) {
    const std::string dir = folder();
    const std::uint64_t cap = 1500;
    std::string path;
    {
        LogFile file(dir, "BrivolaInstaller-20260101-000000-1", "h", {10, cap}, nullptr);
        path = file.path();
        for (int i = 0; i < 100; ++i) {
            file.write("INFO: line " + std::to_string(i) + " " + std::string(20, 'x') + "\n");
        }
    }
    const std::string text = read(path);
    // The notice line itself fits inside the cap, so the file never goes past it.
    EXPECT_LE(text.size(), cap);
    const std::vector<std::string> got = lines(text);
    ASSERT_GE(got.size(), 3u);
    // The lines before the cap line are the first ones, whole; none after it.
    for (std::size_t i = 1; i + 1 < got.size(); ++i) {
        const auto split = splitPrefix(got[i]);
        ASSERT_TRUE(split) << got[i];
        EXPECT_EQ(split->second,
                  "INFO: line " + std::to_string(i - 1) + " " + std::string(20, 'x'));
    }
    // More than ten lines must fit before the notice, so the cap is not reached early.
    EXPECT_GT(got.size(), 10u) << "the cap cut far too early";
    const auto last = splitPrefix(got.back());
    ASSERT_TRUE(last) << got.back();
    // Exactly one notice ends the file, and it states the cap in bytes.
    EXPECT_EQ(last->second,
              "The log file reached its cap of 1500 bytes: later lines are not written to it");
}

// Written by the appending threads, and by the file's own thread (with some lines so
// long that the appending threads write too).
class LogFileThreadsTest : public LogFileTest,
                           public testing::WithParamInterface<std::chrono::milliseconds> {};

// Six threads each write 1500 lines into one file; every line must come out whole, each thread's
// lines in their own order, under one id per thread.
TEST_P(LogFileThreadsTest, LinesOfManyThreadsArriveWholeAndInEachThreadsOrder) {
    const std::string dir = folder();
    constexpr int kThreads = 6;
    constexpr int kLines = 1500;
    std::string path;
    {
        // Keep 10 and a 64 MiB cap, so nothing is cut; the third option is the test parameter, 0
        // or 2 ms.
        LogFile file(dir, "BrivolaInstaller-20260101-000000-1", "h", {10, 64u << 20, GetParam()},
                     nullptr);
        path = file.path();
        // All threads spin until `go` is set, so their writes overlap instead of running one after
        // another.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&file, &go, t] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                // The pad is (i*37 + t*11) % 97 bytes, times 800 when i is a multiple of 50. For
                // example t=1, i=50 gives 1861 % 97 = 18, so 14400 bytes.
                for (int i = 0; i < kLines; ++i) {
                    // Lengths from a few bytes to several kilobytes, so that batches
                    // of many sizes are written while others append.
                    const std::size_t pad =
                        static_cast<std::size_t>((i * 37 + t * 11) % 97) * (i % 50 == 0 ? 800 : 1);
                    file.write("INFO: t" + std::to_string(t) + " n" + std::to_string(i) + " " +
                               std::string(pad, static_cast<char>('a' + t)) + "\n");
                }
            });
        }
        // Set only after every thread exists, so that they all start at about the same moment.
        go = true;
        for (auto& t : threads) {
            t.join();
        }
        // flush() must report success within the time limit, so that every line is on disk before
        // the file is read.
        EXPECT_TRUE(file.flush(std::chrono::seconds(5)));
    }
    const std::vector<std::string> got = lines(read(path));
    // The header plus 6 * 1500 = 9000 lines; a torn or merged line would change this count.
    ASSERT_EQ(got.size(), 1u + kThreads * kLines);
    std::vector<int> next(kThreads, 0);
    std::vector<std::string> ids(kThreads);
    std::set<std::string> distinct;
    for (std::size_t i = 1; i < got.size(); ++i) {
        const auto split = splitPrefix(got[i]);
        ASSERT_TRUE(split) << got[i].substr(0, 80);
        // "INFO: tT nI PAD", PAD made of T's own letter.
        std::istringstream fields(split->second);
        std::string label, thread, number, pad;
        fields >> label >> thread >> number >> pad;
        ASSERT_EQ(label, "INFO:") << got[i].substr(0, 80);
        ASSERT_TRUE(thread.size() == 2 && thread[0] == 't' && number[0] == 'n')
            << got[i].substr(0, 80);
        const int t = thread[1] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // Each thread's numbers must appear as 0, 1, 2, ... with no gap or swap, whatever the
        // interleaving with other threads.
        EXPECT_EQ(std::stoi(number.substr(1)), next[t]++) << got[i].substr(0, 80);
        EXPECT_EQ(pad, std::string(pad.size(), static_cast<char>('a' + t)));
        // The length is the sum of "INFO: ", the two fields, two spaces and the pad, so any
        // foreign byte inside the line fails this check.
        EXPECT_EQ(split->second.size(), 6 + thread.size() + 1 + number.size() + 1 + pad.size());
        if (ids[t].empty()) {
            ids[t] = split->first;
        }
        EXPECT_EQ(split->first, ids[t]) << "one thread, one id";
        distinct.insert(split->first);
    }
    // Six threads must show six different ids.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
}

// Both values of the third option are run, so lines are written through both paths the class
// comment names.
INSTANTIATE_TEST_SUITE_P(WrittenBy, LogFileThreadsTest,
                         testing::Values(std::chrono::milliseconds(0),
                                         std::chrono::milliseconds(2)));

// With a one-hour interval, the file's thread never writes during the test.
TEST_F(LogFileTest, WithAWriterThreadLinesWaitForItOrForFlush) {
    const std::string dir = folder();
    // The file's thread would write in an hour: what is in the file came from flush().
    LogFile file(dir, "BrivolaInstaller-20260101-000000-1", "h",
                 {10, 1u << 20, std::chrono::hours(1)}, nullptr);
    file.write("INFO: one\n");
    // Right after write() only the header, written at opening, is on disk.
    EXPECT_EQ(read(file.path()), "h\n");
    EXPECT_TRUE(file.flush(std::chrono::seconds(1)));
    const std::vector<std::string> got = lines(read(file.path()));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(splitPrefix(got[1])->second, "INFO: one");
    // A full buffer is written by the thread that filled it.
    const std::string big = "INFO: " + std::string(LogFile::kWriteAtBytes, 'z') + "\n";
    // A text of at least kWriteAtBytes makes the writing thread write the buffer itself, with no
    // flush and no help from the file's thread.
    file.write(big);
    // The header, "INFO: one" and the big line.
    EXPECT_EQ(lines(read(file.path())).size(), 3u);
}

// With a 5 ms interval the file's thread writes buffered lines by itself.
TEST_F(LogFileTest, WithAWriterThreadLinesArriveWithoutFlush) {
    const std::string dir = folder();
    LogFile file(dir, "BrivolaInstaller-20260101-000000-1", "h",
                 {10, 1u << 20, std::chrono::milliseconds(5)}, nullptr);
    file.write("INFO: one\n");
    // No time limit is asserted: the line arrives, however long the machine takes.
    while (lines(read(file.path())).size() < 2) {
        // Polls with no deadline; a line that never arrives shows as a hung test, not a false
        // failure.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(splitPrefix(lines(read(file.path()))[1])->second, "INFO: one");
}

TEST_F(LogFileTest, AFolderThatCannotBeMadeIsAnError) {
    // A plain file named "blocked" makes it impossible to create a folder of that name.
    touch(root_ / "blocked");
    // The constructor must throw rather than leave a LogFile without a file.
    EXPECT_THROW(LogFile(folder("blocked"), "BrivolaInstaller-20260101-000000-1", "h", {}, nullptr),
                 std::exception);
}

#ifndef _WIN32
// A write that fails (here: past the process's file size limit) makes the file give up
// once, with one report; later lines are dropped without another.
TEST_F(LogFileTest, AFailedWriteGivesUpOnceAndTheProgramGoesOn) {
    const std::string dir = folder();
    std::vector<std::string> reports;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error and does not kill the
    // test process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    std::string path;
    {
        LogFile file(dir, "BrivolaInstaller-20260101-000000-1", "h", {10, 1u << 20},
                     [&reports](const std::string& text) { reports.push_back(text); });
        path = file.path();
        rlimit small = before;
        // A 2048-byte limit cuts the 200 lines of about 80 bytes each well before their end.
        small.rlim_cur = 2048;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        for (int i = 0; i < 200; ++i) {
            file.write("INFO: line " + std::to_string(i) + " " + std::string(40, 'y') + "\n");
        }
        // The limit is restored before the next write, so that this write could succeed if the
        // file tried again.
        setrlimit(RLIMIT_FSIZE, &before);
        file.write("INFO: after the limit is lifted\n");
        EXPECT_TRUE(file.flush(std::chrono::seconds(1)));
    }
    std::signal(SIGXFSZ, previous);
    // The failure callback ran once, not once per dropped line.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("The log file " + path + " cannot be written ("), std::string::npos)
        << reports[0];
    EXPECT_NE(reports[0].find("the log goes on in the debugger output only"), std::string::npos);
    const std::string text = read(path);
    // Nothing was written past the limit, and the line written after lifting it is missing too:
    // once the file gives up, it stays given up.
    EXPECT_LE(text.size(), 2048u);
    EXPECT_EQ(text.find("after the limit is lifted"), std::string::npos);
}
#endif

} // namespace
