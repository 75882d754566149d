// Progress reports of the monitored downloader: over a scripted body stream for the
// exact call pattern, and against the loopback test server for whole downloads.
#include "vx/net/MonitoredHttpDownloader.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "runtime/Paths.h"
#include "support/CapturedLog.h"
#include "support/LoopbackServer.h"
#include "support/QuickRetries.h"
#include "vx/Exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using runtime::http::BodyStream;
using runtime::http::Headers;
using testing::ElementsAre;
using testing::Pair;
using testing_support::CapturedLog;
using testing_support::TestServer;
using vx::net::MonitoredHttpDownloader;
using vx::net::MonitoredInputStream;

using Call = std::pair<std::int32_t, std::int32_t>;

// Delivers the given pieces, one per read, then the end of data.
class ScriptedStream : public BodyStream {
public:
    // Takes the script by value and moves it in, so each test can pass a brace list of pieces
    // straight to the constructor.
    explicit ScriptedStream(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    // Hands out the next piece whole, whatever `size` is, and returns 0 once the script is used
    // up, and on every call after that. An empty piece also returns 0, which the caller cannot
    // tell apart from the end unless it keeps reading.
    std::size_t read(char* buffer, std::size_t size) override {
        if (next_ == pieces_.size()) {
            return 0;
        }
        const std::string& piece = pieces_[next_++];
        // Each piece must fit the caller's buffer; the tests here read with 16 or 64 bytes and no
        // piece is longer than 5.
        EXPECT_LE(piece.size(), size);
        std::memcpy(buffer, piece.data(), piece.size());
        return piece.size();
    }
    // Only records the call, so a test can check that the wrapper passes close through to its
    // source.
    void close() noexcept override { closed = true; }
    bool closed = false;

private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
};

// A complete 200 answer whose Content-Length always matches the body: ok("12345") announces 5 and
// sends 5.
std::string ok(const std::string& body) {
    return runtime::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
}

// Reads 64 bytes at a time and stops at the first read that returns 0, so a scripted empty piece
// would end it early.
std::string drain(BodyStream& stream) {
    std::string out;
    char buffer[64];
    while (const std::size_t got = stream.read(buffer, sizeof buffer)) {
        out.append(buffer, got);
    }
    return out;
}

// Trace: "abc" gives (3, 9); the empty piece adds nothing and is not reported; "defgh" brings the
// total to 8, giving (8, 9); "i" gives (9, 9). The second number always comes from the
// Content-Length header.
TEST(MonitoredInputStream, ReportsEachReadThatDeliveredDataWithTheRunningTotal) {
    // An empty piece is a read that delivered nothing (not the end): no call for it.
    ScriptedStream source({"abc", "", "defgh", "i"});
    Headers headers;
    headers.add("Content-Length", "9");
    std::vector<Call> calls;
    MonitoredInputStream stream(source, headers, [&](std::int32_t read, std::int32_t length) {
        calls.emplace_back(read, length);
    });

    char buffer[16];
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    // The script is not over yet, so the read after this one still delivers "defgh".
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 5u);
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 1u);
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 0u); // the end: no call either

    EXPECT_THAT(calls, ElementsAre(Pair(3, 9), Pair(8, 9), Pair(9, 9)));
    // Close on the wrapper has to reach the source stream.
    stream.close();
    EXPECT_TRUE(source.closed);
}

TEST(MonitoredInputStream, AfterTheBodyStartsAgainOnlyNewGroundIsReported) {
    // "!" stands for the body starting again from its first byte.
    class Restarting : public ScriptedStream {
    public:
        using ScriptedStream::ScriptedStream;
        // The base read consumes the "!" piece before the throw, so the next read continues with
        // "ab" as the start of the new body.
        std::size_t read(char* buffer, std::size_t size) override {
            const std::size_t got = ScriptedStream::read(buffer, size);
            if (got == 1 && buffer[0] == '!') {
                throw vx::net::http::RestartedBody("again");
            }
            return got;
        }
    };
    // After the restart the counter starts again from zero, so the new body's 2, 6, 7 and 10 bytes
    // are its running totals; only 7 and 10 pass the 6 already reported. The final count is 10,
    // not the 16 bytes delivered in all.
    Restarting source({"abcd", "ef", "!", "ab", "cdef", "g", "hij"});
    Headers headers;
    headers.add("Content-Length", "10");
    std::vector<Call> calls;
    MonitoredInputStream stream(source, headers, [&](std::int32_t read, std::int32_t length) {
        calls.emplace_back(read, length);
    });
    char buffer[16];
    std::string got;
    // On a restart the text collected so far is thrown away, as a reader starting over would do;
    // the loop ends at the first read that returns 0.
    for (;;) {
        try {
            const std::size_t n = stream.read(buffer, sizeof buffer);
            if (n == 0) {
                break;
            }
            got.append(buffer, n);
        } catch (const vx::net::http::RestartedBody&) {
            got.clear();
        }
    }

    EXPECT_EQ(got, "abcdefghij");
    EXPECT_EQ(stream.bytesRead(), 10);
    // 2 and 6 bytes into the new body are below the 6 reported before: not reported.
    EXPECT_THAT(calls, ElementsAre(Pair(4, 10), Pair(6, 10), Pair(7, 10), Pair(10, 10)));
}

