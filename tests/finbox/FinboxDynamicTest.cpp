// The control library loader against the double: written to a temporary file,
// loaded, resolved, unloaded and deleted; its failures; the Flash Player version test.
#include "finboxdynamic.h"
#include "finbox/FakeFinbox.h"
#include "runtime/Paths.h"
#include "runtime/TempFile.h"
#include "support/CapturedLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using testing_support::CapturedLog;
using testing_support::FakeFinbox;

// True for anything whose attributes can be read, a folder included; false when the lookup fails.
bool fileExists(const std::string& path) {
    return GetFileAttributesW(runtime::win32::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The inner scope ends the FakeFinbox, whose destructor runs cleanUp; the checks after it see the
// state that cleanUp leaves behind.
TEST(FinboxDynamic, WritesLoadsResolvesAndCleansUp) {
    CapturedLog log;
    std::string path;
    {
        FakeFinbox fake;
        path = finboxdynamic::libraryPath();
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(fileExists(path));
        // In the user's temporary folder.
        wchar_t temp[MAX_PATH];
        // With a temp folder of C:\T\, the path's final element is empty, so parent_path gives
        // C:\T, the same as parent_path of C:\T\fib1.tmp.
        GetTempPathW(MAX_PATH, temp);
        // GetTempPathW ends with a separator.
        EXPECT_EQ(std::filesystem::path(runtime::win32::widen(path)).parent_path(),
                  std::filesystem::path(temp).parent_path())
            << path;
        const finboxdynamic::EntryPoints& e = finboxdynamic::entryPoints();
        // Every resolved entry point is checked on its own, so each one that is missing is
        // reported separately.
        for (const void* p :
             {(const void*)e.FPCIsFlashInstalled, (const void*)e.GetInstalledFlashVersion,
              (const void*)e.FPC_LoadRegisteredOCX, (const void*)e.FPCCallFunctionA,
              (const void*)e.FPCSetReturnValueA, (const void*)e.FPC_CreateWindowA,
              (const void*)e.FPC_SetContext, (const void*)e.FPCSetEventListener,
              (const void*)e.FPC_LoadMovieA, (const void*)e.FPC_PutAllowScriptAccessA}) {
            EXPECT_NE(p, nullptr);
        }
    }
    EXPECT_FALSE(fileExists(path));
    // cleanUp resets the entry points as well as removing the file.
    EXPECT_EQ(finboxdynamic::entryPoints().FPCCallFunctionA, nullptr);
    // The whole log in order: the loader's first line, then the destructor's start, the deletion
    // and its success, and the end.
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{
                  "FINBOX static this", "Static FINBOX destructor", "Deleting finbox dll: " + path,
                  "Successfully deleted finbox dll", "Static FINBOX destructor Complete"}));
}

TEST(FinboxDynamic, AFileThatCannotBeDeletedIsLoggedAndLeft) {
    CapturedLog log;
    FakeFinbox fake;
    const std::string path = finboxdynamic::libraryPath();
    // Open without delete sharing: the deletion fails.
    const HANDLE held = CreateFileW(runtime::win32::widen(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // cleanUp runs while the handle is still open, so the deletion meets the held file; the handle
    // is closed only afterwards.
    finboxdynamic::cleanUp();
    CloseHandle(held);
    const std::vector<std::string> lines = log.texts();
    ASSERT_GE(lines.size(), 2u);
    // rfind with position 0 matches only at the start, so this checks that the line next to last
    // begins with the error text.
    EXPECT_EQ(lines[lines.size() - 2].rfind("Error deleting finbox dll: ", 0), 0u)
        << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "Static FINBOX destructor Complete");
    // Removes the file that was left so the temp folder holds no stray library.
    DeleteFileW(runtime::win32::widen(path).c_str());
}

TEST(FinboxDynamic, BadImagesFailAndLeaveNothing) {
    const std::vector<char> partial = testing_support::readImage(FAKE_FINBOX_PARTIAL_DLL);
    const std::vector<char> garbage(4096, 'x');
    // Both a real but incomplete library and 4096 bytes of 'x' must be rejected in the same way.
    for (const std::vector<char>* image : {&partial, &garbage}) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // Counts the temp folder's entries whose names begin with "fib"; an equal count before and
        // after shows that the failed load left no file.
        const auto count = [&] {
            std::size_t n = 0;
            for (const auto& entry : std::filesystem::directory_iterator(temp)) {
                // The comparison adds 1 for a match and 0 otherwise.
                n += entry.path().filename().wstring().rfind(L"fib", 0) == 0;
            }
            return n;
        };
        const std::size_t before = count();
        EXPECT_THROW(finboxdynamic::initialiseFromImage(image->data(), image->size()),
                     finboxdynamic::LoadError);
        EXPECT_EQ(count(), before);
        // After a failed load there is no path and no entry point, as after cleanUp.
        EXPECT_TRUE(finboxdynamic::libraryPath().empty());
        EXPECT_EQ(finboxdynamic::entryPoints().FPCIsFlashInstalled, nullptr);
    }
}

