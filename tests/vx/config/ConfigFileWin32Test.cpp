// Replacing a settings file under Wine: a file that another handle holds open, and
// each outcome that ReplaceFileW documents, played by a swap of the test's own. Whatever
// happens, the user keeps a file with the old text or the new, and nothing of ours is
// left beside it.
#include "vx/config/ConfigFile.h"
#include "vx/config/ConfigFile_win32.h"

#include "runtime/Paths.h"
#include "support/Files.h"
#include "vx/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <windows.h>

namespace {

namespace fs = std::filesystem;
using namespace vx::config;

// The message of a save's error and the Win32 code of its cause.
struct Failure {
    std::string message;
    int code = 0;
};

Failure failureOf(const std::function<void()>& save) {
    try {
        save();
    } catch (const vx::VXFileException& e) {
        Failure failure{e.message(), 0};
        try {
            std::rethrow_exception(e.getCause());
        } catch (const std::system_error& cause) {
            failure.code = cause.code().value();
        } catch (...) {
        }
        return failure;
    }
    ADD_FAILURE() << "the save did not fail";
    return {};
}

// A handle on a file that the test closes when it likes.
class Holder {
public:
    Holder() = default;
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { close(); }

    // Opens `path` for reading as another program would, sharing reading and writing
    // but not deleting (or renaming).
    void open(const std::wstring& path) {
        close();
        handle_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << GetLastError();
    }
    // What the holder reads from the start of the file.
    std::string read() const {
        SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
        char buffer[256];
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(handle_, buffer, sizeof buffer, &got, nullptr));
        return std::string(buffer, got);
    }
    void close() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

class ConfigFileWin32Test : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / (std::string("config_win32_") + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write("k = old\n");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path() const { return runtime::utf8FromPath(file()); }
    fs::path file() const { return dir_ / "desktopconfig.cfg"; }
    void write(const std::string& text) const { testing_support::writeFile(file(), text); }
    static std::string read(const fs::path& file) { return testing_support::readFile(file); }
    std::vector<std::string> entries() const { return testing_support::folderEntries(dir_); }
    static std::vector<std::string> only(const char* name) { return {name}; }

    fs::path dir_;
};

TEST_F(ConfigFileWin32Test, AFileHeldOpenByAnotherHandleIsKeptAndSavedOnceLetGo) {
    Holder holder;
    holder.open(file().wstring());
    const Failure failure = failureOf([&] { replaceFileContents(path(), "k = new\n"); });
    EXPECT_EQ(failure.message, "Cannot replace \"" + path() + "\": another program has it open");
    EXPECT_EQ(failure.code, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(holder.read(), "k = old\n");
    EXPECT_EQ(read(file()), "k = old\n");
    EXPECT_EQ(entries(), only("desktopconfig.cfg"));

    holder.close();
    replaceFileContents(path(), "k = new\n");
    EXPECT_EQ(read(file()), "k = new\n");
    EXPECT_EQ(entries(), only("desktopconfig.cfg"));
}

// A holder that lets go while the save is trying again: the save goes through.
TEST_F(ConfigFileWin32Test, AFileHeldOpenForAMomentIsSaved) {
    Holder holder;
    holder.open(file().wstring());
    int swaps = 0;
    replaceFileContentsWith(
        path(), "k = new\n",
        [&](const std::wstring& target, const std::wstring& fresh, const std::wstring& backup) {
            const unsigned long answer = replaceFileSwap(target, fresh, backup);
            if (++swaps == 2) {
                holder.close();
            }
            return answer;
        });
    EXPECT_EQ(swaps, 3);
    EXPECT_EQ(read(file()), "k = new\n");
    EXPECT_EQ(entries(), only("desktopconfig.cfg"));
}

// Each answer of ReplaceFileW with the files left as its documentation says.
TEST_F(ConfigFileWin32Test, EveryOutcomeOfTheSwapLeavesOneFileWithOneText) {
    struct Case {
        const char* what;
        std::function<unsigned long(const std::wstring& target, const std::wstring& fresh,
                                    const std::wstring& backup)>
            swap;
        const char* text; // what the file holds afterwards
        bool saved;
    };
    const auto moveAside = [](const std::wstring& target, const std::wstring& backup) {
        EXPECT_TRUE(MoveFileExW(target.c_str(), backup.c_str(), 0)) << GetLastError();
    };
    const Case cases[] = {
        {"ERROR_UNABLE_TO_REMOVE_REPLACED: both keep their names",
         [](auto&, auto&, auto&) -> unsigned long { return ERROR_UNABLE_TO_REMOVE_REPLACED; },
         "k = old\n", false},
        {"ERROR_UNABLE_TO_MOVE_REPLACEMENT with a backup name: both keep their names",
         [](auto&, auto&, auto&) -> unsigned long { return ERROR_UNABLE_TO_MOVE_REPLACEMENT; },
         "k = old\n", false},
        {"ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the old file under the backup name",
         [&](auto& target, auto&, auto& backup) -> unsigned long {
             moveAside(target, backup);
             return ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
         },
         "k = old\n", false},
        {"another error, with a backup copy made",
         [](auto& target, auto&, auto& backup) -> unsigned long {
             EXPECT_TRUE(CopyFileW(target.c_str(), backup.c_str(), TRUE));
             return ERROR_INVALID_PARAMETER;
         },
         "k = old\n", false},
        {"an error after the new file took the name",
         [](auto& target, auto& fresh, auto& backup) -> unsigned long {
             EXPECT_EQ(replaceFileSwap(target, fresh, backup), 0u);
             return ERROR_INVALID_PARAMETER;
         },
         "k = new\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("k = old\n");
        bool failed = false;
        try {
            replaceFileContentsWith(path(), "k = new\n", c.swap);
        } catch (const vx::VXFileException& e) {
            failed = true;
            EXPECT_EQ(e.message(), "Cannot replace \"" + path() + "\"");
        }
        EXPECT_EQ(failed, !c.saved);
        EXPECT_EQ(read(file()), c.text);
        EXPECT_EQ(entries(), only("desktopconfig.cfg"));
    }
}

// The old text moved aside cannot go back because something took the name meanwhile
// (here a folder): it stays under the backup name, and the error says where.
TEST_F(ConfigFileWin32Test, OldTextThatCannotGoBackIsNamedInTheError) {
    std::wstring aside;
    const Failure failure = failureOf([&] {
        replaceFileContentsWith(path(), "k = new\n",
                                [&](const std::wstring& target, const std::wstring&,
                                    const std::wstring& backup) -> unsigned long {
                                    EXPECT_TRUE(MoveFileExW(target.c_str(), backup.c_str(), 0));
                                    EXPECT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
                                    aside = backup;
                                    return ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
                                });
    });
    ASSERT_FALSE(aside.empty());
    const fs::path backup(aside);
    const std::string start = "Cannot replace \"" + path() + "\"; its old text is kept in \"";
    std::string end = "\\"; // (one expression of "+" here trips GCC 12's -Wrestrict)
    end += backup.filename().string();
    end += '"';
    EXPECT_EQ(failure.message.rfind(start, 0), 0u) << failure.message;
    EXPECT_TRUE(failure.message.size() > end.size() &&
                failure.message.compare(failure.message.size() - end.size(), end.size(), end) == 0)
        << failure.message;
    EXPECT_EQ(failure.message.find("\\\\?\\"), std::string::npos) << failure.message;
    EXPECT_EQ(failure.code, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
    EXPECT_EQ(read(backup), "k = old\n");
    EXPECT_EQ(entries(),
              (std::vector<std::string>{backup.filename().string(), "desktopconfig.cfg"}));
}

// The old text moved aside is held open there, so it can neither go back nor be
// removed: the new text is better than no file, and the save goes through.
TEST_F(ConfigFileWin32Test, WhenTheOldTextIsStuckAsideTheNewTextTakesTheName) {
    Holder holder;
    replaceFileContentsWith(path(), "k = new\n",
                            [&](const std::wstring& target, const std::wstring&,
                                const std::wstring& backup) -> unsigned long {
                                EXPECT_TRUE(MoveFileExW(target.c_str(), backup.c_str(), 0));
                                holder.open(backup);
                                return ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
                            });
    EXPECT_EQ(read(file()), "k = new\n");
    EXPECT_EQ(holder.read(), "k = old\n");
}

} // namespace
