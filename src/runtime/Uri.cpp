/*
 * Parses and resolves http and https URLs for the HTTP client. parse() checks the text in stages:
 * characters, scheme, "//", then the authority (no user information, host by checkHost, port by
 * parsePort). It then drops the fragment and splits the path from the query, and every refusal
 * goes through fail(). resolve() builds a full URL text from a Location value and hands it back to
 * parse(), so both share one set of rules; relative paths pass through removeDotSegments first.
 * The accessors rebuild text from the stored fields, showing the port only when it is not the
 * scheme's default.
 */
#include "runtime/Uri.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"

#include <vector>

namespace runtime {

namespace {

// The URL goes into the message with control and non-ASCII bytes spelled out, so a
// garbled URL cannot garble the log line that reports it.
[[noreturn]] void fail(std::string_view text, std::string_view why) {
    // Each control or non-ASCII byte becomes four characters, so a newline byte 0x0a shows as
    // \x0a; printable ASCII is copied as it is.
    std::string shown;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f) {
            static constexpr char hex[] = "0123456789abcdef";
            shown += "\\x";
            shown += hex[u >> 4];
            shown += hex[u & 0xf];
        } else {
            shown += c;
        }
    }
    throw Exception(format("Invalid URL \"{}\": {}", shown, why));
}

// ASCII-only tests that do not depend on the C locale, so a URL is judged the same way whatever
// the process locale is.
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char toLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares in ASCII lower case; strings of different lengths never match, so "http" against
// "https" is false at the size check.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (toLower(a[i]) != toLower(b[i])) {
            return false;
        }
    }
    return true;
}

// A request line cannot carry spaces or control characters, and we do not guess an
// encoding for other bytes: such text was never meant as a URL we can send.
void checkCharacters(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // The space (0x20) is refused along with everything below it and everything from 0x7f up,
        // so "a b" or a tab fails before any parsing.
        if (u <= 0x20 || u >= 0x7f) {
            fail(text, "it contains a space, control or non-ASCII character");
        }
    }
}

// The length of a scheme followed by ':' at the start of `text`, or 0 when `text`
// has none (then it is a relative reference).
std::size_t schemeLength(std::string_view text) {
    if (text.empty() || !isAlpha(text[0])) {
        return 0;
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') {
            return i;
        }
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return 0;
        }
    }
    return 0;
}

void checkHost(std::string_view text, std::string_view host) {
    if (host.empty()) {
        fail(text, "it has no host");
    }
    // numeric stays true only while every character is a digit or a dot; a single letter makes the
    // host a name, which needs no dotted-quad check.
    bool numeric = true;
    for (char c : host) {
        if (!isAlpha(c) && !isDigit(c) && c != '-' && c != '.') {
            fail(text, "the host is neither a name nor an IPv4 address");
        }
        numeric = numeric && (isDigit(c) || c == '.');
    }
    // A trailing dot passes for a name such as "a.b.", but a numeric host ending in a dot fails
    // below with an empty part.
    if (host.front() == '.' || host.find("..") != std::string_view::npos) {
        fail(text, "the host name has an empty label");
    }
    if (!numeric) {
        return;
    }
    // Digits and dots only: a resolver would read it as an address, so it must be a
    // proper dotted quad rather than something like "1.2.3" or "300.1.1.1".
    int parts = 0;
    std::size_t start = 0;
    while (start <= host.size()) {
        std::size_t end = host.find('.', start);
        if (end == std::string_view::npos) {
            end = host.size();
        }
        const std::string_view part = host.substr(start, end - start);
        int value = 0;
        for (char c : part) {
            value = value * 10 + (c - '0');
            // Stopping past 255 keeps the value small for a long run of digits; the size check
            // below refuses such a part anyway.
            if (value > 255) {
                break;
            }
        }
        // Leading zeros pass while the part has at most three digits, so "010" is read as 10.
        if (part.empty() || part.size() > 3 || value > 255) {
            fail(text, "the host is not a valid IPv4 address");
        }
        ++parts;
        start = end + 1;
    }
    if (parts != 4) {
        fail(text, "the host is not a valid IPv4 address");
    }
}

std::uint16_t parsePort(std::string_view text, std::string_view port) {
    if (port.empty()) {
        fail(text, "the port is empty");
    }
    unsigned long value = 0;
    for (char c : port) {
        if (!isDigit(c)) {
            fail(text, "the port is not a number");
        }
        // Checking after each digit bounds the value: "65536" fails at its last digit, and
        // "99999999999" fails at its fifth.
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) {
            fail(text, "the port is out of range");
        }
    }
    // ":0" and ":000" are refused; other leading zeros are accepted, so ":0080" means port 80.
    if (value == 0) {
        fail(text, "the port is out of range");
    }
    return static_cast<std::uint16_t>(value);
}

