// The movie format: what a movie's text turns into, and every way a text is refused.
#include "movie/Movie.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using player::movie::Op;
using player::movie::parse;

std::string movie(const std::string& body) {
    return "brivola-movie 1\n" + body;
}

// Each case appends its argument text after the function name and checks the invoke XML that
// results. Strings are entity-escaped for <, & and ", while \n and \t escapes become the raw
// characters. Commas between values are optional ("true, false null"). Arrays become properties
// numbered from 0, and objects keep their keys in written order, quoted or not.
TEST(MovieParse, CallsCarryTypedArgumentsAsExternalInterfaceXml) {
    struct Case {
        const char* args;
        const char* xml;
    } cases[] = {
        {"", "<arguments/>"},
        {"\"a<b & \\\"c\\\"\"",
         "<arguments><string>a&lt;b &amp; &quot;c&quot;</string></arguments>"},
        {"\"\"", "<arguments><string></string></arguments>"},
        {"42 -0.5 1e3", "<arguments><number>42</number><number>-0.5</number>"
                        "<number>1e3</number></arguments>"},
        {"true, false null undefined", "<arguments><true/><false/><null/><undefined/></arguments>"},
        {"[1, \"x\", [true]]",
         "<arguments><array><property id=\"0\"><number>1</number></property>"
         "<property id=\"1\"><string>x</string></property><property id=\"2\"><array>"
         "<property id=\"0\"><true/></property></array></property></array></arguments>"},
        {"{name: \"brivola\", \"a b\": 2}",
         "<arguments><object><property id=\"name\"><string>brivola</string></property>"
         "<property id=\"a b\"><number>2</number></property></object></arguments>"},
        {"\"line\\nbreak\\ttab\"", "<arguments><string>line\nbreak\ttab</string></arguments>"},
    };
    for (const auto& c : cases) {
        // The function name must come back twice: as the step's name and inside the invoke's name
        // attribute, which always carries returntype "xml" here.
        auto r = parse(movie(std::string("call tulip.vxcore.Do ") + c.args + "\n"));
        // On failure r.movie is empty and r.error says why. The argument text is printed so the
        // failing case can be told apart.
        ASSERT_TRUE(r.movie) << c.args << ": " << r.error;
        ASSERT_EQ(r.movie->steps.size(), 1u);
        const auto& s = r.movie->steps[0];
        EXPECT_EQ(s.op, Op::Call);
        EXPECT_EQ(s.name, "tulip.vxcore.Do");
        EXPECT_EQ(s.text, std::string("<invoke name=\"tulip.vxcore.Do\" returntype=\"xml\">") +
                              c.xml + "</invoke>")
            << c.args;
    }
}

