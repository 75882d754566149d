// One install, meta-install or uninstall request of the movie, carried out as one run
// of the product's own installer program: .NET Framework 2.0 first, then the core
// archives, then the child, whose standard output is relayed line by line as progress
// and whose standard error, if it says anything, is the error report. Also the two
// queries answered from the product's configuration files (ListApps, GetVersion).
//
// The steps keep that order, but the time between them is not spent waiting: every
// payload the request needs starts downloading when it starts (one after another, in
// the order the steps use them, so the link is always busy), and the core archives are
// unpacked while the .NET Framework's setup runs.
//
// A BaseInstaller serves one request on the thread that calls it (an install worker);
// its callbacks are called from that thread and from the reader of the child's
// standard output, never both at once. Errors that stop a request before the child is
// running (a failed download, archive or .NET install, a child that cannot be
// started, an option of the wrong kind) are thrown to the caller; nothing is reported
// through the callbacks for them.
//
// A request ends once the child has exited and its output has been read: what it
// wrote before its end is always relayed, but a program it started that inherited its
// standard output and error (and so holds them open) is waited for only
// kOutputGrace after the child's exit; then the rest of what is in the pipes is read
// and the pipes are closed. Lines are cut at kLineLimit and the error report at
// kErrorReportLimit, so memory stays bounded whatever a child prints.
#pragma once

#include "runtime/PipedProcess.h"
#include "runtime/Thread.h"
#include "vx/Variant.h"
#include "vx/config/Config.h"
#include "vx/net/PayloadCache.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace vx::install {

using Callback = std::function<void(const std::string&)>;

// The product installer, ready to run: its path, and what must stay until its run has
// ended (the folder it was unpacked into goes when the last copy of `keep` does).
// A path alone converts to one (an installer that needs nothing kept).
struct PreparedInstaller {
    PreparedInstaller(std::string path, std::shared_ptr<void> keep = {})
        : path(std::move(path)), keep(std::move(keep)) {}
    std::string path;
    std::shared_ptr<void> keep;
};

// What a request needs from outside the installer itself. The standard one uses the
// registry, the content server and the product's configuration; tests put in their own.
struct InstallEnvironment {
    std::function<bool()> dotNetInstalled; // is .NET 2.0 there?
    // Starts fetching the payloads the request's steps will need (the .NET package when
    // `withDotNet`, then the core archives), in the background; the steps get them
    // through what it answers. May be empty (or answer null): each step then fetches
    // its own as it comes to it.
    std::function<std::shared_ptr<net::PayloadCache::Prefetch>(bool withDotNet)> startFetching;
    // `payloads` is what startFetching answered (may be null).
    std::function<void(const Callback& onProgress, net::PayloadSource* payloads)> installDotNet;
    // Unpacks, answers Installer.exe; may run beside installDotNet.
    std::function<PreparedInstaller(net::PayloadSource* payloads)> prepareInstaller;
    std::function<std::string()> uninstallerFolder; // "commondir" of desktopconfig.cfg

    static InstallEnvironment standard();
};

class BaseInstaller {
public:
    // How long the output of a child that has exited may stay open (held by programs
    // it started) before the request stops waiting for it.
    static constexpr std::chrono::milliseconds kOutputGrace{2000};
    // A longer line of a child's output is relayed as its first kLineLimit bytes and
    // runtime::lineCutMarker (how many bytes were left out); the rest is dropped.
    static constexpr std::size_t kLineLimit = 1024 * 1024;
    // The error report keeps the first kErrorReportLimit bytes of standard error
    // (lines joined by "\r\n"); when more came it ends in kErrorReportCut.
    static constexpr std::size_t kErrorReportLimit = 64 * 1024;
    static constexpr const char* kErrorReportCut =
        "[The error report was cut here: it is longer than 64 KiB.]";

    BaseInstaller(Callback onComplete, Callback onProgress, Callback onError,
                  InstallEnvironment environment = InstallEnvironment::standard());

