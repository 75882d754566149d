// The player library as a program sees it: loaded with LoadLibrary, its ten names
// resolved, a window created on the test's thread, movies that call the host and
// answer the host's calls. The Flash registration is written under scratch keys
// that HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE are redirected to for each test.
#include "support/win32/MessagePump.h"
#include "support/win32/RedirectedRegistry.h"
#include "support/win32/TestPaths.h"

#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using testing_support::pumpUntil;

// The callback the library invokes: the window, the user value passed to setListener, and a header
// that starts a larger notification struct.
typedef LRESULT(WINAPI* Listener)(HWND, LPARAM, NMHDR*);
// One pointer per exported name, filled in SetUp. The field order differs from the resolution
// order, so each slot is assigned by name there.
struct Api {
    BOOL(WINAPI* isInstalled)();
    DWORD(WINAPI* version)();
    void*(WINAPI* loadOcx)();
    HWND(WINAPI* createWindow)
    (void*, DWORD, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
    BOOL(WINAPI* setContext)(HWND, LPCSTR);
    BOOL(WINAPI* setListener)(HWND, Listener, LPARAM);
    BOOL(WINAPI* loadMovie)(HWND, int, LPCSTR);
    BOOL(WINAPI* allowScript)(HWND, LPCSTR);
    BOOL(WINAPI* callFunction)(HWND, LPCSTR, LPSTR, DWORD*);
    BOOL(WINAPI* setReturn)(HWND, LPCSTR);
};

// The notification layouts the library promises.
struct CallNote {
    // NMHDR comes first, so the listener can cast the header pointer it receives to the whole
    // note.
    NMHDR hdr;
    // The invoke XML of a call the movie makes to the host.
    LPCSTR request;
};
struct CommandNote {
    NMHDR hdr;
    // The command name and, in args, the rest of the fscommand line.
    LPCSTR command;
    LPCSTR args;
};

// One notification as the listener recorded it. The receiving thread is kept so tests can check
// delivery on the window's thread. text holds the request of a call or the command of an
// fscommand; args is filled only for fscommand.
struct Seen {
    DWORD thread;
    UINT code;
    HWND from;
    UINT_PTR id;
    std::string text;
    std::string args;
};

// State the listener writes; the tests read it on the same thread.
struct Host {
    Api* api = nullptr;
    std::vector<Seen> seen;
    // Used for every call unless nextReplies has an entry queued.
    std::string reply = "<string>VXInstaller</string>";
    // The replies of the next calls, before `reply`; nothing: the listener sets none.
    std::deque<std::optional<std::string>> nextReplies;
    std::function<void()> duringCall; // runs inside the listener, before the reply
};
// The listener's user value is the constant 77, so it reaches the fixture's state only through
// this pointer. SetUp sets it and TearDown clears it.
Host* gHost = nullptr;

// Only two codes are handled and every notification returns 0. For a call, the request is
// recorded, duringCall runs, and then a reply is set: the queued one first, else reply.
LRESULT WINAPI listener(HWND hwnd, LPARAM user, NMHDR* n) {
    EXPECT_EQ(user, 77);
    if (n->code == 0x13FB) {
        auto* c = reinterpret_cast<CallNote*>(n);
        gHost->seen.push_back(
            {GetCurrentThreadId(), n->code, n->hwndFrom, n->idFrom, c->request, ""});
        if (gHost->duringCall)
            gHost->duringCall();
        std::optional<std::string> reply = gHost->reply;
        if (!gHost->nextReplies.empty()) {
            reply = gHost->nextReplies.front();
            gHost->nextReplies.pop_front();
        }
        // A queued nullopt means setReturn is never called for this call; the transcript then
        // shows "no-reply" instead of an empty reply.
        if (reply) {
            EXPECT_TRUE(gHost->api->setReturn(hwnd, reply->c_str()));
        }
    } else if (n->code == 0x12FE) {
        // For a command, both the command and its args are recorded, and no reply is set.
        auto* c = reinterpret_cast<CommandNote*>(n);
        gHost->seen.push_back(
            {GetCurrentThreadId(), n->code, n->hwndFrom, n->idFrom, c->command, c->args});
    }
    return 0;
}

// Scratch files go in the temporary directory with the process id in their names, so separate test
// processes do not overwrite each other's files.
std::string temp(const char* name) {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + "player-test-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

// A missing file yields an empty string, because the stream reads nothing.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Walks a system-wide thread snapshot and counts the entries owned by this process. Tests compare
// the count before and after to see whether the library's threads are gone.
int threadsOfThisProcess() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 e{};
    e.dwSize = sizeof e;
    int n = 0;
    for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
        if (e.th32OwnerProcessID == GetCurrentProcessId())
            ++n;
    CloseHandle(snap);
    return n;
}

// Creates the key path if needed and writes a REG_SZ value whose size includes the terminating
// NUL. A null name writes the key's default value.
void setString(HKEY root, const char* path, const char* name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The key whose default value registerFlash sets to the control's file path. kFlashKey receives
// Version and PlayerPath.
constexpr char kClsid[] = "CLSID\\{D27CDB6E-AE6D-11cf-96B8-444553540000}\\InprocServer32";
constexpr char kFlashKey[] = "SOFTWARE\\Macromedia\\FlashPlayerActiveX";

class PlayerLibrary : public ::testing::Test {
protected:
    // A stale transcript is deleted first, so transcriptHas sees only this test's lines. The
    // transcript variable and the registry redirection are both in place before the library is
    // loaded.
    void SetUp() override {
        transcript_ = temp("transcript.txt");
        DeleteFileA(transcript_.c_str());
        SetEnvironmentVariableA("BRIVOLA_PLAYER_TRANSCRIPT", transcript_.c_str());
        registry_.emplace(L"player",
                          std::initializer_list<HKEY>{HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE});
        ASSERT_TRUE(registry_->ok());

        module_ = LoadLibraryA(testing_support::wineVisible(PLAYER_DLL).c_str());
        ASSERT_NE(module_, nullptr);
        // Every name, undecorated, in the order the program resolves them.
        const char* names[] = {"FPCIsFlashInstalled",   "GetInstalledFlashVersion",
                               "FPC_LoadRegisteredOCX", "FPCCallFunctionA",
                               "FPCSetReturnValueA",    "FPC_CreateWindowA",
                               "FPC_SetContext",        "FPCSetEventListener",
                               "FPC_LoadMovieA",        "FPC_PutAllowScriptAccessA"};
        // All ten names must resolve, or the test stops here.
        FARPROC p[10];
        for (int i = 0; i < 10; ++i) {
            p[i] = GetProcAddress(module_, names[i]);
            ASSERT_NE(p[i], nullptr) << names[i];
        }
        // The slot's own type is deduced, so one lambda converts each FARPROC, through void*, to
        // whatever signature that slot declares.
        auto set = [](auto& slot, FARPROC f) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
                reinterpret_cast<void*>(f));
        };
        set(api_.isInstalled, p[0]);
        set(api_.version, p[1]);
        set(api_.loadOcx, p[2]);
        set(api_.callFunction, p[3]);
        set(api_.setReturn, p[4]);
        set(api_.createWindow, p[5]);
        set(api_.setContext, p[6]);
        set(api_.setListener, p[7]);
        set(api_.loadMovie, p[8]);
        set(api_.allowScript, p[9]);
        // The listener needs api to call setReturn and gHost to record notifications; both are set
        // before any window exists.
        host_.api = &api_;
        gHost = &host_;
    }