// The image as the program carries it, packed by the build's own tool: it loads as the
// plain image does, and what is written is the library byte for byte. A damaged or cut
// one is a load failure that says why (the program logs it and ends with
// kLibraryFailedExitCode) and leaves nothing behind.
TEST(FinboxDynamic, PackedImagesLoadAndDamagedOnesSayWhy) {
    const std::vector<char> image = testing_support::readImage(FAKE_FINBOX_DLL);
    const std::vector<char> packed = testing_support::readImage(FAKE_FINBOX_PACKED);
    // The cases treat the first 16 bytes as the header, so the file must be longer for "the header
    // alone" to differ from the whole.
    ASSERT_GT(packed.size(), 16u);
    {
        CapturedLog log;
        finboxdynamic::initialiseFromPacked(packed.data(), packed.size());
        EXPECT_NE(finboxdynamic::entryPoints().FPC_LoadMovieA, nullptr);
        // Reads back what the loader wrote and compares it with the unpacked library; the stream
        // is closed before cleanUp deletes the file.
        std::ifstream in(runtime::pathFromUtf8(finboxdynamic::libraryPath()), std::ios::binary);
        EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(in), {}), image);
        in.close();
        finboxdynamic::cleanUp();
        ASSERT_FALSE(log.texts().empty());
        EXPECT_EQ(log.texts().front(), "FINBOX static this");
    }

    struct Case {
        const char* what;
        std::vector<char> bytes;
        const char* reason;
    };
    std::vector<char> changed = packed;
    // XOR with 0x55 always changes the byte. Its reason is "", and find("", prefix.size()) returns
    // prefix.size(), so only the prefix is checked for this case.
    changed[changed.size() / 2] ^= 0x55;
    const Case cases[] = {
        {"cut in half", std::vector<char>(packed.begin(), packed.begin() + packed.size() / 2),
         "bytes of packed data where its header says"},
        {"a byte changed", changed, ""},
        {"the header alone", std::vector<char>(packed.begin(), packed.begin() + 16),
         "0 bytes of packed data where its header says"},
        {"nothing", {}, "it has 0 bytes, less than its header"},
        {"the library unpacked", image, "it does not begin with the mark of a packed image"},
    };
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto libraryFiles = [&] {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(temp)) {
            n += entry.path().filename().wstring().rfind(L"fib", 0) == 0;
        }
        return n;
    };
    const std::string prefix = "The Flash control library the program carries is damaged: ";
    for (const Case& c : cases) {
        CapturedLog log;
        const std::size_t before = libraryFiles();
        // A load that succeeds is a failure; cleanUp then runs so that the next case starts
        // unloaded.
        try {
            finboxdynamic::initialiseFromPacked(c.bytes.data(), c.bytes.size());
            ADD_FAILURE() << c.what << ": loaded";
            finboxdynamic::cleanUp();
        } catch (const finboxdynamic::LoadError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(prefix, 0), 0u) << c.what << ": " << message;
            // The search starts at prefix.size(), so the reason must appear after the prefix, not
            // inside it.
            EXPECT_NE(message.find(c.reason, prefix.size()), std::string::npos)
                << c.what << ": " << message;
        }
        EXPECT_EQ(libraryFiles(), before) << c.what;
        EXPECT_TRUE(finboxdynamic::libraryPath().empty()) << c.what;
        EXPECT_EQ(finboxdynamic::entryPoints().FPCIsFlashInstalled, nullptr) << c.what;
        // Only the loader's first line is logged: a failed packed load logs nothing more.
        EXPECT_EQ(log.texts(), std::vector<std::string>{"FINBOX static this"}) << c.what;
    }
}

