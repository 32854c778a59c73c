// The RAR reader over the UnRAR library against bsdtar (libarchive-tools), an independent reader,
// on the shared test archives (RAR 4 and 5, solid, multi-volume sets in both namings, Unicode
// names, symbolic and hard links, encrypted ones): each lists as bsdtar -tv lists it, and extracts
// in one pass and item by item to the tree bsdtar -x makes (rar_library_test.cc compares with
// unrar, encrypted archives too). A set is read from its first or any later volume; a volume that
// is not where the set's naming puts it is asked for through the split listener, and the answer is
// remembered. No temporary file is left behind by any of it.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/zt_archive_factory.h"
#include "core/library_loader.h"
#include "rar_test_support.h"
#include "support/tree_snapshot.h"

namespace {

using cvtest::rarFixture;
using cvtest::rarQuote;

// The archives bsdtar reads whole.
const char* const kClean[] = {
    "rar.rar",          "rar5_compressed.rar", "rar5_hardlink.rar",     "rar5_multiple_files.rar",
    "rar5_owner.rar",   "rar5_solid.rar",      "rar5_stored.rar",       "rar5_symlink.rar",
    "rar5_unicode.rar", "rar_binary_data.rar", "rar_compress_best.rar", "rar_compress_normal.rar",
    "rar_filter.rar",   "rar_unicode.rar",
};

// Entries in a folder (no "." or "..").
size_t entriesIn(const std::string& folder) {
    size_t count = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// Listing lines without a link's size and target: the library gives a format 4 link's target only
// on extraction, and sizes of links are the target's length or 0 as a reader sees fit. Extraction
// compares the links themselves.
std::vector<std::string> withoutLinkDetails(std::vector<std::string> lines) {
    for (std::string& line : lines) {
        const bool symbolic = !line.empty() && line[0] == 'l';
        if (symbolic) line = line.substr(0, line.find(" -> "));
        if (symbolic || line.find(" link to ") != std::string::npos) {
            const size_t size = line.find(' ');
            line.replace(size + 1, line.find(' ', size + 1) - size - 1, "*");
        }
    }
    return lines;
}

class RarFixtures : public ::testing::Test {
protected:
    void SetUp() override {
        session = cvtest::fakeSession();
        context = ArchiveContext::create(session.get());
        listener =
            ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
        context->addProgressListener(listener.get());
        // Whatever the reader or the library would leave in the temporary folder shows here.
        ::mkdir(tmp.file("tmp").c_str(), 0700);
        tmpdir = std::make_unique<cvtest::ScopedEnv>("TMPDIR", tmp.file("tmp"));
    }
    void TearDown() override { EXPECT_EQ(entriesIn(tmp.file("tmp")), 0u) << "left in TMPDIR"; }

    ZtPtr<RarExtractArchive> open(const std::string& path) {
        ZtPtr<RarExtractArchive> reader = cvtest::rarReaderOf(path, session.get());
        reader->loadDirectory(context.get());
        return reader;
    }

    // bsdtar -x of `archive` into a new folder `name` (umask and no owners, as extraction here).
    std::string bsdtarExtract(const std::string& archive, const std::string& name,
                              const std::string& extra = std::string()) {
        std::string folder = tmp.file(name);
        ::mkdir(folder.c_str(), 0755);
        cvtest::runShell("cd " + rarQuote(folder) + " && LC_ALL=C.UTF-8 bsdtar -xf " +
                         rarQuote(archive) + " --no-same-permissions --no-same-owner " + extra +
                         " 2>/dev/null");
        return folder;
    }

    cvtest::TempDir tmp;
    std::unique_ptr<cvtest::ScopedEnv> tmpdir;
    ZtPtr<cvtest::FakeSession> session;
    ZtPtr<ArchiveContext> context;
    ZtPtr<cvtest::RecordingProgressListener> listener;
};

TEST_F(RarFixtures, EveryArchiveListsAsBsdtarListsIt) {
    REQUIRE_RAR_FIXTURES();
    REQUIRE_PEER("bsdtar");
    std::vector<std::string> names(std::begin(kClean), std::end(kClean));
    // Listed in full by both, though not all of it extracts.
    // (bsdtar gives the encrypted items of rar5_encrypted.rar no time: that one is not compared.)
    for (const char* more : {"rar_encryption_data.rar", "rar_invalid1.rar"}) names.push_back(more);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ZtPtr<RarExtractArchive> reader = open(rarFixture(name));
        std::vector<std::string> ours = cvtest::rarListing(reader.get());
        std::vector<std::string> theirs = cvtest::bsdtarListing(rarFixture(name));
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(withoutLinkDetails(ours),
                  withoutLinkDetails(cvtest::rarWithoutModes(theirs, ours)));
    }
}

TEST_F(RarFixtures, ATruncatedArchiveKeepsItsItemAndFailsIt) {
    REQUIRE_RAR_FIXTURES();
    // The archive (format 4) ends inside its one item's data: the library lists the item, the
    // load says the archive was cut (405), and the item's data fails the check; nothing is
    // written under its name. The extraction of everything fails with the load's code; one item
    // extracted on its own reports its own failure.
    ZtPtr<RarExtractArchive> reader = open(rarFixture("rar_invalid1.rar"));
    EXPECT_EQ(cvtest::rarListing(reader.get()).size(), 1u);
    EXPECT_EQ(reader->getLoadResult(), u32{ZT_E_TRUNCATED});
    for (const char* way : {"pass", "each"}) {
        SCOPED_TRACE(way);
        const std::string out = tmp.file(std::string("out.") + way);
        listener->lines.clear();
        const u32 code = cvtest::errorCode([&] {
            if (std::string(way) == "pass") {
                cvtest::rarExtractAll(reader.get(), context.get(), out);
            } else {
                cvtest::rarExtractEach(reader.get(), context.get(), out);
            }
        });
        EXPECT_EQ(code, std::string(way) == "pass" ? u32{ZT_E_TRUNCATED} : 0u);
        EXPECT_EQ(cvtest::rarResultOf(*listener, out + "/test"), "1002");
        EXPECT_FALSE(cvtest::fileExists(out + "/test"));
    }
}

TEST_F(RarFixtures, EveryArchiveExtractsToBsdtarsTreeInOnePassAndItemByItem) {
    REQUIRE_RAR_FIXTURES();
    REQUIRE_PEER("bsdtar");
    for (const char* name : kClean) {
        SCOPED_TRACE(name);
        const std::string base = std::string(name).substr(0, std::string(name).size() - 4);
        std::string theirs = bsdtarExtract(rarFixture(name), base + ".bsdtar");
        ZtPtr<RarExtractArchive> reader = open(rarFixture(name));
        // bsdtar leaves the time of the folder 表だよ unset (its link is made inside it after the
        // folder's own entry): the times of that archive are not compared. Elsewhere only the
        // times the archive stores are: two extractions may straddle a second.
        const bool times = base != "rar_unicode";
        const std::string onePass = tmp.file(base + ".pass");
        cvtest::rarExtractAll(reader.get(), context.get(), onePass);
        EXPECT_EQ(cvtest::compareTrees(theirs, onePass, cvtest::kTreeContent), "");
        if (times) {
            EXPECT_EQ(cvtest::rarStoredTimesDiffer(reader.get(), theirs, onePass), "");
        }
        const std::string each = tmp.file(base + ".each");
        cvtest::rarExtractEach(reader.get(), context.get(), each);
        EXPECT_EQ(cvtest::compareTrees(theirs, each, cvtest::kTreeContent), "");
        if (times) {
            EXPECT_EQ(cvtest::rarStoredTimesDiffer(reader.get(), theirs, each), "");
        }
    }
}

TEST_F(RarFixtures, TheFactoryOpensRarByContentAndExtension) {
    REQUIRE_RAR_FIXTURES();
    // A copy with another extension is found by its content.
    const std::string copy = tmp.file("stored.bin");
    cvtest::writeFile(copy, cvtest::readFile(rarFixture("rar5_stored.rar")));
    for (const std::string& path : {rarFixture("rar5_stored.rar"), copy}) {
        SCOPED_TRACE(path);
        ZtPtr<ZtExtractArchiveFile> archive =
            ztOpenArchiveFile(session.get(), context.get(), cvtest::rarWide(path).c_str(),
                              ZT_ARCHIVE_DETECT, nullptr);
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->getArchiveType(), ZT_ARCHIVE_RAR);
        EXPECT_EQ(cvtest::rarExtractAll(archive.get(), context.get(), tmp.file("f")), 1u);
        EXPECT_EQ(cvtest::readFile(tmp.file("f/helloworld.txt")).size(), 29u);
    }
}

