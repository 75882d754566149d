// "tulip.vxcore.install": the functions through the path call, and the workers
// reporting into a fake window (the movie's host is not part of these tests). The
// product installer is the tests' own (support/InstallChild.h); runs that need the
// archives or .NET use environments of the test's own.
#include "tulip/vxcore/install.h"

#include "BuildConfig.h"
#include "runtime/Paths.h"
#include "runtime/Thread.h"
#include "support/CapturedLog.h"
#include "support/FakeApplication.h"
#include "support/InstallChild.h"
#include "tulip/vxcore/VXCoreNamespace.h"
#include "vx/Exception.h"
#include "vx/vxpath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing_support::CapturedLog;
using vx::Variant;

// One report the window received: the callback's function name and its arguments as they were
// passed.
struct Call {
    std::string function;
    Variant::List args;
};

// Stands in for the application window. Every DoCallback is recorded under one mutex and wakes the
// waiters, and holds and releases of the close are noted against the number of calls received so
// far. This lets a test check both what was reported and when the close was held.
class FakeWindow : public vx::application::IApplicationWindow {
public:
    // Every callback gets the same text reply, so a worker never sees a report refused.
    Variant DoCallback(const std::string& functionName, const Variant::List& args) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({functionName, args});
        changed_.notify_all();
        return Variant(std::string("<string>ok</string>"));
    }
    IApplicationWindow& getWindow() override { return *this; }
    void StartMove() override {}
    void StopMove() override {}
    // Each hold and release, with the number of calls that had come before it.
    void holdClose() override {
        std::lock_guard<std::mutex> lock(mutex_);
        // With the count taken under the same lock as the calls, "hold after 0" means the hold
        // came before any report.
        closeEvents_.push_back("hold after " + std::to_string(calls_.size()));
    }
    void releaseClose() override {
        std::lock_guard<std::mutex> lock(mutex_);
        closeEvents_.push_back("release after " + std::to_string(calls_.size()));
    }
    std::vector<std::string> closeEvents() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return closeEvents_;
    }
    void setApplication(std::shared_ptr<vx::application::IVXApplication>) override {}
    std::shared_ptr<vx::application::IVXApplication> getApplication() const override {
        return nullptr;
    }

    // Waits (at most 60 s) until `count` calls of `function` have come.
    std::vector<Call> waitFor(const std::string& function, std::size_t count = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked under the lock. On timeout it simply stops waiting, so the
        // test's assertions fail instead of hanging. All calls are returned, not only those of
        // `function`.
        changed_.wait_for(lock, std::chrono::seconds(60),
                          [&] { return countLocked(function) >= count; });
        return calls_;
    }
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    // The caller must hold mutex_. Only exact name matches are counted.
    std::size_t countLocked(const std::string& function) const {
        std::size_t n = 0;
        for (const Call& c : calls_) {
            n += c.function == function;
        }
        return n;
    }
    // Mutable so the const readers calls() and closeEvents() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::vector<std::string> closeEvents_;
};

// Each test gets a fresh application, window and install namespace. The constructor registers the
// window under "IApplicationWindow", and the reports the tests wait for arrive there.
struct Fixture {
    std::shared_ptr<testing_support::FakeApplication> application =
        std::make_shared<testing_support::FakeApplication>();
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    // Wired as the program wires it at its top.
    tulip::vxcore::InstallNamespace names{
        application, tulip::Wiring{&tulip::vxcore::install::registerFunctions}};

    Fixture() { application->registerInterface("IApplicationWindow", window); }
    // A test's workers end within it: nothing of theirs reaches the next test's log.
    ~Fixture() { finish(); }

    // Waits until every worker has ended: a report reaches the window before its worker
    // has logged the last lines of its request.
    static void finish() { runtime::Thread::waitForAll(); }

    // The call goes by the path {"install", function}, through the namespace's path resolution
    // rather than a direct function call.
    Variant call(const std::string& function, const Variant::List& args) const {
        const std::vector<std::string> path{"install", function};
        return names.callPath(path, args);
    }
};

// Read once at static initialisation. Every environment below hands it out as the installer to
// run.
const std::string kInstaller = testing_support::installerProgram();

