// Search addresses from small fixture folders of the five settings files, with a
// resolver of the test's own (no lookups at all).
#include "vx/search/Search.h"

#include "runtime/Paths.h"
#include "support/CapturedLog.h"
#include "vx/Exception.h"
#include "vx/config/ConfigScalar.h"
#include "vx/search/provider/Algorithm.h"
#include "vx/search/provider/Factory.h"
#include "vx/search/provider/MSNProvider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace vx::search;
using vx::config::ConfigFiles;
using vx::config::ConfigParser;

// Stands in for name lookups: a host resolves only when it is in the set given at construction,
// and every host asked is recorded, so tests can count how many lookups a call made.
class FakeResolver : public runtime::net::HostResolver {
public:
    explicit FakeResolver(std::set<std::string> names = {}) : names_(std::move(names)) {}
    bool resolves(const std::string& host) const override {
        // Records the host before answering, so a lookup that fails still counts; the
        // "no.such.name" case expects exactly one entry.
        asked.push_back(host);
        return names_.count(host) > 0;
    }
    // Mutable because resolves() is const; tests clear it between cases so each count covers one
    // call.
    mutable std::vector<std::string> asked;

private:
    std::set<std::string> names_;
};

// Two applications: "toolbar" (MSN by default, a template echoing every parameter)
// and "older" (its own provider "web").
const char* kAllParameters =
    "from=%(from)s f=%(f)s sbs=%(sbs)s q=%(q)s app=%(app)s tbid=%(tbid)s did=%(did)s "
    "lcid=%(lcid)s sc=%(sc)s csp=%(csp)s extra=%(extra)s";

// Each test gets a fresh folder whose desktopconfig registers "older" (installed 2008-01-02) and
// "toolbar" (2008-01-10) with initial provider MSN, plus a data file for each of the two
// applications.
class SearchTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The folder name carries the test's name so tests do not share files, and remove_all
        // clears anything left by an earlier run that stopped before TearDown.
        dir_ = fs::temp_directory_path() / (std::string("search_tests_") + info->name());
        fs::remove_all(dir_);
        write("config/desktopconfig.cfg", "desktopid = {DESKTOP}\n"
                                          "[appregistry]\n"
                                          "[[older]]\ninstalled = 2008-01-02\n"
                                          "[[toolbar]]\ninstalled = 2008-01-10\n"
                                          "[search]\ninitialprovider = MSN\n");
        // Toolbar gets two sections, "MSN" and "msn", that differ only in case; ProviderChoice
        // shows that "msn" selects the second template ("lower msn") and not an MSNProvider.
        write("toolbar/config/appdata.cfg",
              std::string("[search]\ndefault = MSN\n[[MSN]]\nurl = ") + kAllParameters +
                  "\n[[msn]]\nurl = lower %(csp)s\n");
        write("older/config/appdata.cfg",
              "[search]\ndefault = web\n[[web]]\nurl = older q=%(q)s csp=%(csp)s\n");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Creates the parent folders first; binary mode writes "\n" unchanged on every platform.
    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((dir_ / relative).parent_path());
        std::ofstream(dir_ / relative, std::ios::binary) << text;
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(dir_ / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Built lazily on first use; tests that rewrite a settings file after a call reset files_ so
    // the next call builds a new ConfigFiles over the rewritten files.
    ConfigFiles& files() {
        if (!files_) {
            files_ = std::make_unique<ConfigFiles>(runtime::utf8FromPath(dir_), parser_);
        }
        return *files_;
    }
    // Builds a new Search for each address with "F" and "2" as the two fixed call values, which is
    // why the expected addresses contain f=F and sbs=2.
    std::string url(const std::string& query, const std::string& from, const std::string& app,
                    const std::string& provider) {
        return Search(files(), resolver_).buildUrl(query, from, "F", "2", app, provider);
    }

    ConfigParser parser_;
    std::unique_ptr<ConfigFiles> files_;
    // Of these names only "localhost" has no dot, so the direct-address rule can be checked on a
    // name that resolves but still is searched.
    FakeResolver resolver_{{"www.example.com", "localhost", "10.0.0.1"}};
    fs::path dir_;
};

// tbid and did both take desktopid, lcid comes from toolbar's appuserconfig, and sc is 1 because
// the initial provider is MSN and from is "ie"; extra has no value anywhere and renders empty.
TEST_F(SearchTest, EveryParameterReachesTheTemplate) {
    write("toolbar/config/appuserconfig.cfg", "lcid = de-de\n");
    EXPECT_EQ(url("red fox", "ie", "toolbar", ""),
              "from=ie f=F sbs=2 q=red+fox app=toolbar tbid={DESKTOP} did={DESKTOP} lcid=de-de "
              "sc=1 csp=MSN extra=");
}