    // The window is destroyed while the library is still loaded, then the library is freed, the
    // registry restored and the scratch files removed.
    void TearDown() override {
        if (hwnd_ && IsWindow(hwnd_))
            DestroyWindow(hwnd_);
        if (module_)
            FreeLibrary(module_);
        gHost = nullptr;
        registry_.reset();
        DeleteFileA(control_.c_str());
        DeleteFileA(movie_.c_str());
        DeleteFileA(transcript_.c_str());
    }

    // Writes a placeholder control file and registers its path both as the server and as
    // PlayerPath, with the given version. Repeated calls overwrite the same keys and file.
    void registerFlash(const std::string& version) {
        control_ = temp("Flash10e.ocx");
        std::ofstream(control_) << "control";
        setString(HKEY_CLASSES_ROOT, kClsid, nullptr, control_);
        setString(HKEY_LOCAL_MACHINE, kFlashKey, "Version", version);
        setString(HKEY_LOCAL_MACHINE, kFlashKey, "PlayerPath", control_);
    }

    // Creates the window as the program does and loads `text` as the movie.
    void play(const std::string& text, bool allow = true) {
        // Every played movie registers first, because loadOcx returns null when nothing is
        // registered.
        registerFlash("10.0.45.2");
        void* fpc = api_.loadOcx();
        ASSERT_NE(fpc, nullptr);
        hwnd_ = api_.createWindow(fpc, 0x000C0000, "Brivola Desktop Installer", 0x80080001, 0, 0,
                                  520, 420, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd_, nullptr);
        // The masks only require the passed style bits to be present, leaving the library free to
        // add its own.
        EXPECT_EQ(GetWindowLongPtrA(hwnd_, GWL_EXSTYLE) & 0x000C0000, 0x000C0000);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrA(hwnd_, GWL_STYLE)) & 0x80080001u,
                  0x80080001u);
        EXPECT_TRUE(api_.setContext(hwnd_, "5c8f0b6e-3a41-4d8e-9f1c-2b7d6e4a9c01"));
        EXPECT_TRUE(api_.setListener(hwnd_, listener, 77));
        movie_ = temp("movie.txt");
        std::ofstream(movie_, std::ios::binary) << text;
        // The result is not checked, so movies that fail to load go through the same steps as good
        // ones.
        api_.loadMovie(hwnd_, 0, movie_.c_str());
        if (allow) {
            // With allow false, allowScript is never called, and the movie's calls are refused.
            EXPECT_TRUE(api_.allowScript(hwnd_, "always"));
        }
        ShowWindow(hwnd_, SW_SHOW);
    }

    std::string transcript() { return readFile(transcript_); }
    // A whole line: the movie line ("-" for none), the event and its details.
    bool transcriptHas(const std::string& line) {
        // Both sides get newlines so a match must cover a whole line. For example, "4 reply" does
        // not match inside "4 reply <string>ok</string>" or "14 reply".
        std::string text = "\n";
        text += transcript();
        std::string whole = "\n";
        whole += line;
        whole += '\n';
        return text.find(whole) != std::string::npos;
    }
    bool commandSeen(const std::string& command) {
        for (const auto& s : host_.seen)
            if (s.code == 0x12FE && s.text == command)
                return true;
        return false;
    }

    // The buffer is prefilled with 0x7f, so an answer left without a NUL comes back with those
    // bytes attached. length goes in as the buffer size and comes back as the library set it. A
    // size of 0 passes a null buffer and yields "".
    std::string call(const char* request, DWORD size, DWORD& length, BOOL& ok) {
        std::string buffer(size, '\x7f');
        length = size;
        ok = api_.callFunction(hwnd_, request, size ? buffer.data() : nullptr, &length);
        return size ? std::string(buffer.c_str()) : std::string();
    }

    Api api_{};
    Host host_;
    HMODULE module_ = nullptr;
    std::optional<testing_support::RedirectedRegistry> registry_;
    HWND hwnd_ = nullptr;
    std::string control_, movie_, transcript_;
};

