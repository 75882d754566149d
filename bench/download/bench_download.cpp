// One download with the product's downloader, as the installer fetches its files:
//   bench_download [--no-pauses] [--check SIZE SHA256] URL PATH
// Stores the body of URL in PATH through HttpDownloader::downloadToFile and prints the
// process's peak resident size as "peak_rss_kib N". With --check, the download is
// checked as the program checks its payloads: against a release manifest that lists URL
// with SIZE bytes and the SHA-256 (hexadecimal), hashed while it streams. The caller
// times the whole run, the same way as it times curl. With --no-pauses the download
// tries again at once after a failure (the flaky run measures what resuming costs, not
// the policy's waits). Exits 1 when the download fails, is refused or the status is not
// 200 (no file then).
#include "vx/net/http/HttpDownloader.h"

#include "runtime/Exception.h"
#include "vx/release/Manifest.h"
#include "vx/release/TrustedPayloads.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <sys/resource.h>

int main(int argc, char** argv) {
    const bool noPauses = argc > 1 && std::strcmp(argv[1], "--no-pauses") == 0;
    if (noPauses) {
        --argc;
        ++argv;
    }
    const bool check = argc == 6 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 3 && !check) {
        std::fprintf(stderr,
                     "usage: bench_download [--no-pauses] [--check SIZE SHA256] URL PATH\n");
        return 2;
    }
    const char* url = argv[argc - 2];
    const char* path = argv[argc - 1];
    try {
        std::shared_ptr<const vx::release::TrustedPayloads> payloads;
        if (check) {
            payloads = vx::release::TrustedPayloads::of(vx::release::Manifest::parse(
                std::string("brivola-release-manifest 1\nkey 0000000000000000\nserial 1\n") +
                "payload " + url + " " + argv[2] + " " + argv[3] + "\n"));
        }
        vx::net::http::HttpDownloader downloader(payloads);
        if (noPauses) {
            vx::net::http::RetryPolicy policy;
            policy.sleep = [](vx::net::http::RetryPolicy::Duration) {};
            downloader.setRetryPolicy(policy);
        }
        downloader.downloadToFile(url, path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_download: %s\n", e.what());
        return 1;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        std::fprintf(stderr, "bench_download: no file at %s (status not 200?)\n", path);
        return 1;
    }
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) {
        std::perror("getrusage");
        return 1;
    }
    // Linux gives ru_maxrss in KiB.
    std::printf("peak_rss_kib %ld\n", usage.ru_maxrss);
    return 0;
}
