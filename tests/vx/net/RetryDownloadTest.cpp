// Retry and resume of the downloader against a loopback server that answers each
// request of a target in turn from a script: a table of server behaviours, each run
// through a checked download (hashed as it streams) so that a resumed or restarted body
// must still come out whole and matching.
#include "vx/net/MonitoredHttpDownloader.h"
#include "vx/net/http/HttpDownloader.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "runtime/Hex.h"
#include "runtime/Paths.h"
#include "runtime/crypto/Sha256.h"
#include "support/CapturedLog.h"
#include "support/LoopbackServer.h"
#include "vx/Exception.h"
#include "vx/release/Manifest.h"
#include "vx/release/TrustedPayloads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::TestServer;
using vx::net::http::HttpDownloader;
using vx::net::http::HttpRequest;
using vx::net::http::RetryPolicy;

// More than two of the downloader's reads, so that cuts fall between and inside them.
const std::string body = [] {
    // 150000 bytes of position-dependent content; the checked download compares it against the
    // release's digest, so any byte resumed at the wrong offset fails the download.
    std::string bytes(150000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 13 % 251);
    }
    return bytes;
}();
// Every answer builder below announces lengths and ranges from this size.
const std::size_t size = body.size();

// A strong ETag; when the server sent one, the tables expect its quoted value back as If-Range on
// a resumed request.
const std::string etag = "ETag: \"v1\"\r\n";
const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
// Without a usable strong ETag, the tables expect this header's date text as the If-Range value.
const std::string modified = "Last-Modified: " + date + "\r\n";

// The whole body announced, `sent` bytes of it sent before the connection closes.
std::string whole(const std::string& headers, std::size_t sent = size) {
    // Announces the whole body but sends only its first `sent` bytes: whole(etag, 40000) announces
    // 150000 and sends 40000.
    return runtime::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n{}\r\n", size, headers) +
           body.substr(0, sent);
}

// The rest from `from` announced with its Content-Range, sent up to byte `until`.
std::string rest(std::size_t from, const std::string& headers, std::size_t until = size) {
    // A 206 for bytes `from` to 149999, sending only [from, until): rest(30000, etag, 100000)
    // announces 120000 bytes and sends 70000 of them.
    return runtime::format("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes {}-{}/{}\r\n"
                           "Content-Length: {}\r\n{}\r\n",
                           from, size - 1, size, size - from, headers) +
           body.substr(from, until - from);
}