// Matched by the movies' "answer OnProgress" lines. kOnComplete has no answer of its own, so only
// "answer *" or a wait on OnComplete matches it.
constexpr char kOnProgress[] = "<invoke name=\"OnProgress\" returntype=\"xml\"><arguments>"
                               "<string>Unpacking</string></arguments></invoke>";
constexpr char kOnComplete[] = "<invoke name=\"OnComplete\" returntype=\"xml\"><arguments>"
                               "<string>Installed</string></arguments></invoke>";

TEST_F(PlayerLibrary, RegistrationDecidesPresenceAndVersion) {
    EXPECT_FALSE(api_.isInstalled());
    EXPECT_EQ(api_.version(), 0u);
    EXPECT_EQ(api_.loadOcx(), nullptr);
    EXPECT_EQ(api_.createWindow(nullptr, 0, "x", 0x80080001, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr),
              nullptr);

    struct Case {
        const char* version;
        DWORD packed;
    } cases[] = {
        {"10.0.45.2", 0x0A00002Du}, {"9.0.124.0", 0x0900007Cu}, {"10.1", 0x0A010000u}, {"ten", 0u}};
    for (const auto& c : cases) {
        registerFlash(c.version);
        EXPECT_TRUE(api_.isInstalled());
        EXPECT_EQ(api_.version(), c.packed) << c.version;
        EXPECT_NE(api_.loadOcx(), nullptr);
    }
    // The control's file is what counts: registered but gone is not installed.
    DeleteFileA(control_.c_str());
    EXPECT_FALSE(api_.isInstalled());
}

