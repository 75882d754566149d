#include "installer/StartupStages.h"

#include "finboxdynamic.h"
#include "runtime/FileSystem.h"
#include "vx/install/FlashInstaller.h"
#include "vx/net/http/HttpDownloader.h"
#include "vx/release/ReleaseCheck.h"
#include "vx/release/ReleaseKeys.h"
#include "vx/release/TrustedPayloads.h"
#include "vx/vxpath.h"

#include <thread>

namespace installer {
namespace {

// The downloader with the response status kept: it is read when the body stream is
// set up, right after the response's head has arrived. One download per object.
class StatusKeepingDownloader : public vx::net::http::HttpDownloader {
public:
    using HttpDownloader::HttpDownloader;

    int status = 0;

protected:
    std::unique_ptr<vx::net::http::HttpRequest> createRequest(const runtime::Uri& uri) override {
        auto request = HttpDownloader::createRequest(uri);
        request_ = request.get();
        return request;
    }
    std::unique_ptr<runtime::http::BodyStream>
    wrapStream(runtime::http::BodyStream& body, const runtime::http::Headers& headers) override {
        status = request_->status();
        return HttpDownloader::wrapStream(body, headers);
    }

private:
    vx::net::http::HttpRequest* request_ = nullptr; // lives while the request runs
};

class ProgramStages : public StartupStages {
public:
    void verifyRelease(const std::string& movieUrl) override {
        vx::net::http::HttpDownloader downloader;
        vx::release::setProgramPayloads(
            vx::release::checkRelease(downloader, movieUrl, vx::release::builtInReleaseKeys()));
    }

    bool isFlashInstalled(int major, int minor) override {
        return finboxdynamic::isFlashInstalled(major, minor);
    }

    void installFlash() override { vx::install::FlashInstaller::installFlash(); }

    int downloadMovie(const std::string& url, const std::string& path) override {
        const auto payloads = vx::release::programPayloads();
        StatusKeepingDownloader downloader(payloads);
        try {
            downloader.downloadToFile(url, path);
        } catch (...) {
            // Whatever the downloader makes of a refused request, the status decides.
            if (downloader.status == 0 || downloader.status == 200) {
                throw;
            }
        }
        if (downloader.status != 200) {
            if (runtime::fileKind(path) == runtime::FileKind::File) {
                // An earlier run's movie is played only as this release lists it.
                payloads->checkFile(url, path);
            }
        }
        return downloader.status;
    }

    void writeTrustFile(const std::string& folder) override {
        vx::install::FlashInstaller::writeTrustFile(folder);
    }

#ifdef BRIVOLA_NO_LAUNCH_PAUSE
    // Benchmark builds: the pause would hide the start-up's own cost.
    void pauseBeforeLaunch(std::chrono::milliseconds) override {}
#endif
};

} // namespace

void StartupStages::pauseBeforeLaunch(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

std::unique_ptr<StartupStages> makeStartupStages() {
    return std::make_unique<ProgramStages>();
}

std::string movieFolder() {
    return vx::vxpath::join(vx::vxpath::GetCommonDataDirectory(), "static");
}

} // namespace installer
