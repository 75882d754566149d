/*
 * Turns Win32 error codes and HRESULTs into exception messages, adding the system's own text from
 * FormatMessageW when it has any. A Win32 code becomes "what (call: system error N: text)". An
 * HRESULT becomes "what (call: HRESULT 0x........: text)", with eight upper-case hex digits.
 * SystemError keeps the call's name, the code, and whether that code is an HRESULT.
 */
#include "runtime/win32/SystemError.h"

#include "runtime/Format.h"
#include "runtime/win32/WinText.h"

#include <windows.h>

namespace runtime::win32 {
namespace {

// Frees what FormatMessageW allocated.
struct LocalText {
    wchar_t* text = nullptr;
    ~LocalText() {
        if (text != nullptr) {
            LocalFree(text);
        }
    }
};

// The caller's head ends with an open parenthesis, which this closes after the optional ": text".
std::string withText(std::string head, std::uint32_t code) {
    const std::string text = systemMessage(code);
    if (!text.empty()) {
        head += ": " + text;
    }
    return head + ")";
}

} // namespace

std::string systemMessage(std::uint32_t code) {
    LocalText buffer;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer.text), 0, nullptr);
    if (length == 0 || buffer.text == nullptr) {
        return {};
    }
    std::wstring text(buffer.text, length);
    // Trailing CR, LF and spaces are stripped so the text fits inside a one-line message.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    return narrow(text);
}

std::string describeSystemError(const std::string& call, std::uint32_t code) {
    std::string out = format("{}: system error {}", call, code);
    const std::string text = systemMessage(code);
    if (!text.empty()) {
        out += ": " + text;
    }
    return out;
}

std::string SystemError::messageFor(const std::string& what, const std::string& call,
                                    std::uint32_t code) {
    return what + " (" + describeSystemError(call, code) + ")";
}

std::string SystemError::hresultMessageFor(const std::string& what, const std::string& call,
                                           std::int32_t hresult) {
    const auto bits = static_cast<std::uint32_t>(hresult);
    char hex[11];
    static const char digits[] = "0123456789ABCDEF";
    hex[0] = '0';
    hex[1] = 'x';
    // Takes the highest nibble first: i = 0 shifts by 28 and i = 7 by 0. So hresult -2147024891
    // (bits 0x80070005) becomes "0x80070005".
    for (int i = 0; i < 8; ++i) {
        hex[2 + i] = digits[(bits >> (28 - 4 * i)) & 0xF];
    }
    hex[10] = '\0';
    return withText(format("{} ({}: HRESULT {}", what, call, hex), bits);
}

SystemError::SystemError(std::string message, std::string call, std::uint32_t code, bool hresult)
    : Exception(std::move(message)), call_(std::move(call)), code_(code), hresult_(hresult) {}

SystemError::SystemError(const std::string& what, std::string call, std::uint32_t code)
    : Exception(messageFor(what, call, code)), call_(std::move(call)), code_(code),
      hresult_(false) {}

SystemError SystemError::last(const std::string& what, std::string call) {
    // The last-error code is read first thing, before any other call in the constructor could
    // change it.
    const DWORD code = GetLastError();
    return SystemError(what, std::move(call), code);
}

SystemError SystemError::fromHresult(const std::string& what, std::string call,
                                     std::int32_t hresult) {
    std::string text = hresultMessageFor(what, call, hresult);
    // The HRESULT is stored as its unsigned bits, and the true flag marks code_ as an HRESULT
    // rather than a Win32 code.
    return SystemError(std::move(text), std::move(call), static_cast<std::uint32_t>(hresult), true);
}

} // namespace runtime::win32
