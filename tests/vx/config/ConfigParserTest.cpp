/*
 * These tests cover the text format and its file handling. Bracketed headers give a section's
 * level and name, "key = value" lines give text entries, and "#" lines are skipped. A header may
 * go at most one level deeper than the one before it. They also check the writer's output, and
 * that written text reads back to itself. The "describe" helpers flatten a tree into one line per
 * node so whole trees can be compared. ConfigFileTest gives each test its own temp folder, where
 * files are read, saved, replaced and checked for leftovers.
 */
#include "vx/config/ConfigParser.h"

#include "support/Files.h"
#include "vx/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vx::config::Config;
using vx::config::ConfigBase;
using vx::config::ConfigParser;
using vx::config::ConfigText;

// The tree as one line per node, "path=value" for texts and "path/" for sections, in
// entry order: compact enough to compare whole trees in one expectation.
void describe(const Config& section, const std::string& prefix, std::vector<std::string>& out) {
    // Sections add "path/" and then recurse with the prefix extended by their key; for "[a]"
    // holding "[[b]]" holding "k = v" this yields "a/", "a/b/", "a/b/k=v".
    section.forEach([&](const std::string& key, const std::shared_ptr<ConfigBase>& node) {
        if (auto child = std::dynamic_pointer_cast<Config>(node)) {
            out.push_back(prefix + key + "/");
            describe(*child, prefix + key + "/", out);
        } else if (auto text = std::dynamic_pointer_cast<ConfigText>(node)) {
            out.push_back(prefix + key + "=" + text->value());
        } else {
            // Any other node kind is marked rather than skipped, so it cannot go unseen in a
            // comparison.
            out.push_back(prefix + key + " (not text)");
        }
        return 0;
    });
}

std::vector<std::string> describe(const Config& root) {
    std::vector<std::string> out;
    describe(root, "", out);
    return out;
}

// Only VXException is caught, so any other exception still fails the calling test.
std::string failureOf(const std::string& text) {
    try {
        ConfigParser().parse(text);
    } catch (const vx::VXException& error) {
        return error.message();
    }
    return "(no failure)";
}

// The level is the number of brackets in the opening run; it must match the closing run, and
// spaces around the brackets are dropped. "[ [ a ] ]" gives level 2 and name "a", while in "[a[b]"
// the inner "[" is not part of either run and stays in the name.
TEST(ConfigParser, SectionHeaders) {
    struct Case {
        std::string line;
        std::size_t level;
        std::string name; // empty: fails with "Level mismatch!"
    };
    const Case cases[] = {
        {"[]", 0, ""},
        {"[[]]", 0, ""},
        {"[ a ]", 1, "a"},
        {"[ [ a ] ]", 2, "a"},
        {"[a[b]", 1, "a[b"},
        {"[a] x", 0, ""},
        {"[[x]", 0, ""},
        {"[x]]", 0, ""},
        {"[appregistry]", 1, "appregistry"},
        {"[[[deep name]]]", 3, "deep name"},
        {"[\ta]", 1, "\ta"}, // only spaces are skipped inside the bracket runs
        {"[]]", 1, "]"},     // the name always keeps at least one character
        {"[", 0, ""},
        {"[ ", 0, ""},
    };
    ConfigParser parser;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Empty names, mismatched bracket runs and text after the closing bracket all fail the
        // same way, e.g. "[a] x" and "[[x]".
        if (c.name.empty()) {
            try {
                parser.parseSectionHeader(c.line);
                ADD_FAILURE() << "no failure";
            } catch (const vx::VXException& error) {
                EXPECT_EQ(error.message(), "Level mismatch!");
            }
        } else {
            const auto [level, name] = parser.parseSectionHeader(c.line);
            EXPECT_EQ(level, c.level);
            EXPECT_EQ(name, c.name);
        }
    }
}