// The UnRAR library comes from Debian's non-free component and is loaded at the first RAR job:
// without it the job fails with 103 and a message that names the package and the component,
// nothing is extracted, and the process goes on (the same archive reads once the library is
// there).
TEST_F(RarFixtures, WithoutTheLibraryAJobFailsNamingItsPackageAndComponent) {
    REQUIRE_RAR_FIXTURES();
    const std::string expected =
        "Reading RAR archives needs the UnRAR library (libunrar.so.5), which is not installed: "
        "install the package libunrar5 from Debian's non-free component.";
    struct Missing {
        Missing() {
            ZtLibraryLoader::of(ZtLibraryId::unrar).setSonamesForTests({"libcindervox-none.so.5"});
        }
        ~Missing() { ZtLibraryLoader::of(ZtLibraryId::unrar).setSonamesForTests({}); }
    };
    const std::string target = tmp.file("out");
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    {
        Missing missing;
        u32 code = 0;
        std::string message;
        try {
            ZtPtr<ZtExtractArchiveFile> archive = ztOpenArchiveFile(
                session.get(), context.get(),
                cvtest::rarWide(rarFixture("rar5_stored.rar")).c_str(), ZT_ARCHIVE_DETECT, nullptr);
            if (archive) cvtest::rarExtractAll(archive.get(), context.get(), target);
        } catch (const ZtException& e) {
            code = e.code;
            if (e.messageSet) message = ZtString(e.message).toUtf8();
        }
        EXPECT_EQ(code, u32(ZT_E_NOT_AVAILABLE));
        EXPECT_EQ(message, expected);
        EXPECT_EQ(entriesIn(target), 0u);
    }
    ZtPtr<ZtExtractArchiveFile> archive = ztOpenArchiveFile(
        session.get(), context.get(), cvtest::rarWide(rarFixture("rar5_stored.rar")).c_str(),
        ZT_ARCHIVE_DETECT, nullptr);
    ASSERT_TRUE(archive);
    EXPECT_EQ(cvtest::rarExtractAll(archive.get(), context.get(), target), 1u);
    EXPECT_EQ(entriesIn(target), 1u);
}