TEST(MonitoredInputStream, ExpectedLengthIsMinusOneWithoutAUsableContentLength) {
    struct Case {
        const char* name;
        const char* header; // null: no Content-Length at all
        std::int32_t expected;
    };
    // Absent and non-numeric headers both give -1; "0" gives 0, a known empty length distinct from
    // unknown; a value past the 32-bit range gives 2147483647.
    for (const Case& c :
         {Case{"absent", nullptr, -1}, Case{"not a number", "many", -1}, Case{"zero", "0", 0},
          // Past 32 bits the counter stops at its largest value.
          Case{"huge", "5000000000", 2147483647}}) {
        ScriptedStream source({"xy"});
        Headers headers;
        // An unrelated header is present in every case, so that merely having headers does not
        // count as having a length.
        headers.add("Content-Type", "text/plain");
        if (c.header != nullptr) {
            // Written in lower case: the "zero" and "huge" cases only pass if the header lookup
            // ignores case.
            headers.add("content-length", c.header);
        }
        std::vector<Call> calls;
        MonitoredInputStream stream(source, headers, [&](std::int32_t read, std::int32_t length) {
            calls.emplace_back(read, length);
        });
        EXPECT_EQ(drain(stream), "xy");
        // The single "xy" piece gives exactly one call, with 2 bytes read.
        EXPECT_THAT(calls, ElementsAre(Pair(2, c.expected))) << c.name;
    }
}

// Each test gets its own temporary folder, named from the test's name and the process id, together
// with a loopback server and a list of the progress calls.
class MonitoredHttpDownloaderTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  runtime::format("monitored-{}-{}",
                                  testing::UnitTest::GetInstance()->current_test_info()->name(),
                                  ::getpid());
        // Clears anything an earlier run left under the same name, so the existence checks start
        // from nothing.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A downloader that records every progress call.
    MonitoredHttpDownloader recording() {
        // The handler captures `this`, so the downloader must not outlive the fixture; every call
        // it gets lands in calls_, which the downloaders a test makes all share.
        return MonitoredHttpDownloader(
            [this](std::int32_t read, std::int32_t length) { calls_.emplace_back(read, length); });
    }

    fs::path folder_;
    TestServer server_;
    std::vector<Call> calls_;
};

// Fills the body with bytes that depend on their position rather than one repeated value, so
// pieces delivered out of order are likely to show in the comparison.
std::string patterned(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>(i * 13 % 251);
    }
    return body;
}