TEST_F(SearchTest, DirectAddressOnlyForDottedTextsWithoutBlanksThatResolve) {
    struct Case {
        const char* query;
        bool direct;
        bool asked;
    };
    const Case cases[] = {
        {"www.example.com", true, true},
        {"10.0.0.1", true, true},
        {"no.such.name", false, true},
        {"localhost", false, false},         // resolves, but has no dot
        {"www.example.com x", false, false}, // a blank: always a search
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        resolver_.asked.clear();
        const std::string got = url(c.query, "x", "older", "");
        if (c.direct) {
            EXPECT_EQ(got, std::string("http://") + c.query);
        } else {
            // rfind at position 0 is a prefix test: a non-direct text produced older's "web"
            // search address.
            EXPECT_EQ(got.rfind("older q=", 0), 0u) << got;
        }
        EXPECT_EQ(resolver_.asked.size(), c.asked ? 1u : 0u);
    }
}

TEST_F(SearchTest, TemplateRules) {
    struct Case {
        const char* pattern;
        const char* query;
        const char* expected; // null: the call fails
    };
    // An unknown key renders empty and "%%" gives "%"; an unterminated "%(q)" or a conversion
    // other than "s" makes the call throw.
    const Case cases[] = {
        {"q=%(q)s&x=%(nokey)s&p=100%%", "abc", "q=abc&x=&p=100%"},
        {"q=%(q)s", "red fox", "q=red+fox"},
        {"q=%(q)s", "a%b", "q=a%25b"},
        {"q=%(q)s", "caf\xc3\xa9 & co?", "q=caf%C3%A9+%26+co%3F"},
        {"q=%(q)", "abc", nullptr},
        {"q=%(q)x", "abc", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // All cases share one file path, so files_ is reset to make the next call read this case's
        // template.
        write("plain/config/appdata.cfg",
              std::string("[search]\n[[p]]\nurl = ") + c.pattern + "\n");
        files_.reset();
        if (c.expected == nullptr) {
            EXPECT_ANY_THROW(url(c.query, "x", "plain", "p"));
        } else {
            EXPECT_EQ(url(c.query, "x", "plain", "p"), c.expected);
        }
    }
}

TEST(EncodeSearchText, KeepsUnreservedBlanksBecomePlusTheRestIsEncoded) {
    struct Case {
        const char* text;
        const char* encoded;
    };
    // Unreserved bytes (letters, digits and -._~) stay; a blank becomes "+"; every other byte
    // becomes %XX with upper-case hex, byte by byte. So UTF-8 sequences and invalid bytes are
    // treated alike, and an existing "%25" is encoded again.
    const Case cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"red fox", "red+fox"},
        {"AT&T", "AT%26T"},
        {"C#", "C%23"},
        {"c++", "c%2B%2B"},
        {"a%b", "a%25b"},
        {"100%25", "100%2525"}, // typed text, not text that is encoded already
        {"&f=x&q=y", "%26f%3Dx%26q%3Dy"},
        {"/?:@!$'()*,;=[]", "%2F%3F%3A%40%21%24%27%28%29%2A%2C%3B%3D%5B%5D"},
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"a\tb\r\nc", "a%09b%0D%0Ac"},
        {"\x7f", "%7F"},
        {"M\xc3\xbcller", "M%C3%BCller"},                   // u with diaeresis
        {"\xe6\x97\xa5\xe6\x9c\xac", "%E6%97%A5%E6%9C%AC"}, // two CJK letters
        {"\xf0\x9f\x94\x8d", "%F0%9F%94%8D"},               // outside the BMP
        {"\xff\xfe", "%FF%FE"},                             // not UTF-8: the bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encodeSearchText(c.text), c.encoded);
    }
    // The explicit length keeps the embedded zero byte, which a plain literal would end at; it is
    // encoded as %00.
    EXPECT_EQ(encodeSearchText(std::string("a\0b", 3)), "a%00b");
}

// Only the typed text is encoded: a text cannot add or replace parameters of the address,
// while the call's own values and the stored settings reach the template as written.
TEST_F(SearchTest, OnlyTheSearchTextIsEncoded) {
    write("plain/config/appdata.cfg",
          "[search]\n[[p]]\nurl = s?q=%(q)s&f=%(f)s&from=%(from)s&k=%(k)s&sbs=%(sbs)s\n");
    write("plain/config/appconfig.cfg", "k = a%20b c&d\n");
    // The typed "&" and "=" become %26 and %3D, so the text stays inside q and cannot add f or
    // from. k from appconfig keeps its "%20" and "&".
    EXPECT_EQ(url("x&f=evil&from=me", "i e", "plain", "p"),
              "s?q=x%26f%3Devil%26from%3Dme&f=F&from=i+e&k=a%20b+c&d&sbs=2");
    // A stored "q" replaces the typed one and stays as written.
    write("plain/config/appuserconfig.cfg", "q = fixed%2Bq\n");
    // The reset makes the new appuserconfig visible; its q replaces the typed "typed" and keeps
    // "%2B" as written.
    files_.reset();
    EXPECT_EQ(url("typed", "x", "plain", "p"), "s?q=fixed%2Bq&f=F&from=x&k=a%20b+c&d&sbs=2");
}

