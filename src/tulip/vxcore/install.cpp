/*
 * Carries out the functions of "tulip.vxcore.install". Each Do* function makes a worker that holds
 * its own arguments and the application, starts it, and returns null at once. The worker's run
 * builds a BaseInstaller whose three callbacks lead back to OnComplete, OnProgress and OnError;
 * these forward to the movie through the application window's DoCallback. Any exception from the
 * request is logged and turned into a single OnError. Uninstall and CheckUpdates instead launch
 * the bootstrapper: BuildCall reads "coredir" and the Python paths, then hands the call to
 * startBootstrapper.
 */
#include "tulip/vxcore/install.h"

#include "runtime/Format.h"
#include "runtime/ScopeGuard.h"
#include "vx/Exception.h"
#include "vx/config/ConfigScalar.h"
#include "vx/config/app.h"
#include "vx/install/DotNetInstaller.h"
#include "vx/logger.h"
#include "vx/servers.h"
#include "vx/vxpath.h"

namespace tulip::vxcore::install {
namespace {

using vx::Variant;

// The worker objects are kept alive by their threads; the functions keep nothing.
template <class Worker> Variant startWorker(const Variant::List& args, const Context& context) {
    // The movie gets null at once; the outcome arrives later through the callbacks.
    std::make_shared<Worker>(args, context)->start();
    return Variant::nullPointer();
}

std::shared_ptr<vx::application::IApplicationWindow> windowOf(const Context& application) {
    if (!application) {
        return nullptr;
    }
    // Null when the context is empty or exposes no IApplicationWindow, since dynamic_pointer_cast
    // yields empty for an empty or unrelated pointer; report then logs and drops the message.
    return std::dynamic_pointer_cast<vx::application::IApplicationWindow>(
        application->getInterface("IApplicationWindow"));
}

} // namespace

// The ids follow this order, so inserting or moving a line renumbers every later function the
// movie calls by id.
void registerFunctions(external::proxy::NamespaceResolver& target) {
    target.addFunction("Uninstall", &Uninstall);
    target.addFunction("CheckUpdates", &CheckUpdates);
    target.addFunction("GetInstallConfigUrl", &GetInstallConfigUrl);
    target.addFunction("DoInstall", &DoInstall);
    target.addFunction("DoMetaInstall", &DoMetaInstall);
    target.addFunction("DoUninstall", &DoUninstall);
    target.addFunction("ListApps", &ListApps);
    target.addFunction("GetVersion", &GetVersion);
    target.addFunction("IsDotNetInstalled", &IsDotNetInstalled);
}

InstallThread::InstallThread(Variant::List args, Context application,
                             vx::install::InstallEnvironment environment)
    : args_(std::move(args)), application_(std::move(application)),
      environment_(std::move(environment)) {}

void InstallThread::report(const char* function, const std::string& message) {
    const std::shared_ptr<vx::application::IApplicationWindow> window = windowOf(application_);
    if (!window) {
        vx::logger::info("No window to report {} to: {}", function, message);
        return;
    }
    // Only the completion is bracketed by log lines, so the log shows whether the final callback
    // into the movie returned.
    const bool completing = std::string_view(function) == "OnComplete";
    if (completing) {
        vx::logger::info("About to do Callback");
    }
    window->getWindow().DoCallback(function, Variant::List{Variant(message)});
    if (completing) {
        vx::logger::info("Callback Complete");
    }
}

void InstallThread::OnComplete(const std::string& message) {
    vx::logger::info("Got an OnComplete");
    report("OnComplete", message);
}

void InstallThread::OnProgress(const std::string& message) {
    report("OnProgress", message);
}

void InstallThread::OnError(const std::string& message) {
    report("OnError", message);
}

void InstallThread::carryOut(const std::function<void(vx::install::BaseInstaller&)>& request) {
    // The installer is built inside the try, so a failure in its constructor is reported like a
    // failure in the request.
    try {
        // The callbacks capture this; the installer is local to this call, so it never outlives
        // the worker.
        vx::install::BaseInstaller installer([this](const std::string& m) { OnComplete(m); },
                                             [this](const std::string& m) { OnProgress(m); },
                                             [this](const std::string& m) { OnError(m); },
                                             environment_);
        request(installer);
    } catch (const std::exception& e) {
        const std::string message = e.what();
        vx::logger::info("The install request failed: {}", message);
        // The report itself can throw, from the window's DoCallback; catching it here keeps the
        // exception from escaping the thread's run.
        try {
            OnError(message);
        } catch (const std::exception& again) {
            vx::logger::info("The failure could not be reported: {}", again.what());
        }
    }
}

const Variant& InstallThread::arg(std::size_t index) const {
    // A short argument list becomes a TypeMismatch, which carryOut reports through OnError,
    // instead of an out-of-range access.
    if (index >= args_.size()) {
        throw vx::TypeMismatch(runtime::format("Argument {} is missing", index));
    }
    return args_[index];
}

void InstallThread::run() {
    carryOut([this](vx::install::BaseInstaller& installer) {
        // arg(0) must be a string and arg(1) a map; a failure here happens inside carryOut and so
        // ends as OnError.
        installer.install(arg(0).asString(), arg(1).asMap());
    });
}

MetaInstallThread::MetaInstallThread(vx::Variant::List args, Context application,
                                     vx::install::InstallEnvironment environment)
    : InstallThread(std::move(args), std::move(application), std::move(environment)),
      closeHeld_(windowOf(this->application())) {
    if (closeHeld_) {
        closeHeld_->holdClose();
    }
}

MetaInstallThread::~MetaInstallThread() {
    releaseClose();
}

void MetaInstallThread::releaseClose() noexcept {
    // std::exchange empties closeHeld_ first, so the guard in run and the destructor together
    // release the window's close at most once.
    if (const auto window = std::exchange(closeHeld_, nullptr)) {
        try {
            window->releaseClose();
        } catch (const std::exception& e) {
            vx::logger::info("Enabling the close again failed: {}", e.what());
        }
    }
}

void MetaInstallThread::run() {
    // After the result, however the request ends: the user can close once it is over.
    const runtime::ScopeGuard release([this] { releaseClose(); });
    carryOut(
        [this](vx::install::BaseInstaller& installer) { installer.metaInstall(arg(0).asMap()); });
}

void UninstallThread::run() {
    carryOut([this](vx::install::BaseInstaller& installer) {
        const std::string& name = arg(0).asString();
        // args()[1] is read directly only after the size check; a missing or empty second argument
        // uninstalls with an empty option map.
        if (args().size() > 1 && !args()[1].empty()) {
            installer.uninstall(name, args()[1].asMap());
        } else {
            installer.uninstall(name, {});
        }
    });
}

BootstrapperCall bootstrapperCall(const std::string& coredir, const std::string& python,
                                  const std::string& target, const std::string& option) {
    BootstrapperCall call;
    // For example, python "py", target "app" and option "-u" give file <dir>/bootstrapper.exe and
    // parameters -uninstall"py" "<script>" -u app.
    call.directory = vx::vxpath::normalise(coredir);
    call.file = vx::vxpath::join(call.directory, "bootstrapper.exe");
    const std::string script =
        vx::vxpath::GetPythonFile(vx::vxpath::join(call.directory, "pyvxcore/installer.py"));
    // The placeholders are positional. Only the interpreter and script paths are quoted, so the
    // option text can carry several switches, as "--update --notify" does.
    call.parameters =
        runtime::format("-uninstall\"{0}\" \"{1}\" {2} {3}", python, script, option, target);
    return call;
}

void BuildCall(const std::string& target, const std::string& option) {
    vx::logger::info("BuildCall");
    // dynamic_pointer_cast yields null for a value of any other kind, or for an empty pointer, and
    // that case is refused below.
    const auto coredir = std::dynamic_pointer_cast<vx::config::ConfigText>(
        vx::config::app::GetDesktopData()->get("coredir"));
    if (!coredir) {
        throw vx::VXException("coredir is not a text value in desktopdata.cfg");
    }
    vx::logger::info("Calling GetPythonExe");
    const std::string python = vx::vxpath::GetPythonExe();
    vx::logger::info("GetPythonFile");
    const BootstrapperCall call = bootstrapperCall(coredir->value(), python, target, option);
    vx::logger::info(call.parameters);
    vx::logger::info(call.file);
    startBootstrapper(call);
}

Variant Uninstall(const Variant::List& args, const Context&) {
    // args.at throws std::out_of_range on an empty list; this function does not catch it.
    BuildCall(args.at(0).asString(), "-u");
    return Variant::nullPointer();
}

Variant CheckUpdates(const Variant::List& args, const Context&) {
    BuildCall(args.at(0).asString(), "--update --notify");
    return Variant(false);
}

Variant GetInstallConfigUrl(const Variant::List&, const Context&) {
    return Variant(vx::servers::content() + "/apps/installer/dirovivov/install_dirovivov.xml");
}

Variant DoInstall(const Variant::List& args, const Context& context) {
    return startWorker<InstallThread>(args, context);
}

Variant DoMetaInstall(const Variant::List& args, const Context& context) {
    return startWorker<MetaInstallThread>(args, context);
}

Variant DoUninstall(const Variant::List& args, const Context& context) {
    return startWorker<UninstallThread>(args, context);
}

Variant ListApps(const Variant::List&, const Context&) {
    return Variant(vx::install::ListApps());
}

Variant GetVersion(const Variant::List& args, const Context&) {
    return Variant(vx::install::GetVersion(args.at(0).asString()));
}

Variant IsDotNetInstalled(const Variant::List& args, const Context&) {
    return Variant(vx::install::DotNetInstaller::IsDotNetInstalled(args.at(0).asString()));
}

} // namespace tulip::vxcore::install