// ---- Volumes ------------------------------------------------------------------------------------

class RarVolumes : public RarFixtures {
protected:
    // The fixture set `prefix`.partNN.rar copied into `folder` under `renamed` names (the same
    // names when empty); its concatenation, which bsdtar reads as one archive, into `joined`.
    std::vector<std::string> copySet(const std::string& prefix, size_t count, size_t digits,
                                     const std::string& folder,
                                     const std::vector<std::string>& renamed = {}) {
        ::mkdir(folder.c_str(), 0755);
        std::vector<std::string> copies;
        std::string all;
        for (size_t i = 1; i <= count; ++i) {
            std::string number = std::to_string(i);
            number.insert(0, digits - number.size(), '0');
            const std::string name = prefix + ".part" + number + ".rar";
            const std::string data = cvtest::readFile(rarFixture(name));
            all += data;
            copies.push_back(folder + "/" + (renamed.empty() ? name : renamed[i - 1]));
            cvtest::writeFile(copies.back(), data);
        }
        joined = tmp.file(prefix + ".joined");
        cvtest::writeFile(joined, all);
        return copies;
    }
    std::string joined;
};

TEST_F(RarVolumes, ASetReadsFromItsFirstAndFromALaterVolume) {
    REQUIRE_RAR_FIXTURES();
    REQUIRE_PEER("bsdtar");
    std::vector<std::string> set = copySet("rar5_multiarchive", 8, 2, tmp.file("set5"));
    const std::string theirs = bsdtarExtract(joined, "set5.bsdtar");
    std::vector<std::string> expected = cvtest::bsdtarListing(joined);
    ASSERT_EQ(expected.size(), 2u);
    // The folders above the two files have no entries of their own: their times are the
    // extraction's, so the files' times are compared alone.
    const std::string bin = "/home/antek/temp/build/unrar5/libarchive/bin/";
    auto modified = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<i64>(st.st_mtime) : i64{-1};
    };
    for (size_t from : {size_t{0}, size_t{2}, size_t{7}}) {
        SCOPED_TRACE(set[from]);
        ZtPtr<RarExtractArchive> reader = open(set[from]);
        EXPECT_EQ(cvtest::rarListing(reader.get()), expected);
        const std::string out = tmp.file("set5.from" + std::to_string(from));
        EXPECT_EQ(cvtest::rarExtractAll(reader.get(), context.get(), out + ".pass"), 2u);
        cvtest::rarExtractEach(reader.get(), context.get(), out + ".each");
        for (const std::string& ours : {out + ".pass", out + ".each"}) {
            EXPECT_EQ(cvtest::compareTrees(theirs, ours, cvtest::kTreeContent), "");
            for (const char* file : {"bsdcat_test", "bsdtar_test"})
                EXPECT_EQ(modified(ours + bin + file), modified(theirs + bin + file)) << file;
        }
    }
}

