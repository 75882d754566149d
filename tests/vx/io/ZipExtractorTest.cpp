// The ZIP reader and the extractor on archives made by the test itself (support/ZipWriter.h):
// the formats it reads, archives as other tools write them (data in front, folders marked
// by attributes, Unicode path fields, methods and encryption it cannot read), data that must
// not land, names that must not be written, and the extraction rules (folders on demand,
// rewriting, stopOnError both ways).
#include "vx/io/compress/ZipExtractor.h"

#include "runtime/Paths.h"
#include "runtime/zip/ZipReader.h"
#include "support/DroppedLog.h"
#include "support/ZipWriter.h"
#include "vx/Exception.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::DirectoryEncryption;
using testing_support::ZipEntrySpec;
using testing_support::ZipWriter;
using vx::io::compress::ZipExtractor;

class ZipExtractorTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        scratch_ = fs::temp_directory_path() /
                   (std::string("zip-test-") + info->test_suite_name() + "-" + info->name());
        fs::remove_all(scratch_);
        fs::create_directories(scratch_ / "out");
    }
    void TearDown() override { fs::remove_all(scratch_); }

    std::string archive(const ZipWriter& writer) {
        const fs::path path = scratch_ / "test.zip";
        writer.write(runtime::utf8FromPath(path));
        return runtime::utf8FromPath(path);
    }
    std::string out() const { return runtime::utf8FromPath(scratch_ / "out"); }

    // Every file below the scratch folder but the archive, relative, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> found;
        for (const auto& item : fs::recursive_directory_iterator(scratch_ / "out")) {
            found.push_back(runtime::utf8FromPath(fs::relative(item.path(), scratch_ / "out")) +
                            (item.is_directory() ? "/" : ""));
        }
        std::sort(found.begin(), found.end());
        for (std::string& f : found) {
            std::replace(f.begin(), f.end(), '\\', '/');
        }
        return found;
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    testing_support::DroppedLog log_;
    fs::path scratch_;
};

std::string big(std::size_t size) {
    std::string data;
    data.reserve(size);
    unsigned value = 7;
    while (data.size() < size) {
        value = value * 1103515245 + 12345;
        data += (value >> 20) % 3 == 0 ? static_cast<char>(value >> 8) : 'a' + (value >> 16) % 4;
    }
    return data;
}

struct FormatCase {
    const char* what;
    ZipEntrySpec spec;
    const char* expectedName; // the name as the reader gives it
    const char* error;        // empty: the data is read back whole
};

