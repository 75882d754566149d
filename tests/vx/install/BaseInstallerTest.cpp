// The base installer: the command texts it builds, the records it lists, and runs of
// the product installer of the tests (support/InstallChild.h: the stand-in under Wine,
// piped_child on POSIX) with the archives and .NET steps replaced by the test's own.
#include "vx/install/BaseInstaller.h"

#include "runtime/LineReader.h"
#include "runtime/Paths.h"
#include "runtime/Thread.h"
#include "support/CapturedLog.h"
#include "support/InstallChild.h"
#include "vx/Exception.h"
#include "vx/Version.h"
#include "vx/config/ConfigParser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing_support::CapturedLog;
using testing_support::processUnique;
using vx::Variant;
using vx::install::BaseInstaller;

// Builds a Variant::Map from a braced list, so the cases can nest option maps inline without
// naming Variant::Map at each level.
Variant::Map map(std::initializer_list<std::pair<const std::string, Variant>> entries) {
    return Variant::Map(entries);
}

// The cases fix the layout buildArguments produces: the name first, the elements of a required
// list bare, every other option as "-key value", and the components last, each as its name
// followed by its own "-key value" pairs, even when an option such as zeta sorts after components.
TEST(BuildArguments, CommandTexts) {
    struct Case {
        const char* what;
        Variant::Map options;
        const char* expected;
    };
    // Traced for the example: "abc", then " -silent 1" for the option, then " c1" for the
    // component and " -path x" for its option. The last case shows that an empty components map
    // still leaves a space after the name.
    const Case cases[] = {
        {"no options", {}, "abc"},
        {"one option", map({{"silent", "1"}}), "abc -silent 1"},
        {"the example", map({{"silent", "1"}, {"components", map({{"c1", map({{"path", "x"}})}})}}),
         "abc -silent 1 c1 -path x"},
        {"required elements are bare", map({{"required", Variant::List{"a", "b"}}, {"x", "y"}}),
         "abc a b -x y"},
        {"two components, after the options",
         map({{"components",
               map({{"c1", map({{"k", "v"}})}, {"c2", map({{"p", "1"}, {"q", "2"}})}})},
              {"zeta", "z"}}),
         "abc -zeta z c1 -k v c2 -p 1 -q 2"},
        {"a component without options", map({{"components", map({{"c1", Variant::Map{}}})}}),
         "abc c1"},
        {"empty components", map({{"components", Variant::Map{}}}), "abc "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BaseInstaller::buildArguments("abc", c.options), c.expected) << c.what;
    }
}

// Each map holds one value that is not text where text belongs: a number or boolean option, a
// required that is not a list or holds a number, components or a component that is not a map, and
// an empty Variant as a component's option.
TEST(BuildArguments, ValuesOfAnotherKindThanTextAreRefused) {
    const Variant::Map cases[] = {
        map({{"silent", Variant(1.0L)}}),
        map({{"silent", Variant(true)}}),
        map({{"required", "a"}}),
        map({{"required", Variant::List{Variant(2.0L)}}}),
        map({{"components", "c1"}}),
        map({{"components", map({{"c1", "x"}})}}),
        map({{"components", map({{"c1", map({{"k", Variant()}})}})}}),
    };
    for (const Variant::Map& options : cases) {
        EXPECT_THROW(BaseInstaller::buildArguments("abc", options), vx::TypeMismatch);
    }
}

// uninstallArguments puts "uninstall" before the name, writes required like any other option, and
// logs what it parses; the example's log names the component before the option, although the
// command text puts the option first.
TEST(UninstallArguments, CommandTextsAndTheirLogLines) {
    struct Case {
        const char* what;
        Variant::Map options;
        const char* expected;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"no options", {}, "uninstall abc", {"About to parse options"}},
        {"the example",
         map({{"force", "1"}, {"components", map({{"c1", map({{"k", "v"}})}})}}),
         "uninstall abc -force 1 c1 -k v",
         {"About to parse options", "Got Component: c1", "Got Option: force = 1"}},
        {"required is an ordinary option here",
         map({{"required", "yes"}}),
         "uninstall abc -required yes",
         {"About to parse options", "Got Option: required = yes"}},
    };
    for (const Case& c : cases) {
        // A new CapturedLog in each pass, so texts() holds only what this case's call logged and
        // can be compared whole.
        CapturedLog log;
        EXPECT_EQ(BaseInstaller::uninstallArguments("abc", c.options), c.expected) << c.what;
        EXPECT_EQ(log.texts(), c.log) << c.what;
    }
}