// Only the empty line and lines starting with "#" count as skipped; a "#" later in the line, even
// inside brackets, does not.
TEST(ConfigParser, SkippedLines) {
    ConfigParser parser;
    EXPECT_TRUE(parser.isSkippedLine(""));
    EXPECT_TRUE(parser.isSkippedLine("#"));
    EXPECT_TRUE(parser.isSkippedLine("# settings"));
    EXPECT_FALSE(parser.isSkippedLine("a # b"));
    EXPECT_FALSE(parser.isSkippedLine("[#]"));
}

TEST(ConfigParser, WellFormedFile) {
    const auto root = ConfigParser().parse("# settings\n"
                                           "coredir = D:\\Core\n"
                                           "[appregistry]\n"
                                           "[[alpha]]\n"
                                           "home = D:\\Alpha\n"
                                           "[beta]\n");
    const std::vector<std::string> expected = {
        "coredir=D:\\Core",
        "appregistry/",
        "appregistry/alpha/",
        "appregistry/alpha/home=D:\\Alpha",
        "beta/",
    };
    EXPECT_EQ(describe(*root), expected);
    // A tree parsed from a string has no file path; only parseFile sets one.
    EXPECT_EQ(root->getFilePath(), std::nullopt);
}

// Keys and values are trimmed of whitespace, tabs, form feeds and vertical tabs included. The line
// splits at its first "=", so "a = b = c" gives key "a" and value "b = c", and a "#" after the key
// stays in the value.
TEST(ConfigParser, EntryLines) {
    struct Case {
        std::string line;
        std::vector<std::string> entries; // of the section, after the line
    };
    const Case cases[] = {
        {"   # note", {}},
        {"key = value # note", {"key=value # note"}},
        {"key=", {"key="}},
        {"= v", {"=v"}},
        {"a = b = c", {"a=b = c"}},
        {"  k =  v  ", {"k=v"}},
        {"\tk\t=\tv\f\v", {"k=v"}},
        {"true = 42", {"true=42"}},
        {"a\tb = c d", {"a\tb=c d"}},
        {"word", {}},                               // no "=": skipped
        {"  lone text  ", {}},                      // likewise
        {"\xEF\xBB\xBFk = v", {"\xEF\xBB\xBFk=v"}}, // a byte-order mark is part of the key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each line is placed under "[s]" so its entries can be read from that section, and the
        // next line checks that nothing reached the root.
        const auto root = ConfigParser().parse("[s]\n" + c.line + "\n");
        auto section = std::dynamic_pointer_cast<Config>(root->get("s"));
        ASSERT_NE(section, nullptr);
        EXPECT_EQ(describe(*section), c.entries);
        EXPECT_EQ(root->keys(), std::vector<std::string>{"s"});
    }
}