// Runs one movie through every command, mixing CRLF and LF endings with a comment line and a blank
// line. Those two give no steps, so the 29 lines after the header yield 27 steps. Step 0 keeps 4,
// its source line, not its step index.
TEST(MovieParse, EveryCommandOfAFullMovie) {
    auto r = parse("brivola-movie 1\r\n"
                   "# the installer's screens\r\n"
                   "\r\n"
                   "title Brivola Desktop Installer\r\n"
                   "status   Getting ready  \r\n"
                   "progress 10%\n"
                   "bar 50\n"
                   "answer OnProgress <string>ok</string>\n"
                   "answer * \n"
                   "raw <invoke name=\"x\"><arguments><date/></arguments></invoke>\n"
                   "expect <null/>\n"
                   "fscommand quit now, please\n"
                   "fscommand QUIT\n"
                   "button Install now autopress 2.5\n"
                   "button Later\n"
                   "drag 40 -30\n"
                   "drag 5 5 shift\n"
                   "close\n"
                   "sleep 0.25\n"
                   "repeat 3\n"
                   "  repeat 0\n"
                   "  end\n"
                   "end\n"
                   "wait OnComplete=done OnError=error timeout 60\n"
                   "wait OnProgress\n"
                   "label done\n"
                   "stop\n"
                   "label error\n"
                   "fail the install failed\n"
                   "goto done\n");
    ASSERT_TRUE(r.movie) << r.error;
    const auto& s = r.movie->steps;
    ASSERT_EQ(s.size(), 27u);
    EXPECT_EQ(s[0].op, Op::Title);
    EXPECT_EQ(s[0].text, "Brivola Desktop Installer");
    EXPECT_EQ(s[0].line, 4);
    // Status text is trimmed at both ends: "status   Getting ready  " followed by CRLF gives just
    // "Getting ready".
    EXPECT_EQ(s[1].text, "Getting ready");
    EXPECT_EQ(s[2].op, Op::Progress);
    // For bar the whole number lands in count; for "progress 10%" only the op is checked.
    EXPECT_EQ(s[3].count, 50);
    EXPECT_EQ(s[4].name, "OnProgress");
    EXPECT_EQ(s[4].text, "<string>ok</string>");
    // "answer *" with nothing after the name still parses, and its reply text is empty.
    EXPECT_EQ(s[5].name, "*");
    EXPECT_EQ(s[5].text, "");
    EXPECT_EQ(s[6].op, Op::Raw);
    EXPECT_EQ(s[6].text, "<invoke name=\"x\"><arguments><date/></arguments></invoke>");
    // fscommand splits at the first space: the command becomes the name and the rest is kept
    // verbatim, commas included. With no rest, as in s[9], the text is empty.
    EXPECT_EQ(s[8].name, "quit");
    EXPECT_EQ(s[8].text, "now, please");
    EXPECT_EQ(s[9].text, "");
    // A button's label runs up to the word "autopress", whose number becomes seconds. A button
    // without autopress gets negative seconds.
    EXPECT_EQ(s[10].text, "Install now");
    EXPECT_DOUBLE_EQ(s[10].seconds, 2.5);
    EXPECT_LT(s[11].seconds, 0);
    // DX and DY may be negative. A trailing "shift" sets flag, and without it flag stays false.
    EXPECT_EQ(s[12].dx, 40);
    EXPECT_EQ(s[12].dy, -30);
    EXPECT_FALSE(s[12].flag);
    EXPECT_TRUE(s[13].flag);
    EXPECT_EQ(s[14].op, Op::Close);
    EXPECT_DOUBLE_EQ(s[15].seconds, 0.25);
    // repeat 3 { repeat 0 {} }: each begin knows its end and each end its begin.
    EXPECT_EQ(s[16].count, 3);
    // Targets are indices into steps, not source lines: the outer repeat at 16 points at the end
    // at 19, and the inner pair at 17 and 18 point at each other.
    EXPECT_EQ(s[16].target, 19u);
    EXPECT_EQ(s[17].target, 18u);
    EXPECT_EQ(s[18].target, 17u);
    EXPECT_EQ(s[19].target, 16u);
    // Each NAME=LABEL pair puts the name in names and the label's step index in targets: done is
    // step 22 and error is step 24.
    EXPECT_EQ(s[20].names, (std::vector<std::string>{"OnComplete", "OnError"}));
    EXPECT_EQ(s[20].targets, (std::vector<std::size_t>{22, 24}));
    EXPECT_DOUBLE_EQ(s[20].seconds, 60);
    // A bare name stores an empty label. Without "timeout" the seconds default to 30.
    EXPECT_EQ(s[21].labels, (std::vector<std::string>{""}));
    EXPECT_DOUBLE_EQ(s[21].seconds, 30);
    EXPECT_EQ(s[25].text, "the install failed");
    EXPECT_EQ(s[26].op, Op::Goto);
    // goto resolves a label defined above it (done, step 22), just as wait resolves labels defined
    // below.
    EXPECT_EQ(s[26].target, 22u);
}

