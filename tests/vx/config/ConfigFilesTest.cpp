// The five files of a data folder: caching, and the one change the program makes,
// which must never disturb a thread reading the cached tree meanwhile.
#include "vx/config/ConfigFiles.h"

#include "runtime/Paths.h"
#include "vx/Exception.h"
#include "vx/config/ConfigScalar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vx::config;

// An error's message and its cause's, for a failure message.
std::string describe(const vx::VXException& e) {
    std::string text = e.message();
    // Only a cause that is a std::exception adds text; a cause of any other type is caught and
    // dropped, so the result is then just the error's own message.
    if (e.getCause()) {
        try {
            std::rethrow_exception(e.getCause());
        } catch (const std::exception& cause) {
            text += std::string(" (cause: ") + cause.what() + ")";
        } catch (...) {
        }
    }
    return text;
}

// Each test gets a fresh folder under the system temp directory, named after the test, with an
// empty "config" subfolder in it; TearDown deletes the whole folder again.
class ConfigFilesTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / (std::string("config_files_") + info->name());
        // Clears anything a previous run of the same test left behind, so every test starts from
        // an empty folder.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "config");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // ConfigFiles takes the data folder as UTF-8 text rather than as a path object.
    std::string folder() const { return runtime::utf8FromPath(dir_); }
    // Creates missing parent folders first, because the app files sit two levels down in
    // "<app>/config/"; binary mode keeps the line endings exactly as given.
    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((dir_ / relative).parent_path());
        std::ofstream(dir_ / relative, std::ios::binary) << text;
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(dir_ / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Expects the node to be a ConfigText; the tests call it only for plain "key = value" entries.
    static std::string text(const std::shared_ptr<ConfigBase>& node) {
        return std::dynamic_pointer_cast<ConfigText>(node)->value();
    }

    // One parser, shared by every ConfigFiles built in a test.
    ConfigParser parser_;
    fs::path dir_;
};

// Desktop files are read from "config/" and app files from "<app>/config/"; each file's value
// names the file, so a wrong path shows up as a wrong value.
TEST_F(ConfigFilesTest, EachFileIsReadOnceFromItsPlace) {
    write("config/desktopdata.cfg", "f = desktopdata\n");
    write("config/desktopconfig.cfg", "f = desktopconfig\n");
    write("app/config/appdata.cfg", "f = appdata\n");
    write("app/config/appconfig.cfg", "f = appconfig\n");
    write("app/config/appuserconfig.cfg", "f = appuserconfig\n");
    ConfigFiles files(folder(), parser_);
    EXPECT_EQ(text(files.desktopData()->get("f")), "desktopdata");
    EXPECT_EQ(text(files.desktopConfig()->get("f")), "desktopconfig");
    EXPECT_EQ(text(files.appData("app")->get("f")), "appdata");
    EXPECT_EQ(text(files.appConfig("app")->get("f")), "appconfig");
    EXPECT_EQ(text(files.appUserConfig("app")->get("f")), "appuserconfig");

    write("config/desktopconfig.cfg", "f = changed by somebody else\n");
    // Equal shared pointers mean the same cached tree object is returned, so the rewrite on disk
    // made just before is never seen.
    EXPECT_EQ(files.desktopConfig(), files.desktopConfig());
    EXPECT_EQ(text(files.desktopConfig()->get("f")), "desktopconfig");
    // No folder exists for "other", so its first read fails with a file error.
    EXPECT_THROW(files.appData("other"), vx::VXFileException);
}

TEST_F(ConfigFilesTest, ChangeSavesANewTreeAndLeavesTheOldOneAsItWas) {
    write("config/desktopconfig.cfg", "desktopid = d\n[search]\ninitialprovider = MSN\n");
    ConfigFiles files(folder(), parser_);
    const auto before = files.desktopConfig();

    // The path "search", "MSN", "searchcohort", "ie", "1" ends in a key and its value, and every
    // element before them names a section one level deeper: [search] already exists, so [[MSN]]
    // and [[[searchcohort]]] are added under it, holding "ie = 1".
    files.changeDesktopConfig([](Config& tree) {
        setValueAt({"search", "MSN", "searchcohort", "ie", "1"}, tree);
    });

    const auto after = files.desktopConfig();
    // A change swaps in a new tree instead of editing the cached one, so a holder of "before"
    // keeps the old content.
    EXPECT_NE(after, before);
    EXPECT_EQ(ConfigParser::toText(*before), "desktopid = d\n[search]\ninitialprovider = MSN\n");
    const std::string expected =
        "desktopid = d\n[search]\ninitialprovider = MSN\n[[MSN]]\n[[[searchcohort]]]\nie = 1\n";
    EXPECT_EQ(ConfigParser::toText(*after), expected);
    EXPECT_EQ(read("config/desktopconfig.cfg"), expected);
    // A new ConfigFiles has nothing cached, so it reads the saved file from disk.
    EXPECT_EQ(ConfigParser::toText(*ConfigFiles(folder(), parser_).desktopConfig()), expected);
}