// --- ListApps and GetVersion over fixture trees ---------------------------------

std::shared_ptr<vx::config::Config> tree(const std::string& text) {
    return vx::config::ConfigParser().parse(text);
}

// Four applications in registry order; only current has a bindir and subsections, and the names of
// those subsections are what its record lists as components.
const char kDesktopConfig[] = "commondir = C:/P\n"
                              "[appregistry]\n"
                              "[[fresh]]\n"
                              "[[current]]\n"
                              "bindir = C:/P/bin\n"
                              "[[[search]]]\n"
                              "x = 1\n"
                              "[[[toolbar]]]\n"
                              "[[behind]]\n"
                              "[[broken]]\n";

// Lookup of an application's autoupdate data, passed to ListApps: fresh has none and throws
// VXFileException, and broken has a value in place of the section; both still end as records with
// version 1000.
std::shared_ptr<vx::config::Config> appData(const std::string& name) {
    if (name == "current") {
        return tree("[autoupdate]\nlatestversion = 2.0\n");
    }
    if (name == "behind") {
        return tree("[autoupdate]\nlatestversion = 1.100\n");
    }
    if (name == "broken") {
        return tree("autoupdate = 3.0\n"); // a value where a section belongs
    }
    throw vx::VXFileException("no appdata.cfg for " + name);
}

// Lookup of an application's installed version; broken has none and throws like fresh's missing
// data does.
std::shared_ptr<vx::config::Config> appConfig(const std::string& name) {
    if (name == "fresh" || name == "current") {
        return tree("version = 2.0\n");
    }
    if (name == "behind") {
        return tree("version = 1.1\n");
    }
    throw vx::VXFileException("no appconfig.cfg for " + name);
}

// ListApps yields one record per registry entry in the registry's order, also for entries whose
// lookups threw.
TEST(ListApps, RecordsInRegistryOrderWithTheirDefaults) {
    const Variant::RecordList records =
        vx::install::ListApps(tree(kDesktopConfig), appData, appConfig);
    struct Expected {
        const char* name;
        const char* version;
        bool upgrade;
        Variant::StringList components;
    };
    const Expected expected[] = {
        // No autoupdate data: "1000" against 2.0. Parts compare as texts, so "1000"
        // is below "2" and no upgrade is offered.
        {"fresh", "1000", false, {}},
        {"current", "2.0", false, {"search", "toolbar"}}, // equal versions
        {"behind", "1.100", true, {}},                    // 1.100 above 1.1
        {"broken", "1000", true, {}}, // malformed data, no appconfig: 1000 against 0
    };
    // ASSERT, not EXPECT: with a different count the loop would index past the end of one of the
    // two arrays.
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Variant::Map& record = records[i]->value();
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(record.size(), 4u);
        EXPECT_EQ(record.at("name").asString(), expected[i].name);
        EXPECT_EQ(record.at("version").asString(), expected[i].version);
        EXPECT_EQ(record.at("upgrade").asBool(), expected[i].upgrade);
        EXPECT_EQ(record.at("components").asStringList(), expected[i].components);
    }
}

// Without an [appregistry] section the call throws VXException rather than returning an empty
// list.
TEST(ListApps, WithoutAnAppRegistryTheCallFails) {
    EXPECT_THROW(vx::install::ListApps(tree("commondir = C:/P\n"), appData, appConfig),
                 vx::VXException);
}

// GetVersion returns latestversion as written, "1.100" and not a normalized number, and throws
// VXException both when the key is missing and when the whole section is.
TEST(GetVersion, LatestVersionOrTheLookupError) {
    EXPECT_EQ(vx::install::GetVersion(appData("behind")), "1.100");
    EXPECT_THROW(vx::install::GetVersion(tree("[autoupdate]\nother = 1\n")), vx::VXException);
    EXPECT_THROW(vx::install::GetVersion(tree("version = 1\n")), vx::VXException);
}

// --- runs of the stand-in installer --------------------------------------------

