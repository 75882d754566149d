// A failed Windows call as an error: what could not be done, the name of the call that
// failed, the code it failed with (a GetLastError value, a registry or Winsock result,
// or an HRESULT) and the system's own text for that code.
//
// The message reads "WHAT (CALL: system error CODE: TEXT)" for an error code and
// "WHAT (CALL: HRESULT 0x80040154: TEXT)" for an HRESULT, TEXT being FormatMessageW's
// text as the system words it (only its line end dropped); without a text, the part
// from ": TEXT" is left out.
#pragma once

#include "runtime/Exception.h"

#include <cstdint>
#include <string>

namespace runtime::win32 {

class SystemError : public runtime::Exception {
public:
    // `code`: a Win32 error code.
    SystemError(const std::string& what, std::string call, std::uint32_t code);

    // The calling thread's GetLastError(); read it before anything else can change it
    // (as the arguments of this call are made: pass texts that need no system call).
    static SystemError last(const std::string& what, std::string call);
    static SystemError fromHresult(const std::string& what, std::string call, std::int32_t hresult);

    // The message such an error has, for errors of other kinds and log lines.
    static std::string messageFor(const std::string& what, const std::string& call,
                                  std::uint32_t code);
    static std::string hresultMessageFor(const std::string& what, const std::string& call,
                                         std::int32_t hresult);

    const std::string& call() const noexcept { return call_; }
    // The error code, or the HRESULT's bits.
    std::uint32_t code() const noexcept { return code_; }
    bool isHresult() const noexcept { return hresult_; }

private:
    SystemError(std::string message, std::string call, std::uint32_t code, bool hresult);

    std::string call_;
    std::uint32_t code_;
    bool hresult_;
};

// "CALL: system error CODE: TEXT", the part in brackets of a SystemError's message, for
// messages that name a failed call among other things.
std::string describeSystemError(const std::string& call, std::uint32_t code);

// FormatMessageW's text for `code` (an error code or an HRESULT), from the system's
// message table in the user's language, as UTF-8 without its line end; empty when the
// system has none.
std::string systemMessage(std::uint32_t code);

} // namespace runtime::win32