TEST_F(ConfigFilesTest, FailedChangeLeavesFileAndTreeAsTheyWere) {
    write("config/desktopconfig.cfg", "search = a value, not a section\n");
    ConfigFiles files(folder(), parser_);
    const auto before = files.desktopConfig();
    EXPECT_THROW(files.changeDesktopConfig([](Config& tree) {
        tree.setString("touched", "yes");
        // "search" is a text value, so the path cannot descend through it and the change throws
        // after the setString above has run; the checks below show that neither that edit nor the
        // failed one reached the cached tree or the file.
        setValueAt({"search", "MSN", "x"}, tree); // "Invalid operation!"
    }),
                 vx::VXException);
    EXPECT_EQ(files.desktopConfig(), before);
    EXPECT_EQ(before->find("touched"), nullptr);
    EXPECT_EQ(read("config/desktopconfig.cfg"), "search = a value, not a section\n");

    // This data folder does not exist, so the change has no file to start from and fails with a
    // file error.
    ConfigFiles missing((dir_ / "nothing").string(), parser_);
    EXPECT_THROW(missing.changeDesktopConfig([](Config&) {}), vx::VXFileException);
}

// The product's installer writes desktopconfig.cfg while we run: a change starts from
// the file as it is now, not from the tree read at first.
TEST_F(ConfigFilesTest, ChangeKeepsWhatOthersWroteSinceTheFirstRead) {
    write("config/desktopconfig.cfg", "coredir = C:/old\n[appregistry]\n[[a]]\ninstalled = 1\n");
    write("app/config/appdata.cfg", "k = v\n");
    ConfigFiles files(folder(), parser_);
    const auto before = files.desktopConfig();
    const std::string outside = "coredir = D:/moved\n[appregistry]\n[[a]]\ninstalled = 1\n"
                                "[[b]]\ninstalled = 2\n[folders]\ndata = D:/data\n";
    write("config/desktopconfig.cfg", outside);

    std::string readInside;
    files.changeDesktopConfig([&](Config& tree) {
        // Reading a different file for the first time from inside the change callback must still
        // succeed while the change is in progress.
        readInside = text(files.appData("app")->get("k")); // a first read of another file
        setValueAt({"search", "MSN", "searchcohort", "ie", "2"}, tree);
    });

    EXPECT_EQ(readInside, "v");
    // The new section is added after everything the outside writer put in the file, and the file's
    // entries keep their order.
    const std::string expected = outside + "[search]\n[[MSN]]\n[[[searchcohort]]]\nie = 2\n";
    EXPECT_EQ(read("config/desktopconfig.cfg"), expected);
    EXPECT_EQ(ConfigParser::toText(*files.desktopConfig()), expected);
    EXPECT_EQ(ConfigParser::toText(*before),
              "coredir = C:/old\n[appregistry]\n[[a]]\ninstalled = 1\n");
}

