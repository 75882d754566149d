/*
 * Turns a movie file's bytes into a Movie of Steps, and writes and reads the XML requests that
 * pass between the movie and the program. parse() checks the file's head and splits it into lines.
 * It looks up each line's keyword in kCommands and lets that command's parser fill a Step; the
 * parsers share a Context of open repeats, labels and pending jumps. A final pass reports unclosed
 * repeats and unknown labels, then fills in the jump targets. A call's arguments are written in a
 * JSON-like notation that buildRequest and parseValueAt turn into invoke XML, and invokeName and
 * firstStringArgument read fields back out of such XML.
 */
#include "movie/Movie.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>

namespace player::movie {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

// Strips spaces, tabs and carriage returns from both ends, so a line of a file with CRLF endings
// compares like its LF form.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (isSpace(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (isSpace(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Splits off the first word of `s` (up to a space or tab); `s` keeps the rest, trimmed.
std::string_view firstWord(std::string_view& s) {
    s = trim(s);
    std::size_t end = 0;
    while (end < s.size() && !isSpace(s[end]))
        ++end;
    std::string_view word = s.substr(0, end);
    s = trim(s.substr(end));
    return word;
}

// Splits on runs of spaces or tabs; e.g. " a  b " gives {"a", "b"}, and an empty or blank string
// gives no words.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    while (!trim(s).empty())
        out.push_back(firstWord(s));
    return out;
}

// The whole string must be one integer: from_chars takes no leading '+' or space, and the end
// check rejects anything after the digits, so "+3" and "12x" are false, as is a value that
// overflows int64.
bool parseInt(std::string_view s, std::int64_t& out) {
    if (s.empty())
        return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// A decimal number as from_chars reads one ("30", "0.5", ".25", "2.", "1e3", "-0"), done
// here: the library's floating-point reader is larger than the rest of the player. The
// value is the nearest double for up to 15 significant digits within 22 powers of ten of
// the decimal point (all a movie writes), and within a few units in the last place
// beyond: far closer than any wait needs.
bool parseDecimal(std::string_view s, double& out) {
    // Every power from 1e0 to 1e22 is exact in a double, so each multiply or divide by one rounds
    // only once.
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr int kLargestPower = 22;
    std::size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    i += negative ? 1 : 0;
    // Nineteen digits fit; later ones only move the decimal point.
    std::uint64_t mantissa = 0;
    long exponent = 0;
    bool digits = false;
    const auto isDigit = [&] { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    // Digits of the whole part past the nineteenth are dropped, but each of them still raises the
    // exponent by one, so "12345678901234567890" keeps nineteen digits with exponent 1.
    for (; isDigit(); ++i, digits = true) {
        // Below 1e18 the mantissa has at most eighteen digits, and one more digit stays under
        // 1e19, which fits in 64 bits.
        if (mantissa < 1000000000000000000u)
            mantissa = mantissa * 10 + static_cast<unsigned>(s[i] - '0');
        else
            ++exponent;
    }
    if (i < s.size() && s[i] == '.') {
        for (++i; isDigit(); ++i, digits = true) {
            // A fraction digit is kept only while it fits, and each kept digit moves the point one
            // place left; e.g. "0.25" ends with mantissa 25 and exponent -2. Digits that no longer
            // fit are skipped without changing the exponent.
            if (mantissa < 1000000000000000000u) {
                mantissa = mantissa * 10 + static_cast<unsigned>(s[i] - '0');
                --exponent;
            }
        }
    }
    // A lone "-", "." or "-." has no digit and is not a number.
    if (!digits)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool negativeExponent = i < s.size() && s[i] == '-';
        i += i < s.size() && (s[i] == '-' || s[i] == '+') ? 1 : 0;
        if (!isDigit())
            return false;
        long e = 0;
        // The exponent's digits are capped at 100000, so a long run of them cannot overflow long;
        // with a nonzero mantissa such a value fails the range check below.
        for (; isDigit(); ++i)
            e = std::min(e * 10 + (s[i] - '0'), 100000L);
        exponent += negativeExponent ? -e : e;
    }
    // Anything after the number, such as the s of "30s", fails the whole parse.
    if (i != s.size())
        return false;
    double value = static_cast<double>(mantissa);
    if (mantissa != 0) {
        // Past the largest double, or below the smallest: from_chars calls that out of range.
        if (exponent > 308 + kLargestPower || exponent < -(324 + 19 + kLargestPower))
            return false;
        // Powers past 1e22 are applied in steps of 1e22; e.g. exponent 30 multiplies once by 1e22,
        // then below by 1e8.
        for (; exponent > kLargestPower; exponent -= kLargestPower)
            value *= kPowersOfTen[kLargestPower];
        for (; exponent < -kLargestPower; exponent += kLargestPower)
            value /= kPowersOfTen[kLargestPower];
        value = exponent >= 0 ? value * kPowersOfTen[exponent] : value / kPowersOfTen[-exponent];
        // A result that rounded down to zero or up to infinity is refused too.
        if (value == 0 || !std::isfinite(value))
            return false;
    }
    // A zero mantissa skips all range checks, so "0e999" reads as 0 and "-0" as negative zero.
    out = negative ? -value : value;
    return true;
}

bool parseSeconds(std::string_view s, double& out) {
    // An hour is more than any movie waits; a larger value is a typing error.
    return parseDecimal(s, out) && out >= 0 && out <= 3600;
}

// Commas count as spaces, so values may be separated by commas, spaces or both; repeated or
// trailing commas are skipped, and "[1,,2,]" is an array of two.
void skipSeparators(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && (isSpace(text[pos]) || text[pos] == ','))
        ++pos;
}