// Seconds are read as decimal numbers, exactly for what a movie writes, and anything
// that is not one whole number in range is refused.
TEST(MovieParse, SecondsAreDecimalNumbersFromZeroToAnHour) {
    // Each text is placed after "sleep". A negative expected value marks a text that must be
    // refused with the single sleep error.
    struct Case {
        const char* text;
        double seconds; // negative: refused
    };
    // 3600 is allowed ("36e2", "3600.0"). A minus sign passes only when the value is zero ("-0").
    // A plus sign, hex, inf, nan, a decimal comma and units are all refused, and an exponent
    // marker needs digits after it.
    const Case cases[] = {
        {"0", 0},
        {"30", 30},
        {"0.25", 0.25},
        {"0.1", 0.1},
        {"2.5", 2.5},
        {".5", 0.5},
        {"2.", 2},
        {"007", 7},
        {"1e3", 1000},
        {"1E-3", 0.001},
        {"2.5e+1", 25},
        {"36e2", 3600},
        {"3600", 3600},
        {"3600.0", 3600},
        {"0.000", 0},
        {"-0", 0},
        // More digits than a double holds: the first ones count.
        {"1.00000000000000000000000001", 1},
        {"0.0000000000000000000000000000000000000000000000000012e50", 0.12},
        {"3600.001", -1},
        {"1e4", -1},
        {"-1", -1},
        {"-0.5", -1},
        {"+1", -1},
        {"1e", -1},
        {"1e+", -1},
        {".", -1},
        {"-", -1},
        {"e3", -1},
        {"1.2.3", -1},
        {"0x10", -1},
        {"inf", -1},
        {"nan", -1},
        {"1,5", -1},
        {"5s", -1},
        // Beyond the largest and below the smallest double.
        {"1e400", -1},
        {"1e-400", -1},
        {"99999999999999999999999999999", -1},
    };
    for (const Case& c : cases) {
        auto r = parse(movie(std::string("sleep ") + c.text + "\n"));
        if (c.seconds < 0) {
            EXPECT_FALSE(r.movie) << c.text;
            EXPECT_EQ(r.error, "line 2: sleep takes seconds from 0 to 3600") << c.text;
            continue;
        }
        ASSERT_TRUE(r.movie) << c.text << ": " << r.error;
        // The nearest double, exactly.
        EXPECT_EQ(r.movie->steps.at(0).seconds, c.seconds) << c.text;
    }
}

