/*
 * Runs the product's installer and uninstaller as child processes and turns their runs into calls
 * of three callbacks. install and metaInstall build command lines with buildArguments and pass
 * them to runInstaller. That method starts the downloads, then under preparingMutex sets up .NET
 * while a second thread prepares the installer, and starts the child. StdoutInstallThread readers
 * relay standard output to onProgress_ and feed standard error to an ErrorReport; awaitEnd waits
 * for the child and its readers before one result is reported. InstallEnvironment::standard
 * supplies the real steps, and ListApps and GetVersion turn the configuration trees into records.
 */
#include "vx/install/BaseInstaller.h"

#include "runtime/Exception.h"
#include "runtime/FileSystem.h"
#include "runtime/LineReader.h"
#include "runtime/ScopeGuard.h"
#include "vx/Exception.h"
#include "vx/Version.h"
#include "vx/config/ConfigScalar.h"
#include "vx/config/app.h"
#include "vx/install/CoreApplicationInstaller.h"
#include "vx/install/DotNetInstaller.h"
#include "vx/logger.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace vx::install {
namespace {

// One request at a time sets up .NET, prepares its archives and starts its child: two
// .NET setups never run at once, and a request that waited finds .NET in place.
std::mutex preparingMutex;

// Puts the separator only between parts: {"a", "b"} with " " gives "a b", and an empty list gives
// an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

const char* const kBlanks = " \t\r\n\v\f";

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) + 1 - first);
}

// A missing node also fails here, since casting a null pointer gives null.
std::string textOf(const std::shared_ptr<config::ConfigBase>& node, const std::string& what) {
    auto text = std::dynamic_pointer_cast<config::ConfigText>(node);
    if (!text) {
        throw VXException(what + " is not a text value");
    }
    return text->value();
}

std::shared_ptr<config::Config> sectionOf(const std::shared_ptr<config::ConfigBase>& node,
                                          const std::string& what) {
    auto section = std::dynamic_pointer_cast<config::Config>(node);
    if (!section) {
        throw VXException(what + " is not a section");
    }
    return section;
}

} // namespace

InstallEnvironment InstallEnvironment::standard() {
    InstallEnvironment e;
    e.dotNetInstalled = [] { return DotNetInstaller::IsDotNetInstalled("2.0"); };
    // The .NET package is listed only when asked for, and ahead of the built-in archives.
    e.startFetching = [](bool withDotNet) {
        std::vector<std::string> payloads;
        if (withDotNet) {
            payloads.push_back(DotNetInstaller::packageUrl());
        }
        for (const std::string& archive : CoreApplicationInstaller::builtInArchives()) {
            payloads.push_back(archive);
        }
        return net::PayloadCache::process().prefetch(payloads);
    };
    e.installDotNet = [](const Callback& onProgress, net::PayloadSource* payloads) {
        DotNetInstaller::installDotNet("2.0", onProgress, payloads);
    };
    e.prepareInstaller = [](net::PayloadSource* payloads) {
        // The archives' folder is the request's own and goes with the object. The
        // request outlives it; the object only borrows its payloads.
        auto core = std::make_shared<CoreApplicationInstaller>(
            payloads ? std::shared_ptr<net::PayloadSource>(payloads, [](net::PayloadSource*) {})
                     : nullptr);
        // Computed in its own statement, so reading the installer path never depends on the
        // unspecified order in which arguments are evaluated alongside std::move(core).
        std::string installer = core->getInstaller();
        return PreparedInstaller(std::move(installer), std::move(core));
    };
    e.uninstallerFolder = [] {
        // Fails with VXException when commondir is missing or is not text.
        return textOf(config::app::GetDesktopConfig()->get("commondir"), "commondir");
    };
    return e;
}

BaseInstaller::BaseInstaller(Callback onComplete, Callback onProgress, Callback onError,
                             InstallEnvironment environment)
    : onComplete_(std::move(onComplete)), onProgress_(std::move(onProgress)),
      onError_(std::move(onError)), environment_(std::move(environment)) {}

// Starts with the name, then adds, in map order, each "required" element and each other option as
// "-key value"; all components go to the end. Example: name "app", required ["x"] and components
// {c: {k: "v"}} give "app x c -k v".
std::string BaseInstaller::buildArguments(const std::string& name, const Variant::Map& options) {
    std::vector<std::string> first{name};
    std::vector<std::string> second;
    for (const auto& [key, value] : options) {
        if (key == "required") {
            for (const Variant& element : value.asList()) {
                first.push_back(element.asString());
            }
        } else if (key == "components") {
            std::vector<std::string> pieces;
            for (const auto& [component, componentOptions] : value.asMap()) {
                pieces.push_back(component);
                for (const auto& [k, v] : componentOptions.asMap()) {
                    pieces.push_back("-" + k + " " + v.asString());
                }
            }
            second.push_back(joined(pieces, " "));
        } else {
            first.push_back("-" + key + " " + value.asString());
        }
    }
    first.insert(first.end(), second.begin(), second.end());
    return joined(first, " ");
}