// When the file is gone there is nothing on disk to keep: the last tree we read is
// written with the change. A file that is there but cannot be read or parsed is never
// written over; nor is a file missing from the start invented.
TEST_F(ConfigFilesTest, ChangeWhenTheFileCannotBeReadAgain) {
    // The blocks cover, in turn, a file removed after it was read, a file that no longer parses, a
    // file replaced by a folder, and a file never read at all.
    const std::string first = "desktopid = d\n[appregistry]\n";
    const auto addCohort = [](Config& tree) {
        setValueAt({"search", "MSN", "searchcohort", "ie", "1"}, tree);
    };
    {
        write("config/desktopconfig.cfg", first);
        ConfigFiles files(folder(), parser_);
        files.desktopConfig();
        fs::remove(dir_ / "config/desktopconfig.cfg");
        files.changeDesktopConfig(addCohort);
        const std::string expected = first + "[search]\n[[MSN]]\n[[[searchcohort]]]\nie = 1\n";
        EXPECT_EQ(read("config/desktopconfig.cfg"), expected);
        EXPECT_EQ(ConfigParser::toText(*files.desktopConfig()), expected);
    }
    {
        write("config/desktopconfig.cfg", first);
        ConfigFiles files(folder(), parser_);
        const auto before = files.desktopConfig();
        // A level-three header straight after a level-one header skips a level, so parsing the
        // current file fails with "Level mismatch!".
        write("config/desktopconfig.cfg", "[a]\n[[[c]]]\n"); // a hand edit gone wrong
        try {
            files.changeDesktopConfig(addCohort);
            ADD_FAILURE() << "the change went through";
        } catch (const vx::VXException& e) {
            EXPECT_EQ(e.message(), "Level mismatch!");
        }
        EXPECT_EQ(read("config/desktopconfig.cfg"), "[a]\n[[[c]]]\n");
        EXPECT_EQ(files.desktopConfig(), before);
    }
    {
        write("config/desktopconfig.cfg", first);
        ConfigFiles files(folder(), parser_);
        const auto before = files.desktopConfig();
        fs::remove(dir_ / "config/desktopconfig.cfg");
        // The file's path now names a folder, so reading it again fails as a file error rather
        // than as a missing file.
        fs::create_directories(dir_ / "config/desktopconfig.cfg/inside");
        EXPECT_THROW(files.changeDesktopConfig(addCohort), vx::VXFileException);
        EXPECT_TRUE(fs::is_directory(dir_ / "config/desktopconfig.cfg/inside"));
        EXPECT_EQ(files.desktopConfig(), before);
        // Removes the folder so the next block can start from a missing file.
        fs::remove_all(dir_ / "config/desktopconfig.cfg");
    }
    {
        ConfigFiles files(folder(), parser_); // never read: no tree to fall back on
        EXPECT_THROW(files.changeDesktopConfig(addCohort), vx::VXFileException);
        EXPECT_FALSE(fs::exists(dir_ / "config/desktopconfig.cfg"));
    }
}

// Readers walk the cached tree over and over while changes are made and saved.
TEST_F(ConfigFilesTest, ReadersAreUndisturbedByChanges) {
    // Two reader threads walk the cached tree while the main thread makes 50 changes; every walk
    // must still count at least one entry, since "a" never leaves [appregistry].
    write("config/desktopconfig.cfg", "[appregistry]\n[[a]]\ninstalled = 1\n");
    ConfigFiles files(folder(), parser_);
    std::atomic<bool> done{false};
    std::atomic<int> walks{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const auto tree = files.desktopConfig();
                int seen = 0;
                tree->forEach([&](const std::string&, const std::shared_ptr<ConfigBase>& node) {
                    if (auto section = std::dynamic_pointer_cast<Config>(node)) {
                        section->forEach(
                            [&](const std::string&, const std::shared_ptr<ConfigBase>&) {
                                ++seen;
                                return 0;
                            });
                    }
                    return 0;
                });
                // A walk counts the entries of each top-level section; a tree caught half-changed
                // could break the walk or leave it empty.
                EXPECT_GE(seen, 1);
                ++walks;
            }
        });
    }
    // A failed change must reach the test as its own failure: unwinding past joinable
    // threads would end the process with nothing said.
    std::string failure;
    try {
        for (int i = 0; i < 50; ++i) {
            files.changeDesktopConfig([i](Config& tree) {
                setValueAt({"appregistry", "app" + std::to_string(i), "installed", "x"}, tree);
            });
        }
    } catch (const vx::VXException& e) {
        failure = describe(e);
    }
    // Stops the readers only once all changes are done; they must be joined before the ASSERT
    // below, which returns early on failure.
    done = true;
    for (auto& t : readers) {
        t.join();
    }
    ASSERT_EQ(failure, "");
    EXPECT_GT(walks.load(), 0);
    // 51 entries is "a" plus the 50 added ones, "app0" through "app49".
    EXPECT_EQ(
        std::dynamic_pointer_cast<Config>(files.desktopConfig()->get("appregistry"))->keys().size(),
        51u);
}

// The clone is deep: its sections are new objects that carry the root's file path, so adding to a
// copied section leaves the original untouched.
TEST(ConfigClone, CopiesSectionsAndKeepsOrderAndPath) {
    const auto root = ConfigParser().parse("z = 1\n[b]\nk = v\n[[c]]\n[a]\n");
    root->setFilePath("/somewhere/file.cfg");
    const auto copy = root->clone();
    EXPECT_EQ(ConfigParser::toText(*copy), ConfigParser::toText(*root));
    EXPECT_EQ(copy->getFilePath(), root->getFilePath());
    auto copiedB = std::dynamic_pointer_cast<Config>(copy->get("b"));
    EXPECT_NE(copiedB, root->get("b"));
    EXPECT_EQ(copiedB->getFilePath(), root->getFilePath());
    copiedB->setString("added", "x");
    EXPECT_EQ(std::dynamic_pointer_cast<Config>(root->get("b"))->find("added"), nullptr);
}

} // namespace