// An environment in which .NET counts as installed and its install does nothing. The installer is
// the test's child program, and the uninstaller folder is the test's. Tests replace single members
// to make one step fail.
vx::install::InstallEnvironment standIn() {
    vx::install::InstallEnvironment e;
    e.dotNetInstalled = [] { return true; };
    e.installDotNet = [](const vx::install::Callback&, vx::net::PayloadSource*) {};
    e.prepareInstaller = [](vx::net::PayloadSource*) { return kInstaller; };
    e.uninstallerFolder = [] { return testing_support::uninstallerFolder(); };
    return e;
}

// Every report carries exactly one argument, a text; these are those texts.
std::vector<std::string> texts(const std::vector<Call>& calls) {
    // Checks the one-argument rule as it goes. A call that breaks it still yields a line, with "?"
    // as its text.
    std::vector<std::string> out;
    for (const Call& c : calls) {
        EXPECT_EQ(c.args.size(), 1u) << c.function;
        out.push_back(c.function + " " + (c.args.size() == 1 ? c.args[0].asString() : "?"));
    }
    return out;
}

// Ids 1 to 9 name the members in exactly this order, and id 10 has no name.
TEST(InstallNamespace, MembersInTheirFixedOrder) {
    Fixture f;
    const char* names[] = {"Uninstall", "CheckUpdates",  "GetInstallConfigUrl",
                           "DoInstall", "DoMetaInstall", "DoUninstall",
                           "ListApps",  "GetVersion",    "IsDotNetInstalled"};
    for (std::int32_t id = 1; id <= 9; ++id) {
        const std::string* name = f.names.memberName(id);
        ASSERT_NE(name, nullptr) << id;
        EXPECT_EQ(*name, names[id - 1]);
    }
    EXPECT_EQ(f.names.memberName(10), nullptr);
}

// The config URL is the content server plus a fixed path.
TEST(InstallNamespace, ConfigUrlAndQueryErrors) {
    Fixture f;
    EXPECT_EQ(f.call("GetInstallConfigUrl", {}).asString(),
              std::string(build::kContentServer) +
                  "/apps/installer/dirovivov/install_dirovivov.xml");
    CapturedLog log;
    // A different-looking version text, a number and no argument each give an empty reply and log
    // one line.
    for (const Variant::List& args :
         {Variant::List{"4.0"}, Variant::List{Variant(2.0L)}, Variant::List{}}) {
        EXPECT_TRUE(f.call("IsDotNetInstalled", args).empty());
    }
    EXPECT_EQ(log.texts(),
              std::vector<std::string>(
                  3, "Caught an Exception resolving a tulip call and now returning null"));
    // Only "2.0" as a text yields a Bool. Its value depends on the machine, so only the kind is
    // checked.
    EXPECT_TRUE(f.call("IsDotNetInstalled", {"2.0"}).is(Variant::Kind::Bool));
}

// GetVersion through the product's files in the prefix, under a name of this
// process's own (other tests write the shared files at the same time).
TEST(InstallNamespace, GetVersionReadsTheApplicationsData) {
    Fixture f;
    // A per-process name, so concurrent test processes never write the same folder.
    const std::string app = testing_support::processUnique("getversion");
    const std::string folder = vx::vxpath::GetAppDirectory(app) + "/config";
    fs::create_directories(runtime::pathFromUtf8(folder));
    {
        std::ofstream(runtime::pathFromUtf8(folder + "/appdata.cfg"))
            << "[autoupdate]\nlatestversion = 4.2.1\n";
    }
    EXPECT_EQ(f.call("GetVersion", {app}).asString(), "4.2.1");
    CapturedLog log;
    // A name with no files and a name that is not a text both give an empty reply and one log line
    // each.
    EXPECT_TRUE(f.call("GetVersion", {app + "-missing"}).empty());
    EXPECT_TRUE(f.call("GetVersion", {Variant(true)}).empty());
    EXPECT_EQ(log.texts(),
              std::vector<std::string>(
                  2, "Caught an Exception resolving a tulip call and now returning null"));
    // Cleanup takes an error code, so a leftover folder does not fail the test.
    std::error_code ignored;
    fs::remove_all(runtime::pathFromUtf8(vx::vxpath::GetAppDirectory(app)), ignored);
}