TEST_F(PlayerLibrary, MovieCallsHostAndAnswersHostCalls) {
    play("brivola-movie 1\n"
         "answer OnProgress <string>ok</string>\n"
         "answer * <string>other</string>\n"
         "call tulip.GetAppName \"a<b\" 3 true null [1] {k: \"v\"}\n"
         "expect <string>VXInstaller</string>\n"
         "fscommand ready set go\n"
         "wait OnComplete=done timeout 20\n"
         "fail OnComplete did not jump\n"
         "label done\n"
         "fscommand done\n");
    ASSERT_TRUE(pumpUntil([&] { return commandSeen("ready"); }));
    ASSERT_EQ(host_.seen.size(), 2u);
    for (const auto& s : host_.seen) {
        EXPECT_EQ(s.thread, GetCurrentThreadId());
        EXPECT_EQ(s.from, hwnd_);
        EXPECT_EQ(s.id, 0u);
    }
    EXPECT_EQ(host_.seen[0].code, 0x13FBu);
    EXPECT_EQ(host_.seen[0].text,
              "<invoke name=\"tulip.GetAppName\" returntype=\"xml\"><arguments>"
              "<string>a&lt;b</string><number>3</number><true/><null/><array>"
              "<property id=\"0\"><number>1</number></property></array><object>"
              "<property id=\"k\"><string>v</string></property></object></arguments></invoke>");
    EXPECT_EQ(host_.seen[1].code, 0x12FEu);
    EXPECT_EQ(host_.seen[1].args, "set go");

    // Two threads call into the movie at once while this thread pumps.
    std::string answers[2];
    DWORD lengths[2] = {0, 0};
    BOOL oks[2] = {FALSE, FALSE};
    std::atomic<int> finished{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&, i] {
            // Each caller blocks in callFunction while this thread pumps inside pumpUntil.
            answers[i] = call(kOnProgress, 64, lengths[i], oks[i]);
            ++finished;
        });
    EXPECT_TRUE(pumpUntil([&] { return finished == 2; }));
    for (auto& t : callers)
        t.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(oks[i]);
        EXPECT_EQ(answers[i], "<string>ok</string>");
        // 20 is the 19 characters of "<string>ok</string>" plus the NUL.
        EXPECT_EQ(lengths[i], 20u);
    }
    DWORD length = 0;
    BOOL ok = FALSE;
    EXPECT_EQ(call(kOnComplete, 64, length, ok), "<string>other</string>");
    ASSERT_TRUE(pumpUntil([&] { return commandSeen("done"); }));
    // Lines starting with "-" are events that belong to no movie line.
    EXPECT_TRUE(pumpUntil([&] { return transcriptHas("- end"); }));
    std::string t = transcript();
    EXPECT_TRUE(transcriptHas("4 reply <string>VXInstaller</string>")) << t;
    EXPECT_TRUE(transcriptHas("7 got OnComplete")) << t;
    EXPECT_EQ(t.find("fail"), std::string::npos) << t;
}

TEST_F(PlayerLibrary, TheTranscriptTellsEveryReplyApart) {
    // The first call gets a path containing backslashes, the second an empty reply, and the third
    // none at all.
    host_.nextReplies = {"<string>C:\\new\\temp</string>", "", std::nullopt};
    play("brivola-movie 1\n"
         "call tulip.vxcore.config.GetPath\n"
         "expect <string>C:\\new\\temp</string>\n"
         "call tulip.vxcore.install.DoInstall\n"
         "call tulip.vxcore.search.Protect\n"
         "expect\n");
    ASSERT_TRUE(pumpUntil([&] { return transcriptHas("- end"); })) << transcript();
    // The path's backslashes are doubled; an empty reply and no reply differ.
    EXPECT_TRUE(transcriptHas("2 reply <string>C:\\\\new\\\\temp</string>")) << transcript();
    EXPECT_TRUE(transcriptHas("3 expect ok <string>C:\\\\new\\\\temp</string>"));
    EXPECT_TRUE(transcriptHas("4 reply"));
    EXPECT_TRUE(transcriptHas("5 no-reply"));
    EXPECT_TRUE(transcriptHas("6 expect ok"));
    // The transcript doubles backslashes in the movie path too, so the expected load line is built
    // the same way.
    std::string path;
    for (char c : movie_)
        path += c == '\\' ? std::string(2, c) : std::string(1, c);
    EXPECT_TRUE(transcriptHas("- load " + path)) << transcript();
}

