// The downloader against the loopback test server, with files in a fresh folder.
#include "vx/net/http/HttpDownloader.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "runtime/Paths.h"
#include "support/CapturedLog.h"
#include "support/LoopbackServer.h"
#include "support/QuickRetries.h"
#include "vx/Exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using runtime::Uri;
using runtime::http::BodyStream;
using testing::ElementsAre;
using testing::StartsWith;
using testing_support::CapturedLog;
using testing_support::TestServer;
using vx::net::http::HttpDownloader;
using vx::net::http::HttpRequest;

// Builds a complete 200 response whose Content-Length is the body's byte count, so ok("body")
// declares 4.
std::string ok(const std::string& body) {
    return runtime::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
}

// The 9 is the length of "not found", so the declared length and the body agree.
const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
// Promises 100 bytes and closes after 10.
const std::string truncated = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The temporary stream truncates any earlier content, and it is flushed and closed at the end of
// the statement.
void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The text of a path as the downloader takes it.
std::string text(const fs::path& path) {
    return runtime::utf8FromPath(path);
}

// Gives each test an empty folder named after the test and the process id, a loopback server it
// starts with its own routes, a log capture and one downloader shared by the test's calls.
class HttpDownloaderTest : public testing::Test {
protected:
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() /
                  runtime::format("downloader-{}-{}", info->name(), ::getpid());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
    TestServer server_;
    CapturedLog log_;
    HttpDownloader downloader_;
};

// The log must hold exactly these lines in this order. "Parent created" appears even though
// folder_ already exists, because the target file does not; ReplacesAnExistingFileEntirely shows
// the line missing when the file is there.
TEST_F(HttpDownloaderTest, Stores200BodyInFileAndLogsEachStep) {
    server_.start({{"/movie.swf", ok("movie bytes")}});
    const fs::path target = folder_ / "movie.swf";

    downloader_.downloadToFile(server_.url("/movie.swf"), text(target));

    EXPECT_EQ(readFile(target), "movie bytes");
    // No .part file may remain beside the target after a success.
    EXPECT_FALSE(fs::exists(text(target) + ".part"));
    EXPECT_THAT(log_.texts(),
                ElementsAre("Performing request", "Create httpget", server_.url("/movie.swf"),
                            "Set timeout", "Got the client", "Get input stream from http client",
                            "Response callback is ok", "Parent created at " + text(folder_),
                            "File outputting to " + text(target), "File output complete"));
}

