// The HTTP client against the loopback test server.
#include "runtime/http/Client.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "support/LoopbackServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using runtime::Uri;
using runtime::http::HttpGet;
using testing::HasSubstr;
using testing_support::boundSocket;
using testing_support::Fd;
using testing_support::TestServer;

// Holds what fetch read; contentLength is -1 when the header is absent, as the framing cases
// expect.
struct Response {
    int status = 0;
    std::int64_t contentLength = 0;
    std::string body;
    std::string finalUrl;
};

// Opens a GET and reads its body in small pieces, so the stream is asked many times.
Response fetch(const std::string& url, float timeout = 5.0f) {
    // A 7-byte buffer forces many reads, so pieces cross chunk and receive boundaries.
    HttpGet request(Uri::parse(url));
    request.setTimeout(timeout);
    request.open();
    Response response;
    response.status = request.status();
    response.contentLength = request.headers().getInt("Content-Length");
    response.finalUrl = request.finalUri().toString();
    char piece[7];
    while (const std::size_t got = request.body().read(piece, sizeof piece)) {
        response.body.append(piece, got);
    }
    // After the body ends, another read must still give 0 and not throw.
    EXPECT_EQ(request.body().read(piece, sizeof piece), 0u) << "the end stays the end";
    request.close();
    return response;
}

// The message of the error that fetch(url) throws; empty when it throws nothing.
std::string fetchError(const std::string& url, float timeout = 5.0f) {
    // Only runtime::Exception counts; anything else passes through and fails the test.
    try {
        fetch(url, timeout);
    } catch (const runtime::Exception& e) {
        return e.message();
    }
    return {};
}

