// The command lines the product installer receives under Windows, as the stand-in
// (STANDIN_INSTALLER) records them: the program in quotes, then the arguments as built.
#include "vx/install/BaseInstaller.h"

#include "runtime/Paths.h"
#include "support/InstallChild.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using testing_support::processUnique;
using vx::Variant;
using vx::install::BaseInstaller;

const std::string kInstaller = testing_support::installerProgram();

// Here .NET counts as present and its step does nothing, so each run goes straight to the program.
vx::install::InstallEnvironment standIn() {
    vx::install::InstallEnvironment e;
    e.dotNetInstalled = [] { return true; };
    e.installDotNet = [](const vx::install::Callback&, vx::net::PayloadSource*) {};
    e.prepareInstaller = [](vx::net::PayloadSource*) { return kInstaller; };
    e.uninstallerFolder = [] { return testing_support::uninstallerFolder(); };
    return e;
}

// All three callbacks drop their messages; these tests read only the commands the program
// recorded.
BaseInstaller quiet() {
    const auto ignore = [](const std::string&) {};
    return BaseInstaller(ignore, ignore, ignore, standIn());
}

// `program` in quotes, as a command line begins.
std::string quoted(const std::string& program) {
    std::string out;
    out += '"';
    out += program;
    out += '"';
    return out;
}

// The command lines the stand-in recorded that contain `marker`.
std::vector<std::string> recordedCommandLines(const std::string& marker) {
    // The record sits beside the program: its path without the last four characters, plus
    // ".record". Each line's text up to its first tab is dropped; a line without a tab is kept
    // whole, since npos + 1 is 0.
    std::ifstream in(
        runtime::pathFromUtf8(kInstaller.substr(0, kInstaller.size() - 4) + ".record"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        const std::string commandLine = line.substr(line.find('\t') + 1);
        // The callers end each marker with a space, which keeps a name from matching a longer name
        // that begins with it.
        if (commandLine.find(marker) != std::string::npos) {
            out.push_back(commandLine);
        }
    }
    return out;
}

// Each run must leave exactly one recorded line: the quoted program, the verb, the name and the
// arguments as buildArguments lays them out; the meta-install line is found by the first
// application's name.
TEST(InstallerCommandLine, InstallMetaInstallAndUninstall) {
    const std::string name = processUnique("run-plain");
    quiet().install(name, Variant::Map{{"silent", "1"}});
    EXPECT_EQ(recordedCommandLines(name + " "),
              std::vector<std::string>{quoted(kInstaller) + " install " + name + " -silent 1"});

    const std::string a = processUnique("meta-a");
    const std::string b = processUnique("meta-b");
    quiet().metaInstall(Variant::Map{
        {a, Variant::Map{{"x", "1"}}},
        {b, Variant::Map{{"components", Variant::Map{{"c", Variant::Map{{"k", "v"}}}}}}}});
    EXPECT_EQ(recordedCommandLines(a + " "),
              std::vector<std::string>{quoted(kInstaller) + " install " + a + " -x 1 : " + b +
                                       " c -k v"});

    const std::string un = processUnique("un-abc");
    quiet().uninstall(un, Variant::Map{{"force", "1"}, {"stderr", "ignored"}});
    // The uninstaller is installer.exe in its folder, joined with a backslash.
    EXPECT_EQ(
        recordedCommandLines(un + " "),
        std::vector<std::string>{quoted(testing_support::uninstallerFolder() + "\\installer.exe") +
                                 " uninstall " + un + " -force 1 -stderr ignored"});
}

} // namespace