TEST(InstallWorkers, AnInstallReportsEachLineThenInstalled) {
    Fixture f;
    CapturedLog log;
    // Arguments are the name and an options map. With "lines" set to "3", the child prints three
    // numbered lines, each reported as OnProgress between the Installing and Installed lines.
    std::make_shared<tulip::vxcore::install::InstallThread>(
        Variant::List{"worker-app", Variant::Map{{"lines", "3"}}}, f.application, standIn())
        ->start();
    const auto calls = f.window->waitFor("OnComplete");
    // OnComplete can arrive before the worker's final log lines, so the test waits for all workers
    // before reading the log.
    f.finish();
    EXPECT_EQ(texts(calls),
              (std::vector<std::string>{
                  "OnProgress Installing worker-app", "OnProgress line 1", "OnProgress line 2",
                  "OnProgress line 3", "OnProgress Installed worker-app", "OnComplete Installed"}));
    const auto lines = log.texts();
    // The log ends with the three lines the worker writes around its OnComplete callback.
    const std::vector<std::string> last(lines.end() - 3, lines.end());
    EXPECT_EQ(last, (std::vector<std::string>{"Got an OnComplete", "About to do Callback",
                                              "Callback Complete"}));
}

TEST(InstallWorkers, UninstallWithOrWithoutOptions) {
    // No options, a null value and an empty map all produce the same uninstall.
    for (const Variant::List& args : {Variant::List{"un-app"}, Variant::List{"un-app", Variant()},
                                      Variant::List{"un-app", Variant::Map{}}}) {
        Fixture f;
        std::make_shared<tulip::vxcore::install::UninstallThread>(args, f.application, standIn())
            ->start();
        EXPECT_EQ(
            texts(f.window->waitFor("OnComplete")),
            (std::vector<std::string>{"OnProgress Uninstalling un-app", "OnProgress Removed un-app",
                                      "OnComplete Uninstalled"}));
    }
}

TEST(InstallWorkers, TheInstallersErrorTextReachesTheMovie) {
    Fixture f;
    // A meta-install takes a map from application name to its options. "stderr" set to "disk,full"
    // makes the child write two lines on standard error.
    std::make_shared<tulip::vxcore::install::MetaInstallThread>(
        Variant::List{Variant::Map{{"meta-app", Variant::Map{{"stderr", "disk,full"}}}}},
        f.application, standIn())
        ->start();
    // Both progress lines still come first, and the error text is the child's standard error with
    // its CR LF line end kept between the lines.
    EXPECT_EQ(texts(f.window->waitFor("OnError")),
              (std::vector<std::string>{"OnProgress Installing meta-app",
                                        "OnProgress Installed meta-app", "OnError disk\r\nfull"}));
}

// A failed request is reported, never left for the movie to wait for: wrong kinds of
// arguments through the script functions, and failures of the steps before the child.
TEST(InstallWorkers, FailedRequestsAreReportedAndLogged) {
    struct Case {
        const char* what;
        const char* function;
        Variant::List args;
    };
    // Each case is a script call with arguments of the wrong kind or count.
    const Case cases[] = {
        {"options not an object", "DoInstall", {"abc", "silent"}},
        {"no options", "DoInstall", {"abc"}},
        {"name not a text", "DoInstall", {Variant(1.0L), Variant::Map{}}},
        {"option value a number", "DoInstall", {"abc", Variant::Map{{"silent", Variant(1.0L)}}}},
        {"applications not an object", "DoMetaInstall", {Variant::List{}}},
        {"application options not an object", "DoMetaInstall", {Variant::Map{{"abc", "x"}}}},
        {"nothing", "DoMetaInstall", {}},
        {"uninstall options not an object", "DoUninstall", {"abc", "x"}},
        {"uninstall name missing", "DoUninstall", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        CapturedLog log;
        // The script call itself returns null at once. The failure comes only as a report.
        const Variant reply = f.call(c.function, c.args);
        EXPECT_TRUE(reply.is(Variant::Kind::NullPointer));
        const auto calls = f.window->waitFor("OnError");
        // waitFor returns every call, so a size of one also proves no progress was reported before
        // the error.
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].args.size(), 1u);
        const std::string message = calls[0].args[0].asString();
        EXPECT_FALSE(message.empty());
        // The logged line carries exactly the text that was sent to the movie.
        const auto lines = log.texts();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "The install request failed: " + message),
                  lines.end());
    }

    // The steps before the child: the archives, .NET, the program itself.
    const std::function<void(vx::install::InstallEnvironment&)> failures[] = {
        [](auto& e) {
            // The archives cannot be fetched.
            e.prepareInstaller = [](vx::net::PayloadSource*) -> std::string {
                throw vx::VXDownloadException("cut off");
            };
        },
        [](auto& e) {
            // .NET is missing and its install fails.
            e.dotNetInstalled = [] { return false; };
            e.installDotNet = [](const vx::install::Callback&, vx::net::PayloadSource*) {
                throw vx::VXProcessException("Unable to successfully install .NET 2.0.");
            };
        },
        [](auto& e) {
            // The installer path names no file.
            e.prepareInstaller = [](vx::net::PayloadSource*) { return kInstaller + "-nowhere"; };
        },
    };
    for (const auto& failure : failures) {
        Fixture f;
        auto environment = standIn();
        failure(environment);
        std::make_shared<tulip::vxcore::install::InstallThread>(
            Variant::List{"abc", Variant::Map{}}, f.application, environment)
            ->start();
        // Each failure ends in a single OnError, with no progress before it.
        const auto calls = f.window->waitFor("OnError");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].function, "OnError");
    }
}