// What the callbacks saw, in order: "progress: ...", "complete: ...", "error: ...".
class Reports {
public:
    Reports() = default;
    // The request's reader threads end within the test that started them.
    ~Reports() { runtime::Thread::waitForAll(); }
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;

    // The lambdas, passed in the order complete, progress, error, prefix each message with its
    // kind, so one list keeps the order across all three. They capture this, so a Reports must
    // outlive the threads that call back, which its destructor's wait ensures.
    BaseInstaller installer(vx::install::InstallEnvironment environment) {
        return BaseInstaller([this](const std::string& m) { add("complete: " + m); },
                             [this](const std::string& m) { add("progress: " + m); },
                             [this](const std::string& m) { add("error: " + m); },
                             std::move(environment));
    }
    // Returns a copy taken under the lock, since callbacks may add to seen_ from reader threads
    // while the test reads.
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    void add(std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(std::move(text));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

const std::string kInstaller = testing_support::installerProgram();

// An environment that touches nothing real: dotNetThere decides whether the .NET step runs, that
// step only reports its progress line, prepareInstaller unpacks nothing and names kInstaller, and
// the uninstaller's folder is the tests' own.
vx::install::InstallEnvironment standIn(bool dotNetThere = true) {
    vx::install::InstallEnvironment e;
    e.dotNetInstalled = [dotNetThere] { return dotNetThere; };
    e.installDotNet = [](const vx::install::Callback& onProgress, vx::net::PayloadSource*) {
        onProgress("Executing .NET Installer. Please wait...");
    };
    e.prepareInstaller = [](vx::net::PayloadSource*) { return kInstaller; };
    e.uninstallerFolder = [] { return testing_support::uninstallerFolder(); };
    return e;
}

// The child echoes the name as two progress lines, the result comes last, and the full command
// line is logged.
TEST(RunInstaller, ProgressLinesThenInstalled) {
    Reports reports;
    CapturedLog log;
    const std::string name = processUnique("run-plain");
    reports.installer(standIn()).install(name, map({{"silent", "1"}}));
    EXPECT_EQ(reports.all(),
              (std::vector<std::string>{"progress: Installing " + name,
                                        "progress: Installed " + name, "complete: Installed"}));
    const auto texts = log.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), kInstaller + " install " + name + " -silent 1"),
              texts.end());
}

// Several applications become one run: only the first application's name appears in the progress
// lines, and the command joins each application's arguments with " : ", the later ones without a
// verb.
TEST(RunInstaller, MetaInstallJoinsTheApplications) {
    Reports reports;
    CapturedLog log;
    reports.installer(standIn()).metaInstall(
        map({{"meta-a", map({{"x", "1"}})},
             {"meta-b", map({{"components", map({{"c", map({{"k", "v"}})}})}})}}));
    EXPECT_EQ(reports.all(),
              (std::vector<std::string>{"progress: Installing meta-a", "progress: Installed meta-a",
                                        "complete: Installed"}));
    const auto texts = log.texts();
    EXPECT_NE(
        std::find(texts.begin(), texts.end(), kInstaller + " install meta-a -x 1 : meta-b c -k v"),
        texts.end());
}

// How the tests' child ends when it crashes in the middle of a line.
#ifdef _WIN32
const std::string kCrash = "exception 0xC0000005";
#else
// The words the error message uses for this platform's crash end, compared as given.
const std::string kCrash = "signal 11";
#endif

