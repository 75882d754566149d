/*
 * Checks the URL type against tables of cases, each run in a loop under SCOPED_TRACE so a failure
 * names its input. Uri::parse turns text into host, port, path and query and throws
 * runtime::Exception for anything but an absolute http or https URL. toString, requestTarget and
 * authority give the forms a request sends. resolve applies a redirect's Location to a base URL.
 * Each parsed case is also printed and parsed again, and the two results must compare equal, so
 * parse and toString must stay inverse to each other.
 */
#include "runtime/Uri.h"

#include "runtime/Exception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using runtime::Uri;

// The scheme is matched without regard to case and printed in lowercase, while the host keeps its
// case. A default port (80 for http, 443 for https) is left out of the text, but a non-default one
// is kept even if it is the other scheme's default. A missing path becomes "/". hasQuery tells a
// bare "?" apart from no query. A fragment is dropped.
TEST(Uri, ParsesHostPortPathAndQuery) {
    struct Case {
        const char* text;
        const char* host;
        int port;
        const char* path;
        const char* query;
        bool hasQuery;
        const char* asText;
    };
    const Case cases[] = {
        {"http://example.com", "example.com", 80, "/", "", false, "http://example.com/"},
        {"http://example.com/", "example.com", 80, "/", "", false, "http://example.com/"},
        {"HTTP://Example.com:8080/a/b.swf", "Example.com", 8080, "/a/b.swf", "", false,
         "http://Example.com:8080/a/b.swf"},
        {"http://127.0.0.1:65535/x?y=1&z", "127.0.0.1", 65535, "/x", "y=1&z", true,
         "http://127.0.0.1:65535/x?y=1&z"},
        {"http://h:80/p", "h", 80, "/p", "", false, "http://h/p"},
        {"http://h?q", "h", 80, "/", "q", true, "http://h/?q"},
        {"http://h/p?", "h", 80, "/p", "", true, "http://h/p?"},
        {"http://h/p#frag", "h", 80, "/p", "", false, "http://h/p"},
        {"http://my-host.local./%20a", "my-host.local.", 80, "/%20a", "", false,
         "http://my-host.local./%20a"},
        // https: its own default port, which the text then leaves out.
        {"HTTPS://h/p", "h", 443, "/p", "", false, "https://h/p"},
        {"https://h:443/p", "h", 443, "/p", "", false, "https://h/p"},
        {"https://h:80/p", "h", 80, "/p", "", false, "https://h:80/p"},
        {"http://h:443/p", "h", 443, "/p", "", false, "http://h:443/p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Uri uri = Uri::parse(c.text);
        EXPECT_EQ(uri.host(), c.host);
        EXPECT_EQ(uri.port(), c.port);
        EXPECT_EQ(uri.path(), c.path);
        EXPECT_EQ(uri.query(), c.query);
        EXPECT_EQ(uri.hasQuery(), c.hasQuery);
        EXPECT_EQ(uri.toString(), c.asText);
        // secure() must hold exactly when the printed text starts with "https:".
        EXPECT_EQ(uri.secure(), std::string(c.asText).rfind("https:", 0) == 0);
        EXPECT_EQ(Uri::parse(uri.toString()), uri);
    }
}

TEST(Uri, RequestTargetAndAuthorityAreWhatTheRequestSends) {
    const Uri uri = Uri::parse("http://127.0.0.1:8000/static/x.swf?v=2");
    // requestTarget is the path and the query joined by "?". authority is host:port, without the
    // port when it is the default.
    EXPECT_EQ(uri.requestTarget(), "/static/x.swf?v=2");
    EXPECT_EQ(uri.authority(), "127.0.0.1:8000");
    EXPECT_EQ(Uri::parse("http://h").authority(), "h");
}

TEST(Uri, RejectsWhatIsNotAnHttpUrlNamingTheUrl) {
    struct Case {
        // A std::string is used so that the NUL case, built with an explicit length of 10, keeps
        // its embedded zero byte.
        std::string text;
        const char* why;
    };
    const Case cases[] = {
        {"", "not an absolute URL"},
        {"example.com/x", "not an absolute URL"},
        {"/relative/path", "not an absolute URL"},
        {"ftp://example.com/", "only the http and https schemes"},
        {"httpx://example.com/", "only the http and https schemes"},
        {"http:example.com", "no host"},
        {"http://", "no host"},
        {"http:///path", "no host"},
        {"http://:80/", "no host"},
        {"http://user:pw@example.com/", "user information"},
        {"http://@example.com/", "user information"},
        {"http://h:/", "port is empty"},
        {"http://h:0/", "out of range"},
        {"http://h:65536/", "out of range"},
        {"http://h:99999999999999999999/", "out of range"},
        {"http://h:-1/", "not a number"},
        {"http://h:8x/", "not a number"},
        {"http://h:80:81/", "not a number"},
        {"http://h/a b", "space, control or non-ASCII"},
        {" http://h/", "space, control or non-ASCII"},
        {"http://h/\r\nX: y", "space, control or non-ASCII"},
        {std::string("http://h/\0", 10), "\"http://h/\\x00\": it contains a space"},
        {"http://h/\x7f", "space, control or non-ASCII"},
        {"http://h\xc3\xa9.com/", "space, control or non-ASCII"},
        {"http://[::1]/", "neither a name nor an IPv4"},
        {"http://a_b/", "neither a name nor an IPv4"},
        {"http://a..b/", "empty label"},
        {"http://.a/", "empty label"},
        {"http://1.2.3/", "not a valid IPv4"},
        {"http://1.2.3.4.5/", "not a valid IPv4"},
        {"http://256.1.1.1/", "not a valid IPv4"},
        {"http://1.2.3.0001/", "not a valid IPv4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            Uri::parse(c.text);
            ADD_FAILURE() << "parsed";
        } catch (const runtime::Exception& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.why), std::string::npos) << message;
            // Inputs holding NUL, CR, DEL or the byte 0xC3 skip the check that the message quotes
            // the URL as given, because the message shows such bytes escaped, as the NUL case's
            // "\\x00" expects.
            if (c.text.find_first_of(std::string("\0\r\x7f\xc3", 4)) == std::string::npos) {
                EXPECT_NE(message.find("\"" + c.text + "\""), std::string::npos) << message;
            }
        }
    }
}