// A meta-install holds the window's close from its start until after its result,
// whatever the result; an install holds nothing.
TEST(InstallWorkers, AMetaInstallHoldsCloseUntilItsResult) {
    struct Case {
        const char* what;
        Variant::List args;
        const char* result;
    };
    // A successful result, an installer exiting with code 3, and options that are not a map.
    const Case cases[] = {
        {"installed", {Variant::Map{{"meta-ok", Variant::Map{{"lines", "2"}}}}}, "OnComplete"},
        {"the installer fails",
         {Variant::Map{{"meta-bad", Variant::Map{{"exit", "3"}}}}},
         "OnError"},
        {"arguments of the wrong kind", {Variant::Map{{"meta-bad", "x"}}}, "OnError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        std::make_shared<tulip::vxcore::install::MetaInstallThread>(c.args, f.application,
                                                                    standIn())
            ->start();
        const auto calls = f.window->waitFor(c.result);
        f.finish();
        EXPECT_EQ(calls.back().function, c.result);
        // Exactly one hold, before the first report, and one release, after the last, whichever
        // way the meta-install ended.
        EXPECT_EQ(f.window->closeEvents(),
                  (std::vector<std::string>{"hold after 0",
                                            "release after " + std::to_string(calls.size())}));
    }
    {
        // Made but never started: the hold goes with the worker.
        Fixture f;
        // The temporary shared_ptr is the only owner, so the worker is destroyed at the end of
        // this statement. Its hold and release both happen before the check.
        std::make_shared<tulip::vxcore::install::MetaInstallThread>(Variant::List{}, f.application,
                                                                    standIn());
        EXPECT_EQ(f.window->closeEvents(),
                  (std::vector<std::string>{"hold after 0", "release after 0"}));
    }
    Fixture f;
    // A plain install takes no hold, even once it is complete.
    std::make_shared<tulip::vxcore::install::InstallThread>(Variant::List{"plain", Variant::Map{}},
                                                            f.application, standIn())
        ->start();
    f.window->waitFor("OnComplete");
    f.finish();
    EXPECT_TRUE(f.window->closeEvents().empty());
}

// Two installs side by side: preparing the archives never overlaps, and both end.
TEST(InstallWorkers, TwoInstallsAtOnceBothComplete) {
    Fixture f;
    // Counts preparations running right now, and `most` keeps the highest count seen.
    std::atomic<int> preparing{0};
    std::atomic<int> most{0};
    auto environment = standIn();
    environment.prepareInstaller = [&](vx::net::PayloadSource*) {
        const int now = ++preparing;
        most = std::max(most.load(), now);
        // The pause keeps one preparation running long enough that the two would overlap unless
        // the preparations are kept apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        --preparing;
        return kInstaller;
    };
    for (const char* name : {"twin-a", "twin-b"}) {
        std::make_shared<tulip::vxcore::install::InstallThread>(
            Variant::List{name, Variant::Map{{"lines", "200"}}}, f.application, environment)
            ->start();
    }
    // Waits for two OnComplete reports, one from each worker.
    const auto calls = f.window->waitFor("OnComplete", 2);
    std::size_t completes = 0;
    std::size_t progress = 0;
    for (const Call& c : calls) {
        completes += c.function == "OnComplete";
        progress += c.function == "OnProgress";
    }
    EXPECT_EQ(completes, 2u);
    // Each install reports its 200 lines plus the Installing and Installed lines: 2 × 202.
    EXPECT_EQ(progress, 2u * 202);
    // A peak of 1 means the two preparations never ran at the same time.
    EXPECT_EQ(most.load(), 1);
}

} // namespace
