/*
 * Implements shortestText and vformat from Format.h. shortest<T> tries ever larger precisions of
 * printf's scientific form until strtof, strtod or strtold reads the text back as the same value,
 * which gives the fewest significant digits. It then builds a scientific and a fixed text from
 * those digits and keeps the shorter. The print and readBack overloads choose the printf length
 * modifier and strto function by argument type, so one template serves all three types. vformat
 * copies the format text and replaces each brace placeholder through its FormatArg's append
 * callback.
 */
#include "runtime/Format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace runtime {

namespace {

// "%.*e" with `precision` digits after the point, "%.0f", and the value a text reads
// back as.
int printScientific(char* buffer, std::size_t size, int precision, float value) {
    return std::snprintf(buffer, size, "%.*e", precision, static_cast<double>(value));
}
int printScientific(char* buffer, std::size_t size, int precision, double value) {
    return std::snprintf(buffer, size, "%.*e", precision, value);
}
int printScientific(char* buffer, std::size_t size, int precision, long double value) {
    return std::snprintf(buffer, size, "%.*Le", precision, value);
}
int printFixed(char* buffer, std::size_t size, float value) {
    return std::snprintf(buffer, size, "%.0f", static_cast<double>(value));
}
int printFixed(char* buffer, std::size_t size, double value) {
    return std::snprintf(buffer, size, "%.0f", value);
}
int printFixed(char* buffer, std::size_t size, long double value) {
    return std::snprintf(buffer, size, "%.0Lf", value);
}
float readBack(const char* text, float) {
    return std::strtof(text, nullptr);
}
double readBack(const char* text, double) {
    return std::strtod(text, nullptr);
}
long double readBack(const char* text, long double) {
    return std::strtold(text, nullptr);
}

template <class T> std::string shortest(T value) {
    if (std::isnan(value)) {
        return std::signbit(value) ? "-nan" : "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    std::string out;
    // The sign comes from signbit, so negative zero gives "-0", and the digits below are built
    // from the positive magnitude.
    if (std::signbit(value)) {
        out.push_back('-');
        value = -value;
    }
    if (value == 0) {
        out.push_back('0');
        return out;
    }
    // The correctly rounded text of n digits is the nearest one of n digits, so the
    // first precision that reads back is the shortest.
    char buffer[80];
    // Precision 0 means one significant digit. For 0.1 as double, "%.0e" gives "1e-01", which
    // reads back as 0.1 at once; the loop also stops after precision 40 when nothing matched.
    for (int precision = 0;; ++precision) {
        printScientific(buffer, sizeof buffer, precision, value);
        if (readBack(buffer, value) == value || precision >= 40) {
            break;
        }
    }
    const char* const e = std::strchr(buffer, 'e');
    std::string digits;
    for (const char* p = buffer; p != e; ++p) {
        if (*p != '.') {
            digits.push_back(*p);
        }
    }
    // From "1.25e+01" (12.5), digits is "125" and exponent is 1.
    const int exponent = std::atoi(e + 1);
    const int count = static_cast<int>(digits.size());

    std::string scientific(1, digits[0]);
    if (count > 1) {
        scientific.push_back('.');
        scientific.append(digits, 1);
    }
    scientific.push_back('e');
    scientific.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    // The exponent gets at least two digits, as printf writes it: "e+01".
    if (magnitude < 10) {
        scientific.push_back('0');
    }
    scientific.append(std::to_string(magnitude));

    std::string fixed;
    // For 0.1 the exponent is -1, so no zeros are added and fixed is "0.1", which beats "1e-01".
    if (exponent < 0) {
        fixed = "0.";
        fixed.append(static_cast<std::size_t>(-exponent - 1), '0');
        fixed.append(digits);
    } else if (count <= exponent + 1) {
        // A whole number is written with all its digits, not the shortest ones and
        // zeros: 2^40 as a float is "1099511627776", not "1099511600000".
        char whole[80];
        // A fixed text longer than the buffer is cut at 79 characters, but the scientific text is
        // then at most 48 characters, so the cut one is never chosen. For 60, fixed "60" beats
        // "6e+01".
        printFixed(whole, sizeof whole, value);
        fixed = whole;
    } else {
        // For 12.5 the first exponent + 1 digits go before the point ("12") and the rest after it
        // ("5").
        fixed = digits.substr(0, static_cast<std::size_t>(exponent + 1));
        fixed.push_back('.');
        fixed.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    // The shorter form; fixed on a tie.
    out.append(fixed.size() <= scientific.size() ? fixed : scientific);
    return out;
}

} // namespace

std::string shortestText(float value) {
    return shortest(value);
}

std::string shortestText(double value) {
    return shortest(value);
}

std::string shortestText(long double value) {
    return shortest(value);
}

std::string vformat(std::string_view format, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '{') {
            out.push_back(c);
            ++i;
            continue;
        }
        // Read "{" digits* "}"; anything else is literal text.
        std::size_t j = i + 1;
        std::size_t index = 0;
        bool overflow = false;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
            // Once index passes 100000, further digits only set overflow, so index * 10 cannot
            // wrap; such a placeholder is copied as written.
            if (index > 100000) {
                overflow = true;
            } else {
                index = index * 10 + static_cast<std::size_t>(format[j] - '0');
            }
            ++j;
        }
        // A '{' not closed by '}' after its digits is written alone and the scan resumes right
        // after it, so in "{{}" the second brace starts the placeholder.
        if (j >= format.size() || format[j] != '}') {
            out.push_back(c);
            ++i;
            continue;
        }
        const bool numbered = j > i + 1;
        const std::size_t argument = numbered ? index : next;
        // An out-of-range placeholder is copied as written and leaves next unchanged.
        if (overflow || argument >= args.size()) {
            out.append(format.substr(i, j + 1 - i));
        } else {
            args[argument].append(out, args[argument].value);
            // A numbered placeholder also moves next: with arguments a, b, c, "{1} {}" gives "b
            // c".
            next = argument + 1;
        }
        i = j + 1;
    }
    return out;
}

} // namespace runtime
