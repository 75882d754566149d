#include "installer/StartupStages.h"

#include "finboxdynamic.h"
#include "vx/install/FlashInstaller.h"
#include "vx/net/http/HttpDownloader.h"
#include "vx/vxpath.h"

#include <thread>

namespace installer {
namespace {

// The downloader with the response status kept: it is read when the body stream is
// set up, right after the response's head has arrived. One download per object.
class StatusKeepingDownloader : public vx::net::http::HttpDownloader {
public:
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
    bool isFlashInstalled(int major, int minor) override {
        return finboxdynamic::isFlashInstalled(major, minor);
    }

    void installFlash() override { vx::install::FlashInstaller::installFlash(); }

    int downloadMovie(const std::string& url, const std::string& path) override {
        StatusKeepingDownloader downloader;
        try {
            downloader.downloadToFile(url, path);
        } catch (...) {
            // Whatever the downloader makes of a refused request, the status decides.
            if (downloader.status != 0 && downloader.status != 200) {
                return downloader.status;
            }
            throw;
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