void BaseInstaller::install(const std::string& name, const Variant::Map& options) {
    runInstaller(buildArguments(name, options));
}

void BaseInstaller::metaInstall(const Variant::Map& applications) {
    std::vector<std::string> each;
    for (const auto& [application, options] : applications) {
        each.push_back(buildArguments(application, options.asMap()));
    }
    // Each application's own argument line, separated by " : ", for example "a x : b -o 1".
    runInstaller(joined(each, " : "));
}

namespace {

// Standard error as the error report: its first bytes up to the limit, and whether
// anything but blanks came after them.
class ErrorReport {
public:
    // text_ never grows past kErrorReportLimit, because each piece is cut to the room left, and
    // cut_ stays set once set. Example with limit 10 and 8 bytes held: the line "abc" leaves "ab"
    // and drops "c\r\n", which sets cut_; the line "ab" drops only "\r\n", so cut_ stays false.
    void add(const std::string& line) {
        std::string piece = line + "\r\n";
        const std::size_t room = BaseInstaller::kErrorReportLimit - text_.size();
        if (piece.size() > room && !cut_) {
            cut_ = piece.find_first_not_of(kBlanks, room) != std::string::npos;
        }
        piece.resize(std::min(room, piece.size()));
        text_ += piece;
    }
    std::string text() const {
        // Trimming removes the last line's "\r\n" and any blank lines at either end; the cut
        // notice goes on its own line, or stands alone when nothing else is left.
        std::string report = trimmed(text_);
        if (cut_) {
            report += (report.empty() ? "" : "\r\n") + std::string(BaseInstaller::kErrorReportCut);
        }
        return report;
    }

private:
    std::string text_;
    bool cut_ = false;
};

// Waits for the child's exit, then for its readers: at most kOutputGrace for the
// streams to end, as a program the child started may hold them open for as long as it
// runs; after that the readers take what the pipes hold and end.
runtime::Process::Exit awaitEnd(runtime::Process& process,
                                const std::vector<std::shared_ptr<StdoutInstallThread>>& readers,
                                const std::string& who) {
    // The child's end is awaited first; the grace then runs from that moment, with one deadline
    // shared by all readers rather than one per reader.
    const runtime::Process::Exit exit = process.wait();
    const auto deadline = std::chrono::steady_clock::now() + BaseInstaller::kOutputGrace;
    bool ended = true;
    for (const auto& reader : readers) {
        // The wait comes before && so that every reader is still waited for after one has missed
        // the deadline.
        ended = reader->waitUntilDone(deadline) && ended;
    }
    if (!ended) {
        logger::info("{} has ended, but its output is still held open by a program it started: "
                     "reading what is there and closing it",
                     who);
        for (const auto& reader : readers) {
            reader->stopWaiting();
        }
    }
    for (const auto& reader : readers) {
        // After stopWaiting, each reader ends once it has taken what the pipe holds, so this wait
        // has no deadline.
        reader->waitUntilDone();
    }
    logger::info("{} ended with {}", who, exit.describe());
    return exit;
}

} // namespace