std::string status(const std::string& line, const std::string& headers = "") {
    // An answer with an empty body; extra headers such as Retry-After go in through `headers`.
    return "HTTP/1.1 " + line + "\r\nContent-Length: 0\r\n" + headers + "\r\n";
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A request head's value of `name`, "" when it has none.
std::string header(const std::string& head, const std::string& name) {
    // The key starts after a line break, so the request line never matches; the match is
    // case-sensitive, takes the first occurrence and needs exactly ": " after the name.
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = head.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

class RetryDownloadTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  runtime::format("retry-{}-{}",
                                  testing::UnitTest::GetInstance()->current_test_info()->name(),
                                  ::getpid());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    // The stall rule is a process-wide default that ServerBehaviours lowers; restoring it here
    // keeps later tests from inheriting 100 bytes per half second.
    void TearDown() override {
        fs::remove_all(folder_);
        HttpRequest::setDefaultStallRule(
            {HttpRequest::defaultStallBytes, HttpRequest::defaultStallSeconds});
    }

    // The policy's standard numbers, the pauses recorded instead of slept, each the
    // whole of its step (no jitter below it).
    RetryPolicy recorded() {
        // With random fixed at 1.0, each recorded pause is the full step, which in the tables
        // below runs 1000, 2000, 4000, 8000 ms after failures that made no progress.
        RetryPolicy policy;
        policy.sleep = [this](milliseconds pause) { pauses_.push_back(pause); };
        policy.random = [] { return 1.0; };
        return policy;
    }

    std::shared_ptr<const vx::release::TrustedPayloads> release(const std::string& url) {
        // A release listing the URL, the size and the hex SHA-256 of the body, so the downloader
        // verifies what it writes against these.
        const auto digest = runtime::crypto::Sha256::of(body);
        return vx::release::TrustedPayloads::of(vx::release::Manifest::parse(runtime::format(
            "brivola-release-manifest 1\nkey 0000000000000000\nserial 1\npayload {} {} {}\n", url,
            size, runtime::toHex(digest.data(), digest.size()))));
    }

    fs::path folder_;
    std::vector<milliseconds> pauses_;
    testing_support::CapturedLog log_;
};

TEST_F(RetryDownloadTest, ServerBehaviours) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        // The Range and If-Range of each request made ("" for none).
        std::vector<std::string> ranges;
        std::vector<std::string> ifRanges;
        // The pauses taken, in ms.
        std::vector<long long> pauses;
    };
    const std::string etagAndDate = etag + modified;
    // Each case lists the answers given in turn to requests for the target, then the Range and
    // If-Range the requests must carry and the pauses expected. For a 503 with Retry-After the
    // pause is its seconds as milliseconds (7 gives 7000); a bad Content-Range or a 416 restarts
    // from zero without a pause.
    const Case cases[] = {
        {"cut once, continued where it stopped",
         {whole(etagAndDate, 40000), rest(40000, etagAndDate)},
         {"", "bytes=40000-"},
         {"", "\"v1\""},
         {1000}},
        {"cut twice, continued twice; the pauses start afresh after progress",
         {whole(etag, 30000), rest(30000, etag, 100000), rest(100000, etag)},
         {"", "bytes=30000-", "bytes=100000-"},
         {"", "\"v1\"", "\"v1\""},
         {1000, 1000}},
        {"Last-Modified stands in for a missing ETag",
         {whole(modified, 70000), rest(70000, modified)},
         {"", "bytes=70000-"},
         {"", date},
         {1000}},
        {"a weak ETag is passed over for Last-Modified",
         {whole("ETag: W/\"w\"\r\n" + modified, 70000), rest(70000, modified)},
         {"", "bytes=70000-"},
         {"", date},
         {1000}},
        {"nothing to match a range with: from zero",
         {whole("", 70000), whole("")},
         {"", ""},
         {"", ""},
         {1000}},
        {"Accept-Ranges none: from zero",
         {whole(etag + "Accept-Ranges: none\r\n", 70000), whole(etag)},
         {"", ""},
         {"", ""},
         {1000}},
        {"the range ignored (200): from zero",
         {whole(etag, 70000), whole(etag)},
         {"", "bytes=70000-"},
         {"", "\"v1\""},
         {1000}},
        {"a changed file (200, another ETag): from zero, then continued by its ETag",
         {whole(etag, 70000), whole("ETag: \"v2\"\r\n", 20000), rest(20000, "ETag: \"v2\"\r\n")},
         {"", "bytes=70000-", "bytes=20000-"},
         {"", "\"v1\"", "\"v2\""},
         {1000, 2000}},
        {"a Content-Range that does not start where the body stopped: whole again at once",
         {whole(etag, 70000), rest(60000, etag), whole(etag)},
         {"", "bytes=70000-", ""},
         {"", "\"v1\"", ""},
         {1000}},
        {"416: whole again at once",
         {whole(etag, 70000), status("416 Range Not Satisfiable"), whole(etag)},
         {"", "bytes=70000-", ""},
         {"", "\"v1\"", ""},
         {1000}},
        {"a head cut short",
         {"HTTP/1.1 200 OK\r\nContent-Len", whole(etag)},
         {"", ""},
         {"", ""},
         {1000}},
        {"503 with Retry-After, 500, then the body",
         {status("503 Service Unavailable", "Retry-After: 7\r\n"), status("500 Oops"), whole(etag)},
         {"", "", ""},
         {"", "", ""},
         {7000, 2000}},
        {"408 and 429 are tried again",
         {status("408 Request Timeout"), status("429 Too Many Requests"), whole(etag)},
         {"", "", ""},
         {"", "", ""},
         {1000, 2000}},
        {"503 while continuing, then the rest",
         {whole(etag, 70000), status("503 Busy", "Retry-After: 3\r\n"), rest(70000, etag)},
         {"", "bytes=70000-", "bytes=70000-"},
         {"", "\"v1\"", "\"v1\""},
         {1000, 3000}},
        {"a stalled answer",
         {TestServer::trickled(whole(etag), 50), whole(etag)},
         {"", ""},
         {"", ""},
         {1000}},
    };
    // A trickle of 20 bytes a second stalls within half a second.
    HttpRequest::setDefaultStallRule({100, 0.5});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pauses_.clear();
        TestServer server;
        // Answers the requests for this path in turn from the case's list.
        server.script("/file.bin", c.answers);
        server.start({});
        // Built with the release for this URL, so the finished file is checked against the body's
        // size and digest.
        HttpDownloader downloader(release(server.url("/file.bin")));
        downloader.setRetryPolicy(recorded());
        const fs::path target = folder_ / "file.bin";

        const auto answered =
            downloader.downloadToFile(server.url("/file.bin"), runtime::utf8FromPath(target));

        EXPECT_EQ(answered.code, 200);
        EXPECT_TRUE(readFile(target) == body);
        EXPECT_FALSE(fs::exists(runtime::utf8FromPath(target) + ".part"));
        const std::vector<std::string> heads = server.requests();
        std::vector<std::string> ranges;
        std::vector<std::string> ifRanges;
        // One entry per request received, in order; since the whole vectors are compared, the
        // number of requests must match the case too.
        for (const std::string& head : heads) {
            ranges.push_back(header(head, "Range"));
            ifRanges.push_back(header(head, "If-Range"));
        }
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_EQ(ifRanges, c.ifRanges);
        std::vector<long long> pauses;
        for (const milliseconds pause : pauses_) {
            pauses.push_back(pause.count());
        }
        EXPECT_EQ(pauses, c.pauses);
        // Removed so the next case starts without a target file.
        fs::remove(target);
    }
}

