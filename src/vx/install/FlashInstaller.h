// The two start-up tasks that prepare the Flash Player for the installer movie:
// installing the Flash Player control when it is missing, and entering the movie's
// folder into a Flash Player trust file (the machine's, else the user's own) so that
// the movie, played from a local file, may call the host. No state; called by the
// start-up worker. Windows only (FlashInstaller_win32.cpp), as the start-up is.
#pragma once

#include "vx/release/TrustedPayloads.h"

#include <memory>
#include <string>

namespace vx::install::FlashInstaller {

// Where the Flash Player installer is fetched from, below the download server.
inline constexpr char kInstallerPath[] =
    "/get/flashplayer/current/licensing/win/install_flash_player_10_active_x.exe";
// The trust file's name in the trust folder.
inline constexpr char kTrustFileName[] = "vxi-trust.cfg";

// Downloads the installer from `url` into a download folder of its own (removed
// again before the call returns), checked against `payloads`, runs it with "/S" and
// waits for it. Download and start failures are the download layer's VXException
// kinds: an answer other than 200 is a VXDownloadException naming the status, and
// nothing is run; an installer the release manifest refuses is its
// release::PayloadError, and nothing is run. A failed wait is a runtime::Exception
// "Unable to successfully install Flash.". The installer's exit code is not looked at.
void installFrom(const std::string& url, std::shared_ptr<const release::TrustedPayloads> payloads);
// installFrom the Flash Player download server the program was built with, checked
// against the program's payloads (release::programPayloads).
void installFlash();

// Makes sure a trust file lists the normalised `folder`: an existing line equal to it
// once normalised leaves the file as it is; otherwise the entry and "\r\n" are
// appended. Other lines are never touched. The machine-wide file
// (GetFlashTrustDirectory() + "vxi-trust.cfg") first; when its folder cannot be made
// ("Failed to create FOLDER") or the append fails ("Failed to write to file at FILE"),
// that is logged and the user's own (GetUserFlashTrustDirectory() + "vxi-trust.cfg")
// is used by the same rules. An append logs "Flash trust file is written: FILE".
// Throws VXFileException "The Flash trust file could not be written: " + both
// reasons only when neither file can be used.
void writeTrustFile(const std::string& folder);

} // namespace vx::install::FlashInstaller