TEST_F(MonitoredHttpDownloaderTest, ProgressAddsUpToTheBodyAndEndsAtTheTotal) {
    // Larger than the copy buffer and the client's buffer, so the body takes many reads.
    const std::string big = patterned(300 * 1024 + 5);
    // Three ways a body can end: at its announced length, at the zero-size chunk of a chunked body
    // (chunks of 4 and 5 bytes joining into 9), and at the close of the connection.
    server_.start({{"/big", ok(big)},
                   {"/chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "4\r\nwiki\r\n5\r\npedia\r\n0\r\n\r\n"},
                   {"/to-close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end"}});
    struct Case {
        const char* target;
        std::string body;
        std::int32_t expected;
    };
    // Only /big announces a length; the chunked and close-delimited bodies report -1 as their
    // length.
    for (const Case& c :
         {Case{"/big", big, static_cast<std::int32_t>(big.size())},
          Case{"/chunked", "wikipedia", -1}, Case{"/to-close", "until the end", -1}}) {
        // The fixture keeps calls_ across cases, so each case starts it empty.
        calls_.clear();
        MonitoredHttpDownloader downloader = recording();
        std::string output;

        downloader.copyTo(server_.url(c.target), output);

        EXPECT_TRUE(output == c.body) << c.target;
        ASSERT_FALSE(calls_.empty()) << c.target;
        // Each call must go strictly past the one before it, starting above zero, keep the same
        // length, and end at the body's size; for the chunked body the last call is (9, -1).
        std::int32_t previous = 0;
        for (const Call& call : calls_) {
            EXPECT_GT(call.first, previous) << c.target;
            EXPECT_EQ(call.second, c.expected) << c.target;
            previous = call.first;
        }
        EXPECT_EQ(calls_.back().first, static_cast<std::int32_t>(c.body.size())) << c.target;
    }
}

TEST_F(MonitoredHttpDownloaderTest, NoProgressForAnEmptyBodyOrAnotherStatus) {
    server_.start({{"/empty", ok("")},
                   {"/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"}});
    MonitoredHttpDownloader downloader = recording();
    const fs::path empty = folder_ / "empty.bin";
    const fs::path missing = folder_ / "missing.bin";

    downloader.downloadToFile(server_.url("/empty"), runtime::utf8FromPath(empty));
    downloader.downloadToFile(server_.url("/missing"), runtime::utf8FromPath(missing));

    // The empty body leaves a file but no read delivered data, so there is no call; the 404 leaves
    // no file and no call.
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(MonitoredHttpDownloaderTest, ABodyCutShortStillFailsAndLeavesNoFile) {
    server_.start({{"/cut", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}});
    MonitoredHttpDownloader downloader = recording();
    const fs::path target = folder_ / "cut.bin";

    // The server announces 100 bytes and closes the connection after 10.
    EXPECT_THROW(downloader.downloadToFile(server_.url("/cut"), runtime::utf8FromPath(target)),
                 runtime::Exception);

    EXPECT_FALSE(fs::exists(target));
    // Neither the target nor its ".part" file survives the failure.
    EXPECT_FALSE(fs::exists(runtime::utf8FromPath(target) + ".part"));
    // What did arrive was reported against the announced length, nothing more.
    ASSERT_FALSE(calls_.empty());
    EXPECT_EQ(calls_.back(), Call(10, 100));
}

TEST_F(MonitoredHttpDownloaderTest, WithoutAHandlerItDownloadsAsThePlainDownloader) {
    server_.start({{"/f", ok("plain body")}});
    // Returns the log lines captured during one download, followed by the downloaded file's
    // content as the last element.
    auto run = [&](vx::net::http::HttpDownloader& downloader, const char* name) {
        CapturedLog log;
        const fs::path target = folder_ / name;
        downloader.downloadToFile(server_.url("/f"), runtime::utf8FromPath(target));
        std::ifstream in(target, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        std::vector<std::string> lines = log.texts();
        // The target's name differs; the rest of the trail must not.
        lines.push_back(content.str());
        return lines;
    };
    vx::net::http::HttpDownloader plain;
    MonitoredHttpDownloader monitored;

    const std::vector<std::string> expected = run(plain, "file.bin");
    const std::vector<std::string> got = run(monitored, "file.bin.2");

    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(got.back(), "plain body");
    // Compares every log line except the appended content. The line that starts "File outputting
    // to " names the target, so it must differ only by the ".2" suffix.
    for (std::size_t i = 0; i + 1 < got.size(); ++i) {
        const std::string& line = expected[i];
        if (line.rfind("File outputting to ", 0) == 0) {
            EXPECT_EQ(got[i], line + ".2");
        } else {
            EXPECT_EQ(got[i], line);
        }
    }
}

TEST_F(MonitoredHttpDownloaderTest, ANewHandlerTakesOverFromTheNextRequest) {
    server_.start({{"/f", ok("12345")}});
    std::vector<Call> second;
    MonitoredHttpDownloader downloader = recording();
    std::string output;

    // copyTo appends to `output`, so three downloads leave "123451234512345".
    downloader.copyTo(server_.url("/f"), output);
    downloader.setProgressHandler(
        [&](std::int32_t read, std::int32_t length) { second.emplace_back(read, length); });
    downloader.copyTo(server_.url("/f"), output);
    // Both counts are taken before the handler is cleared, so the checks below can show that the
    // third download added no call to either list.
    const std::size_t firstCalls = calls_.size();
    const std::size_t secondCalls = second.size();
    // A null handler turns reporting off for the requests that follow.
    downloader.setProgressHandler(nullptr);
    downloader.copyTo(server_.url("/f"), output);

    EXPECT_EQ(output, "123451234512345");
    ASSERT_GT(firstCalls, 0u);
    ASSERT_GT(secondCalls, 0u);
    EXPECT_EQ(calls_.back(), Call(5, 5));
    EXPECT_EQ(second.back(), Call(5, 5));
    // Neither handler hears of the last download.
    EXPECT_EQ(calls_.size(), firstCalls);
    EXPECT_EQ(second.size(), secondCalls);
}

} // namespace