TEST_F(RetryDownloadTest, FinalAnswersAndExhaustedTries) {
    const std::string cutAt70k = whole(etag, 70000);
    // The first answer sends 1000 bytes, and each later one resumes where the one before stopped
    // and adds 1000 more; the last stops one byte short, so no answer completes the body. Each try
    // makes progress, so every pause stays at 1000, and the download gives up after twenty tries.
    std::vector<std::string> creeping{whole(etag, 1000)};
    for (std::size_t at = 1000; at < size; at += 1000) {
        creeping.push_back(rest(at, etag, at + 1000 < size ? at + 1000 : size - 1));
    }
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        int status;          // answered; 0: thrown
        const char* message; // the thrown message starts with it (URL follows)
        std::size_t requests;
        std::vector<long long> pauses;
    };
    // A final status such as 404 is answered after one request with no pause; a 500 each time is
    // answered after five tries with doubling pauses; a Retry-After of 3600 s is answered at once.
    const Case cases[] = {
        {"404 is final", {status("404 Not Found")}, 404, nullptr, 1, {}},
        {"403 is final", {status("403 Forbidden")}, 403, nullptr, 1, {}},
        {"500 each time: answered after five tries",
         {status("500 Oops")},
         500,
         nullptr,
         5,
         {1000, 2000, 4000, 8000}},
        {"a Retry-After longer than two minutes is answered at once",
         {status("503 Busy", "Retry-After: 3600\r\n")},
         503,
         nullptr,
         1,
         {}},
        {"a malformed head each time: five tries",
         {"HTTP/1.1 200 OK\r\nNoColonHere\r\n\r\n"},
         0,
         "Getting an input stream for ",
         5,
         {1000, 2000, 4000, 8000}},
        {"a redirect loop is final",
         {"HTTP/1.1 302 Found\r\nLocation: /file.bin\r\nContent-Length: 0\r\n\r\n"},
         0,
         "Getting an input stream for ",
         1,
         {}},
        {"cut at the same byte each time after the first: five tries",
         {cutAt70k, rest(70000, etag, 70000)},
         0,
         "Bad response from ",
         5,
         {1000, 2000, 4000, 8000}},
        {"a 404 while continuing is final",
         {cutAt70k, status("404 Not Found")},
         0,
         "The server answered ",
         2,
         {1000}},
        {"each try a little further: twenty tries in all", creeping, 0, "Bad response from ", 20,
         std::vector<long long>(19, 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pauses_.clear();
        TestServer server;
        server.script("/file.bin", c.answers);
        server.start({});
        HttpDownloader downloader(release(server.url("/file.bin")));
        downloader.setRetryPolicy(recorded());
        const fs::path target = folder_ / "file.bin";

        // A case either returns a status, compared with `status`, or throws; a throw is expected
        // only where `status` is 0, with a message that starts with `message`.
        try {
            const auto answered =
                downloader.downloadToFile(server.url("/file.bin"), runtime::utf8FromPath(target));
            EXPECT_EQ(answered.code, c.status);
        } catch (const std::exception& e) {
            EXPECT_EQ(c.status, 0) << e.what();
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_THAT(e.what(), StartsWith(c.message));
        }
        // Whether the download is answered or it throws, neither the target nor its ".part" file
        // may remain.
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(runtime::utf8FromPath(target) + ".part"));
        EXPECT_EQ(server.requests().size(), c.requests);
        std::vector<long long> pauses;
        for (const milliseconds pause : pauses_) {
            pauses.push_back(pause.count());
        }
        EXPECT_EQ(pauses, c.pauses);
    }
}