TEST_F(SearchTest, EmptyTemplateIsLogged) {
    // A template that is present but empty yields an empty address instead of a failure.
    write("plain/config/appdata.cfg", "[search]\n[[p]]\nurl =\n");
    testing_support::CapturedLog log;
    EXPECT_EQ(url("abc", "x", "plain", "p"), "");
    // The log receives the query, then the message, in that order.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"abc", "sUrl is definitely null"}));
}

TEST_F(SearchTest, ProviderChoice) {
    provider::ProviderFactory factory(files());
    struct Case {
        const char* app;
        const char* name;
        const char* app_;
        const char* name_;
        bool msn;
    };
    // An empty name takes the application's default; an application without a data file gets no
    // name; an empty application picks the latest installed (toolbar) and ignores the name given.
    // Only the exact name "MSN" yields an MSNProvider.
    const Case cases[] = {
        {"toolbar", "", "toolbar", "MSN", true}, // the application's default
        {"toolbar", "msn", "toolbar", "msn", false}, {"older", "", "older", "web", false},
        {"nodata", "", "nodata", "", false},     // no data file: no name
        {"", "ignored", "toolbar", "MSN", true}, // no application: the latest installed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.app) + "/" + c.name);
        const auto chosen = factory.getProvider(c.app, c.name);
        EXPECT_EQ(chosen->app(), c.app_);
        EXPECT_EQ(chosen->name(), c.name_);
        EXPECT_EQ(dynamic_cast<provider::MSNProvider*>(chosen.get()) != nullptr, c.msn);
    }
    // The lower-case section's template "lower %(csp)s" is filled with csp set to the chosen name,
    // "msn".
    EXPECT_EQ(url("abc", "x", "toolbar", "msn"), "lower msn");
}

TEST_F(SearchTest, MissingTemplateFallsBackToTheChosenProvider) {
    // "older" has no "nosuch" section: the template of the latest installed (toolbar/MSN)
    // is used with the parameters already made for older/nosuch.
    const std::string got = url("abc", "x", "older", "nosuch");
    // lcid falls back to en-us because older has no appuserconfig; sc and extra have no value and
    // render empty.
    EXPECT_EQ(got, "from=x f=F sbs=2 q=abc app=older tbid={DESKTOP} did={DESKTOP} lcid=en-us sc= "
                   "csp=nosuch extra=");
    // No data file at all, and the chosen one lacks its template too: the call fails.
    write("toolbar/config/appdata.cfg", "[search]\ndefault = MSN\n");
    files_.reset();
    EXPECT_THROW(url("abc", "x", "nodata", "p"), vx::VXException);
}

TEST_F(SearchTest, AlgorithmPicksTheLatestInstalled) {
    struct Case {
        const char* registry;
        const char* chosen; // null: "No installed applications detected"
    };
    // Choice compares the installed texts: the larger wins, and on a tie the one listed first
    // ("older" in the third case). "2008" sorts below "2008-01" because a prefix is smaller. An
    // empty value or an empty registry leaves nothing to choose.
    const Case cases[] = {
        {"[[older]]\ninstalled = 2008-01-02\n[[toolbar]]\ninstalled = 2008-01-10\n", "toolbar"},
        {"[[toolbar]]\ninstalled = 2008-01-10\n[[older]]\ninstalled = 2008-01-02\n", "toolbar"},
        {"[[older]]\ninstalled = 2008-01-10\n[[toolbar]]\ninstalled = 2008-01-10\n", "older"},
        {"[[toolbar]]\ninstalled = 2008\n[[older]]\ninstalled = 2008-01\n",
         "older"}, // prefix is smaller
        {"[[older]]\ninstalled =\n", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registry);
        write("config/desktopconfig.cfg", std::string("[appregistry]\n") + c.registry);
        files_.reset();
        if (c.chosen == nullptr) {
            // A try block instead of EXPECT_THROW so the exception's message can be checked too.
            try {
                provider::Algorithm(files()).choose();
                ADD_FAILURE() << "chose something";
            } catch (const vx::VXException& error) {
                EXPECT_EQ(error.message(), "No installed applications detected");
            }
        } else {
            EXPECT_EQ(provider::Algorithm(files()).choose()->app(), c.chosen);
        }
    }
    // An application without "installed" fails the choice.
    write("config/desktopconfig.cfg", "[appregistry]\n[[older]]\n");
    files_.reset();
    EXPECT_THROW(provider::Algorithm(files()).choose(), vx::VXException);
}