TEST_F(ZipExtractorTest, ReadsTheFormatsAndRefusesDataThatFails) {
    const std::string data = big(300 * 1024); // larger than the reader's buffers
    const FormatCase cases[] = {
        {"stored", {.name = "s.bin", .data = data, .deflate = false}, "s.bin", ""},
        {"deflated", {.name = "d.bin", .data = data}, "d.bin", ""},
        {"empty file", {.name = "e.txt", .data = ""}, "e.txt", ""},
        {"UTF-8 name",
         {.name = "gr\xC3\xBC\xC3\x9F.txt", .data = "x", .utf8 = true},
         "gr\xC3\xBC\xC3\x9F.txt",
         ""},
        {"code page 437 name",
         {.name = "gr\x81\xE1.txt", .data = "x"},
         "gr\xC3\xBC\xC3\x9F.txt",
         ""},
        {"data descriptor", {.name = "dd.bin", .data = data, .descriptor = true}, "dd.bin", ""},
        {"ZIP64 fields", {.name = "z.bin", .data = data, .zip64 = true}, "z.bin", ""},
        {"checksum mismatch", {.name = "c.bin", .data = data, .crcDelta = 1}, "c.bin", "checksum"},
        {"stored checksum mismatch",
         {.name = "c.bin", .data = data, .deflate = false, .crcDelta = 1},
         "c.bin",
         "checksum"},
        {"inflates past the declared size",
         {.name = "l.bin", .data = data, .declaredSizeDelta = -1},
         "l.bin",
         "longer"},
        {"shorter than declared",
         {.name = "t.bin", .data = data, .declaredSizeDelta = 1},
         "t.bin",
         "shorter"},
        {"unknown method",
         {.name = "m.bin", .data = data, .method = 77},
         "m.bin",
         "Unknown compression method 77"},
        {"bzip2", {.name = "m.bin", .data = data, .method = 12}, "m.bin", "method 12 (bzip2)"},
        {"LZMA", {.name = "m.bin", .data = data, .method = 14}, "m.bin", "method 14 (LZMA)"},
        {"Zstandard",
         {.name = "m.bin", .data = data, .method = 93},
         "m.bin",
         "method 93 (Zstandard)"},
        {"Zstandard's first number",
         {.name = "m.bin", .data = data, .method = 20},
         "m.bin",
         "method 20 (Zstandard)"},
        {"xz", {.name = "m.bin", .data = data, .method = 95}, "m.bin", "method 95 (xz)"},
        {"PPMd", {.name = "m.bin", .data = data, .method = 98}, "m.bin", "method 98 (PPMd)"},
        {"Deflate64",
         {.name = "m.bin", .data = data, .method = 9},
         "m.bin",
         "method 9 (Deflate64)"},
        {"encrypted", {.name = "x.bin", .data = data, .encrypted = true}, "x.bin", "encrypted"},
        {"AES encrypted",
         {.name = "x.bin", .data = data, .encrypted = true, .method = 99},
         "x.bin",
         "encrypted (AES encryption, method 99)"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(scratch_ / "out");
        ZipWriter writer;
        writer.add(c.spec);
        writer.add({.name = "after.txt", .data = "later entries still land"});
        writer.setComment("an archive comment");
        const std::string path = archive(writer);
        runtime::zip::ZipReader reader(path);
        ASSERT_EQ(reader.entries().size(), 2u);
        EXPECT_EQ(reader.entries()[0].name, c.expectedName);

        const auto skipped = ZipExtractor(path).extractReporting(out(), false);
        const fs::path target = scratch_ / "out" / runtime::pathFromUtf8(c.expectedName);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(skipped.empty());
            EXPECT_EQ(read(target), c.spec.data);
        } else {
            ASSERT_EQ(skipped.size(), 1u);
            EXPECT_NE(skipped[0].reason.find(c.error), std::string::npos) << skipped[0].reason;
            // Nothing of the failed entry stays, not even under a temporary name.
            EXPECT_EQ(files(), std::vector<std::string>{"after.txt"});
        }
        EXPECT_EQ(read(scratch_ / "out" / "after.txt"), "later entries still land");
    }
}

// A caller that checks the checksum itself gets the bytes of an entry whose checksum is
// wrong; sizes stay the stream's to check, whoever checks the checksum.
TEST_F(ZipExtractorTest, TheChecksumCanBeLeftToTheCallerButNotTheSizes) {
    using Checksum = runtime::zip::ZipReader::Checksum;
    const std::string data = big(300 * 1024);
    struct Case {
        ZipEntrySpec spec;
        bool byStreamFails;
        bool byCallerFails;
    };
    const Case cases[] = {
        {{.name = "crc.bin", .data = data, .crcDelta = 1}, true, false},
        {{.name = "crc.txt", .data = data, .deflate = false, .crcDelta = 1}, true, false},
        {{.name = "long.bin", .data = data, .declaredSizeDelta = -1}, true, true},
        {{.name = "short.bin", .data = data, .declaredSizeDelta = 1}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec.name);
        ZipWriter writer;
        writer.add(c.spec);
        const runtime::zip::ZipReader reader(archive(writer));
        for (const Checksum checksum : {Checksum::ByStream, Checksum::ByCaller}) {
            std::string got;
            bool failed = false;
            try {
                const auto stream = reader.open(0, checksum);
                char buffer[4096];
                while (const std::size_t n = stream->read(buffer, sizeof buffer)) {
                    got.append(buffer, n);
                }
            } catch (const runtime::zip::ZipError&) {
                failed = true;
            }
            EXPECT_EQ(failed, checksum == Checksum::ByStream ? c.byStreamFails : c.byCallerFails);
            if (!failed) {
                EXPECT_TRUE(got == data);
            }
        }
    }
}