TEST(FinboxDynamic, FlashVersionTest) {
    struct Case {
        bool installed;
        DWORD version;
        int major, minor;
        bool expected;
        const char* versionLine; // null: the version is not asked for
    };
    // The expected lines show the top byte as the major version and the next byte as the minor,
    // e.g. 0x0A2D0002 gives 10.45, and the low 16 bits are not shown. Case 5: 11 ≥ 10 but 0 < 5,
    // so 11.0 fails a 10.5 requirement.
    const Case cases[] = {
        {true, 0x0A000000, 10, 0, true, "Flash Version: 10.0"},
        {true, 0x0A2D0002, 10, 0, true, "Flash Version: 10.45"},
        {true, 0x09730000, 10, 0, false, "Flash Version: 9.115"},
        {true, 0x0B000000, 10, 0, true, "Flash Version: 11.0"},
        // Major and minor are compared each on its own.
        {true, 0x0B000000, 10, 5, false, "Flash Version: 11.0"},
        {false, 0x0A000000, 10, 0, false, nullptr},
    };
    // A single loaded double serves all cases; setFlash changes its answers, and a fresh
    // CapturedLog per case makes each log start empty.
    FakeFinbox fake;
    for (const Case& c : cases) {
        CapturedLog log;
        fake.setFlash(c.installed, c.version);
        EXPECT_EQ(finboxdynamic::isFlashInstalled(c.major, c.minor), c.expected)
            << std::hex << c.version;
        if (c.versionLine) {
            EXPECT_EQ(log.texts(), std::vector<std::string>{c.versionLine});
        } else {
            // When Flash is reported as not installed, the version is never asked for, so nothing
            // is logged.
            EXPECT_TRUE(log.texts().empty());
        }
    }
}

// From the write to the load: nobody may write, rename or delete the library's file,
// while the loader (and any reader) may open it.
TEST(FinboxDynamic, TheWrittenFileIsHeldAgainstWritersUntilLoaded) {
    const std::vector<char> image = testing_support::readImage(FAKE_FINBOX_DLL);
    // Makes a fresh temp file named with "fib" for writeLibraryFile to fill; the test itself
    // removes it at the end.
    const std::string path = runtime::createTempFile("fib");
    const std::wstring wide = runtime::win32::widen(path);
    {
        // What writeLibraryFile returns keeps the file held for as long as it lives, which here is
        // the inner scope.
        const auto held = finboxdynamic::writeLibraryFile(path, image.data(), image.size());
        ASSERT_TRUE(held);
        struct Attempt {
            const char* what;
            DWORD access;
            DWORD share;
        };
        // Both attempts ask for full sharing, so the only thing that can refuse them is the held
        // handle, and the expected error is ERROR_SHARING_VIOLATION.
        const Attempt refused[] = {
            {"write", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
            {"delete", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
        };
        for (const Attempt& a : refused) {
            const HANDLE h =
                CreateFileW(wide.c_str(), a.access, a.share, nullptr, OPEN_EXISTING, 0, nullptr);
            EXPECT_EQ(h, INVALID_HANDLE_VALUE) << a.what;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << a.what;
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
            }
        }
        EXPECT_FALSE(DeleteFileW(wide.c_str()));
        EXPECT_FALSE(MoveFileW(wide.c_str(), (wide + L".moved").c_str()));

        // The hold still lets the file be read, so LoadLibraryW can load it while it is held; the
        // module is freed straight away.
        const HMODULE module = LoadLibraryW(wide.c_str());
        ASSERT_NE(module, nullptr) << GetLastError();
        EXPECT_NE(GetProcAddress(module, "FPC_LoadMovieA"), nullptr);
        FreeLibrary(module);
    }
    // Released: the file is an ordinary one again, and holds the image.
    std::ifstream in(runtime::pathFromUtf8(path), std::ios::binary);
    EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(in), {}), image);
    in.close();
    // Deletion now succeeds, where it failed while the file was held.
    EXPECT_TRUE(DeleteFileW(wide.c_str()));
}

} // namespace