// The result follows standard error and the child's end: standard error is the report,
// and an end other than exit code 0 is named, also when nothing was printed.
TEST(RunInstaller, StandardErrorAndTheChildsEndDecideTheOutcome) {
    struct Case {
        const char* what;
        Variant::Map options;
        std::vector<std::string> expected;
    };
    // In the last case the child's two lines come back joined by CR LF, and the named end follows
    // after one more CR LF. Blank lines on standard error are dropped, so blank lines alone end as
    // success; in a crash, the part of a line already written is still relayed as progress.
    const Case cases[] = {
        {"two error lines",
         map({{"stderr", "disk,full"}}),
         {"progress: Installing err", "progress: Installed err", "error: disk\r\nfull"}},
        {"blank lines only",
         map({{"blank-stderr", "3"}}),
         {"progress: Installing err", "progress: Installed err", "complete: Installed"}},
        {"blank lines around an error",
         map({{"blank-stderr", "2"}, {"stderr", "oops"}}),
         {"progress: Installing err", "progress: Installed err", "error: oops"}},
        {"a crash",
         map({{"crash", "1"}}),
         {"progress: Installing err", "progress: half a li",
          "error: The product installer ended with " + kCrash + "."}},
        {"exit code 3, nothing on standard error",
         map({{"exit", "3"}}),
         {"progress: Installing err", "progress: Installed err",
          "error: The product installer ended with exit code 3."}},
        {"exit code 3 after an error text",
         map({{"exit", "3"}, {"stderr", "disk,full"}}),
         {"progress: Installing err", "progress: Installed err",
          "error: disk\r\nfull\r\nThe product installer ended with exit code 3."}},
    };
    for (const Case& c : cases) {
        Reports reports;
        // A fresh Reports per case, so its destructor waits for this run's reader threads before
        // the next run starts.
        reports.installer(standIn()).install("err", c.options);
        EXPECT_EQ(reports.all(), c.expected) << c.what;
    }
}