// Only the start of each error is checked, so a short expectation like "bar takes" or "not a movie
// of ours" covers the longer message after it. A NUL byte anywhere is reported as binary data. A
// duplicate label is reported on its second definition.
TEST(MovieParse, UnplayableTextsSayWhy) {
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "the file is empty"},
        {std::string("FWS\x0a\x10\0\0", 8), "a Flash (SWF) file, not a movie of ours"},
        {"CWS\x0a compressed", "a Flash (SWF) file, not a movie of ours"},
        {"<html>404 not found</html>\n", "not a movie of ours (the first line is not"},
        {"brivola-movie 2\ncall x\n", "not a movie of ours"},
        {std::string("brivola-movie 1\n\0", 17), "not a movie of ours (binary data)"},
        {movie("dance\n"), "line 2: unknown command \"dance\""},
        {movie("call\n"), "line 2: call needs a function name"},
        {movie("call f 'single'\n"), "line 2: unexpected '''"},
        {movie("call f \"open\n"), "line 2: a string without its closing quote"},
        {movie("call f \"bad \\q\"\n"), "line 2: unknown escape \\q"},
        {movie("call f word\n"), "line 2: unknown value \"word\""},
        {movie("call f [1, 2\n"), "line 2: an array without its ']'"},
        {movie("call f {a 1}\n"), "line 2: ':' is missing after the object key \"a\""},
        {movie("call f 1.2.3\n"), "line 2: unknown value \"1.2.3\""},
        {movie("call f \"a\"\"b\"\n"), "line 2: unexpected '\"' after a value"},
        {movie("call f " + std::string(100, '[') + "\n"), "line 2: values nested too deeply"},
        {movie("bar 101\n"), "line 2: bar takes a whole number from 0 to 100"},
        {movie("bar half\n"), "line 2: bar takes"},
        {movie("answer\n"), "line 2: answer needs a function name"},
        {movie("wait\n"), "line 2: wait needs at least one function name"},
        {movie("wait timeout 5\n"), "line 2: wait needs at least one function name"},
        {movie("wait A timeout soon\n"), "line 2: timeout takes seconds"},
        {movie("wait A= \n"), "line 2: wait takes NAME or NAME=LABEL"},
        {movie("wait A=nowhere\n"), "line 2: no label \"nowhere\""},
        {movie("fscommand\n"), "line 2: fscommand needs a command"},
        {movie("button\n"), "line 2: button needs a label"},
        {movie("button Go autopress -1\n"), "line 2: autopress takes seconds"},
        {movie("drag 1\n"), "line 2: drag takes DX DY"},
        {movie("drag 1 2 ctrl\n"), "line 2: drag takes DX DY"},
        {movie("close now\n"), "line 2: close takes nothing after it"},
        {movie("sleep 7200\n"), "line 2: sleep takes seconds from 0 to 3600"},
        {movie("repeat -1\nend\n"), "line 2: repeat takes a count"},
        {movie("repeat 2\ncall f\n"), "line 2: repeat without end"},
        {movie("end\n"), "line 2: end without repeat"},
        {movie("repeat 2\nlabel inner\nend\n"), "line 3: a label cannot be inside repeat"},
        {movie("label a\nlabel a\n"), "line 3: label \"a\" is defined twice"},
        {movie("goto b\n"), "line 2: no label \"b\""},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        EXPECT_FALSE(r.movie) << c.text;
        // rfind with position 0 matches only at the start, so the result is 0 exactly when r.error
        // begins with the expected text.
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << c.text << "\n got: " << r.error;
    }
}

// invokeName reads the name attribute of an invoke element in either quote style and decodes its
// entities. It returns "" for another element such as invoker, for an attribute that only ends in
// "name", and for empty input.
TEST(MovieXml, NamesAndProgressTextsFromHostRequests) {
    using player::movie::firstStringArgument;
    using player::movie::invokeName;
    EXPECT_EQ(invokeName("<invoke name=\"OnProgress\" returntype=\"xml\"><arguments>"
                         "<string>50</string></arguments></invoke>"),
              "OnProgress");
    EXPECT_EQ(invokeName("<invoke returntype=\"xml\" name='a&amp;b'/>"), "a&b");
    EXPECT_EQ(invokeName("<invoker name=\"x\"/>"), "");
    EXPECT_EQ(invokeName("<invoke rename=\"x\"/>"), "");
    EXPECT_EQ(invokeName(""), "");
    // The result is optional. For the first string argument it is present and decoded; for
    // <string/> it is present and empty. It is absent when the arguments hold only a number or
    // when there are no arguments at all.
    EXPECT_EQ(firstStringArgument("<invoke name=\"OnProgress\" returntype=\"xml\"><arguments>"
                                  "<string>Unpacking &lt;core&gt;</string></arguments></invoke>"),
              "Unpacking <core>");
    EXPECT_EQ(firstStringArgument("<invoke name=\"a\"><arguments><string/></arguments></invoke>"),
              "");
    EXPECT_FALSE(firstStringArgument("<invoke name=\"a\"><arguments><number>1</number>"
                                     "</arguments></invoke>"));
    EXPECT_FALSE(firstStringArgument("<invoke name=\"OnComplete\" returntype=\"xml\"/>"));
    // Only known entities are decoded, here &amp;. An unknown one such as &copy; and a lone
    // trailing & stay as written.
    EXPECT_EQ(player::movie::decodeEntities("a&copy;b&amp;c&"), "a&copy;b&c&");
}

} // namespace