    // runInstaller(buildArguments(name, options)).
    void install(const std::string& name, const Variant::Map& options);
    // The arguments of every application (each value an option object), joined by " : ".
    void metaInstall(const Variant::Map& applications);
    // Runs "<commondir>\installer.exe uninstall NAME ..." ("/" on POSIX) and relays its
    // standard output; ends with "Uninstalled" whatever the child did, and logs how it
    // ended ("The uninstaller ended with exit code N").
    void uninstall(const std::string& name, const Variant::Map& options);

    // NAME, then the options as "-key value" and the bare "required" elements, then one
    // group per component: "component -k v ...". Values are taken as texts.
    static std::string buildArguments(const std::string& name, const Variant::Map& options);
    // "uninstall NAME -key value ... component -k v ...", logging each option and
    // component as it goes.
    static std::string uninstallArguments(const std::string& name, const Variant::Map& options);

    // Runs the product installer with " install " + `arguments`. Reports each line of
    // its standard output through onProgress; once the child has exited and the last
    // progress line has been delivered, exactly one result:
    //   - standard error said something: onError with its trimmed text (lines joined by
    //     "\r\n"), followed by a line naming the child's end when that was no success;
    //   - else the child did not end with exit code 0: onError
    //     "The product installer ended with " + Process::Exit::describe() + ".";
    //   - else onComplete "Installed".
    // Preparing the archives and starting the child are serialised across all requests
    // of the process, so no request runs an installer that another is still unpacking.
    void runInstaller(const std::string& arguments);

private:
    Callback onComplete_;
    Callback onProgress_;
    Callback onError_;
    InstallEnvironment environment_;
};

// Reads the lines of one of a child's output streams (cut at BaseInstaller::kLineLimit)
// and hands each to a callback on a thread of its own: the relay of standard output
// as progress, the collector of standard error. Owned by a std::shared_ptr (see
// runtime::Thread); the reading end of the pipe is its own and is closed when the
// stream has ended.
class StdoutInstallThread : public runtime::Thread {
public:
    StdoutInstallThread(runtime::PipeReader stream, Callback onLine);

    // From now on lines are read and dropped, so a child that goes on writing is never
    // blocked; returns once no line is being delivered any more. Any thread.
    void silence();
    // From now on the reader takes only what the pipe already holds, then ends (see
    // runtime::PipeReader::stopWaiting). Any thread.
    void stopWaiting();
    // Blocks until the stream has ended and every line has been delivered (or dropped);
    // with a deadline, at most until then, answering whether it has ended.
    void waitUntilDone();
    bool waitUntilDone(std::chrono::steady_clock::time_point deadline);

protected:
    void run() override;

private:
    runtime::PipeReader stream_;
    Callback onLine_;
    std::mutex streamMutex_; // guards stream_ against stopWaiting while it is closed
    bool streamClosed_ = false;
    std::mutex mutex_; // held while a line is delivered
    bool silenced_ = false;
    std::mutex doneMutex_;
    std::condition_variable doneChanged_;
    bool done_ = false;
};

// One record per application under "appregistry" of desktopconfig.cfg, in its order:
// "name", "version" (latest known, "1000" when none), "upgrade" (latest above the
// installed version, "0" when none is recorded), "components" (its sections' keys).
// A missing "appregistry" throws the configuration's lookup error.
Variant::RecordList ListApps();

// "latestversion" of the section "autoupdate" of the application's appdata.cfg; the
// lookup error of the configuration when there is none.
std::string GetVersion(const std::string& name);

// The same over given trees: desktopconfig.cfg's, and the finders of an application's
// appdata.cfg and appconfig.cfg trees (each may throw; ListApps then keeps its default).
using AppTree = std::function<std::shared_ptr<config::Config>(const std::string& name)>;
Variant::RecordList ListApps(const std::shared_ptr<config::Config>& desktopConfig,
                             const AppTree& appData, const AppTree& appConfig);
std::string GetVersion(const std::shared_ptr<config::Config>& appData);

} // namespace vx::install