TEST_F(ZipExtractorTest, RefusesNamesThatLeaveTheDestinationOrThatWindowsCannotHold) {
    const char* names[] = {"../up.txt",
                           "a/../../up.txt",
                           "..\\up.txt",
                           "a\\..\\..\\up.txt",
                           "/abs.txt",
                           "\\abs.txt",
                           "\\\\server\\share\\x.txt",
                           "//server/share/x.txt",
                           "C:x.txt",
                           "C:\\x.txt",
                           "c:/x.txt",
                           "file.txt:stream",
                           "a/file.txt::$DATA",
                           "dot.",
                           "a./b.txt",
                           "blank ",
                           "blank /b.txt",
                           "./x.txt",
                           "CON",
                           "con.txt",
                           "a/NUL.tar.gz",
                           "Com1",
                           "lpt9.log",
                           "AUX .txt",
                           "CONIN$",
                           "COM\xC2\xB9.txt",
                           "less<",
                           "more>",
                           "quote\"",
                           "pipe|",
                           "ask?",
                           "star*",
                           "tab\tname",
                           "bell\x07",
                           "bad\xFF utf8"};
    ZipWriter writer;
    for (const char* name : names) {
        writer.add({.name = name, .data = "refused", .utf8 = true});
    }
    writer.add({.name = "a\\kept.txt", .data = "kept"});
    const std::string path = archive(writer);

    const auto skipped = ZipExtractor(path).extractReporting(out(), false);
    ASSERT_EQ(skipped.size(), std::size(names));
    for (std::size_t i = 0; i < skipped.size(); ++i) {
        EXPECT_EQ(skipped[i].name, names[i]);
        EXPECT_NE(skipped[i].reason.find("Refused"), std::string::npos) << names[i];
    }
    // "\" separates like "/"; nothing was written anywhere else.
    EXPECT_EQ(files(), (std::vector<std::string>{"a/", "a/kept.txt"}));
    std::vector<std::string> besides;
    for (const auto& item : fs::directory_iterator(scratch_)) {
        besides.push_back(runtime::utf8FromPath(item.path().filename()));
    }
    std::sort(besides.begin(), besides.end());
    EXPECT_EQ(besides, (std::vector<std::string>{"out", "test.zip"}));

    // With stopOnError the first refused name is the failure, found before anything is
    // written (the kept file comes last in the archive).
    fs::remove_all(scratch_ / "out");
    try {
        ZipExtractor(path).extract(out(), true);
        ADD_FAILURE() << "no error";
    } catch (const vx::VXFileException& e) {
        EXPECT_EQ(e.message(), "Cannot extract the archive entry \"../up.txt\": Refused: it "
                               "leads outside the destination");
    }
    EXPECT_FALSE(fs::exists(scratch_ / "out" / "a" / "kept.txt"));
}

