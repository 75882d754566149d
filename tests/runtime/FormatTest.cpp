/*
 * Checks runtime::format's placeholders and runtime::shortestText's floating-point text.
 * Placeholders can take arguments in order or by index, and stray braces stay as text.
 * shortestText must match std::to_chars character for character, both on hand-picked values and on
 * random bit patterns. Arguments appear in plain text form, with booleans as words and a null C
 * string as nothing.
 */
#include "runtime/Format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using runtime::format;

TEST(Format, PlaceholdersTakeArgumentsInOrderOrByNumber) {
    EXPECT_EQ(format("{}: {}\n", "INFO", "text"), "INFO: text\n");
    EXPECT_EQ(format("{1} before {0}", "a", "b"), "b before a");
    // "{0}" is used twice, and "{}" then takes the argument after the last one used, index 1,
    // giving "y".
    EXPECT_EQ(format("{0}{0}{}", "x", "y"), "xxy"); // "{}" follows the last one used
    EXPECT_EQ(format("no placeholders"), "no placeholders");
}

TEST(Format, ArgumentsInTheirPlainTextForm) {
    EXPECT_EQ(format("{} {} {}", 42, -7, std::numeric_limits<std::int64_t>::min()),
              "42 -7 -9223372036854775808");
    EXPECT_EQ(format("{} {}", true, false), "true false");
    EXPECT_EQ(format("{}{}", 'c', std::string("s")), "cs");
    EXPECT_EQ(format("{}", std::string_view("view")), "view");
    EXPECT_EQ(format("{}", 2.5), "2.5");
    // A null C string prints as empty text, not as a crash or "(null)".
    EXPECT_EQ(format("{}", static_cast<const char*>(nullptr)), "");
}

TEST(Format, BracesThatAreNotPlaceholdersStayAsTheyAre) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // Each input gets the single argument "a". An index past the arguments, an unclosed brace, a
    // non-number, or an index too large to parse all stay as written. In "{{}", the first brace is
    // literal and "{}" takes "a".
    const Case cases[] = {
        {"{0} and {5}", "a and {5}"},
        {"{", "{"},
        {"}", "}"},
        {"{x}", "{x}"},
        {"{{}", "{a"},
        {"a {99999999999999999999} b", "a {99999999999999999999} b"},
        {"{12", "{12"},
        {"<a>{\"k\": 1}</a>", "<a>{\"k\": 1}</a>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format(c.input, "a"), c.expected) << c.input;
    }
    // With no arguments, "{}" has nothing to take and stays as text.
    EXPECT_EQ(format("{}"), "{}");
}

// The library's to_chars is the reference: the same text, in the same form.
template <class T> std::string libraryText(T value) {
    // 128 characters hold any double's shortest form; to_chars with no format argument gives the
    // shortest text that reads back to the same value.
    char buffer[128];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

TEST(Format, FloatingPointAsTheShortestTextThatReadsBack) {
    const double cases[] = {0.0,
                            -0.0,
                            0.5,
                            60.0,
                            0.1,
                            1.0 / 3,
                            100.0,
                            1e5,
                            1e6,
                            123456.0,
                            1234567.0,
                            1e15,
                            1e16,
                            1e21,
                            1e22,
                            1e23,
                            0.001,
                            1e-4,
                            1e-5,
                            5e-324,
                            2.2250738585072014e-308,
                            1.7976931348623157e308,
                            9.5,
                            -2.5e-7,
                            123.456,
                            4.35,
                            0.3,
                            2.0 / 3 * 1e-10};
    for (const double value : cases) {
        // Each value is also tried negated, so both signs of zero and of every magnitude are
        // covered.
        EXPECT_EQ(runtime::shortestText(value), libraryText(value)) << libraryText(value);
        EXPECT_EQ(runtime::shortestText(-value), libraryText(-value)) << libraryText(-value);
    }
    EXPECT_EQ(runtime::shortestText(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(runtime::shortestText(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(runtime::shortestText(std::numeric_limits<double>::quiet_NaN()), "nan");
    // The float, long double and double overloads must all give the shortest form for their own
    // type.
    EXPECT_EQ(runtime::shortestText(0.1f), "0.1");
    EXPECT_EQ(runtime::shortestText(2.5L), "2.5");
    EXPECT_EQ(runtime::shortestText(1e300L), "1e+300");
    EXPECT_EQ(format("{} s", 0.25), "0.25 s");
}

TEST(Format, FloatingPointAgreesWithTheLibraryOverManyValues) {
    // Random bit patterns reach every exponent and the powers of two between them.
    std::mt19937_64 random(20261213);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // NaN patterns are skipped; "nan" has its own fixed case.
        if (std::isnan(value)) {
            continue;
        }
        // ASSERT stops at the first mismatch instead of reporting thousands of them.
        ASSERT_EQ(runtime::shortestText(value), libraryText(value)) << libraryText(value);
        // The upper 32 bits of the same pattern are reused as a float, covering single precision
        // too.
        const auto narrow = static_cast<std::uint32_t>(bits >> 32);
        float single;
        std::memcpy(&single, &narrow, sizeof single);
        if (!std::isnan(single)) {
            ASSERT_EQ(runtime::shortestText(single), libraryText(single)) << libraryText(single);
        }
    }
}

} // namespace