// Dot segments are removed, and ".." at the root stays at the root. A bare name replaces the last
// path segment. A query alone replaces only the query. An empty location or a bare fragment gives
// the base without its fragment.
TEST(Uri, ResolvesRedirectLocations) {
    const Uri base = Uri::parse("http://host:81/a/b/c?q=1");
    struct Case {
        const char* location;
        const char* expected;
    };
    const Case cases[] = {
        {"http://other/x", "http://other/x"},  {"HTTP://other:9/x?y", "http://other:9/x?y"},
        {"//other/x", "http://other/x"},       {"/x/y", "http://host:81/x/y"},
        {"/x/../y/./z", "http://host:81/y/z"}, {"/../x", "http://host:81/x"},
        {"d", "http://host:81/a/b/d"},         {"d?e=f", "http://host:81/a/b/d?e=f"},
        {"./d/", "http://host:81/a/b/d/"},     {"../d", "http://host:81/a/d"},
        {"../../../../d", "http://host:81/d"}, {"..", "http://host:81/a/"},
        {".", "http://host:81/a/b/"},          {"?r=2", "http://host:81/a/b/c?r=2"},
        {"", "http://host:81/a/b/c?q=1"},      {"#frag", "http://host:81/a/b/c?q=1"},
        {"d#frag", "http://host:81/a/b/d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(base.resolve(c.location).toString(), c.expected);
    }
}

// Scheme-relative and path-relative locations keep https; a location with its own scheme may
// switch from https to http or from http to https.
TEST(Uri, RelativeRedirectsKeepTheSchemeAndAbsoluteOnesNameTheirOwn) {
    const Uri secure = Uri::parse("https://host/a/b");
    struct Case {
        const char* location;
        const char* expected;
    };
    const Case cases[] = {
        {"//other/x", "https://other/x"},
        {"/x", "https://host/x"},
        {"d", "https://host/a/d"},
        {"http://host/x", "http://host/x"},
        {"https://other:8443/x", "https://other:8443/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(secure.resolve(c.location).toString(), c.expected);
    }
    EXPECT_EQ(Uri::parse("http://host/a").resolve("https://host/b").toString(), "https://host/b");
}

TEST(Uri, RejectsRedirectsItCannotFollow) {
    const Uri base = Uri::parse("http://host/a");
    // Each of these must throw instead of producing a URL: a scheme other than http or https, a
    // space, an empty authority, user information, port 0, and a mailto address.
    for (const char* location :
         {"ftp://host/", "/a b", "//", "//u@h/", "http://host:0/", "mailto:x@y"}) {
        SCOPED_TRACE(location);
        EXPECT_THROW(base.resolve(location), runtime::Exception);
    }
}

} // namespace
