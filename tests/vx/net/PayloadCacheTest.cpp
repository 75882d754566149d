// The payload cache: each payload downloaded once per process, shared by the requests
// that want it at once, prefetched one after another, and stopped when nobody wants it.
// The downloads are scripted: a fake downloader writes each address's body in pieces,
// reporting progress as the real one does, and may fail or hold on until it is stopped.
#include "vx/net/PayloadCache.h"

#include "runtime/Paths.h"
#include "runtime/ScopeGuard.h"
#include "runtime/Thread.h"
#include "vx/Exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using vx::net::PayloadCache;
using vx::net::ProgressHandler;

// What the fake server does for one address.
struct Behaviour {
    std::string body;
    int failures = 0;      // the first N downloads break off halfway
    bool holdOn = false;   // after half the body, waits until the download is stopped
    bool released = false; // a holdOn download may finish (set by the test)
};

// Everything the fake downloads share: the behaviours, and what happened.
struct Server {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Behaviour> behaviours;
    std::vector<std::string> started; // addresses, in the order their downloads began
    int running = 0;
    int mostAtOnce = 0;
    std::vector<std::string> partials; // the .part files the downloads wrote

    void release(const std::string& address) {
        std::lock_guard lock(mutex);
        behaviours[address].released = true;
        changed.notify_all();
    }
    // Waits until `count` downloads have started.
    void awaitStarted(std::size_t count) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return started.size() >= count; }));
    }
};

class FakeDownloader : public vx::net::http::HttpDownloader {
public:
    FakeDownloader(Server& server, ProgressHandler progress)
        : server_(server), progress_(std::move(progress)) {}

    vx::net::model::DownloadStatus downloadToFile(const runtime::Uri& uri,
                                                  const std::string& path) override {
        const std::string address = uri.toString();
        Behaviour behaviour;
        bool fail = false;
        {
            std::lock_guard lock(server_.mutex);
            Behaviour& b = server_.behaviours[address];
            fail = b.failures > 0;
            b.failures -= fail ? 1 : 0;
            behaviour = b;
            server_.started.push_back(address);
            server_.mostAtOnce = std::max(server_.mostAtOnce, ++server_.running);
            server_.partials.push_back(path + ".part");
            server_.changed.notify_all();
        }
        const runtime::ScopeGuard ended([&] {
            std::lock_guard lock(server_.mutex);
            --server_.running;
            server_.changed.notify_all();
        });
        const fs::path partial = runtime::pathFromUtf8(path + ".part");
        try {
            std::ofstream out(partial, std::ios::binary);
            const std::size_t size = behaviour.body.size();
            const auto total = static_cast<std::int32_t>(size);
            for (std::size_t at = 0; at < size; at += 4) {
                const std::size_t piece = std::min<std::size_t>(4, size - at);
                out.write(behaviour.body.data() + at, static_cast<std::streamsize>(piece));
                progress_(static_cast<std::int32_t>(at + piece), total);
                if (at + piece >= size / 2 && at < size / 2) {
                    if (fail) {
                        throw vx::VXDownloadException("The connection broke off");
                    }
                    while (behaviour.holdOn) {
                        progress_(static_cast<std::int32_t>(at + piece),
                                  total); // throws once stopped
                        std::unique_lock lock(server_.mutex);
                        server_.changed.wait_for(lock, std::chrono::milliseconds(5));
                        behaviour.holdOn = !server_.behaviours[address].released;
                    }
                }
            }
            out.close();
            fs::rename(partial, runtime::pathFromUtf8(path));
        } catch (...) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw;
        }
        return {200, "OK"};
    }

private:
    Server& server_;
    ProgressHandler progress_;
};