TEST(HttpClient, SendsAGetWithHostAndCloseAndReadsALengthBody) {
    TestServer server;
    server.start({{"/file?x=1", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world"}});

    // The fragment must not reach the server: the request target is just "/file?x=1".
    const Response response = fetch(server.url("/file?x=1#fragment"));

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.contentLength, 11);
    EXPECT_EQ(response.body, "hello world");
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& head = requests[0];
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET /file?x=1 HTTP/1.1");
    // The Host header carries the port, and the request asks the server to close the connection.
    EXPECT_THAT(head, HasSubstr(runtime::format("\r\nHost: 127.0.0.1:{}\r\n", server.port())));
    EXPECT_THAT(head, HasSubstr("\r\nConnection: close\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nUser-Agent: BrivolaInstaller\r\n"));
}

struct BodyCase {
    const char* name;
    std::string answer;
    int status;
    std::int64_t contentLength;
    std::string body;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const BodyCase& c, std::ostream* out) {
    *out << c.name;
}

class HttpClientBody : public testing::TestWithParam<BodyCase> {};

TEST_P(HttpClientBody, ReadsTheWholeBody) {
    TestServer server;
    server.start({{"/", GetParam().answer}});

    const Response response = fetch(server.url("/"));

    EXPECT_EQ(response.status, GetParam().status);
    EXPECT_EQ(response.contentLength, GetParam().contentLength);
    EXPECT_EQ(response.body, GetParam().body);
}

// A body larger than the client's buffer, so reading crosses many receives.
const std::string bigBody = [] {
    // Lines are appended until the text reaches at least 100 KiB.
    std::string text;
    for (int i = 0; text.size() < 100 * 1024; ++i) {
        text += runtime::format("line {}\n", i);
    }
    return text;
}();

// Chunked "5" plus "6" gives "hello world". Without a length, the body runs until the server
// closes. With a length, bytes past it are ignored. The lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Framings, HttpClientBody,
    testing::Values(
        BodyCase{"Chunked",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
                 200, -1, "hello world"},
        BodyCase{"ToTheClose", "HTTP/1.1 200 OK\r\n\r\nuntil the end", 200, -1, "until the end"},
        BodyCase{"NotFoundWithBody", "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing",
                 404, 7, "missing"},
        BodyCase{"EmptyWithLength", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, 0, ""},
        BodyCase{"BytesAfterTheBodyIgnored", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcEXTRA",
                 200, 3, "abc"},
        BodyCase{"LargerThanTheBuffer",
                 runtime::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", bigBody.size(),
                                 bigBody),
                 200, static_cast<std::int64_t>(bigBody.size()), bigBody}),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

TEST(HttpClient, FollowsARedirectChainWithAbsoluteAndRelativeLocations) {
    TestServer server;
    // The chain covers an absolute URL, a relative path, an absolute path and a scheme-relative
    // one. "third?q=1" resolves against /dir/second to /dir/third?q=1, and "../fifth" from /fourth
    // to /fifth. All five redirect codes are followed, so 6 requests reach the server.
    server.start({
        {"/start", "HTTP/1.1 301 Moved\r\nLocation: " + server.url("/dir/second") +
                       "\r\nContent-Length: 5\r\n\r\nmoved"},
        {"/dir/second", "HTTP/1.1 302 Found\r\nLocation: third?q=1\r\n\r\n"},
        {"/dir/third?q=1", "HTTP/1.1 303 See Other\r\nLocation: /fourth\r\n"
                           "Content-Length: 0\r\n\r\n"},
        {"/fourth", "HTTP/1.1 307 Temporary\r\nLocation: ../fifth\r\nContent-Length: 0\r\n\r\n"},
        {"/fifth", "HTTP/1.1 308 Permanent\r\nLocation: //127.0.0.1:" +
                       std::to_string(server.port()) + "/end\r\nContent-Length: 0\r\n\r\n"},
        {"/end", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"},
    });

    const Response response = fetch(server.url("/start"));

    EXPECT_EQ(response.status, 200);
    // The 301 carried its own body, "moved"; only the last response's body is read.
    EXPECT_EQ(response.body, "done");
    EXPECT_EQ(response.finalUrl, server.url("/end"));
    EXPECT_EQ(server.requests().size(), 6u);
}

TEST(HttpClient, ARedirectWithoutLocationIsTheResponse) {
    TestServer server;
    server.start({{"/", "HTTP/1.1 302 Found\r\nContent-Length: 2\r\n\r\nno"}});

    const Response response = fetch(server.url("/"));

    // A redirect status with no Location is returned as the response, body included.
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.body, "no");
}

TEST(HttpClient, RedirectsUpToTheLimitAreFollowedAndOneMoreFails) {
    TestServer server;
    std::map<std::string, std::string> routes;
    // Routes /r0 up to /r(last) each redirect to the next. If maxRedirects were 3, last would be
    // 4, and /r1 to /r4 would take three redirects while /r0 takes four.
    const int last = HttpGet::maxRedirects + 1;
    for (int i = 0; i < last; ++i) {
        routes[runtime::format("/r{}", i)] = runtime::format(
            "HTTP/1.1 302 Found\r\nLocation: /r{}\r\nContent-Length: 0\r\n\r\n", i + 1);
    }
    routes[runtime::format("/r{}", last)] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    server.start(routes);

    // From /r1 there are exactly maxRedirects to the end; from /r0 one more.
    EXPECT_EQ(fetch(server.url("/r1")).body, "ok");
    const std::string error = fetchError(server.url("/r0"));
    EXPECT_THAT(error, HasSubstr("Too many redirects"));
    // The error names the URL the fetch started from.
    EXPECT_THAT(error, HasSubstr(server.url("/r0")));
}

TEST(HttpClient, ARedirectLoopFails) {
    TestServer server;
    server.start({
        {"/a", "HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n"},
        {"/b", "HTTP/1.1 301 Moved\r\nLocation: /a\r\nContent-Length: 0\r\n\r\n"},
    });

    const std::string error = fetchError(server.url("/a"));

    EXPECT_THAT(error, HasSubstr("Redirect loop"));
    EXPECT_THAT(error, HasSubstr(server.url("/a")));
    // Seeing /a come back is enough to fail: the client stops before requesting /a a second time.
    EXPECT_EQ(server.requests().size(), 2u) << "the loop is seen before asking again";
}

struct FailureCase {
    const char* name;
    std::string answer;
    std::string errorPart;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class HttpClientFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(HttpClientFailure, FailsWithAClearError) {
    TestServer server;
    server.start({{"/", GetParam().answer}});

    const std::string error = fetchError(server.url("/"));

    EXPECT_THAT(error, HasSubstr(GetParam().errorPart));
    EXPECT_THAT(error, HasSubstr(server.url("/")));
}

INSTANTIATE_TEST_SUITE_P(
    BrokenResponses, HttpClientFailure,
    testing::Values(
        // The body reads fail, not open(): what came is never taken for the whole.
        FailureCase{"BodyShorterThanItsLength", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
                    "Bad response"},
        FailureCase{"ChunkedBodyBrokenOff",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
                    "Bad response"},
        FailureCase{"MalformedStatusLine", "HTTP/1.1 abc Nonsense\r\n\r\n", "Bad response"},
        FailureCase{"NotHttp", "SSH-2.0-OpenSSH\r\n\r\n", "Bad response"},
        FailureCase{"HeadBrokenOff", "HTTP/1.1 200 OK\r\nContent-Le", "Bad response"},
        FailureCase{"NoAnswerAtAll", "", "Bad response"},
        FailureCase{"RedirectToAnotherScheme",
                    "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\n\r\n", "ftp://"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(HttpClient, ABodyFaultThatCameWithTheHeadFailsTheReadNotTheOpen) {
    // One send, so head and broken body most likely arrive in one piece; where the
    // network splits them must not matter.
    TestServer server;
    // After the 3-byte chunk, "zz" is not a size line. The first read must still deliver "abc"
    // before the fault shows.
    server.start({{"/", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "3\r\nabc\r\nzz\r\n0\r\n\r\n"}});
    HttpGet request(Uri::parse(server.url("/")));
    request.setTimeout(5.0f);

    ASSERT_NO_THROW(request.open());
    EXPECT_EQ(request.status(), 200);
    char piece[16];
    ASSERT_EQ(request.body().read(piece, sizeof piece), 3u);
    EXPECT_EQ(std::string(piece, 3), "abc");
    // The fault is reported again on a later read, so the body never goes back to giving data.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            request.body().read(piece, sizeof piece);
            ADD_FAILURE() << "a malformed chunk size line was read past";
        } catch (const runtime::Exception& e) {
            EXPECT_THAT(e.message(), HasSubstr("Bad response from " + server.url("/")));
            EXPECT_THAT(e.message(), HasSubstr("Malformed chunk size line \"zz\""));
        }
    }
}

TEST(HttpClient, AServerThatNeverAnswersTimesOut) {
    TestServer server;
    // The held route never answers, so only the 0.5 s timeout can end the wait; the message names
    // host and port.
    server.start({{"/", TestServer::hold}});

    const std::string error = fetchError(server.url("/"), 0.5f);

    EXPECT_THAT(error, HasSubstr("timed out"));
    EXPECT_THAT(error, HasSubstr(runtime::format("127.0.0.1:{}", server.port())));
}

TEST(HttpClient, ARefusedConnectionFails) {
    // Bound but not listening: the port is ours, and connecting to it is refused.
    std::uint16_t port = 0;
    // The socket is bound but not listening, so the port stays taken and connecting is refused. Fd
    // holds it open until the test ends.
    Fd reserved(boundSocket(port));

    const std::string error = fetchError(runtime::format("http://127.0.0.1:{}/", port));

    EXPECT_THAT(error, HasSubstr(runtime::format("Cannot connect to 127.0.0.1:{}", port)));
}

// This build has no TLS: https fails at once and says why, also as a redirect's
// target, and nothing is sent anywhere.
TEST(HttpClient, HttpsIsRefusedByABuildWithoutTls) {
    TestServer server;
    // "/" is held, so a client that did connect for the https URL would wait the full 30 s instead
    // of failing at once.
    server.start({{"/", TestServer::hold},
                  {"/to-https", runtime::format("HTTP/1.1 302 Found\r\nLocation: "
                                                "https://127.0.0.1:{}/\r\n\r\n",
                                                server.port())}});
    const std::string direct = runtime::format("https://127.0.0.1:{}/", server.port());

    for (const std::string& url : {direct, server.url("/to-https")}) {
        SCOPED_TRACE(url);
        const std::string error = fetchError(url, 30.0f);
        // Both the direct URL and the redirect report the https URL itself.
        EXPECT_THAT(error, HasSubstr("Cannot fetch " + direct));
        EXPECT_THAT(error, HasSubstr("plain http only"));
    }
    // Only the plain request for /to-https reaches the server; nothing goes to the https target.
    EXPECT_THAT(server.requests(), testing::ElementsAre(testing::HasSubstr("GET /to-https ")));
}

TEST(HttpClient, CloseEndsTheBodyEarly) {
    TestServer server;
    server.start({{"/", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef"}});
    HttpGet request(Uri::parse(server.url("/")));
    request.open();
    char piece[2];
    ASSERT_EQ(request.body().read(piece, sizeof piece), 2u);

    // Closing the body after 2 of 6 bytes makes the next read return 0 instead of the rest.
    request.body().close();

    EXPECT_EQ(request.body().read(piece, sizeof piece), 0u);
}

} // namespace

namespace {

using runtime::http::StallRule;

// Fetches `url` with `rule`; the message of what it throws, or empty.
std::string fetchWithRule(const std::string& url, StallRule rule, float timeout = 30.0f) {
    // The 30 s timeout is far longer than any window, so a failure here comes from the stall rule.
    try {
        HttpGet request(Uri::parse(url));
        request.setTimeout(timeout);
        request.setStallRule(rule);
        request.open();
        char piece[64];
        while (request.body().read(piece, sizeof piece) != 0) {
        }
    } catch (const runtime::net::TimeoutError& e) {
        return "time-out: " + e.message();
    } catch (const runtime::Exception& e) {
        return e.message();
    }
    return {};
}

TEST(HttpClientStall, TooFewBytesInAWindowIsATimeOutThatSaysSo) {
    // 30 bytes at one per 20 ms: about 25 in half a second.
    const std::string body(30, 'x');
    TestServer server;
    // The trickled answer sends one byte every 20 ms, and "/silent" sends nothing.
    server.start(
        {{"/slow",
          TestServer::trickled(
              runtime::format("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n{}", body), 20)},
         {"/silent", TestServer::hold}});
    struct Case {
        const char* what;
        std::string target;
        StallRule rule;
        bool fails;
    };
    // A default StallRule turns the check off. {5, 0.5} needs 5 bytes per window and gets about
    // 25; {1000, 0.5} cannot be met. The silent case must fail after the 0.3 window, not after the
    // receive timeout.
    const Case cases[] = {
        {"rule off", "/slow", {}, false},
        {"slow but enough", "/slow", {5, 0.5}, false},
        {"too slow", "/slow", {1000, 0.5}, true},
        // The window ends the wait, not the far longer time-out of each receive.
        {"nothing at all", "/silent", {1, 0.3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = fetchWithRule(server.url(c.target), c.rule);
        if (!c.fails) {
            EXPECT_EQ(error, "");
            continue;
        }
        EXPECT_THAT(error, testing::StartsWith("time-out: The transfer from " +
                                               server.url(c.target) + " timed out: "));
        // The message states the minimum byte count that was not reached.
        EXPECT_THAT(error, HasSubstr(runtime::format(" s, fewer than the {} bytes needed",
                                                     c.rule.minBytes)));
        // The text must not mention the 30 s receive timeout, so the stall rule is what ended the
        // transfer.
        EXPECT_THAT(error, testing::Not(HasSubstr("after 30 s")));
    }
}

} // namespace