TEST(ConfigParser, EmptyInputsGiveAnEmptyRoot) {
    // Whitespace-only, comment-only and CRLF-only texts all give a root without keys.
    for (const std::string text : {"", "\n", "  \n\t\r\n", "# a\n   # b\n\n#c", "\r\n\r\n"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(ConfigParser().parse(text)->keys().empty());
    }
}

// A repeated key takes the new value but stays where it first appeared, so k=3 comes before j. A
// repeated header replaces the whole section in its old place, which is why "x = old" is gone.
TEST(ConfigParser, RepeatsReplaceButKeepTheirPlace) {
    const auto root = ConfigParser().parse("k = 1\n"
                                           "j = 2\n"
                                           "k = 3\n"
                                           "[a]\n"
                                           "x = old\n"
                                           "[b]\n"
                                           "[a]\n"
                                           "y = new\n");
    const std::vector<std::string> expected = {"k=3", "j=2", "a/", "a/y=new", "b/"};
    EXPECT_EQ(describe(*root), expected);
}

// A header goes under the most recent section one level above it: [[d]] after [[[c]]] goes back
// under [a], and [e] returns to the root.
TEST(ConfigParser, NestingFollowsTheLevels) {
    const auto root = ConfigParser().parse("[a]\n"
                                           "[[b]]\n"
                                           "[[[c]]]\n"
                                           "in = c\n"
                                           "[[d]]\n"
                                           "in = d\n"
                                           "[e]\n"
                                           "in = e\n");
    const std::vector<std::string> expected = {
        "a/", "a/b/", "a/b/c/", "a/b/c/in=c", "a/d/", "a/d/in=d", "e/", "e/in=e",
    };
    EXPECT_EQ(describe(*root), expected);
}

TEST(ConfigParser, BadHeadersFailTheWholeRead) {
    EXPECT_EQ(failureOf("k = v\n[a]]\n"), "Level mismatch!");
    EXPECT_EQ(failureOf("[a]\n[[b]\n"), "Level mismatch!");
    // A level skipped on the way down is a mismatch too, whereas climbing back any
    // number of levels is fine.
    EXPECT_EQ(failureOf("[a]\n[[[c]]]\n"), "Level mismatch!");
    // A level-two header with no level-one section before it is a skipped level as well.
    EXPECT_EQ(failureOf("[[a]]\n"), "Level mismatch!");
    EXPECT_EQ(failureOf("[a]\n[[b]]\n[[[c]]]\n[d]\n[[e]]\n"), "(no failure)");
}

// A CR before the newline is removed, and a last line with no newline is still read.
TEST(ConfigParser, LineEndings) {
    const std::string lf = "a = 1\n[s]\nb = 2\n[[t]]\nc = 3";
    const std::string crlf = "a = 1\r\n[s]\r\nb = 2\r\n[[t]]\r\nc = 3\r\n";
    const std::vector<std::string> expected = {"a=1", "s/", "s/b=2", "s/t/", "s/t/c=3"};
    EXPECT_EQ(describe(*ConfigParser().parse(lf)), expected);
    EXPECT_EQ(describe(*ConfigParser().parse(crlf)), expected);
}

// Values that look like booleans or numbers stay text; comparing them as bool or int throws
// instead of converting.
TEST(ConfigParser, AllValuesReadAsText) {
    const auto root = ConfigParser().parse("flag = true\nnumber = 42\n");
    EXPECT_TRUE(root->get("flag")->equalsString("true"));
    EXPECT_TRUE(root->get("number")->equalsString("42"));
    EXPECT_THROW(root->get("flag")->equalsBool(true), vx::VXException);
    EXPECT_THROW(root->get("number")->equalsInt(42), vx::VXException);
}

// Any bytes give a tree or "Level mismatch!"; and whatever tree they give, its written
// text reads back to the same text. Inputs are drawn from the characters that matter.
TEST(ConfigParser, ArbitraryInputs) {
    // The NUL is pushed separately because building the string from a literal stops at the first
    // NUL.
    std::string alphabet = "[]=# \t\r\n\f\vab\xEF";
    alphabet.push_back('\0');
    // A fixed seed with this linear congruential step gives the same 3000 inputs, each 0 to 39
    // bytes long, on every run, so a failure can be reproduced.
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // The low eight bits are dropped, since the lowest bits of a power-of-two-modulus
        // generator repeat on short cycles.
        return seed >> 8;
    };
    int trees = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const auto length = next() % 40;
        for (std::uint32_t i = 0; i < length; ++i) {
            text.push_back(alphabet[next() % alphabet.size()]);
        }
        // PrintToString escapes control bytes, so the failing input shows readably in the trace.
        SCOPED_TRACE(testing::PrintToString(text));
        std::shared_ptr<Config> root;
        try {
            root = ConfigParser().parse(text);
        } catch (const vx::VXException& error) {
            EXPECT_EQ(error.message(), "Level mismatch!");
            continue;
        }
        ++trees;
        const std::string written = ConfigParser::toText(*root);
        // The check compares written text with written text rather than with the input, because
        // parsing drops comments, spacing and lines without "=".
        EXPECT_EQ(ConfigParser::toText(*ConfigParser().parse(written)), written);
    }
    // Guards against every input failing, which would make the round-trip check test nothing.
    EXPECT_GT(trees, 0);
}