TEST_F(RetryDownloadTest, EachFailedAttemptIsLogged) {
    TestServer server;
    // Cut after 70000 bytes, then a 500, then the rest from 70000: three attempts with one pause
    // between each.
    server.script("/file.bin", {whole(etag, 70000), status("500 Oops"), rest(70000, etag)});
    server.start({});
    HttpDownloader downloader;
    downloader.setRetryPolicy(recorded());

    downloader.downloadToFile(server.url("/file.bin"), runtime::utf8FromPath(folder_ / "f"));

    const std::string url = server.url("/file.bin");
    const std::vector<std::string> lines = log_.texts();
    // Matches by prefix, since the log lines go on past the parts checked (a reason after "Bad
    // response from ", for instance).
    const auto has = [&](const std::string& start) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(has("Attempt 1 for " + url + " failed after 70000 bytes: Bad response from "));
    EXPECT_TRUE(has("Attempt 2 for " + url + ": from byte 70000 on"));
    EXPECT_TRUE(
        has("Attempt 2 for " + url + " failed: The server answered " + url + " with 500 Oops"));
    EXPECT_TRUE(has("Attempt 3 for " + url + ": from byte 70000 on"));
    EXPECT_TRUE(has("Trying " + url + " again in 1000 ms"));
}

TEST_F(RetryDownloadTest, ProgressNeverGoesBackAndReachesTheEndOnce) {
    // Cut, continued, cut again, then sent whole: the count drops to zero underneath.
    TestServer server;
    // Reported totals: up to 70000, then up to 100000, then the whole body from zero; while the
    // count underneath climbs back from zero, nothing at or below 100000 may be reported again.
    server.script("/file.bin", {whole(etag, 70000), rest(70000, etag, 100000), whole(etag)});
    server.start({});
    std::vector<std::int32_t> seen;
    vx::net::MonitoredHttpDownloader downloader(
        [&](std::int32_t read, std::int32_t length) {
            EXPECT_EQ(length, static_cast<std::int32_t>(size));
            seen.push_back(read);
        },
        release(server.url("/file.bin")));
    downloader.setRetryPolicy(recorded());
    const fs::path target = folder_ / "file.bin";

    downloader.downloadToFile(server.url("/file.bin"), runtime::utf8FromPath(target));

    EXPECT_TRUE(readFile(target) == body);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Also rules out reporting the same total twice, which a plain sorted check would allow.
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a value repeated";
    EXPECT_EQ(seen.back(), static_cast<std::int32_t>(size));
    // Shows the furthest point of the second cut was reported before the restart from zero.
    EXPECT_THAT(seen, testing::Contains(100000));
}

TEST_F(RetryDownloadTest, AReaderThatCannotStartAgainFailsWhenTheBodyComesWhole) {
    TestServer server;
    // The second answer is a 200 sending the whole body again, so the 70000 bytes already appended
    // would have to be taken back.
    server.script("/file.bin", {whole(etag, 70000), whole(etag)});
    server.start({});
    HttpDownloader downloader;
    downloader.setRetryPolicy(recorded());
    std::string output;

    // A string output cannot start again, so the restart surfaces as RestartedBody and the first
    // 70000 bytes stay in it.
    EXPECT_THROW(downloader.copyTo(server.url("/file.bin"), output), vx::net::http::RestartedBody);
    EXPECT_EQ(output.size(), 70000u);
}

} // namespace