std::string readFile(const std::string& path) {
    std::ifstream in(runtime::pathFromUtf8(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

const std::string kPackage = "http://server/dotnetfx.exe";
const std::string kDependencies = "http://server/dependencies.zip";
const std::string kInstaller = "http://server/installer.zip";

class PayloadCacheTest : public testing::Test {
protected:
    PayloadCacheTest() {
        server_.behaviours[kPackage].body = std::string(400, 'p');
        server_.behaviours[kDependencies].body = std::string(300, 'd');
        server_.behaviours[kInstaller].body = std::string(100, 'i');
    }

    // The requests' threads end within the test that started them.
    void TearDown() override { runtime::Thread::waitForAll(); }

    std::unique_ptr<PayloadCache> makeCache() {
        return std::make_unique<PayloadCache>(
            [] { return vx::release::TrustedPayloads::unchecked(); },
            [this](ProgressHandler progress) {
                return std::make_shared<FakeDownloader>(server_, std::move(progress));
            });
    }

    Server server_;
};

TEST_F(PayloadCacheTest, DownloadsEachPayloadOnceAndSharesADownloadUnderWay) {
    auto cache = makeCache();
    server_.behaviours[kPackage].holdOn = true;
    // Two steps want the package at once: one download, both get it.
    auto first = std::async(std::launch::async, [&] { return cache->get(kPackage); });
    server_.awaitStarted(1);
    std::vector<std::int32_t> heard;
    auto second = std::async(std::launch::async, [&] {
        return cache->get(kPackage,
                          [&](std::int32_t bytes, std::int32_t) { heard.push_back(bytes); });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server_.release(kPackage);
    const std::string path = first.get();
    EXPECT_EQ(second.get(), path);
    EXPECT_EQ(readFile(path), std::string(400, 'p'));
    EXPECT_THAT(server_.started, ElementsAre(kPackage));
    // The joining step heard where the download stood, then the rest, never backwards.
    ASSERT_FALSE(heard.empty());
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    EXPECT_EQ(heard.back(), 400);

    // Later: nothing is fetched again, and the step hears the whole once.
    const std::uint64_t fetched = cache->bytesFetched();
    EXPECT_EQ(fetched, 400u);
    std::vector<std::pair<std::int32_t, std::int32_t>> again;
    EXPECT_EQ(
        cache->get(kPackage, [&](std::int32_t b, std::int32_t t) { again.emplace_back(b, t); }),
        path);
    EXPECT_THAT(again, ElementsAre(std::make_pair(400, 400)));
    EXPECT_EQ(cache->bytesFetched(), fetched);
    EXPECT_EQ(server_.started.size(), 1u);

    // The kept payloads go with the cache.
    const fs::path folder = runtime::pathFromUtf8(path).parent_path();
    cache.reset();
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(PayloadCacheTest, AFailureIsNotKeptAndLeavesNoFile) {
    auto cache = makeCache();
    server_.behaviours[kInstaller].failures = 1;
    try {
        cache->get(kInstaller);
        ADD_FAILURE() << "no failure";
    } catch (const vx::VXDownloadException& e) {
        EXPECT_THAT(e.what(), HasSubstr("broke off"));
    }
    ASSERT_EQ(server_.partials.size(), 1u);
    EXPECT_FALSE(fs::exists(runtime::pathFromUtf8(server_.partials[0])));
    // The next request fetches it again.
    EXPECT_EQ(readFile(cache->get(kInstaller)), std::string(100, 'i'));
    EXPECT_EQ(server_.started.size(), 2u);
}

TEST_F(PayloadCacheTest, APrefetchFetchesInOrderOneAtATime) {
    auto cache = makeCache();
    auto request = cache->prefetch({kPackage, kDependencies, kInstaller});
    // The steps ask in another order; the downloads keep the request's.
    EXPECT_EQ(readFile(request->get(kInstaller)), std::string(100, 'i'));
    EXPECT_EQ(readFile(request->get(kPackage)), std::string(400, 'p'));
    EXPECT_EQ(readFile(request->get(kDependencies)), std::string(300, 'd'));
    EXPECT_THAT(server_.started, ElementsAre(kPackage, kDependencies, kInstaller));
    EXPECT_EQ(server_.mostAtOnce, 1);

    // A second request in the same process fetches nothing.
    auto again = cache->prefetch({kPackage, kDependencies, kInstaller});
    request->get(kPackage);
    again->get(kInstaller);
    EXPECT_EQ(server_.started.size(), 3u);
    EXPECT_EQ(cache->bytesFetched(), 800u);
}

TEST_F(PayloadCacheTest, AStoppedRequestStopsItsDownloadsAndItsSteps) {
    auto cache = makeCache();
    server_.behaviours[kPackage].holdOn = true; // never ends by itself
    auto request = cache->prefetch({kPackage, kDependencies});
    server_.awaitStarted(1);
    // A step of the request waits for the archive, which waits behind the package.
    auto step = std::async(std::launch::async, [&] { return request->get(kDependencies); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    request->stop();
    try {
        step.get();
        ADD_FAILURE() << "the step was not stopped";
    } catch (const vx::VXDownloadException& e) {
        EXPECT_THAT(e.what(), HasSubstr("The request was stopped"));
    }
    request.reset();
    // The package's download ended (its partial file gone); the archive never began.
    std::unique_lock lock(server_.mutex);
    ASSERT_TRUE(server_.changed.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return server_.running == 0; }));
    EXPECT_THAT(server_.started, ElementsAre(kPackage));
    EXPECT_FALSE(fs::exists(runtime::pathFromUtf8(server_.partials[0])));
    lock.unlock();

    // Nothing of it is kept: a later request fetches it whole.
    server_.release(kPackage);
    EXPECT_EQ(readFile(cache->get(kPackage)), std::string(400, 'p'));
}

TEST_F(PayloadCacheTest, ADownloadAnotherRequestWantsGoesOn) {
    auto cache = makeCache();
    server_.behaviours[kPackage].holdOn = true;
    auto first = cache->prefetch({kPackage});
    auto second = cache->prefetch({kPackage});
    server_.awaitStarted(1);
    first.reset(); // the first request failed elsewhere and went
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    server_.release(kPackage);
    EXPECT_EQ(readFile(second->get(kPackage)), std::string(400, 'p'));
    EXPECT_THAT(server_.started, ElementsAre(kPackage));
}

TEST_F(PayloadCacheTest, ThePrefetchFailureReachesTheStepThatNeedsIt) {
    auto cache = makeCache();
    server_.behaviours[kPackage].failures = 1;
    auto request = cache->prefetch({kPackage, kInstaller});
    // The step waiting on the package gets the prefetch's failure, not a fetch of its
    // own; the request's thread stops there, so the installer is not fetched.
    try {
        request->get(kPackage);
        ADD_FAILURE() << "no failure";
    } catch (const vx::VXDownloadException& e) {
        EXPECT_THAT(e.what(), HasSubstr("broke off"));
    }
    request.reset();
    cache.reset(); // waits for the request's thread
    EXPECT_EQ(std::count(server_.started.begin(), server_.started.end(), kInstaller), 0);
}

} // namespace