TEST_F(SearchTest, CohortIsDecidedOnceSavedAndReadBack) {
    struct Case {
        const char* initial;
        const char* from;
        const char* sc;
        bool saved;
    };
    // For from=ie the cohort is 1 when the initial provider is MSN and 2 otherwise, including when
    // it is unset, and it is appended to desktopconfig. For from=toolbar nothing is decided or
    // written; only a stored searchcohort value is used.
    const Case cases[] = {
        {"initialprovider = MSN\n", "ie", "1", true},
        {"initialprovider = Other\n", "ie", "2", true},
        {"", "ie", "2", true},
        {"initialprovider = MSN\n", "toolbar", "", false},
        {"initialprovider = MSN\n[[MSN]]\n[[[searchcohort]]]\ntoolbar = 7\n", "toolbar", "7",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.initial) + " from=" + c.from);
        const std::string desktop = std::string("[search]\n") + c.initial;
        write("config/desktopconfig.cfg", desktop);
        files_.reset();
        provider::MSNProvider msn("toolbar", "MSN", files());
        Parameters parameters{{"from", c.from}};
        msn.addParameters("q", parameters);
        // count() first because operator[] would insert an empty "sc" into the map.
        EXPECT_EQ(parameters.count("sc") ? parameters["sc"] : "", c.sc);
        EXPECT_EQ(parameters["csp"], "MSN");
        if (c.saved) {
            // The expected file is the old text, the [[MSN]]/[[[searchcohort]]] headers when not
            // already present, then "ie = " and the cohort.
            EXPECT_EQ(read("config/desktopconfig.cfg"),
                      desktop +
                          (desktop.find("[[MSN]]") == std::string::npos
                               ? "[[MSN]]\n[[[searchcohort]]]\n"
                               : "") +
                          "ie = " + c.sc + "\n");
            // Read back, not decided again: even when the deciding value changes.
            write("config/desktopconfig.cfg", read("config/desktopconfig.cfg") + "[x]\n");
            files_.reset();
            Parameters again{{"from", "ie"}};
            // A second provider over freshly built files must find the saved value and return the
            // same sc.
            provider::MSNProvider("toolbar", "MSN", files()).addParameters("q", again);
            EXPECT_EQ(again["sc"], c.sc);
        } else {
            // Byte-for-byte unchanged: no cohort entry is written for from=toolbar.
            EXPECT_EQ(read("config/desktopconfig.cfg"), desktop);
        }
    }
}

TEST_F(SearchTest, SettingsOverrideInTheirOrder) {
    write("older/config/appdata.cfg",
          "[search]\n[[web]]\nurl = q=%(q)s app=%(app)s a=%(a)s b=%(b)s lcid=%(lcid)s\n");
    write("older/config/appconfig.cfg", "q = from appconfig\na = 1\nb = 1\n");
    write("older/config/appuserconfig.cfg", "lcid = fr-fr\nb = 2\napp = mine\n");
    // appconfig replaces the built-in q, and appuserconfig, applied after it, replaces app, lcid
    // and appconfig's b (1 becomes 2), while a stays 1.
    EXPECT_EQ(url("abc", "x", "older", "web"), "q=from+appconfig app=mine a=1 b=2 lcid=fr-fr");
}

TEST_F(SearchTest, MergeStopsAtTheFirstEntryThatIsNoText) {
    // "a" is text, "[s]" is a section, and "after" is added after it.
    const auto section = ConfigParser().parse("a = 1\n[s]\n");
    section->setString("after", "x");
    Parameters parameters{{"a", "0"}};
    EXPECT_THROW(Search(files(), resolver_).mergeSettings(parameters, *section), vx::VXException);
    // The merge throws at the section: "a" has already been applied, and "after" is never reached.
    EXPECT_EQ(parameters, (Parameters{{"a", "1"}}));
}

TEST_F(SearchTest, DesktopIdentifierAndLanguageDefaults) {
    write("config/desktopconfig.cfg", "[appregistry]\n");
    write("older/config/appdata.cfg", "[search]\n[[web]]\nurl = %(tbid)s %(did)s %(lcid)s\n");
    // Without desktopid, tbid and did both take kDefaultDesktopId, and lcid defaults to en-us.
    EXPECT_EQ(url("abc", "x", "older", "web"),
              std::string(kDefaultDesktopId) + " " + kDefaultDesktopId + " en-us");
    EXPECT_EQ(std::string(kDefaultDesktopId).size(), 38u);
}

} // namespace