void BaseInstaller::runInstaller(const std::string& arguments) {
    // Everything the request needs starts downloading now; whatever ends the request,
    // its downloads that no other request wants stop.
    std::shared_ptr<net::PayloadCache::Prefetch> payloads;
    // Without startFetching nothing is prefetched, payloads stays null, and the later steps get a
    // null pointer.
    if (environment_.startFetching) {
        payloads = environment_.startFetching(!environment_.dotNetInstalled());
    }
    const runtime::ScopeGuard stopFetching([&payloads] {
        if (payloads) {
            payloads->stop();
        }
    });
    runtime::PipedChild child;
    // A shared_ptr<void> holds whatever keep owns without naming its type.
    std::shared_ptr<void> unpacked; // the installer's folder, kept until its run ended
    {
        std::lock_guard<std::mutex> lock(preparingMutex);
        // The archives are unpacked while .NET is set up; a failure of either is
        // reported in the steps' order, .NET's first.
        std::optional<PreparedInstaller> installer;
        std::exception_ptr preparingFailed;
        // The thread captures locals by reference, so both paths below join it before those locals
        // go out of scope; its failure is carried out in preparingFailed.
        std::thread preparing([&] {
            try {
                installer.emplace(environment_.prepareInstaller(payloads.get()));
            } catch (...) {
                preparingFailed = std::current_exception();
            }
        });
        try {
            if (!environment_.dotNetInstalled()) {
                environment_.installDotNet(onProgress_, payloads.get());
            }
        } catch (...) {
            // Nothing after a failed step: the archives' downloads stop, and what was
            // unpacked goes with `installer`.
            if (payloads) {
                payloads->stop();
            }
            // Joined before rethrowing, because destroying a std::thread that is still joinable
            // calls std::terminate. The preparing thread's own failure, if any, is dropped in
            // favour of .NET's.
            preparing.join();
            throw;
        }
        preparing.join();
        if (preparingFailed) {
            std::rethrow_exception(preparingFailed);
        }
        // installer holds a value here, because without preparingFailed the emplace succeeded. Its
        // keep moves out so the folder outlives this locked block.
        unpacked = std::move(installer->keep);
        logger::info(installer->path + " install " + arguments);
        child = runtime::startWithPipes(installer->path, "install " + arguments);
    }

    // Shared with the collector's callback, so the report lives as long as that reader can still
    // add to it.
    auto errors = std::make_shared<ErrorReport>();
    auto relay = std::make_shared<StdoutInstallThread>(std::move(child.stdoutPipe), onProgress_);
    auto collector = std::make_shared<StdoutInstallThread>(
        std::move(child.stderrPipe), [errors](const std::string& line) { errors->add(line); });
    // Whatever ends this request early, the readers report nothing after it.
    runtime::ScopeGuard quiet([&relay, &collector] {
        relay->silence();
        collector->silence();
    });
    // Started only after the guard exists, so an exception from here on still silences both
    // readers.
    relay->start();
    collector->start();
    // The result comes after the last progress line, also when it is an error: the
    // movie never sees progress after the end of the request.
    const runtime::Process::Exit exit =
        awaitEnd(child.process, {relay, collector}, "The product installer");
    unpacked.reset(); // the folder is gone before the movie hears the result
    const std::string ending = "The product installer ended with " + exit.describe() + ".";
    const std::string report = errors->text();
    if (!report.empty()) {
        // Any text on standard error makes the result an error even when the run succeeded. When
        // the run failed, the ending line follows the report after "\r\n".
        onError_(exit.succeeded() ? report : report + "\r\n" + ending);
        return;
    }
    if (!exit.succeeded()) {
        onError_(ending);
        return;
    }
    onComplete_("Installed");
}

// Builds "uninstall name", adds each non-component option as " -key value" in map order, and puts
// the components last, for example "uninstall app -o 1 c -k v".
std::string BaseInstaller::uninstallArguments(const std::string& name,
                                              const Variant::Map& options) {
    logger::info("About to parse options");
    std::string arguments = "uninstall " + name;
    std::string components;
    for (const auto& [key, value] : options) {
        if (key == "components") {
            for (const auto& [component, componentOptions] : value.asMap()) {
                components += " " + component;
                logger::info("Got Component: " + component);
                for (const auto& [k, v] : componentOptions.asMap()) {
                    components += " -" + k + " " + v.asString();
                }
            }
        } else {
            const std::string& text = value.asString();
            logger::info("Got Option: " + key + " = " + text);
            arguments += " -" + key + " " + text;
        }
    }
    return arguments + components;
}

void BaseInstaller::uninstall(const std::string& name, const Variant::Map& options) {
    const std::string arguments = uninstallArguments(name, options);
    // With the standard environment, this is installer.exe in the commondir folder named by the
    // desktop configuration.
    const std::string program =
        environment_.uninstallerFolder() + runtime::kNativeSeparator + "installer.exe";
    logger::info(program + " " + arguments);
    runtime::PipedChild child = runtime::startWithPipes(program, arguments);
    // Nobody reads the uninstaller's standard error: with our end closed its writes
    // fail at once instead of filling the pipe and stopping it for ever.
    child.stderrPipe.close();
    auto relay = std::make_shared<StdoutInstallThread>(std::move(child.stdoutPipe), onProgress_);
    runtime::ScopeGuard quiet([&relay] { relay->silence(); });
    relay->start();
    // Its end is logged, not reported: an uninstall ends "Uninstalled" whatever it did.
    awaitEnd(child.process, {relay}, "The uninstaller");
    onComplete_("Uninstalled");
}