// Drops "." and ".." segments of an absolute path, as a browser does before it
// follows a relative redirect; ".." never climbs above the root.
std::string removeDotSegments(std::string_view path) {
    std::vector<std::string_view> out;
    bool trailingSlash = false;
    // Starts after the leading '/', which every caller supplies; each segment runs up to the next
    // '/'.
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view segment = path.substr(start, end - start);
        if (segment == ".") {
            // A final "." or ".." leaves the path ending in '/': "/a/b/." becomes "/a/b/" and
            // "/a/b/.." becomes "/a/".
            trailingSlash = true;
        } else if (segment == "..") {
            // Popping at the root does nothing, so "/../x" yields "/x".
            if (!out.empty()) {
                out.pop_back();
            }
            trailingSlash = true;
        } else {
            // Empty segments are kept, so "/a//b" stays "/a//b".
            out.push_back(segment);
            trailingSlash = false;
        }
        start = end + 1;
    }
    std::string result = "/";
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) {
            result += '/';
        }
        result += out[i];
    }
    // With no segments left the result is just "/", never "//".
    if (trailingSlash && !out.empty()) {
        result += '/';
    }
    return result;
}

} // namespace

Uri Uri::parse(std::string_view text) {
    // Every later step may assume the text holds no space, control or non-ASCII byte.
    checkCharacters(text);
    const std::size_t schemeEnd = schemeLength(text);
    if (schemeEnd == 0) {
        fail(text, "it is not an absolute URL");
    }
    const std::string_view scheme = text.substr(0, schemeEnd);
    const bool secure = equalsIgnoreCase(scheme, "https");
    if (!secure && !equalsIgnoreCase(scheme, "http")) {
        fail(text, "only the http and https schemes are supported");
    }
    std::string_view rest = text.substr(schemeEnd + 1);
    if (rest.substr(0, 2) != "//") {
        fail(text, "it has no host");
    }
    rest.remove_prefix(2);

    const std::size_t authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    // Any '@' in the authority is refused, so a URL never carries a user name or password.
    if (authority.find('@') != std::string_view::npos) {
        fail(text, "user information is not supported");
    }

    Uri uri;
    uri.secure_ = secure;
    // The default is set first, so an explicit ":443" on https equals its absence and authority()
    // leaves it out.
    uri.port_ = secure ? 443 : 80;
    const std::size_t colon = authority.find(':');
    // Without a ':' the whole authority is the host; "h:" leaves an empty port, which parsePort
    // refuses.
    const std::string_view host = authority.substr(0, colon);
    checkHost(text, host);
    uri.host_ = std::string(host);
    if (colon != std::string_view::npos) {
        uri.port_ = parsePort(text, authority.substr(colon + 1));
    }

    // The fragment is cut before looking for '?', so a '?' inside the fragment never starts a
    // query.
    rest = rest.substr(0, rest.find('#'));
    const std::size_t question = rest.find('?');
    const std::string_view path = rest.substr(0, question);
    uri.path_ = path.empty() ? "/" : std::string(path);
    if (question != std::string_view::npos) {
        // hasQuery_ tells "/p?" (a present but empty query) from "/p".
        uri.hasQuery_ = true;
        uri.query_ = std::string(rest.substr(question + 1));
    }
    return uri;
}

std::string Uri::requestTarget() const {
    return hasQuery_ ? path_ + "?" + query_ : path_;
}

std::string Uri::authority() const {
    return port_ == (secure_ ? 443 : 80) ? host_ : format("{}:{}", host_, port_);
}

std::string Uri::toString() const {
    return std::string(scheme()) + "://" + authority() + requestTarget();
}

Uri Uri::resolve(std::string_view location) const {
    checkCharacters(location);
    // The fragment is cut first, so a reference such as "#top" becomes the empty reference and
    // returns this URI unchanged.
    location = location.substr(0, location.find('#'));
    // Any scheme goes to parse(), which refuses all but http and https.
    if (schemeLength(location) != 0) {
        return parse(location);
    }
    if (location.substr(0, 2) == "//") {
        return parse(std::string(scheme()) + ":" + std::string(location));
    }
    if (location.empty()) {
        return *this;
    }

    const std::size_t question = location.find('?');
    const std::string_view refPath = location.substr(0, question);
    const std::string_view refQuery =
        question == std::string_view::npos ? std::string_view() : location.substr(question);

    std::string path;
    if (refPath.empty()) {
        // A query alone keeps the path and replaces the query: "/a/b?x" with "?y" gives "/a/b?y".
        path = path_;
    } else if (refPath.front() == '/') {
        path = removeDotSegments(refPath);
    } else {
        // Keeps this path up to and including its last '/': "/a/b" with "c/../d" gives
        // "/a/c/../d", then "/a/d".
        path = removeDotSegments(path_.substr(0, path_.rfind('/') + 1) + std::string(refPath));
    }
    // Going through parse() keeps one set of rules for what a valid URI is.
    return parse(std::string(scheme()) + "://" + authority() + path + std::string(refQuery));
}

} // namespace runtime