// What the prepared installer keeps (its folder) is let go once its run has ended and
// before the result is reported, whatever the result; and when the run never starts.
TEST(RunInstaller, TheInstallersFolderIsKeptForItsRunAndGoneBeforeTheResult) {
    struct Case {
        const char* what;
        Variant::Map options;
        std::string program;
        std::size_t reportsWhenReleased; // what the callbacks had seen by then
    };
    const Case cases[] = {
        {"installed", {}, kInstaller, 2},
        {"exit code 3", map({{"exit", "3"}}), kInstaller, 2},
        {"not started", {}, kInstaller + "-nowhere", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reports reports;
        std::optional<std::size_t> released;
        auto environment = standIn();
        // The PreparedInstaller holds a null shared_ptr<void> whose deleter still runs when the
        // last owner lets go; the deleter records how many reports the callbacks had seen at that
        // moment.
        environment.prepareInstaller = [&](vx::net::PayloadSource*) {
            auto keep =
                std::shared_ptr<void>(nullptr, [&](void*) { released = reports.all().size(); });
            return vx::install::PreparedInstaller(c.program, std::move(keep));
        };
        // The "-nowhere" path does not exist, so that install throws; catching it lets the checks
        // below run for that case too.
        try {
            reports.installer(std::move(environment)).install("kept", c.options);
        } catch (const std::exception&) {
            // a program that cannot be started is thrown to the caller
        }
        ASSERT_TRUE(released.has_value());
        EXPECT_EQ(*released, c.reportsWhenReleased);
        // A run that ends gives two progress lines, then the release, then its one result, three
        // reports in all; a run that never starts reports nothing.
        EXPECT_EQ(reports.all().size(), c.reportsWhenReleased == 0 ? 0u : 3u);
    }
}

// With .NET reported missing, installDotNet runs before the child, so its progress line comes
// first.
TEST(RunInstaller, DotNetComesFirstWhenMissing) {
    Reports reports;
    reports.installer(standIn(false)).install("dotnet-first", {});
    EXPECT_EQ(reports.all(), (std::vector<std::string>{
                                 "progress: Executing .NET Installer. Please wait...",
                                 "progress: Installing dotnet-first",
                                 "progress: Installed dotnet-first", "complete: Installed"}));
}

// The archives are unpacked while .NET is set up, and a failure of either is reported
// in the steps' order: .NET's first, then the archives', after .NET's step has ended.
TEST(RunInstaller, ArchivesArePreparedWhileDotNetIsSetUp) {
    struct Case {
        const char* what;
        bool dotNetFails;
        bool archivesFail;
        const char* thrown; // empty: installed
    };
    const Case cases[] = {
        {"both succeed", false, false, ""},
        {"archives fail", false, true, "no zip"},
        {".NET fails", true, false, "no .NET"},
        {"both fail", true, true, "no .NET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reports reports;
        std::mutex mutex;
        std::condition_variable changed;
        bool preparing = false;
        bool dotNetEnded = false;
        bool sawPreparing = false;
        auto environment = standIn(false);
        // Marks under the lock that preparing has begun and wakes the .NET step, then fails or
        // names the program as the case asks.
        environment.prepareInstaller = [&](vx::net::PayloadSource*) {
            std::unique_lock lock(mutex);
            preparing = true;
            changed.notify_all();
            if (c.archivesFail) {
                throw vx::VXFileException("no zip");
            }
            return vx::install::PreparedInstaller(kInstaller);
        };
        environment.installDotNet = [&](const vx::install::Callback& onProgress,
                                        vx::net::PayloadSource*) {
            // The wait releases the lock while waiting, so the preparing step can take it and set
            // the flag; sawPreparing is false only when the twenty seconds pass without that.
            std::unique_lock lock(mutex);
            // One after the other, this would wait in vain.
            sawPreparing =
                changed.wait_for(lock, std::chrono::seconds(20), [&] { return preparing; });
            dotNetEnded = true;
            if (c.dotNetFails) {
                throw vx::VXProcessException("no .NET");
            }
            onProgress("Executing .NET Installer. Please wait...");
        };
        std::string thrown;
        try {
            // The environment is copied, not moved; its lambdas refer to locals of this pass,
            // which outlive the call.
            reports.installer(environment).install("beside", {});
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        EXPECT_TRUE(sawPreparing);
        EXPECT_TRUE(dotNetEnded);
        // An empty expected text matches any thrown text, including none, so the success case is
        // checked by its last report instead.
        EXPECT_THAT(thrown, testing::HasSubstr(c.thrown));
        if (std::string(c.thrown).empty()) {
            EXPECT_EQ(reports.all().back(), "complete: Installed");
        } else {
            // When .NET fails there is no report at all; when only the archives fail, the one
            // report is .NET's progress line.
            EXPECT_EQ(reports.all().size(), c.dotNetFails ? 0u : 1u);
        }
    }
}

// Failures of the archives, of starting the program or of the .NET step reach the caller as
// exceptions, and no callback is called.
TEST(RunInstaller, FailuresBeforeTheChildRunsAreThrownNotReported) {
    struct Case {
        const char* what;
        std::function<void(vx::install::InstallEnvironment&)> change;
    };
    const Case cases[] = {
        {"archives fail",
         [](auto& e) {
             // The explicit return type is needed: a lambda that only throws would otherwise
             // return void.
             e.prepareInstaller = [](vx::net::PayloadSource*) -> std::string {
                 throw vx::VXException("no zip");
             };
         }},
        {"no such program",
         [](auto& e) {
             e.prepareInstaller = [](vx::net::PayloadSource*) {
                 return std::string("C:\\nowhere\\Installer.exe");
             };
         }},
        {".NET fails",
         [](auto& e) {
             // standIn() reports .NET as present, so this case must make the check fail for
             // installDotNet to run at all.
             e.dotNetInstalled = [] { return false; };
             e.installDotNet = [](const vx::install::Callback&, vx::net::PayloadSource*) {
                 throw vx::VXProcessException("no .NET");
             };
         }},
    };
    for (const Case& c : cases) {
        Reports reports;
        auto environment = standIn();
        c.change(environment);
        EXPECT_ANY_THROW(reports.installer(environment).install("fails", {})) << c.what;
        EXPECT_TRUE(reports.all().empty()) << c.what;
    }
}

// Children that write much, long lines, line ends split across writes, or both
// streams at once: every line arrives, in order, and the result comes last.
TEST(RunInstaller, HeavyOutputIsRelayedWholeAndInOrder) {
    struct Case {
        const char* what;
        Variant::Map options;
        std::size_t lines;
        std::size_t lineSize;
    };
    // The child writes "line k" for k from 1, padded to line-size when that is given; a line of
    // exactly kLineLimit must arrive uncut.
    const Case cases[] = {
        {"100,000 lines", map({{"lines", "100000"}}), 100000, 0},
        {"lines of exactly the limit",
         map({{"lines", "6"}, {"line-size", std::to_string(BaseInstaller::kLineLimit)}}), 6,
         BaseInstaller::kLineLimit},
        {"CR LF split across writes", map({{"lines", "20"}, {"split", "1"}}), 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reports reports;
        reports.installer(standIn()).install("heavy", c.options);
        const auto all = reports.all();
        // Traced for six lines: all[0] is Installing, all[1] to all[6] the lines, all[7] Installed
        // and all[8] the result, nine reports in all.
        ASSERT_EQ(all.size(), c.lines + 3);
        EXPECT_EQ(all.front(), "progress: Installing heavy");
        for (std::size_t k = 1; k <= c.lines; ++k) {
            const std::string& got = all[k];
            const std::string prefix = "progress: line " + std::to_string(k);
            // ASSERT stops at the first wrong line instead of failing thousands of times, and
            // prints only its first 40 characters.
            ASSERT_EQ(got.compare(0, prefix.size(), prefix), 0) << got.substr(0, 40);
            if (c.lineSize > 0) {
                ASSERT_EQ(got.size(), std::string("progress: ").size() + c.lineSize);
            } else {
                ASSERT_EQ(got, prefix);
            }
        }
        EXPECT_EQ(all[c.lines + 1], "progress: Installed heavy");
        EXPECT_EQ(all.back(), "complete: Installed");
    }
}

// Both streams far beyond a pipe's size: neither blocks the other, every progress line
// arrives, and the error report keeps its first 64 KiB with the marker after them.
TEST(RunInstaller, BothStreamsAtOnceNeitherBlocksTheOther) {
    Reports reports;
    // With both set, the child writes "out k" to standard output and "err k" to standard error for
    // each k up to 50000.
    reports.installer(standIn()).install("both", map({{"both", "50000"}}));
    const auto all = reports.all();
    ASSERT_EQ(all.size(), 50000u + 3);
    for (std::size_t k = 1; k <= 50000; ++k) {
        ASSERT_EQ(all[k], "progress: out " + std::to_string(k));
    }
    std::string errors;
    // The expected report is rebuilt: every error line joined by CR LF, cut at kErrorReportLimit
    // bytes, which may fall inside a line, trailing CR and LF removed, then CR LF and
    // kErrorReportCut.
    for (std::size_t k = 1; k <= 50000; ++k) {
        errors += "err " + std::to_string(k) + "\r\n";
    }
    errors.resize(BaseInstaller::kErrorReportLimit);
    while (errors.back() == '\r' || errors.back() == '\n') {
        errors.pop_back();
    }
    EXPECT_EQ(all.back(),
              "error: " + errors + "\r\n" + std::string(BaseInstaller::kErrorReportCut));
}

// Lines beyond the limit keep their first megabyte and say how much was left out; the
// lines after them are whole.
TEST(RunInstaller, LinesBeyondTheLimitAreCut) {
    Reports reports;
    // 5000 bytes past the limit, so each line must be cut and its marker must name 5000 as the
    // count left out.
    const std::size_t size = BaseInstaller::kLineLimit + 5000;
    reports.installer(standIn()).install(
        "long", map({{"lines", "2"}, {"line-size", std::to_string(size)}}));
    const auto all = reports.all();
    ASSERT_EQ(all.size(), 5u);
    for (std::size_t k = 1; k <= 2; ++k) {
        std::string line = "line " + std::to_string(k) + " ";
        line.resize(BaseInstaller::kLineLimit, static_cast<char>('a' + k % 26));
        // EXPECT_TRUE on == rather than EXPECT_EQ, so a failure prints 40 characters at each end
        // instead of two huge strings.
        EXPECT_TRUE(all[k] == "progress: " + line + runtime::lineCutMarker(5000))
            << all[k].substr(0, 40) << "..." << all[k].substr(all[k].size() - 40);
    }
    EXPECT_EQ(all[3], "progress: Installed long");
    EXPECT_EQ(all[4], "complete: Installed");
}

// A program the installer started keeps its standard output and error open: once the
// installer has exited the request waits for them only for the grace period, relays
// all the installer wrote, and ends while that program still runs.
TEST(RunInstaller, ADescendantHoldingTheOutputDoesNotHoldTheRequest) {
    // Each verb runs a child that starts a descendant, writes three lines and exits with code 0.
    for (const char* verb : {"install", "uninstall"}) {
        SCOPED_TRACE(verb);
        Reports reports;
        CapturedLog log;
        const Variant::Map options = map({{"descendant", "120"}, {"lines", "3"}, {"exit", "0"}});
        if (std::string(verb) == "install") {
            reports.installer(standIn()).install("held", options);
        } else {
            reports.installer(standIn()).uninstall("held", options);
        }
        const auto all = reports.all();
        ASSERT_GE(all.size(), 2u);
        const std::string prefix = "progress: descendant ";
        // The line after the announcement gives the descendant's process id, read here to check
        // that it is still running, then to end it so it does not outlive the test.
        ASSERT_EQ(all[1].compare(0, prefix.size(), prefix), 0) << all[1];
        const long descendant = std::stol(all[1].substr(prefix.size()));
        EXPECT_TRUE(testing_support::processRunning(descendant));
        testing_support::endProcess(descendant);

        const bool install = std::string(verb) == "install";
        // Uninstall reports Uninstalling, Removed and Uninstalled where install reports
        // Installing, Installed and Installed.
        EXPECT_EQ(all, (std::vector<std::string>{
                           install ? "progress: Installing held" : "progress: Uninstalling held",
                           all[1], "progress: line 1", "progress: line 2", "progress: line 3",
                           install ? "progress: Installed held" : "progress: Removed held",
                           install ? "complete: Installed" : "complete: Uninstalled"}));
        const std::string who = install ? "The product installer" : "The uninstaller";
        const auto texts = log.texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(),
                            who + " has ended, but its output is still held open by a program "
                                  "it started: reading what is there and closing it"),
                  texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), who + " ended with exit code 0"),
                  texts.end());
        // Waits while this pass's log still captures; the Reports destructor waits too, but runs
        // after log is destroyed, being declared before it.
        runtime::Thread::waitForAll();
    }
}