StdoutInstallThread::StdoutInstallThread(runtime::PipeReader stream, Callback onLine)
    : stream_(std::move(stream)), onLine_(std::move(onLine)) {}

// Taking mutex_, which the reader holds while it relays a line, means any line being relayed has
// finished when this returns and no other line follows.
void StdoutInstallThread::silence() {
    std::lock_guard<std::mutex> lock(mutex_);
    silenced_ = true;
}

// streamMutex_ and streamClosed_ keep this from reaching a stream that run has already closed.
void StdoutInstallThread::stopWaiting() {
    std::lock_guard<std::mutex> lock(streamMutex_);
    if (!streamClosed_) {
        stream_.stopWaiting();
    }
}

void StdoutInstallThread::waitUntilDone() {
    std::unique_lock<std::mutex> lock(doneMutex_);
    doneChanged_.wait(lock, [this] { return done_; });
}

// True when done_ became true before the deadline; on timeout, wait_until checks the predicate
// once more.
bool StdoutInstallThread::waitUntilDone(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(doneMutex_);
    return doneChanged_.wait_until(lock, deadline, [this] { return done_; });
}

void StdoutInstallThread::run() {
    // Runs on every exit of run: the stream is closed before done_ is set, so a waiter that wakes
    // finds the pipe already closed.
    runtime::ScopeGuard finish([this] {
        {
            std::lock_guard<std::mutex> lock(streamMutex_);
            stream_.close();
            streamClosed_ = true;
        }
        std::lock_guard<std::mutex> lock(doneMutex_);
        done_ = true;
        doneChanged_.notify_all();
    });
    try {
        runtime::readLines([this](char* b, std::size_t n) { return stream_.read(b, n); },
                           [this](const std::string& line) {
                               std::lock_guard<std::mutex> lock(mutex_);
                               if (silenced_) {
                                   return;
                               }
                               // A report that fails ends the relaying, not the reading: a child
                               // whose output nobody drains would stop for ever.
                               try {
                                   onLine_(line);
                               } catch (const std::exception& e) {
                                   logger::info(
                                       std::string("Relaying the installer's output failed: ") +
                                       e.what());
                                   silenced_ = true;
                               }
                           },
                           BaseInstaller::kLineLimit);
    } catch (const std::exception& e) {
        logger::info(std::string("Reading the installer's output failed: ") + e.what());
    }
}

// Uses the live trees: the desktop configuration, plus each application's data and config through
// config::app.
Variant::RecordList ListApps() {
    return ListApps(config::app::GetDesktopConfig(), &config::app::GetAppData,
                    &config::app::GetAppConfig);
}

std::string GetVersion(const std::string& name) {
    return GetVersion(config::app::GetAppData(name));
}

Variant::RecordList ListApps(const std::shared_ptr<config::Config>& desktopConfig,
                             const AppTree& appData, const AppTree& appConfig) {
    const auto registry = sectionOf(desktopConfig->get("appregistry"), "appregistry");
    Variant::RecordList records;
    registry->forEach(
        [&](const std::string& name, const std::shared_ptr<config::ConfigBase>& node) {
            // "1000" and "0" remain when an application's trees fail to load or lack the value, so
            // the entry is still listed and is compared as latest "1000" against installed "0".
            std::string latest = "1000";
            try {
                latest = GetVersion(appData(name));
            } catch (const std::exception&) {
            }
            std::string installed = "0";
            try {
                installed = textOf(appConfig(name)->get("version"), "version");
            } catch (const std::exception&) {
            }
            Variant::StringList components;
            // A registry entry that is not a section throws out of forEach and fails the whole
            // listing. Only the entry's sub-sections count as components; its values are skipped.
            sectionOf(node, name)
                ->forEach([&components](const std::string& key,
                                        const std::shared_ptr<config::ConfigBase>& entry) {
                    if (std::dynamic_pointer_cast<config::Config>(entry)) {
                        components.push_back(key);
                    }
                    return 0;
                });
            Variant::Map record;
            record["name"] = Variant(name);
            record["version"] = Variant(latest);
            record["upgrade"] = Variant(Version(latest).compare(installed) > 0);
            record["components"] = Variant(std::move(components));
            records.push_back(std::make_shared<ListAppsVariant>(std::move(record)));
            return 0;
        });
    return records;
}

std::string GetVersion(const std::shared_ptr<config::Config>& appData) {
    // The latest version is the text at autoupdate/latestversion in the application's data tree.
    return textOf(appData->get("autoupdate")->get("latestversion"), "latestversion");
}

} // namespace vx::install