// A node kind the writer does not know.
class OtherNode : public ConfigBase {
public:
    std::shared_ptr<ConfigBase> get(const std::string&) const override { return nullptr; }
    bool equalsBool(bool) const override { return false; }
    bool equalsString(std::string_view) const override { return false; }
    bool equalsInt(std::int32_t) const override { return false; }
    bool equalsNode(const ConfigBase&) const override { return false; }
};

// Each section writes its values first and its subsections after, with as many brackets as the
// subsection's depth. Booleans are written as true/false and ints in decimal, both int32 extremes
// included, and an empty tree gives empty text.
TEST(ConfigParser, WrittenText) {
    auto root = std::make_shared<Config>();
    root->setString("coredir", "D:\\Core");
    auto registry = root->createSection();
    root->setEntry("appregistry", registry);
    auto alpha = registry->createSection();
    registry->setEntry("alpha", alpha);
    alpha->setString("home", "D:\\Alpha");
    alpha->setBool("on", true);
    alpha->setBool("off", false);
    alpha->setInt("min", INT32_MIN);
    alpha->setInt("max", INT32_MAX);
    alpha->setEntry("other", std::make_shared<OtherNode>());
    // Stored after a sub-section, yet written before it so that it reads back here.
    root->setString("late", "x");

    const std::string expected = "coredir = D:\\Core\n"
                                 "late = x\n"
                                 "[appregistry]\n"
                                 "[[alpha]]\n"
                                 "home = D:\\Alpha\n"
                                 "on = true\n"
                                 "off = false\n"
                                 "min = -2147483648\n"
                                 "max = 2147483647\n"
                                 "other = \n";
    EXPECT_EQ(ConfigParser::toText(*root), expected);
    EXPECT_EQ(ConfigParser::toText(Config()), "");
}

// The input is already in the writer's own form, spaced as " = " and with values before
// subsections, so the output equals it byte for byte, including the trailing space of "d = ".
TEST(ConfigParser, WrittenTextReadsBackToTheSameTree) {
    const std::string text = "a = 1\n"
                             "[s]\n"
                             "b = x = y\n"
                             "[[t]]\n"
                             "c = # not a comment\n"
                             "[[u]]\n"
                             "[v]\n"
                             "d = \n";
    const auto root = ConfigParser().parse(text);
    EXPECT_EQ(ConfigParser::toText(*root), text);
}

class ConfigFileTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / (std::string("config_tests_") + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static void write(const std::string& file, const std::string& text) {
        testing_support::writeFile(file, text);
    }
    static std::string read(const std::string& file) { return testing_support::readFile(file); }
    // Lists the names in the test folder, so a test can check that no temporary file stayed
    // behind.
    std::vector<std::string> entries() const { return testing_support::folderEntries(dir_); }

    fs::path dir_;
};