TEST_F(PlayerLibrary, AnswersAreCutToTheBuffer) {
    // The wait for a name that never arrives keeps the movie alive while callFunction is tried
    // with shrinking buffers.
    play("brivola-movie 1\nanswer OnProgress <string>ok</string>\nwait Never timeout 600\n");
    // The answer is cut to size-1 characters plus a NUL, length reports min(20, size), and ok
    // stays TRUE. For example, size 19 gives "<string>ok</string" with length 19, and size 1 gives
    // only the NUL.
    struct Case {
        DWORD size;
        const char* answer;
        DWORD length;
    } cases[] = {{64, "<string>ok</string>", 20},
                 {20, "<string>ok</string>", 20},
                 {19, "<string>ok</string", 19},
                 {5, "<str", 5},
                 {1, "", 1}};
    for (const auto& c : cases) {
        DWORD length = 0;
        BOOL ok = FALSE;
        EXPECT_EQ(call(kOnProgress, c.size, length, ok), c.answer) << c.size;
        EXPECT_EQ(length, c.length) << c.size;
        EXPECT_TRUE(ok);
    }
}

TEST_F(PlayerLibrary, WithoutAlwaysTheMovieCallsAreRefused) {
    play("brivola-movie 1\n"
         "call tulip.GetAppName\n"
         "expect <null/>\n"
         "fscommand quit\n",
         /*allow=*/false);
    ASSERT_TRUE(pumpUntil([&] { return transcriptHas("- end"); })) << transcript();
    EXPECT_TRUE(host_.seen.empty());
    EXPECT_TRUE(transcriptHas("2 refused call tulip.GetAppName"));
    EXPECT_TRUE(transcriptHas("4 refused fscommand quit"));
}

TEST_F(PlayerLibrary, HostCallsAreAnsweredWhileTheWindowThreadIsBusyOrNotPumping) {
    play("brivola-movie 1\n"
         "answer OnProgress <string>ok</string>\n"
         "call tulip.vxcore.install.DoMetaInstall\n"
         "wait Never timeout 600\n");
    // Inside a listener call: a worker calls into the movie and the listener waits
    // for it without pumping.
    std::string inside;
    // duringCall runs on this thread inside the listener, which blocks in join until the worker's
    // callFunction has been answered.
    host_.duringCall = [&] {
        std::thread worker([&] {
            DWORD length = 0;
            BOOL ok = FALSE;
            inside = call(kOnProgress, 64, length, ok);
        });
        worker.join();
    };
    // The listener runs on this thread, so once the record is visible here, duringCall has
    // finished and inside is set.
    ASSERT_TRUE(pumpUntil([&] { return !host_.seen.empty(); }));
    EXPECT_EQ(inside, "<string>ok</string>");
    // The main loop has ended: this thread only waits for the worker.
    std::string after;
    std::thread worker([&] {
        DWORD length = 0;
        BOOL ok = FALSE;
        after = call(kOnProgress, 64, length, ok);
    });
    // This thread joins without pumping, so the answer must arrive without its message loop
    // running.
    worker.join();
    EXPECT_EQ(after, "<string>ok</string>");
}

// Only drag and close messages are recorded, in order, with their key-state wParam. gPrevious is
// the library's procedure that recordingProc forwards to.
std::vector<std::pair<UINT, WPARAM>> gMessages;
WNDPROC gPrevious = nullptr;

LRESULT CALLBACK recordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    // A move with no button held is the pointer passing over the window (the system may
    // send one when the window appears under it), not part of a drag.
    const bool hover = m == WM_MOUSEMOVE && (w & MK_LBUTTON) == 0;
    if ((m == WM_MOUSEMOVE && !hover) || m == WM_LBUTTONUP || m == WM_CLOSE)
        gMessages.emplace_back(m, w);
    // Every message, recorded or not, still reaches the library's procedure.
    return CallWindowProcW(gPrevious, h, m, w, l);
}