bool parseString(std::string_view text, std::size_t& pos, std::string& out, std::string& error) {
    ++pos; // opening quote
    while (pos < text.size()) {
        char c = text[pos++];
        if (c == '"')
            return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character leaves the string without its closing quote.
        if (pos >= text.size())
            break;
        char e = text[pos++];
        switch (e) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        default:
            error = std::string("unknown escape \\") + e + " in a string";
            return false;
        }
    }
    error = "a string without its closing quote";
    return false;
}

// Characters of bare words: the literal names, numbers and unquoted object keys. '-', '+' and '.'
// are among them so that a number like -1.5e+3 reads as one word.
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '+';
}

// Checks the shape of a number that is copied as written into <number>: an optional sign, then
// digits with an optional fraction and at least one digit in all, then an exponent that needs its
// own digit. E.g. "+.5" and "2." pass, while "." and "1e" fail.
bool isNumber(std::string_view w) {
    std::size_t i = 0;
    if (i < w.size() && (w[i] == '-' || w[i] == '+'))
        ++i;
    std::size_t digits = 0;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9')
        ++i, ++digits;
    if (i < w.size() && w[i] == '.') {
        ++i;
        while (i < w.size() && w[i] >= '0' && w[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
        ++i;
        if (i < w.size() && (w[i] == '-' || w[i] == '+'))
            ++i;
        std::size_t exp = 0;
        while (i < w.size() && w[i] >= '0' && w[i] <= '9')
            ++i, ++exp;
        if (exp == 0)
            return false;
    }
    return i == w.size();
}

// Nesting deeper than this is a runaway movie, not a value anyone means.
constexpr int kMaxDepth = 64;

// Reads one value at pos, appends its XML to xml and leaves pos just after it. On failure error
// tells why, and xml may already hold part of the value. depth counts the arrays and objects
// around the value.
bool parseValueAt(std::string_view text, std::size_t& pos, std::string& xml, std::string& error,
                  int depth) {
    if (depth > kMaxDepth) {
        error = "values nested too deeply";
        return false;
    }
    if (pos >= text.size()) {
        error = "a value is missing";
        return false;
    }
    char c = text[pos];
    if (c == '"') {
        std::string s;
        if (!parseString(text, pos, s, error))
            return false;
        // An empty string gives an opening and a closing tag with nothing between them; any other
        // text is entity-encoded.
        xml += s.empty() ? "<string></string>" : "<string>" + encodeEntities(s) + "</string>";
        return true;
    }
    // Each member becomes a property element. E.g. {a: [1]} gives <object><property
    // id="a"><array><property id="0"><number>1</number></property></array></property></object>.
    if (c == '[' || c == '{') {
        const bool object = c == '{';
        const char close = object ? '}' : ']';
        xml += object ? "<object>" : "<array>";
        ++pos;
        std::size_t index = 0;
        for (;;) {
            skipSeparators(text, pos);
            if (pos >= text.size()) {
                error = std::string("an ") + (object ? "object" : "array") + " without its '" +
                        close + "'";
                return false;
            }
            if (text[pos] == close) {
                ++pos;
                break;
            }
            std::string id;
            // An object key is either a quoted string or a bare run of word characters; only
            // spaces and tabs may stand around its ':'.
            if (object) {
                if (text[pos] == '"') {
                    if (!parseString(text, pos, id, error))
                        return false;
                } else {
                    while (pos < text.size() && isWordChar(text[pos]))
                        id += text[pos++];
                    if (id.empty()) {
                        error = "an object key is missing";
                        return false;
                    }
                }
                while (pos < text.size() && isSpace(text[pos]))
                    ++pos;
                if (pos >= text.size() || text[pos] != ':') {
                    error = "':' is missing after the object key \"" + id + "\"";
                    return false;
                }
                ++pos;
                while (pos < text.size() && isSpace(text[pos]))
                    ++pos;
            } else {
                // An array element's id is its position, counting from 0.
                id = std::to_string(index++);
            }
            xml += "<property id=\"" + encodeEntities(id) + "\">";
            if (!parseValueAt(text, pos, xml, error, depth + 1))
                return false;
            xml += "</property>";
        }
        xml += object ? "</object>" : "</array>";
        return true;
    }
    // Anything else must be a bare word: one of the four literal names, which becomes an empty
    // element such as <null/>, or a number. Any other word, such as abc, is refused with a hint
    // about quotes.
    std::size_t end = pos;
    while (end < text.size() && isWordChar(text[end]))
        ++end;
    std::string_view w = text.substr(pos, end - pos);
    if (w == "true" || w == "false" || w == "null" || w == "undefined") {
        xml += "<" + std::string(w) + "/>";
    } else if (isNumber(w)) {
        xml += "<number>" + std::string(w) + "</number>";
    } else if (w.empty()) {
        error = std::string("unexpected '") + c + "'";
        return false;
    } else {
        error = "unknown value \"" + std::string(w) + "\" (strings need double quotes)";
        return false;
    }
    pos = end;
    return true;
}

// Where an element's start tag `<tag` begins (followed by space, '>' or '/'), from `from`.
std::size_t findStartTag(std::string_view text, std::string_view tag, std::size_t from) {
    std::string open = "<" + std::string(tag);
    for (std::size_t at = text.find(open, from); at != std::string_view::npos;
         at = text.find(open, at + 1)) {
        std::size_t after = at + open.size();
        if (after < text.size() &&
            (text[after] == ' ' || text[after] == '>' || text[after] == '/' ||
             text[after] == '\t' || text[after] == '\r' || text[after] == '\n'))
            return at;
    }
    return std::string_view::npos;
}

} // namespace

// Escapes the five XML special characters, both quotes included, so the result can go into element
// text and into attributes quoted either way.
std::string encodeEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Undoes the five named entities only; a numeric reference such as &#38;, an unknown entity or a
// bare '&' is copied as it is. It makes a single pass, so "&amp;lt;" becomes "&lt;", not "<".
std::string decodeEntities(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : kEntities) {
                if (text.substr(i, entity.size()) == entity) {
                    out += c;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

// Gives the decoded name attribute of the first invoke start tag, or an empty string when there is
// none. The tag is cut at its first '>'. A "name" counts only after whitespace and before optional
// spaces, '=' and a quote of either kind, so fullname= is passed over.
std::string invokeName(std::string_view request) {
    std::size_t at = findStartTag(request, "invoke", 0);
    if (at == std::string_view::npos)
        return {};
    std::size_t tagEnd = request.find('>', at);
    std::string_view tag =
        request.substr(at, tagEnd == std::string_view::npos ? request.npos : tagEnd - at);
    for (std::size_t n = tag.find("name"); n != std::string_view::npos;
         n = tag.find("name", n + 1)) {
        if (n == 0 ||
            !(tag[n - 1] == ' ' || tag[n - 1] == '\t' || tag[n - 1] == '\n' || tag[n - 1] == '\r'))
            continue;
        std::size_t i = n + 4;
        while (i < tag.size() && isSpace(tag[i]))
            ++i;
        if (i >= tag.size() || tag[i] != '=')
            continue;
        ++i;
        while (i < tag.size() && isSpace(tag[i]))
            ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\''))
            continue;
        char quote = tag[i++];
        std::size_t end = tag.find(quote, i);
        // A value without its closing quote ends the search with an empty name instead of trying
        // later matches.
        if (end == std::string_view::npos)
            return {};
        return decodeEntities(tag.substr(i, end - i));
    }
    return {};
}

// Gives the first argument only when it is a string: the element right after the arguments start
// tag must be <string>…</string> or <string/>, with nothing between the tags. A self-closed
// <arguments/>, any other first value or a missing </string> gives nothing. E.g. the request built
// from call f "a&b" gives "a&b".
std::optional<std::string> firstStringArgument(std::string_view request) {
    std::size_t at = findStartTag(request, "arguments", 0);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t open = request.find('>', at);
    if (open == std::string_view::npos || request[open - 1] == '/')
        return std::nullopt;
    std::string_view rest = request.substr(open + 1);
    if (rest.starts_with("<string/>"))
        return std::string();
    if (!rest.starts_with("<string>"))
        return std::nullopt;
    // 8 is the length of "<string>".
    rest.remove_prefix(8);
    std::size_t end = rest.find("</string>");
    if (end == std::string_view::npos)
        return std::nullopt;
    return decodeEntities(rest.substr(0, end));
}

bool parseValue(std::string_view text, std::size_t& pos, std::string& xml, std::string& error) {
    return parseValueAt(text, pos, xml, error, 0);
}

bool buildRequest(std::string_view name, std::string_view args, std::string& request,
                  std::string& error) {
    std::string values;
    std::size_t pos = 0;
    for (;;) {
        skipSeparators(args, pos);
        if (pos >= args.size())
            break;
        if (!parseValue(args, pos, values, error))
            return false;
        // A value must end at a space, a comma or the end of args, so "a"b is refused instead of
        // reading as two values.
        if (pos < args.size() && !isSpace(args[pos]) && args[pos] != ',') {
            error = std::string("unexpected '") + args[pos] + "' after a value";
            return false;
        }
    }
    request = "<invoke name=\"" + encodeEntities(name) + "\" returntype=\"xml\">";
    request += values.empty() ? "<arguments/>" : "<arguments>" + values + "</arguments>";
    request += "</invoke>";
    return true;
}

namespace {

// What a command's parser shares with the others: the steps so far, the open repeats
// and the labels, which later lines and the final pass resolve.
struct Context {
    Movie movie;
    // Indices of the repeat steps whose end has not come yet, innermost last.
    std::vector<std::size_t> openRepeats;
    // Each label's name, mapped to the index of its label step.
    std::map<std::string, std::size_t, std::less<>> labels;
    std::vector<std::pair<std::size_t, std::string>> gotos; // step index, label
};

// Fills `step` from the rest of its line (trimmed); returns what is wrong, or "" when
// nothing is. `step.op` and `step.line` are set already.
using ParseCommand = std::string (*)(Context&, std::string_view keyword, std::string_view rest,
                                     Step& step);

// Keeps the rest of the line as it is; it may be empty.
std::string parseText(Context&, std::string_view, std::string_view rest, Step& step) {
    step.text = rest;
    return {};
}

// For commands with no operands; the error names the keyword, e.g. "close takes nothing after it".
std::string parseNothing(Context&, std::string_view keyword, std::string_view rest, Step&) {
    return rest.empty() ? std::string() : std::string(keyword) + " takes nothing after it";
}

std::string parseBar(Context&, std::string_view, std::string_view rest, Step& step) {
    if (!parseInt(rest, step.count) || step.count < 0 || step.count > 100)
        return "bar takes a whole number from 0 to 100";
    return {};
}

// The first word is the function name and the rest its arguments; step.text receives the finished
// invoke request. The fallback message covers a failure that left error empty.
std::string parseCall(Context&, std::string_view, std::string_view rest, Step& step) {
    std::string_view name = firstWord(rest);
    if (name.empty())
        return "call needs a function name";
    step.name = name;
    std::string error;
    if (!buildRequest(name, rest, step.text, error) && error.empty())
        error = "call cannot be read";
    return error;
}

// Keeps the function name, or *, and leaves the rest of the line unparsed in step.text.
std::string parseAnswer(Context&, std::string_view, std::string_view rest, Step& step) {
    std::string_view name = firstWord(rest);
    if (name.empty())
        return "answer needs a function name (or *)";
    step.name = name;
    step.text = rest;
    return {};
}

// The timeout is 30 seconds unless the last two words are "timeout N". Each other word is NAME or
// NAME=LABEL; e.g. "wait done=next fail timeout 5" gives names {done, fail}, labels {next, ""} and
// 5 seconds.
std::string parseWait(Context& c, std::string_view, std::string_view rest, Step& step) {
    auto ws = words(rest);
    step.seconds = 30;
    if (ws.size() >= 2 && ws[ws.size() - 2] == "timeout") {
        if (!parseSeconds(ws.back(), step.seconds))
            return "timeout takes seconds from 0 to 3600";
        ws.resize(ws.size() - 2);
    }
    if (ws.empty())
        return "wait needs at least one function name";
    for (auto w : ws) {
        std::size_t eq = w.find('=');
        std::string name(w.substr(0, eq));
        std::string label(eq == w.npos ? std::string_view() : w.substr(eq + 1));
        if (name.empty() || (eq != w.npos && label.empty()))
            return "wait takes NAME or NAME=LABEL, not \"" + std::string(w) + "\"";
        // The size of steps is the index this step gets once parse() pushes it.
        if (!label.empty())
            c.gotos.emplace_back(c.movie.steps.size(), label);
        step.names.push_back(std::move(name));
        step.labels.push_back(std::move(label));
    }
    return {};
}

// The first word is the command, and the rest of the line its arguments, kept as written.
std::string parseFsCommand(Context&, std::string_view, std::string_view rest, Step& step) {
    std::string_view command = firstWord(rest);
    if (command.empty())
        return "fscommand needs a command";
    step.name = command;
    step.text = rest;
    return {};
}

// seconds -1 stands for no autopress. A trailing "autopress N" is cut from the label at the last
// "autopress"; e.g. "button OK autopress 2" gives the label "OK" and 2 seconds, while "button
// autopress 2" has no label and fails.
std::string parseButton(Context&, std::string_view, std::string_view rest, Step& step) {
    step.seconds = -1;
    auto ws = words(rest);
    if (ws.size() >= 2 && ws[ws.size() - 2] == "autopress") {
        if (!parseSeconds(ws.back(), step.seconds))
            return "autopress takes seconds from 0 to 3600";
        rest = trim(rest.substr(0, rest.rfind("autopress")));
    }
    if (rest.empty())
        return "button needs a label";
    step.text = rest;
    return {};
}

// Takes two whole pixel offsets within ±10000 and an optional third word, which must be shift and
// sets step.flag.
std::string parseDrag(Context&, std::string_view, std::string_view rest, Step& step) {
    auto ws = words(rest);
    std::int64_t dx = 0, dy = 0;
    if (ws.size() < 2 || ws.size() > 3 || !parseInt(ws[0], dx) || !parseInt(ws[1], dy) ||
        (ws.size() == 3 && ws[2] != "shift") || dx < -10000 || dx > 10000 || dy < -10000 ||
        dy > 10000)
        return "drag takes DX DY in pixels and optionally shift";
    step.dx = static_cast<int>(dx);
    step.dy = static_cast<int>(dy);
    step.flag = ws.size() == 3;
    return {};
}

std::string parseSleep(Context&, std::string_view, std::string_view rest, Step& step) {
    return parseSeconds(rest, step.seconds) ? std::string() : "sleep takes seconds from 0 to 3600";
}

// Opens a repeat at this step's index; its target is filled in when the matching end comes.
std::string parseRepeat(Context& c, std::string_view, std::string_view rest, Step& step) {
    if (!parseInt(rest, step.count) || step.count < 0 || step.count > 1000000000)
        return "repeat takes a count from 0 to 1000000000";
    c.openRepeats.push_back(c.movie.steps.size());
    return {};
}

// Links the innermost open repeat and this end to each other; e.g. a repeat at step 3 and its end
// at step 7 get the targets 7 and 3.
std::string parseEnd(Context& c, std::string_view keyword, std::string_view rest, Step& step) {
    if (!rest.empty())
        return parseNothing(c, keyword, rest, step);
    if (c.openRepeats.empty())
        return "end without repeat";
    step.target = c.openRepeats.back();
    c.movie.steps[c.openRepeats.back()].target = c.movie.steps.size();
    c.openRepeats.pop_back();
    return {};
}

// Records the index the label step will have. Names must be unique, and a label may not sit inside
// a repeat.
std::string parseLabel(Context& c, std::string_view, std::string_view rest, Step& step) {
    auto ws = words(rest);
    if (ws.size() != 1)
        return "label takes one name";
    if (!c.openRepeats.empty())
        return "a label cannot be inside repeat";
    if (!c.labels.emplace(std::string(ws[0]), c.movie.steps.size()).second)
        return "label \"" + std::string(ws[0]) + "\" is defined twice";
    step.name = ws[0];
    return {};
}

// The label is checked only after the whole file is read, so a goto may name a label defined
// further down.
std::string parseGoto(Context& c, std::string_view, std::string_view rest, Step& step) {
    auto ws = words(rest);
    if (ws.size() != 1)
        return "goto takes one label";
    step.name = ws[0];
    c.gotos.emplace_back(c.movie.steps.size(), step.name);
    return {};
}

struct Command {
    std::string_view keyword;
    Op op;
    ParseCommand parse;
};

// Every command of the format (docs/movie-format.md).
constexpr Command kCommands[] = {
    {"title", Op::Title, parseText},
    {"status", Op::Status, parseText},
    {"progress", Op::Progress, parseText},
    {"bar", Op::Bar, parseBar},
    {"call", Op::Call, parseCall},
    {"raw", Op::Raw, parseText},
    {"expect", Op::Expect, parseText},
    {"answer", Op::Answer, parseAnswer},
    {"wait", Op::Wait, parseWait},
    {"fscommand", Op::FsCommand, parseFsCommand},
    {"button", Op::Button, parseButton},
    {"drag", Op::Drag, parseDrag},
    {"close", Op::Close, parseNothing},
    {"sleep", Op::Sleep, parseSleep},
    {"repeat", Op::RepeatBegin, parseRepeat},
    {"end", Op::RepeatEnd, parseEnd},
    {"label", Op::Label, parseLabel},
    {"goto", Op::Goto, parseGoto},
    {"stop", Op::Stop, parseNothing},
    {"fail", Op::Fail, parseText},
};

// A linear search with exact matching, so a keyword's case matters.
const Command* findCommand(std::string_view keyword) {
    for (const auto& command : kCommands)
        if (command.keyword == keyword)
            return &command;
    return nullptr;
}

} // namespace

// Checks, in order: empty input, an SWF signature, a UTF-8 byte order mark (dropped), any NUL
// byte, then the magic first line. The first error found ends the parse, and a command's error
// reads "line N: …".
ParseResult parse(std::string_view bytes) {
    ParseResult result;
    // Fills in only the error and returns result before any movie is moved into it.
    auto fail = [&](int line, const std::string& message) {
        result.error = "line " + std::to_string(line) + ": " + message;
        return result;
    };
    if (bytes.empty()) {
        result.error = "the file is empty";
        return result;
    }
    // FWS, CWS and ZWS begin uncompressed, zlib-compressed and LZMA-compressed SWF files.
    if (bytes.size() >= 3 && (bytes.substr(0, 3) == "FWS" || bytes.substr(0, 3) == "CWS" ||
                              bytes.substr(0, 3) == "ZWS")) {
        result.error = "a Flash (SWF) file, not a movie of ours";
        return result;
    }
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    if (bytes.find('\0') != std::string_view::npos) {
        result.error = "not a movie of ours (binary data)";
        return result;
    }

    std::vector<std::string_view> lines;
    // Splits on '\n' only; trim drops the '\r' of a CRLF later. Because start may equal the size,
    // text ending in a newline gives one last empty line.
    for (std::size_t start = 0; start <= bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(bytes.substr(start));
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    // The magic line is compared after trimming, so spaces or a CR around it are allowed.
    if (lines.empty() || trim(lines[0]) != kMagic) {
        result.error =
            "not a movie of ours (the first line is not \"" + std::string(kMagic) + "\")";
        return result;
    }

    Context c;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Lines count from 1 and include the magic line, blank lines and comments, so a reported
        // number matches the file's own line.
        const int line = static_cast<int>(i + 1);
        std::string_view rest = trim(lines[i]);
        // '#' starts a comment only as the first non-blank character of a line.
        if (rest.empty() || rest.front() == '#')
            continue;
        std::string_view keyword = firstWord(rest);
        const Command* command = findCommand(keyword);
        if (command == nullptr)
            return fail(line, "unknown command \"" + std::string(keyword) + "\"");
        Step step;
        step.op = command->op;
        step.line = line;
        if (std::string error = command->parse(c, keyword, rest, step); !error.empty())
            return fail(line, error);
        c.movie.steps.push_back(std::move(step));
    }
    // Only the innermost unclosed repeat is reported, at its own line.
    if (!c.openRepeats.empty())
        return fail(c.movie.steps[c.openRepeats.back()].line, "repeat without end");
    // Labels are checked in the order their gotos and waits appear, and the first unknown one is
    // reported at the step that named it.
    for (const auto& [index, label] : c.gotos) {
        if (c.labels.find(label) == c.labels.end())
            return fail(c.movie.steps[index].line, "no label \"" + label + "\"");
    }
    // Every label named now exists, so these finds cannot fail. A wait's targets run parallel to
    // its labels, with 0 where a name has no label.
    for (auto& step : c.movie.steps) {
        if (step.op == Op::Goto)
            step.target = c.labels.find(step.name)->second;
        if (step.op == Op::Wait)
            for (const auto& label : step.labels)
                step.targets.push_back(label.empty() ? 0 : c.labels.find(label)->second);
    }
    result.movie = std::move(c.movie);
    return result;
}

} // namespace player::movie