TEST_F(RarVolumes, OldStyleNamesAreFollowedAndAPartInTheNameIsNoPartNumber) {
    REQUIRE_RAR_FIXTURES();
    REQUIRE_PEER("bsdtar");
    // RAR 4 volumes under the older naming, with "part" inside the name itself.
    std::vector<std::string> set =
        copySet("rar_multivolume", 4, 4, tmp.file("old"),
                {"department.rar", "department.r00", "department.r01", "department.r02"});
    std::vector<std::string> expected = cvtest::bsdtarListing(joined);
    ASSERT_EQ(expected.size(), 7u);
    // The first entry's data is one libarchive cannot check (its own test of that archive): the
    // others are extracted.
    const std::string theirs =
        bsdtarExtract(joined, "old.bsdtar", "--exclude ppmd_lzss_conversion_test.txt");
    for (size_t from : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(set[from]);
        ZtPtr<RarExtractArchive> reader = open(set[from]);
        EXPECT_EQ(withoutLinkDetails(cvtest::rarListing(reader.get())),
                  withoutLinkDetails(expected));
        const std::string out = tmp.file("old.from" + std::to_string(from));
        ZtPtr<ExtractArchiveFile> file = ExtractArchiveFile::create(reader.get());
        ZtPtr<ZtArchiveItemSet> wanted = ztCreateArchiveItemSet();
        for (ZtArchiveItem* item : cvtest::rarEntries(reader.get())) {
            if (cvtest::rarFullName(item) != "ppmd_lzss_conversion_test.txt") wanted->addItem(item);
        }
        ZtPtr<ItemOptions> options = cvtest::rarOverwriteOptions();
        file->extractFileSet(context.get(), wanted.get(), cvtest::rarWide(out).c_str(), nullptr,
                             options.get(), nullptr, ZT_EXTRACT_USE_PATHS, ZT_QUERY_ALL, 0, 0);
        EXPECT_EQ(cvtest::compareTrees(theirs, out, cvtest::kTreeContent), "");
        EXPECT_EQ(cvtest::rarStoredTimesDiffer(reader.get(), theirs, out), "");
    }
}

TEST_F(RarVolumes, AMissingVolumeIsAskedForOnceAndItsPlaceRemembered) {
    REQUIRE_RAR_FIXTURES();
    std::vector<std::string> set = copySet("rar5_multiarchive", 8, 2, tmp.file("here"));
    ::mkdir(tmp.file("elsewhere").c_str(), 0755);
    const std::string moved = tmp.file("elsewhere/rar5_multiarchive.part04.rar");
    ASSERT_EQ(::rename(set[3].c_str(), moved.c_str()), 0);

    ZtPtr<cvtest::RecordingSplitListener> split(ztNew<cvtest::RecordingSplitListener>());
    split->need = [&](u32, u32, ZtString& folder) {
        folder = cvtest::rarWide(tmp.file("elsewhere"));
        return 0u;
    };
    context->setSplitListener(split.get());
    ZtPtr<RarExtractArchive> reader = open(set[0]);
    EXPECT_EQ(cvtest::rarListing(reader.get()).size(), 2u);
    EXPECT_EQ(split->lines, std::vector<std::string>{"need 3 read rar5_multiarchive.part04.rar " +
                                                     tmp.file("here") + "/"});
    EXPECT_EQ(cvtest::rarNarrow(reader->getVolumeName(3).c_str()), moved);
    // Later handles go to the remembered place without asking.
    EXPECT_EQ(cvtest::rarExtractAll(reader.get(), context.get(), tmp.file("out")), 2u);
    cvtest::rarExtractEach(reader.get(), context.get(), tmp.file("out2"));
    EXPECT_EQ(split->lines.size(), 1u);
    // The two extractions may straddle a second: only the times the archive stores are compared.
    EXPECT_EQ(cvtest::compareTrees(tmp.file("out"), tmp.file("out2"), cvtest::kTreeContent), "");
    EXPECT_EQ(cvtest::rarStoredTimesDiffer(reader.get(), tmp.file("out"), tmp.file("out2")), "");
}

TEST_F(RarVolumes, AMissingVolumeNobodyFindsFailsNamingIt) {
    REQUIRE_RAR_FIXTURES();
    std::vector<std::string> set = copySet("rar5_multiarchive", 8, 2, tmp.file("here"));
    ASSERT_EQ(::unlink(set[5].c_str()), 0);
    struct Case {
        const char* what;
        u32 answer;  // of the split listener; 0 means none is registered
        u32 code;
    };
    for (const Case& c : {Case{"no listener", 0, ZT_E_FILE_NOT_FOUND},
                          Case{"given up", 1, ZT_E_FILE_NOT_FOUND}, Case{"cancelled", 4, 4}}) {
        SCOPED_TRACE(c.what);
        context = ArchiveContext::create(session.get());
        ZtPtr<cvtest::RecordingSplitListener> split(ztNew<cvtest::RecordingSplitListener>());
        split->need = [&](u32, u32, ZtString&) { return c.answer; };
        if (c.answer) context->setSplitListener(split.get());
        // The listing keeps what it read before the missing volume and says why it stopped; a
        // cancel ends it.
        u32 code = 0;
        try {
            ZtPtr<RarExtractArchive> reader = open(set[0]);
            code = reader->getLoadResult();
        } catch (const ZtException& e) {
            code = e.code;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(split->lines.size(), c.answer ? 1u : 0u);
    }
}

}  // namespace