TEST_F(PlayerLibrary, MouseAndCloseGoThroughTheWindowProcedure) {
    // Each drag must arrive as four button-held moves and a button-up, with shift set on every
    // message of the second drag, followed by WM_CLOSE, after which the window is gone.
    play("brivola-movie 1\n"
         "drag 40 20\n"
         "drag 8 8 shift\n"
         "close\n");
    // Subclass the window as the program does and record what reaches it.
    gMessages.clear();
    // SetWindowLongPtrW returns the procedure being replaced, which is kept for forwarding.
    gPrevious = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&recordingProc)));
    ASSERT_TRUE(pumpUntil([&] { return !IsWindow(hwnd_); })) << transcript();
    std::vector<std::pair<UINT, WPARAM>> expected;
    for (int i = 0; i < 4; ++i)
        expected.emplace_back(WM_MOUSEMOVE, MK_LBUTTON);
    expected.emplace_back(WM_LBUTTONUP, 0);
    for (int i = 0; i < 4; ++i)
        expected.emplace_back(WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT);
    expected.emplace_back(WM_LBUTTONUP, MK_SHIFT);
    expected.emplace_back(WM_CLOSE, 0);
    EXPECT_EQ(gMessages, expected);
    // Two notifications reach the host; only the first, a StartMove call with no arguments, is
    // checked.
    ASSERT_EQ(host_.seen.size(), 2u);
    EXPECT_EQ(host_.seen[0].text,
              "<invoke name=\"tulip.window.StartMove\" returntype=\"xml\"><arguments/></invoke>");
    EXPECT_TRUE(transcriptHas("- destroyed"));
}

TEST_F(PlayerLibrary, UnreadableMoviesPlayNothing) {
    // For an empty file and an SWF header, the transcript gets an "unreadable" line with the parse
    // error, and callFunction fails with an empty answer. Each case makes its own window and
    // destroys it at the end of the loop.
    struct Case {
        std::string bytes;
        const char* line;
    } cases[] = {
        {"", "- unreadable the file is empty"},
        {std::string("FWS\x0a\x20\0\0\0", 8),
         "- unreadable a Flash (SWF) file, not a movie of ours"},
    };
    for (const auto& c : cases) {
        play(c.bytes);
        EXPECT_TRUE(transcriptHas(c.line)) << transcript();
        DWORD length = 0;
        // ok starts TRUE so the expected FALSE must come from the call itself.
        BOOL ok = TRUE;
        EXPECT_EQ(call(kOnProgress, 64, length, ok), "");
        EXPECT_FALSE(ok);
        DestroyWindow(hwnd_);
    }
    EXPECT_TRUE(host_.seen.empty());
}

TEST_F(PlayerLibrary, NoPlayerThreadOutlivesTheWindowAndTheLibrary) {
    const int before = threadsOfThisProcess();
    play("brivola-movie 1\nwait Never timeout 600\n");
    ASSERT_TRUE(pumpUntil([&] { return transcriptHas("2 wait Never"); }));
    EXPECT_EQ(threadsOfThisProcess(), before + 1);
    DestroyWindow(hwnd_);
    EXPECT_EQ(threadsOfThisProcess(), before);
    EXPECT_TRUE(transcriptHas("2 stopped"));
    EXPECT_TRUE(FreeLibrary(module_));
    // Cleared so TearDown does not free the library a second time.
    module_ = nullptr;
    EXPECT_EQ(threadsOfThisProcess(), before);
}

TEST_F(PlayerLibrary, FreeLibraryWithTheWindowAliveStopsTheMovie) {
    const int before = threadsOfThisProcess();
    // The repeat runs far longer than any test, so only unloading the library can stop the movie.
    play("brivola-movie 1\nrepeat 1000000000\nsleep 0.01\nend\n");
    ASSERT_TRUE(pumpUntil([&] { return transcriptHas("- start"); }));
    // The window's procedure lives in the library: once it is unloaded the window
    // must never get a message again, so it is hidden from the fixture.
    hwnd_ = nullptr;
    EXPECT_TRUE(FreeLibrary(module_));
    module_ = nullptr;
    // No pumping from here on: a message for the window would run unloaded code.
    for (int i = 0; i < 500 && threadsOfThisProcess() != before; ++i)
        Sleep(10);
    EXPECT_EQ(threadsOfThisProcess(), before);
    // The window is still there with its procedure gone: end the process at once,
    // before anything at exit sends it a message.
    std::fflush(stdout);
    // HasFailure turns any failed expectation above into a nonzero exit code. That code is the
    // only result the runner sees, because the test program never returns normally.
    TerminateProcess(GetCurrentProcess(), ::testing::Test::HasFailure() ? 1 : 0);
}

} // namespace
