/*
 * Keeps one parsed tree per settings file: getters build the path below the data folder, then
 * cached or cachedForApp check a slot under cacheMutex_, parse with that lock released, and keep
 * the first tree stored. changeDesktopConfig holds changeMutex_ throughout, rereads, changes and
 * saves under fileMutex_, and only then swaps the slot. No path here holds fileMutex_ and
 * cacheMutex_ together.
 */
#include "vx/config/ConfigFiles.h"

#include "vx/Exception.h"
#include "vx/vxpath.h"

#include "runtime/FileSystem.h"

namespace vx::config {

namespace {

// Builds <folder>/config/<name>; the desktop files pass the data folder, the app files <data
// folder>/<app>.
std::string configFile(const std::string& folder, const char* name) {
    return vxpath::join(vxpath::join(folder, "config"), name);
}

} // namespace

ConfigFiles::ConfigFiles(std::string dataFolder, ConfigParser& parser)
    : dataFolder_(std::move(dataFolder)), parser_(parser) {}

std::string ConfigFiles::desktopFile(const char* name) const {
    return configFile(dataFolder_, name);
}

std::shared_ptr<Config> ConfigFiles::parse(const std::string& path) {
    std::lock_guard<std::mutex> reading(fileMutex_);
    return parser_.parseFile(path);
}

// Parsing happens outside the cache's lock; the first tree stored wins.
std::shared_ptr<Config> ConfigFiles::cached(Slot& slot, const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        if (slot) {
            return slot;
        }
    }
    // The parse runs with cacheMutex_ released, so a slow read does not hold up other lookups;
    // when it throws, the slot stays empty.
    std::shared_ptr<Config> tree = parse(path);
    std::lock_guard<std::mutex> lock(cacheMutex_);
    // Another thread may have stored a tree meanwhile; that one is kept and ours dropped, so every
    // caller gets the same tree.
    if (!slot) {
        slot = std::move(tree);
    }
    return slot;
}

std::shared_ptr<Config> ConfigFiles::cachedForApp(std::map<std::string, Slot>& cache,
                                                  const std::string& app, const char* name) {
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        if (auto it = cache.find(app); it != cache.end()) {
            return it->second;
        }
    }
    std::shared_ptr<Config> tree = parse(configFile(vxpath::join(dataFolder_, app), name));
    std::lock_guard<std::mutex> lock(cacheMutex_);
    // emplace leaves an existing entry alone and returns it, the same first-wins rule as cached.
    return cache.emplace(app, std::move(tree)).first->second;
}

std::shared_ptr<Config> ConfigFiles::desktopData() {
    return cached(desktopData_, desktopFile("desktopdata.cfg"));
}

std::shared_ptr<Config> ConfigFiles::desktopConfig() {
    return cached(desktopConfig_, desktopFile("desktopconfig.cfg"));
}

std::shared_ptr<Config> ConfigFiles::appData(const std::string& app) {
    return cachedForApp(appData_, app, "appdata.cfg");
}

std::shared_ptr<Config> ConfigFiles::appConfig(const std::string& app) {
    return cachedForApp(appConfig_, app, "appconfig.cfg");
}

std::shared_ptr<Config> ConfigFiles::appUserConfig(const std::string& app) {
    return cachedForApp(appUserConfig_, app, "appuserconfig.cfg");
}

std::shared_ptr<Config> ConfigFiles::rereadDesktopConfig(const std::string& path) {
    try {
        return parse(path);
    } catch (const VXFileException&) {
        const bool missing = runtime::fileKind(path) == runtime::FileKind::Missing;
        std::shared_ptr<Config> last;
        {
            std::lock_guard<std::mutex> lock(cacheMutex_);
            last = desktopConfig_;
        }
        if (!missing || !last) {
            throw;
        }
        // A clone, so that `change` never alters the tree that readers hold.
        return last->clone();
    }
}

void ConfigFiles::changeDesktopConfig(const std::function<void(Config& tree)>& change) {
    std::lock_guard<std::mutex> changing(changeMutex_);
    const std::string path = desktopFile("desktopconfig.cfg");
    std::shared_ptr<Config> next = rereadDesktopConfig(path);
    change(*next);
    {
        std::lock_guard<std::mutex> saving(fileMutex_);
        next->save();
    }
    std::lock_guard<std::mutex> lock(cacheMutex_);
    desktopConfig_ = std::move(next);
}

} // namespace vx::config