// parseFile gives every section the file's path, and a save from a nested section writes the whole
// tree from the root.
TEST_F(ConfigFileTest, EveryReadSectionKnowsItsFile) {
    const std::string file = path("app.cfg");
    write(file, "[a]\n[[b]]\nk = v\n");
    const auto root = ConfigParser().parseFile(file);
    auto a = std::dynamic_pointer_cast<Config>(root->get("a"));
    ASSERT_NE(a, nullptr);
    auto b = std::dynamic_pointer_cast<Config>(a->get("b"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(root->getFilePath(), file);
    EXPECT_EQ(b->getFilePath(), file);

    // Saving from deep inside writes the whole tree into the root's file.
    b->setBool("flag", true);
    b->save();
    EXPECT_EQ(read(file), "[a]\n[[b]]\nk = v\nflag = true\n");
    EXPECT_FALSE(fs::exists(file + ".new"));

    const auto again = ConfigParser().parseFile(file);
    auto flag = std::dynamic_pointer_cast<Config>(
                    std::dynamic_pointer_cast<Config>(again->get("a"))->get("b"))
                    ->get("flag");
    EXPECT_TRUE(flag->equalsString("true"));
}

TEST_F(ConfigFileTest, SaveCreatesAndReplaces) {
    const std::string file = path("new.cfg");
    // A Config built with only a path starts empty; the first save creates the file and the second
    // replaces it.
    Config root(file);
    root.setString("k", "1");
    root.save();
    EXPECT_EQ(read(file), "k = 1\n");
    root.setString("k", "2");
    root.save();
    EXPECT_EQ(read(file), "k = 2\n");
}

TEST_F(ConfigFileTest, FailedSaveKeepsTheOldFile) {
    // A target that cannot be replaced (a folder): the error reaches the caller, the
    // folder stays, and the text written beside it is cleaned up.
    const std::string folder = path("folder.cfg");
    fs::create_directories(fs::path(folder) / "inside");
    Config other(folder);
    other.setString("k", "v");
    EXPECT_THROW(other.save(), vx::VXFileException);
    EXPECT_TRUE(fs::is_directory(fs::path(folder) / "inside"));
    // Only the folder remains, so nothing written for the failed save was left beside it.
    EXPECT_EQ(entries(), std::vector<std::string>{"folder.cfg"});
}

// Saving must touch nothing but the file itself, whatever lives beside it.
TEST_F(ConfigFileTest, SaveLeavesNeighboursAlone) {
    struct Case {
        const char* what;
        std::function<void(const std::string& file)> before;
        std::function<void(const std::string& file)> after;
    };
    const std::vector<Case> cases = {
        {"an unrelated <file>.new is kept",
         [](const std::string& file) { write(file + ".new", "somebody else's\n"); },
         [](const std::string& file) { EXPECT_EQ(read(file + ".new"), "somebody else's\n"); }},
        {"a folder named <file>.new is no obstacle",
         [](const std::string& file) { fs::create_directories(fs::path(file + ".new") / "x"); },
         [](const std::string& file) {
             EXPECT_TRUE(fs::is_directory(fs::path(file + ".new") / "x"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string file = path("keep.cfg");
        write(file, "k = old\n");
        c.before(file);
        Config root(file);
        root.setString("k", "new");
        root.save();
        EXPECT_EQ(read(file), "k = new\n");
        c.after(file);
        EXPECT_EQ(entries(),
                  (std::vector<std::string>{"keep.cfg", "keep.cfg.new"})); // no leftovers
    }
}

#ifndef _WIN32
// Saving through a symbolic link replaces the target's content and keeps the link, its relative
// text and the target's mode.
TEST_F(ConfigFileTest, SaveThroughALinkReplacesItsTargetAndKeepsTheMode) {
    fs::create_directories(dir_ / "real");
    const std::string target = path("real/settings.cfg");
    write(target, "k = old\n");
    // A mode other than the usual default, so a save that recreated the file with default
    // permissions would be caught.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string link = path("settings.cfg");
    fs::create_symlink("real/settings.cfg", link); // relative, as hand-made links often are

    Config root(link);
    root.setString("k", "new");
    root.save();

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("real/settings.cfg"));
    EXPECT_EQ(read(target), "k = new\n");
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(entries(), (std::vector<std::string>{"real", "settings.cfg"}));
    // The target's folder holds just the one file, so nothing was left beside the target either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 1);
}
#endif

TEST_F(ConfigFileTest, UnreadableFilesFail) {
    ConfigParser parser;
    EXPECT_THROW(parser.parseFile(path("missing.cfg")), vx::VXFileException);
    // A folder passed as the file fails the same way as a missing file.
    EXPECT_THROW(parser.parseFile(dir_.string()), vx::VXFileException);
}

TEST_F(ConfigFileTest, BadHeaderInFileFails) {
    const std::string file = path("bad.cfg");
    write(file, "[a]\n[[b]\n");
    try {
        ConfigParser().parseFile(file);
        ADD_FAILURE() << "no failure";
    } catch (const vx::VXException& error) {
        EXPECT_EQ(error.message(), "Level mismatch!");
    }
    // The file was closed: it can be replaced at once.
    Config root(file);
    // The new root is empty, and an empty tree writes as empty text.
    root.save();
    EXPECT_EQ(read(file), "");
}

} // namespace