// A progress report that fails stops the relaying but not the draining: the child,
// writing far more than a pipe holds, still ends, and so does the request.
TEST(RunInstaller, AFailingProgressReportDoesNotStopTheChild) {
    // The progress callback throws on every call, so no progress reaches seen; 50000 lines outgrow
    // a pipe, so the child would block if reading stopped with the relaying.
    std::vector<std::string> seen;
    BaseInstaller installer([&](const std::string& m) { seen.push_back("complete: " + m); },
                            [](const std::string&) { throw vx::VXException("the movie is gone"); },
                            [&](const std::string& m) { seen.push_back("error: " + m); },
                            standIn());
    CapturedLog log;
    installer.install("gone", map({{"lines", "50000"}}));
    EXPECT_EQ(seen, std::vector<std::string>{"complete: Installed"});
    const auto texts = log.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Relaying the installer's output failed: the movie is gone"),
              texts.end());
    // No Reports here to wait in its destructor, so the wait is explicit, before seen, which the
    // callbacks refer to, goes out of scope.
    runtime::Thread::waitForAll();
}

// The uninstaller is installer.exe in the uninstaller folder, run with "uninstall", the name and
// the options; what it writes to standard error does not make the end an error.
TEST(Uninstall, RunsTheUninstallerAndAlwaysEndsUninstalled) {
    Reports reports;
    CapturedLog log;
    const std::string name = processUnique("un-abc");
    reports.installer(standIn()).uninstall(name, map({{"force", "1"}, {"stderr", "ignored"}}));
    EXPECT_EQ(reports.all(),
              (std::vector<std::string>{"progress: Uninstalling " + name,
                                        "progress: Removed " + name, "complete: Uninstalled"}));
    const std::string program =
        testing_support::uninstallerFolder() + runtime::kNativeSeparator + "installer.exe";
    const auto texts = log.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        program + " uninstall " + name + " -force 1 -stderr ignored"),
              texts.end());
}

// A failing uninstaller still ends "Uninstalled"; its end is in the log.
TEST(Uninstall, AFailingUninstallerIsLoggedNotReported) {
    // Each case pairs a failing end with the words the log must name it with: an exit code, or the
    // platform's crash text.
    struct Case {
        Variant::Map options;
        std::string end;
    };
    const Case cases[] = {{map({{"exit", "4"}}), "exit code 4"}, {map({{"crash", "1"}}), kCrash}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        Reports reports;
        CapturedLog log;
        reports.installer(standIn()).uninstall("un-fail", c.options);
        EXPECT_EQ(reports.all().back(), "complete: Uninstalled");
        const auto texts = log.texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "The uninstaller ended with " + c.end),
                  texts.end());
    }
}

} // namespace