// Each status goes through both downloadToFile and copyTo. The /bare answer has an empty reason
// phrase, so its text is just 503 with no trailing space. Only 200 leaves a file and output, and
// requireOk throws for the rest with the same sentence the downloader logged.
TEST_F(HttpDownloaderTest, AnotherStatusLeavesNoFileAndIsAnswered) {
    server_.start({{"/missing", notFound},
                   {"/broken", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"},
                   {"/bare", "HTTP/1.1 503 \r\nContent-Length: 0\r\n\r\n"},
                   {"/f", ok("body")}});
    struct Case {
        const char* target;
        int code;
        const char* text;
    };
    const Case cases[] = {{"/missing", 404, "404 Not Found"},
                          {"/broken", 500, "500 Internal Server Error"},
                          {"/bare", 503, "503"},
                          {"/f", 200, "200 OK"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const fs::path target = folder_ / "file.bin";
        std::string output;

        const vx::net::model::DownloadStatus toFile =
            downloader_.downloadToFile(server_.url(c.target), text(target));
        const vx::net::model::DownloadStatus copied =
            downloader_.copyTo(server_.url(c.target), output);

        EXPECT_EQ(toFile.code, c.code);
        EXPECT_EQ(toFile.text(), c.text);
        EXPECT_EQ(copied.text(), c.text);
        EXPECT_EQ(toFile.ok(), c.code == 200);
        EXPECT_EQ(fs::exists(target), c.code == 200);
        EXPECT_EQ(output, c.code == 200 ? "body" : "");
        EXPECT_FALSE(fs::exists(text(target) + ".part"));
        // A 200 passes requireOk. Its file is removed and the checks for refused answers are
        // skipped.
        if (c.code == 200) {
            EXPECT_NO_THROW(vx::net::http::requireOk(Uri::parse(server_.url(c.target)), toFile));
            fs::remove(target);
            continue;
        }
        EXPECT_THAT(log_.texts(), testing::Contains("The server answered " + server_.url(c.target) +
                                                    " with " + c.text));
        try {
            vx::net::http::requireOk(Uri::parse(server_.url(c.target)), toFile);
            ADD_FAILURE() << "refused nothing";
        } catch (const vx::VXDownloadException& e) {
            EXPECT_EQ(e.message(),
                      "The server answered " + server_.url(c.target) + " with " + c.text);
        }
    }
}

// A 404 must not touch a file that is already at the target.
TEST_F(HttpDownloaderTest, A404LeavesAnExistingFileAsItWas) {
    server_.start({{"/missing", notFound}});
    const fs::path target = folder_ / "kept.bin";
    writeFile(target, "earlier");

    downloader_.downloadToFile(server_.url("/missing"), text(target));

    EXPECT_EQ(readFile(target), "earlier");
}

// All three missing levels must be made, and the log names the target's immediate parent.
TEST_F(HttpDownloaderTest, CreatesTheFolderChain) {
    server_.start({{"/f", ok("deep")}});
    const fs::path target = folder_ / "a" / "b" / "c" / "file.txt";

    downloader_.downloadToFile(server_.url("/f"), text(target));

    EXPECT_EQ(readFile(target), "deep");
    EXPECT_THAT(log_.texts(), testing::Contains("Parent created at " + text(target.parent_path())));
}

// A shorter body must not leave the tail of the longer earlier file behind.
TEST_F(HttpDownloaderTest, ReplacesAnExistingFileEntirely) {
    server_.start({{"/f", ok("short")}});
    const fs::path target = folder_ / "file.txt";
    writeFile(target, "a much longer earlier content");

    downloader_.downloadToFile(server_.url("/f"), text(target));

    EXPECT_EQ(readFile(target), "short");
    // The file was there, so no folder is made.
    EXPECT_THAT(log_.texts(), testing::Not(testing::Contains(StartsWith("Parent created at "))));
}

// With no Content-Length and Connection: close, the body runs until the server closes the
// connection.
TEST_F(HttpDownloaderTest, CopiesABodyWithoutLengthToTheEndOfTheConnection) {
    server_.start({{"/f", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the very end"}});
    const fs::path target = folder_ / "file.txt";

    downloader_.downloadToFile(server_.url("/f"), text(target));

    EXPECT_EQ(readFile(target), "to the very end");
}

TEST_F(HttpDownloaderTest, StoresABodyLargerThanOneBuffer) {
    // The byte pattern repeats every 251 bytes, so a chunk that is skipped or written twice at a
    // buffer boundary changes the result. The extra 17 bytes keep the size off a round number.
    std::string big(300 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 7 % 251);
    }
    server_.start({{"/big", ok(big)}});
    const fs::path target = folder_ / "big.bin";

    downloader_.downloadToFile(server_.url("/big"), text(target));

    EXPECT_TRUE(readFile(target) == big);
}

// With an earlier file at the target, a body 90 bytes short of the promised 100 must fail with the
// client's runtime::Exception. The earlier content must stay, no .part file may remain, and the
// completion line must never be logged.
TEST_F(HttpDownloaderTest, ATruncatedBodyKeepsTheEarlierFileAndLeavesNoPart) {
    server_.start({{"/cut", truncated}});
    const fs::path target = folder_ / "file.txt";
    writeFile(target, "earlier");

    // The body's fault, not the file's: the client's error, unwrapped.
    try {
        downloader_.downloadToFile(server_.url("/cut"), text(target));
        FAIL() << "a short body must fail";
    } catch (const vx::VXException& e) {
        FAIL() << "taken for a file error: " << e.message();
    } catch (const runtime::Exception& e) {
        EXPECT_THAT(e.message(), StartsWith("Bad response from " + server_.url("/cut")));
    }

    EXPECT_EQ(readFile(target), "earlier");
    EXPECT_FALSE(fs::exists(text(target) + ".part"));
    EXPECT_THAT(log_.texts(), testing::Not(testing::Contains("File output complete")));
}

// Without an earlier file, the failed download must create nothing at all.
TEST_F(HttpDownloaderTest, ATruncatedBodyToANewTargetLeavesNoFile) {
    server_.start({{"/cut", truncated}});
    const fs::path target = folder_ / "new.txt";

    EXPECT_THROW(downloader_.downloadToFile(server_.url("/cut"), text(target)), runtime::Exception);

    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(text(target) + ".part"));
}

// A plain file where a folder must go makes folder creation fail. That is reported as a
// VXFileException naming the target and carrying a cause.
TEST_F(HttpDownloaderTest, AFolderThatCannotBeMadeIsAFileError) {
    server_.start({{"/f", ok("x")}});
    // A plain file stands where the folder should go.
    writeFile(folder_ / "blocker", "");
    const std::string target = text(folder_ / "blocker" / "sub" / "file.txt");

    try {
        downloader_.downloadToFile(server_.url("/f"), target);
        FAIL() << "no folder can be made under a file";
    } catch (const vx::VXFileException& e) {
        EXPECT_EQ(e.message(), "Unable to create the file at " + target);
        EXPECT_TRUE(e.getCause() != nullptr);
    }
}

// getContent returns the body only for a 200. An empty 200 and a 404 both give an empty string,
// and the 302 is followed to /text.
TEST_F(HttpDownloaderTest, GetContentReturnsTheBodyOnlyFor200) {
    server_.start(
        {{"/text", ok("some text")},
         {"/empty", ok("")},
         {"/missing", notFound},
         {"/moved", "HTTP/1.1 302 Found\r\nLocation: /text\r\nContent-Length: 0\r\n\r\n"}});
    struct Case {
        const char* target;
        const char* expected;
    };
    for (const Case& c : {Case{"/text", "some text"}, Case{"/empty", ""}, Case{"/missing", ""},
                          Case{"/moved", "some text"}}) {
        EXPECT_EQ(downloader_.getContent(server_.url(c.target)), c.expected) << c.target;
    }
}

// A body shorter than its Content-Length raises instead of returning the partial text.
TEST_F(HttpDownloaderTest, GetContentOfATruncatedBodyFails) {
    server_.start({{"/cut", truncated}});

    EXPECT_THROW(downloader_.getContent(server_.url("/cut")), runtime::Exception);
}

TEST_F(HttpDownloaderTest, ARefusedConnectionIsADownloadError) {
    // Bound but not listening: connecting to it is refused.
    std::uint16_t port = 0;
    // port receives the number that was bound, and reserved holds that socket for the whole test.
    testing_support::Fd reserved(testing_support::boundSocket(port));
    const std::string url = runtime::format("http://127.0.0.1:{}/file", port);

    try {
        downloader_.downloadToFile(url, text(folder_ / "file.txt"));
        FAIL() << "nothing listens there";
    } catch (const vx::VXDownloadException& e) {
        EXPECT_THAT(e.message(), StartsWith("Getting an input stream for "));
        EXPECT_EQ(e.message(), "Getting an input stream for " + url + " failed");
        EXPECT_TRUE(e.getCause() != nullptr);
    }
    // The failure comes before any file is made.
    EXPECT_FALSE(fs::exists(folder_ / "file.txt"));
}

// copyTo appends only a 200 body, so the 404 adds nothing. Over the two calls the copy line
// appears once, and the log opens with the first call's reading line.
TEST_F(HttpDownloaderTest, CopyToWritesTheBodyIntoTheStream) {
    server_.start({{"/f", ok("copied")}, {"/missing", notFound}});
    std::string output;

    downloader_.copyTo(server_.url("/f"), output);
    downloader_.copyTo(server_.url("/missing"), output);

    EXPECT_EQ(output, "copied");
    const std::vector<std::string> lines = log_.texts();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Reading stream from url");
    EXPECT_THAT(lines, testing::Contains("Copy stream from input").Times(1));
}

// An empty type outside any exception hierarchy, so catching it shows the throw passed through
// performRequest unchanged.
struct CallerFault {};

TEST_F(HttpDownloaderTest, ACallersFailurePropagatesUnchanged) {
    server_.start({{"/f", ok("body")}});
    const Uri uri = Uri::parse(server_.url("/f"));
    const HttpDownloader::Configure throwing = [](HttpRequest&) { throw CallerFault{}; };
    const HttpDownloader::Handler throwingHandler = [](HttpRequest&, BodyStream&) {
        throw CallerFault{};
    };

    // A throw from configure and one from the handler must each reach the caller; each call passes
    // nullptr for the other step.
    EXPECT_THROW(downloader_.performRequest(uri, throwing, nullptr), CallerFault);
    EXPECT_THROW(downloader_.performRequest(uri, nullptr, throwingHandler), CallerFault);
}

// configure runs before the request reaches the server, since the server has recorded no request
// yet, and it sees a 30 second timeout. The handler then reads the body in 16-byte pieces until
// read returns 0.
TEST_F(HttpDownloaderTest, ConfigureSeesTheRequestBeforeItIsSent) {
    server_.start({{"/f", ok("body")}});
    std::string seen;
    float timeout = 0;

    downloader_.performRequest(
        Uri::parse(server_.url("/f")),
        [&](HttpRequest& request) {
            timeout = request.timeout();
            EXPECT_TRUE(server_.requests().empty());
        },
        [&](HttpRequest&, BodyStream& stream) {
            char buffer[16];
            while (const std::size_t got = stream.read(buffer, sizeof buffer)) {
                seen.append(buffer, got);
            }
        });

    EXPECT_EQ(timeout, 30.0f);
    EXPECT_EQ(seen, "body");
}

// The stall rule is a default kept by HttpRequest for later requests. It is read back from a
// request before and after a change, then reset to the named defaults so tests that run later see
// the standard rule.
TEST_F(HttpDownloaderTest, RequestsGetTheStallRuleSetForThem) {
    server_.start({{"/f", ok("body")}});
    const auto ruleOfARequest = [&] {
        runtime::http::StallRule rule;
        downloader_.performRequest(
            Uri::parse(server_.url("/f")),
            [&](HttpRequest& request) { rule = request.stallRule(); }, nullptr);
        return rule;
    };

    const runtime::http::StallRule standard = ruleOfARequest();
    HttpRequest::setDefaultStallRule({10, 0.5});
    const runtime::http::StallRule changed = ruleOfARequest();
    HttpRequest::setDefaultStallRule(
        {HttpRequest::defaultStallBytes, HttpRequest::defaultStallSeconds});

    EXPECT_EQ(standard.minBytes, 1024u);
    EXPECT_EQ(standard.windowSeconds, 60.0);
    EXPECT_EQ(changed.minBytes, 10u);
    EXPECT_EQ(changed.windowSeconds, 0.5);
}

// The whole response is about 240 bytes (a 40-byte head and a 200-byte body), well under 1000. No
// 0.3 second window can meet the rule, whatever the pace, so the download must time out.
TEST_F(HttpDownloaderTest, ATricklingBodyFailsAsATimeOutAndLeavesNoFile) {
    const std::string body(200, 'x');
    server_.start({{"/slow", TestServer::trickled(ok(body), 10)}});
    const fs::path target = folder_ / "slow.bin";
    HttpRequest::setDefaultStallRule({1000, 0.3});

    try {
        downloader_.downloadToFile(server_.url("/slow"), text(target));
        ADD_FAILURE() << "a trickle must fail";
    } catch (const std::exception& e) {
        // The head comes in as slowly: the failure to open, with the time-out as cause.
        const std::string text = vx::messageWithCauses(e);
        // The time-out text is searched in the message built with its causes, since the time-out
        // is a cause rather than the outer failure.
        EXPECT_THAT(text, testing::HasSubstr("timed out: "));
        EXPECT_THAT(text, testing::HasSubstr("fewer than the 1000 bytes needed"));
    }
    // Reset after the catch, so a download that wrongly succeeds still puts the default back.
    HttpRequest::setDefaultStallRule(
        {HttpRequest::defaultStallBytes, HttpRequest::defaultStallSeconds});

    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(text(target) + ".part"));
}

// A volume with as much free space as the test says.
class SpaceDownloader : public HttpDownloader {
public:
    std::uint64_t space = 0;
    bool unknown = false;
    std::vector<std::string> asked;

protected:
    // Records every folder it is asked about, then either throws, as a system with no answer
    // would, or reports the configured space.
    std::uint64_t freeSpace(const std::string& folder) override {
        asked.push_back(folder);
        if (unknown) {
            throw runtime::Exception("no answer");
        }
        return space;
    }
};

// 99 bytes free for a 100-byte body refuses with a VXFileException and writes nothing, while 100
// is enough because equal space passes. A body with no length cannot be judged and is stored, and
// a failed query lets the download go ahead. Only the 99 case reaches the catch, so the expected
// message can name 99.
TEST_F(HttpDownloaderTest, ABodyLargerThanTheFreeSpaceIsRefusedBeforeAByteIsWritten) {
    const std::string body(100, 'b');
    server_.start(
        {{"/f", ok(body)}, {"/nolength", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body}});
    struct Case {
        const char* what;
        const char* target;
        std::uint64_t space;
        bool unknown;
        bool stored;
    };
    const Case cases[] = {
        {"too little", "/f", 99, false, false},
        {"exactly enough", "/f", 100, false, true},
        {"no length to judge", "/nolength", 0, false, true},
        {"the system cannot tell", "/f", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path target = folder_ / "sub" / "file.bin";
        SpaceDownloader downloader;
        downloader.space = c.space;
        downloader.unknown = c.unknown;

        try {
            downloader.downloadToFile(server_.url(c.target), text(target));
            EXPECT_TRUE(c.stored);
            EXPECT_EQ(readFile(target), body);
        } catch (const vx::VXFileException& e) {
            EXPECT_FALSE(c.stored) << e.message();
            EXPECT_EQ(e.message(), "Not enough free space in " + text(folder_ / "sub") +
                                       ": the download needs 100 bytes, 99 bytes are free");
            EXPECT_FALSE(fs::exists(target));
            EXPECT_FALSE(fs::exists(text(target) + ".part"));
        }
        // For the route with a length, the space question must be asked once, about the target's
        // parent folder.
        if (std::string(c.target) == "/f") {
            EXPECT_EQ(downloader.asked, std::vector<std::string>{text(folder_ / "sub")});
        }
        // Removing sub makes every case begin with the target's folder missing.
        fs::remove_all(folder_ / "sub");
    }
}

// Counts what the handler reads, as a progress reporter would.
class CountingDownloader : public HttpDownloader {
public:
    std::size_t counted = 0;
    std::int64_t expected = 0;

protected:
    // Forwards each read and close to the real body and adds the bytes returned to a counter held
    // by reference, the downloader's counted field, so the wrapper must not outlive the
    // downloader.
    class Counting : public BodyStream {
    public:
        Counting(BodyStream& body, std::size_t& count) : body_(body), count_(count) {}
        std::size_t read(char* buffer, std::size_t size) override {
            const std::size_t got = body_.read(buffer, size);
            count_ += got;
            return got;
        }
        void close() noexcept override { body_.close(); }

    private:
        BodyStream& body_;
        std::size_t& count_;
    };

    // Whatever this returns is the stream the handler reads. It also stores the Content-Length
    // header as a number.
    std::unique_ptr<BodyStream> wrapStream(BodyStream& body,
                                           const runtime::http::Headers& headers) override {
        expected = headers.getInt("Content-Length");
        return std::make_unique<Counting>(body, counted);
    }
};

// "twelve bytes" is 12 characters, so the bytes counted through the wrapper and the declared
// Content-Length both come to 12.
TEST_F(HttpDownloaderTest, TheWrappedStreamIsWhatTheHandlerReads) {
    server_.start({{"/f", ok("twelve bytes")}});
    CountingDownloader downloader;
    std::string output;

    downloader.copyTo(server_.url("/f"), output);

    EXPECT_EQ(output, "twelve bytes");
    EXPECT_EQ(downloader.counted, 12u);
    EXPECT_EQ(downloader.expected, 12);
}

} // namespace
