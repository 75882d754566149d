// "tulip.vxcore.install" under Windows: the bootstrapper, started through the shell.
#include "tulip/vxcore/install.h"

#include "runtime/Paths.h"
#include "runtime/win32/WinText.h"
#include "support/win32/TestPaths.h"
#include "vx/vxpath.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing_support::wineVisible;

TEST(BootstrapperCall, ParametersAndFolders) {
    // A folder per process id, so concurrent runs never share it.
    const std::string folder =
        wineVisible(STANDIN_BOOTSTRAPPER_DIR) + "\\core-" + std::to_string(GetCurrentProcessId());
    // The results use this normalised form, with forward slashes as in the expected strings below.
    const std::string slashed = vx::vxpath::normalise(folder);
    fs::create_directories(runtime::pathFromUtf8(folder + "\\pyvxcore"));
    const auto call = [&] {
        return tulip::vxcore::install::bootstrapperCall(folder, "C:/Python25/pythonw.exe", "abc",
                                                        "-u");
    };

    // Only installer.pyc: the compiled script.
    { std::ofstream(runtime::pathFromUtf8(folder + "\\pyvxcore\\installer.pyc")) << "c"; }
    auto pyc = call();
    EXPECT_EQ(pyc.file, slashed + "/bootstrapper.exe");
    EXPECT_EQ(pyc.directory, slashed);
    // Expected: "-uninstall" directly followed by the quoted interpreter, then the quoted script,
    // the flags and the name last.
    EXPECT_EQ(pyc.parameters, "-uninstall\"C:/Python25/pythonw.exe\" \"" + slashed +
                                  "/pyvxcore/installer.pyc\" -u abc");

    // With installer.py present it wins.
    { std::ofstream(runtime::pathFromUtf8(folder + "\\pyvxcore\\installer.py")) << "p"; }
    // When both installer.py and installer.pyc exist, the .py file is chosen.
    EXPECT_EQ(call().parameters, "-uninstall\"C:/Python25/pythonw.exe\" \"" + slashed +
                                     "/pyvxcore/installer.py\" -u abc");

    // Started for real: the stand-in notes its command line and folder.
    fs::copy_file(runtime::pathFromUtf8(wineVisible(STANDIN_BOOTSTRAPPER)),
                  runtime::pathFromUtf8(folder + "\\bootstrapper.exe"),
                  fs::copy_options::overwrite_existing);
    const auto started = tulip::vxcore::install::bootstrapperCall(folder, "C:/Python25/pythonw.exe",
                                                                  "abc", "--update --notify");
    tulip::vxcore::install::startBootstrapper(started);
    const std::string record = folder + "\\bootstrapper.record";
    std::string line;
    // Polls for the record for up to 200 × 50 ms, that is ten seconds.
    for (int i = 0; i < 200 && line.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(runtime::pathFromUtf8(record));
        std::getline(in, line);
    }
    ASSERT_FALSE(line.empty()) << "the bootstrapper did not run";
    const std::string recordedFolder = vx::vxpath::normalise(line.substr(0, line.find('\t')));
    // The folder is compared ignoring case, since a path can come back in a different case than it
    // was given.
    EXPECT_EQ(CompareStringOrdinal(runtime::win32::widen(recordedFolder).c_str(), -1,
                                   runtime::win32::widen(slashed).c_str(), -1, TRUE),
              CSTR_EQUAL)
        << recordedFolder;
    const std::string commandLine = line.substr(line.find('\t') + 1);
    // The command line also carries the program itself, so the test only checks that it contains
    // the parameters.
    EXPECT_NE(commandLine.find(started.parameters), std::string::npos) << commandLine;
    std::error_code ignored; // the bootstrapper may still be leaving its folder
    fs::remove_all(runtime::pathFromUtf8(folder), ignored);
}

} // namespace