TEST_F(ZipExtractorTest, RefusesRecordsThatShareLocalData) {
    ZipWriter writer;
    writer.add({.name = "one.bin", .data = big(4096)});
    writer.add({.name = "two.bin", .data = "", .shareDataOf = 0});
    writer.add({.name = "three.bin", .data = "", .shareDataOf = 0});
    const auto skipped = ZipExtractor(archive(writer)).extractReporting(out(), false);
    EXPECT_EQ(skipped.size(), 3u);
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(ZipExtractorTest, CreatesFoldersOnDemandAndRewritesFromTheStart) {
    ZipWriter writer;
    writer.add({.name = "a/b/c.txt", .data = "short"});
    writer.add({.name = "d/", .data = "", .deflate = false});
    const std::string path = archive(writer);
    fs::create_directories(scratch_ / "out" / "a" / "b");
    std::ofstream(scratch_ / "out" / "a" / "b" / "c.txt") << "a much longer old content";

    ZipExtractor(path).extract(out(), false);
    ZipExtractor(path).extract(out(), false);
    EXPECT_EQ(files(), (std::vector<std::string>{"a/", "a/b/", "a/b/c.txt", "d/"}));
    EXPECT_EQ(read(scratch_ / "out" / "a" / "b" / "c.txt"), "short");
}

TEST_F(ZipExtractorTest, AnEntryThatCannotBeWrittenIsSkippedOrStops) {
    ZipWriter writer;
    writer.add({.name = "first.txt", .data = "1"});
    writer.add({.name = "busy", .data = "target is a folder"});
    writer.add({.name = "last.txt", .data = "3"});
    const std::string path = archive(writer);
    fs::create_directories(scratch_ / "out" / "busy");

    EXPECT_THROW(ZipExtractor(path).extract(out(), true), vx::VXFileException);
    EXPECT_EQ(files(), (std::vector<std::string>{"busy/", "first.txt"}));

    ZipExtractor(path).extract(out(), false);
    EXPECT_EQ(files(), (std::vector<std::string>{"busy/", "first.txt", "last.txt"}));
}

// A name that is taken is replaced only by a complete, checked file: a failing entry
// leaves the old file as it was, and a free name it would have taken stays free.
TEST_F(ZipExtractorTest, AFailingEntryLeavesAnExistingFileAsItWas) {
    const std::string data = big(300 * 1024);
    const ZipEntrySpec failures[] = {
        {.name = "", .data = "", .crcDelta = 1},
        {.name = "", .data = "", .deflate = false, .crcDelta = 1},
        {.name = "", .data = "", .declaredSizeDelta = -1},
        {.name = "", .data = "", .declaredSizeDelta = 1},
        {.name = "", .data = "", .method = 14},
    };
    for (const ZipEntrySpec& failure : failures) {
        fs::remove_all(scratch_ / "out");
        fs::create_directories(scratch_ / "out");
        std::ofstream(scratch_ / "out" / "taken.bin") << "old";
        ZipWriter writer;
        for (const char* name : {"taken.bin", "free.bin"}) {
            ZipEntrySpec spec = failure;
            spec.name = name;
            spec.data = data;
            writer.add(spec);
        }
        writer.add({.name = "ok.txt", .data = "ok"});
        const auto skipped = ZipExtractor(archive(writer)).extractReporting(out(), false);
        EXPECT_EQ(skipped.size(), 2u);
        EXPECT_EQ(files(), (std::vector<std::string>{"ok.txt", "taken.bin"}));
        EXPECT_EQ(read(scratch_ / "out" / "taken.bin"), "old");
    }
}

#ifdef _WIN32
// Windows refuses to replace a file that is open without delete sharing (as a running
// program's file is). When it holds the entry's bytes already, the extraction goes on
// and leaves it; other bytes stop it and the old file stays.
TEST_F(ZipExtractorTest, AFileInUseIsLeftWhenItHoldsTheSameBytesAndRefusedOtherwise) {
    struct Case {
        const char* held;
        bool replaced; // whether the extraction succeeds
    };
    const Case cases[] = {{"program", true}, {"another program", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        fs::remove_all(scratch_ / "out");
        fs::create_directories(scratch_ / "out");
        const fs::path held = scratch_ / "out" / "Installer.exe";
        std::ofstream(held, std::ios::binary) << c.held;
        const HANDLE open = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(open, INVALID_HANDLE_VALUE);
        ZipWriter writer;
        writer.add({.name = "Installer.exe", .data = "program"});
        writer.add({.name = "after.txt", .data = "after"});
        const std::string path = archive(writer);
        if (c.replaced) {
            EXPECT_NO_THROW(ZipExtractor(path).extract(out(), true));
            EXPECT_EQ(files(), (std::vector<std::string>{"Installer.exe", "after.txt"}));
        } else {
            EXPECT_THROW(ZipExtractor(path).extract(out(), true), vx::VXFileException);
            EXPECT_EQ(files(), std::vector<std::string>{"Installer.exe"});
        }
        CloseHandle(open);
        EXPECT_EQ(read(held), c.held);
    }
}
#endif

// A link where an entry lands is replaced by the entry's file, never written through.
// Runs on the host only: the Windows builds cannot make the link (MinGW's libstdc++
// does not implement create_symlink, and Wine 8's CreateSymbolicLinkW is a stub that
// reports success and makes nothing).
TEST_F(ZipExtractorTest, ALinkInTheWayIsReplacedNotFollowed) {
    std::error_code error;
    fs::create_symlink(scratch_ / "outside.txt", scratch_ / "out" / "link.txt", error);
    if (error) {
        GTEST_SKIP() << "cannot make a symbolic link to put in the way (" << error.message()
                     << "): this C++ library's std::filesystem::create_symlink is not "
                        "implemented (MinGW's libstdc++ on Windows)";
    }
    ZipWriter writer;
    writer.add({.name = "link.txt", .data = "from the archive"});
    ZipExtractor(archive(writer)).extract(out(), true);
    EXPECT_FALSE(fs::exists(scratch_ / "outside.txt"));
    EXPECT_FALSE(fs::is_symlink(scratch_ / "out" / "link.txt"));
    EXPECT_EQ(read(scratch_ / "out" / "link.txt"), "from the archive");
}

// Reading runs ahead of writing on a thread of its own (a few buffers ahead); what lands
// must not depend on it. The archive mixes failures on the reading side (checksum,
// method) and on the writing side (a folder or a file in the way) with files larger than the
// buffers, empty files, a name written twice, and more small entries than there are
// buffers after each failure, so that a reader and writer out of step would show.
TEST_F(ZipExtractorTest, ReadingAheadOnASecondThreadWritesTheSame) {
    ZipWriter writer;
    writer.add({.name = "big/first.bin", .data = big(700 * 1024)});
    writer.add({.name = "bad/crc.bin", .data = big(600 * 1024), .crcDelta = 1});
    for (int i = 0; i < 20; ++i) {
        writer.add({.name = "small/" + std::to_string(i) + ".txt",
                    .data = std::string(static_cast<std::size_t>(i), 'a' + i % 26)});
    }
    writer.add({.name = "busy", .data = big(500 * 1024)}); // a folder is in the way
    writer.add({.name = "twice.txt", .data = "first"});
    // Its folder cannot be made (a file is in the way) before any of its data is read.
    writer.add({.name = "twice.txt/inner.bin", .data = big(600 * 1024)});
    writer.add({.name = "bad/method.bin", .data = "x", .method = 14});
    for (int i = 0; i < 20; ++i) {
        writer.add({.name = "after/" + std::to_string(i) + ".bin",
                    .data = big(static_cast<std::size_t>(i) * 40 * 1024),
                    .deflate = i % 2 == 0});
    }
    // Stopping on errors stops at a refused name before anything is written, so that
    // run takes the archive without it.
    ZipWriter withoutRefusal = writer;
    writer.add({.name = "../refused.txt", .data = "no"});
    for (ZipWriter* w : {&writer, &withoutRefusal}) {
        w->add({.name = "twice.txt", .data = "second and last"});
        w->add({.name = "big/last.bin", .data = big(900 * 1024), .deflate = false});
    }
    const std::string path = archive(writer);
    const std::string stopPath = runtime::utf8FromPath(scratch_ / "stop.zip");
    withoutRefusal.write(stopPath);

    struct Outcome {
        std::vector<std::string> skipped;
        std::vector<std::string> files;
        std::string contents;
    };
    const auto run = [&](unsigned threads, bool stopOnError) {
        fs::remove_all(scratch_ / "out");
        fs::create_directories(scratch_ / "out" / "busy");
        Outcome outcome;
        try {
            for (const auto& entry : ZipExtractor(stopOnError ? stopPath : path)
                                         .extractReporting(out(), stopOnError, threads)) {
                outcome.skipped.push_back(entry.name); // reasons name temporary files
            }
        } catch (const vx::VXFileException& error) {
            const std::string what = error.what();
            outcome.skipped.push_back("stopped at " + what.substr(0, what.find(':')));
        }
        outcome.files = files();
        for (const std::string& file : outcome.files) {
            if (file.back() != '/') {
                outcome.contents += file + "=" + read(scratch_ / "out" / file) + ";";
            }
        }
        return outcome;
    };

    for (const bool stopOnError : {false, true}) {
        SCOPED_TRACE(stopOnError ? "stopping on errors" : "skipping errors");
        const Outcome alone = run(1, stopOnError);
        const Outcome ahead = run(2, stopOnError);
        EXPECT_EQ(ahead.skipped, alone.skipped);
        EXPECT_EQ(ahead.files, alone.files);
        EXPECT_TRUE(ahead.contents == alone.contents);
        if (!stopOnError) {
            EXPECT_EQ(alone.skipped,
                      (std::vector<std::string>{"bad/crc.bin", "busy", "twice.txt/inner.bin",
                                                "bad/method.bin", "../refused.txt"}));
            EXPECT_EQ(read(scratch_ / "out" / "twice.txt"), "second and last");
            EXPECT_EQ(read(scratch_ / "out" / "big" / "last.bin"), big(900 * 1024));
            EXPECT_EQ(read(scratch_ / "out" / "after" / "19.bin"), big(19 * 40 * 1024));
        } else {
            EXPECT_EQ(alone.skipped,
                      std::vector<std::string>{
                          "stopped at Cannot extract the archive entry \"bad/crc.bin\""});
            EXPECT_EQ(alone.files,
                      (std::vector<std::string>{"bad/", "big/", "big/first.bin", "busy/"}));
        }
    }
}

TEST_F(ZipExtractorTest, AFileThatIsNoArchiveFailsToOpen) {
    const std::string cases[] = {
        "", "PK\x05\x06", "just some text, no end record at all",
        std::string("PK\x05\x06\0\0\0\0\x05\0\x05\0\xFF\xFF\0\0\0\0\0\0\0\0", 22)};
    for (const std::string& bytes : cases) {
        std::ofstream(scratch_ / "bad.zip", std::ios::binary) << bytes;
        EXPECT_THROW(
            ZipExtractor(runtime::utf8FromPath(scratch_ / "bad.zip")).extract(out(), false),
            vx::VXFileException);
    }
    EXPECT_THROW(
        ZipExtractor(runtime::utf8FromPath(scratch_ / "missing.zip")).extract(out(), false),
        vx::VXFileException);
}

// What some self-extractor makers write: a program in front of the archive, the archive's
// offsets left counting from its own start. The directory is found from the end record (or
// the ZIP64 end record, whose locator is not adjusted either), every local header the same
// distance further on; archives whose offsets were adjusted read as before.
TEST_F(ZipExtractorTest, ReadsAnArchiveWithDataInFrontWhoseOffsetsWereNotAdjusted) {
    const std::string stub = "MZ" + std::string(5000, '\x90');
    struct Case {
        const char* what;
        bool adjusted;
        bool zip64End;
        bool zip64Fields;
        bool descriptor;
    };
    const Case cases[] = {
        {"offsets not adjusted", false, false, false, false},
        {"offsets adjusted", true, false, false, false},
        {"ZIP64 end record, not adjusted", false, true, false, false},
        {"ZIP64 end record and fields, not adjusted", false, true, true, false},
        {"data descriptors, not adjusted", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(scratch_ / "out");
        ZipWriter writer;
        writer.setPrefix(stub, c.adjusted);
        writer.setZip64End(c.zip64End);
        writer.add({.name = "docs/", .data = "", .deflate = false});
        writer.add({.name = "docs/a.txt",
                    .data = big(70000),
                    .descriptor = c.descriptor,
                    .zip64 = c.zip64Fields});
        writer.add({.name = "b.bin",
                    .data = big(3000),
                    .deflate = false,
                    .descriptor = c.descriptor,
                    .zip64 = c.zip64Fields});
        const auto skipped = ZipExtractor(archive(writer)).extractReporting(out(), false);
        EXPECT_TRUE(skipped.empty());
        EXPECT_EQ(files(), (std::vector<std::string>{"b.bin", "docs/", "docs/a.txt"}));
        EXPECT_EQ(read(scratch_ / "out" / "docs" / "a.txt"), big(70000));
        EXPECT_EQ(read(scratch_ / "out" / "b.bin"), big(3000));
    }

    // The shift loosens no check of the local headers: records sharing data still fail.
    fs::remove_all(scratch_ / "out");
    ZipWriter writer;
    writer.setPrefix(stub);
    writer.add({.name = "one.bin", .data = big(4096)});
    writer.add({.name = "two.bin", .data = "", .shareDataOf = 0});
    writer.add({.name = "three.txt", .data = "kept"});
    const auto skipped = ZipExtractor(archive(writer)).extractReporting(out(), false);
    EXPECT_EQ(skipped.size(), 2u);
    EXPECT_EQ(files(), std::vector<std::string>{"three.txt"});
}

// A folder whose name has no "/" at its end but whose attributes say it is one, from the
// hosts whose attributes are known: the MS-DOS directory attribute from MS-DOS, OS/2,
// NTFS and VFAT; the Unix mode from Unix and OS X (the MS-DOS attribute when no mode was
// recorded). Other hosts' attributes, and an entry that declares data, stay files.
TEST_F(ZipExtractorTest, FoldersMarkedOnlyByTheirAttributesAreFolders) {
    constexpr std::uint16_t msdos = 0x0014, hpfs = 0x0614, ntfs = 0x0A3F, vfat = 0x0E14,
                            unixHost = 0x031E, osx = 0x131E, macintosh = 0x0714;
    constexpr std::uint32_t folderMode = 040755u << 16, fileMode = 0100644u << 16;
    struct Case {
        const char* name;
        std::uint16_t madeBy;
        std::uint32_t attributes;
        const char* data;
        bool folder;
    };
    const Case cases[] = {
        {"msdos", msdos, 0x10, "", true},
        {"hpfs", hpfs, 0x10, "", true},
        {"ntfs", ntfs, 0x30, "", true},
        {"vfat", vfat, 0x10, "", true},
        {"unix", unixHost, folderMode | 0x10, "", true},
        {"osx", osx, folderMode, "", true},
        {"unix without a mode", unixHost, 0x10, "", true},
        {"unix file mode", unixHost, fileMode | 0x10, "", false},
        {"macintosh", macintosh, 0x10, "", false},
        {"declares data", msdos, 0x10, "some data", false},
        {"plain file", msdos, 0x20, "", false},
        {"slash/", msdos, 0, "", true},
    };
    ZipWriter writer;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        std::string base = c.name;
        if (base.back() == '/') {
            base.pop_back();
        }
        writer.add({.name = c.name,
                    .data = c.data,
                    .madeBy = c.madeBy,
                    .externalAttributes = c.attributes});
        expected.push_back(c.folder ? base + "/" : base);
        if (c.folder) {
            writer.add({.name = base + "/inner.txt", .data = base});
            expected.push_back(base + "/inner.txt");
        }
    }
    const std::string path = archive(writer);

    const runtime::zip::ZipReader reader(path);
    std::size_t at = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& entry = reader.entries()[at];
        EXPECT_EQ(entry.isDirectory(), c.folder);
        EXPECT_EQ(entry.name.back() == '/', c.folder) << entry.name;
        at += c.folder ? 2 : 1;
    }
    const auto skipped = ZipExtractor(path).extractReporting(out(), false);
    EXPECT_TRUE(skipped.empty());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
    EXPECT_EQ(read(scratch_ / "out" / "ntfs" / "inner.txt"), "ntfs");
    EXPECT_EQ(read(scratch_ / "out" / "declares data"), "some data");
}

// The Info-ZIP Unicode path field: version 1, the CRC-32 of the name as stored, the name
// in UTF-8.
std::string unicodePathField(const std::string& stored, const std::string& name,
                             unsigned char version = 1, std::uint32_t crcDelta = 0) {
    const std::uint32_t crc = runtime::zip::crc32(0, stored.data(), stored.size()) + crcDelta;
    const std::size_t length = 5 + name.size();
    std::string field = {'\x75', '\x70', static_cast<char>(length & 0xFF),
                         static_cast<char>(length >> 8), static_cast<char>(version)};
    for (int shift = 0; shift < 32; shift += 8) {
        field += static_cast<char>((crc >> shift) & 0xFF);
    }
    return field + name;
}

TEST_F(ZipExtractorTest, UsesTheUnicodePathWhenItBelongsToTheStoredName) {
    // "café" as Windows' Western code page writes it, which code page 437 reads as "cafΘ".
    const std::string stored = "caf\xE9.txt";
    const std::string utf8 = "caf\xC3\xA9.txt";
    const std::string cp437 = "caf\xCE\x98.txt";
    struct Case {
        const char* what;
        ZipEntrySpec spec;
        std::string expected;
    };
    const Case cases[] = {
        {"checksum matches",
         {.name = stored, .data = "x", .centralExtra = unicodePathField(stored, utf8)},
         utf8},
        {"checksum of another name (renamed by a tool)",
         {.name = stored, .data = "x", .centralExtra = unicodePathField(stored, utf8, 1, 1)},
         cp437},
        {"unknown version",
         {.name = stored, .data = "x", .centralExtra = unicodePathField(stored, utf8, 2)},
         cp437},
        {"not UTF-8",
         {.name = stored, .data = "x", .centralExtra = unicodePathField(stored, "caf\xE9")},
         cp437},
        {"after another extra field",
         {.name = stored,
          .data = "x",
          .centralExtra = std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9) +
                          unicodePathField(stored, utf8)},
         utf8},
        {"the name is flagged UTF-8 already",
         {.name = "plain.txt",
          .data = "x",
          .utf8 = true,
          .centralExtra = unicodePathField("plain.txt", utf8)},
         "plain.txt"},
        {"a folder's Unicode name without its slash",
         {.name = "dossier\xE9/",
          .data = "",
          .centralExtra = unicodePathField("dossier\xE9/", "dossier\xC3\xA9")},
         "dossier\xC3\xA9/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(scratch_ / "out");
        ZipWriter writer;
        writer.add(c.spec);
        const std::string path = archive(writer);
        EXPECT_EQ(runtime::zip::ZipReader(path).entries()[0].name, c.expected);
        EXPECT_TRUE(ZipExtractor(path).extractReporting(out(), false).empty());
        EXPECT_EQ(files(), std::vector<std::string>{c.expected});
    }
}

// An archive whose central directory is encrypted cannot be read, and says why; the signs
// are a version 2 ZIP64 end record naming the algorithm, the archive extra data record
// in front of the directory, and local headers that hide their values (bit 13).
TEST_F(ZipExtractorTest, SaysWhenTheCentralDirectoryIsEncrypted) {
    struct Case {
        const char* what;
        DirectoryEncryption encryption;
        const char* message;
    };
    const Case cases[] = {
        {"ZIP64 end record", {.zip64V2 = true}, "because the central directory is encrypted"},
        {"archive extra data record",
         {.extraRecord = true},
         "because the central directory is encrypted"},
        {"masked local headers",
         {.maskedLocal = true},
         "because the central directory is encrypted"},
        {"every sign",
         {.zip64V2 = true, .extraRecord = true, .maskedLocal = true},
         "because the central directory is encrypted"},
        {"no sign: damaged", {}, "Central record 0 is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipWriter writer;
        writer.add({.name = "secret.txt", .data = big(2000)});
        writer.add({.name = "other.txt", .data = "x"});
        writer.setEncryptedDirectory(c.encryption);
        const std::string path = archive(writer);
        try {
            const runtime::zip::ZipReader reader(path);
            ADD_FAILURE() << "the archive was read";
        } catch (const runtime::zip::ZipError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_THROW(ZipExtractor(path).extract(out(), false), vx::VXFileException);
    }
}

} // namespace
