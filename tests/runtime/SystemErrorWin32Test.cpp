// Failed Windows calls as errors: the call's name, the code and the system's own text.
#include "runtime/win32/SystemError.h"

#include "runtime/Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

using runtime::win32::SystemError;
using testing::HasSubstr;

// systemMessage gives the system's text with no CR or LF. A SystemError's message takes the form
// "<what> (<call>: system error <decimal code>: <text>)".
TEST(SystemError, CallCodeAndTheSystemsText) {
    const std::string text = runtime::win32::systemMessage(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;

    const SystemError error("Cannot open x", "CreateFileW", ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(error.message(), "Cannot open x (CreateFileW: system error 2: " + text + ")");
    EXPECT_EQ(error.call(), "CreateFileW");
    EXPECT_EQ(error.code(), 2u);
    EXPECT_FALSE(error.isHresult());

    // A code the system has no text for keeps its number alone.
    EXPECT_EQ(SystemError("Cannot x", "F", 0x20001234).message(),
              "Cannot x (F: system error 536875572)");
}

TEST(SystemError, LastErrorAndHresults) {
    // SystemError::last reads the thread's last error, so nothing may run between SetLastError and
    // that call.
    SetLastError(ERROR_ACCESS_DENIED);
    const SystemError last = SystemError::last("Cannot write y", "WriteFile");
    EXPECT_EQ(last.code(), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_THAT(last.message(), testing::StartsWith("Cannot write y (WriteFile: system error 5"));

    const SystemError com = SystemError::fromHresult("Cannot create z", "CoCreateInstance",
                                                     static_cast<std::int32_t>(0x80040154));
    EXPECT_TRUE(com.isHresult());
    EXPECT_EQ(com.code(), 0x80040154u);
    EXPECT_THAT(com.message(), testing::StartsWith("Cannot create z (CoCreateInstance: HRESULT "
                                                   "0x80040154"));
    // The message still ends with the closing parenthesis whether or not system text follows the
    // code.
    EXPECT_EQ(com.message().back(), ')');
}

TEST(SystemError, AProgramThatCannotStartSaysWhy) {
    try {
        // The path does not exist, so the start fails inside CreateProcessW, and the error carries
        // that call's name and its code.
        runtime::Process::start({"C:\\no\\such\\program.exe"});
        FAIL() << "started";
    } catch (const SystemError& e) {
        EXPECT_EQ(e.call(), "CreateProcessW");
        EXPECT_THAT(e.message(),
                    HasSubstr("(CreateProcessW: system error " + std::to_string(e.code()) + ": "));
    }
}

} // namespace
