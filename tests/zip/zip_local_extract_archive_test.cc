// The ZIP reader by local headers: the walk over an archive's bytes, what it makes of signatures
// in stored data, stray bytes, duplicate names, central headers met on the way, cut-off archives
// and archives without any directory, split sets, and extraction from the positions it records.

#include "zip/zip_local_extract_archive.h"

#include <sys/stat.h>

#include "api/zt_sh_link.h"
#include "zip/zip_multi_stream.h"
#include "zip_reader_support.h"

namespace {

using cvtest::craftedZip;
using cvtest::listNames;

class ZipLocalReader : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        session = cvtest::fakeSession();
        context = ArchiveContext::create(session.get());
        listener =
            ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
        context->addProgressListener(listener.get());
    }

    ZtPtr<ZipLocalExtractArchive> open(ZtStream* stream, u32 flags = 0) {
        ZtPtr<ZipLocalExtractArchive> reader = ZipLocalExtractArchive::create(flags);
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream);
        found = reader->loadLocalDirectory(context.get());
        return reader;
    }
    ZtPtr<ZipLocalExtractArchive> openBytes(const std::string& bytes, u32 flags = 0) {
        path = tmp.file("archive.zip");
        cvtest::writeFile(path, bytes);
        stream = cvtest::fileStreamOf(path);
        return open(stream.get(), flags);
    }

    std::string content(ZipExtractArchive* reader, const wchar_t* name) {
        ZtArchiveItem* item = reader->findItem(name, ZT_QUERY_FILES);
        EXPECT_NE(item, nullptr) << ZtString(name).toUtf8();
        return item ? cvtest::contentOf(reader, item, context.get()) : std::string();
    }

    ZtPtr<cvtest::FakeSession> session;
    ZtPtr<ArchiveContext> context;
    ZtPtr<cvtest::RecordingProgressListener> listener;
    ZtPtr<ZtStream> stream;
    std::string path;
    bool found = false;
};

TEST_F(ZipLocalReader, BuildsTheTreeFromLocalHeadersAndTakesInCentralOnes) {
    REQUIRE_PEER("python3");
    ZtPtr<ZipLocalExtractArchive> reader = openBytes(cvtest::readFile(craftedZip("plain.zip")));
    EXPECT_TRUE(found);
    EXPECT_EQ(reader->getInterface(ZT_CID_ZIP_LOCAL_EXTRACT_ARCHIVE),
              static_cast<ZtExtractArchive*>(reader.get()));
    EXPECT_EQ(listNames(reader.get()), (std::vector<std::string>{"dir/", "dir/b.bin", "a.txt"}));
    // The central header took the local item's place: it carries the Unix attributes.
    ZipArchiveItem* item = ZipArchiveItem::from(reader->findItem(L"a.txt", ZT_QUERY_FILES));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getRawAttributes() >> 16, 0100644u);
    EXPECT_EQ(content(reader.get(), L"a.txt").size(), 1800u);
    EXPECT_EQ(reader->getLoadResult(), 0u);
    EXPECT_EQ(listener->phase(ZT_PROGRESS_LOAD_DIRECTORY).back(), "E10 - 0");
}

TEST_F(ZipLocalReader, ReadsEntriesWithDescriptorsWhenTheDirectoryIsMissing) {
    REQUIRE_PEER("python3");
    const std::string whole = cvtest::readFile(craftedZip("descriptor_plain64.zip"));
    // Cut right before the directory: only local headers and descriptors remain.
    ZtPtr<ZipLocalExtractArchive> reader = openBytes(whole.substr(0, whole.find("PK\x01\x02")));
    EXPECT_EQ(listNames(reader.get()),
              (std::vector<std::string>{"deflated.txt", "empty.txt", "stored.bin", "zeros.bin"}));
    EXPECT_EQ(content(reader.get(), L"zeros.bin"), std::string(5000, '\0'));
    EXPECT_EQ(content(reader.get(), L"empty.txt"), "");
    EXPECT_EQ(content(reader.get(), L"deflated.txt").size(), 1800u);
    EXPECT_EQ(content(reader.get(), L"stored.bin").size(), 2048u);
    // No end record behind the last entry: the archive was cut short, which the load says.
    EXPECT_EQ(reader->getLoadResult(), u32(ZT_E_TRUNCATED));
    std::string target = tmp.file("out");
    ::mkdir(target.c_str(), 0755);
    EXPECT_EQ(
        cvtest::errorCode([&] { cvtest::extractEverything(reader.get(), context.get(), target); }),
        u32(ZT_E_TRUNCATED));
    EXPECT_EQ(cvtest::readFile(target + "/zeros.bin"), std::string(5000, '\0'));
}

// zip writing onto a pipe gives every entry a data descriptor, yet puts sizes into the local
// header: the uncompressed size, a stored entry's size as its compressed size (12 bytes short of
// the data when it is encrypted), and with -P the check of traditional encryption into the CRC-32
// field. Without the directory, the entries take their sizes from their descriptors, plain and
// encrypted, deflated and stored (-n), and give their bytes.
TEST_F(ZipLocalReader, EntriesZipStreamedOntoAPipeReadWithoutTheirDirectory) {
    REQUIRE_PEER("zip");
    const std::string src = tmp.file("src");
    ::mkdir(src.c_str(), 0755);
    const std::string text(3000, 'a');
    const std::string noise = cvtest::randomString(2000, 5);
    cvtest::writeFile(src + "/text.txt", text);
    cvtest::writeFile(src + "/noise.bin", noise);
    ZtPtr<cvtest::ScriptedPasswordListener> passwords(ztNew<cvtest::ScriptedPasswordListener>());
    passwords->script = std::vector<cvtest::ScriptedPasswordListener::Step>(4, {"secret"});
    for (const char* options : {"", "-P secret"}) {
        SCOPED_TRACE(*options ? "encrypted" : "plain");
        context->setPasswordListener(*options ? passwords.get() : nullptr);
        const std::string made = tmp.file("made.zip");
        ASSERT_EQ(
            cvtest::runShell("cd " + cvtest::shellQuote(src) + " && zip -q " + options +
                             " -n .bin - text.txt noise.bin | cat > " + cvtest::shellQuote(made))
                .status,
            0);
        const std::string whole = cvtest::readFile(made);
        const size_t directory = whole.find("PK\x01\x02");
        ASSERT_NE(directory, std::string::npos);
        // Sizes in descriptors, yet the first local header's size given; noise.bin stored.
        ASSERT_EQ(whole[6] & 0x08, 0x08);
        ASSERT_EQ(whole.substr(18, 4), std::string(4, '\0'));
        ASSERT_NE(whole.substr(22, 4), std::string(4, '\0'));
        const size_t second = whole.find("PK\x03\x04", 4);
        ASSERT_NE(second, std::string::npos);
        ASSERT_EQ(whole.substr(second + 8, 2), std::string(2, '\0'));
        ZtPtr<ZipLocalExtractArchive> reader = openBytes(whole.substr(0, directory));
        EXPECT_EQ(reader->getLoadResult(), u32(ZT_E_TRUNCATED));
        for (const auto& [name, bytes] : {std::pair{L"text.txt", &text}, {L"noise.bin", &noise}}) {
            SCOPED_TRACE(ZtString(name).toUtf8());
            std::string data;
            EXPECT_EQ(cvtest::errorCode([&] { data = content(reader.get(), name); }), 0u);
            EXPECT_EQ(data, *bytes);
        }
    }
}

TEST_F(ZipLocalReader, SignaturesInStoredDataMakeItemsWhenTheyParse) {
    REQUIRE_PEER("python3");
    ZtPtr<ZipLocalExtractArchive> reader =
        openBytes(cvtest::readFile(craftedZip("local_embedded.zip")));
    EXPECT_EQ(listNames(reader.get()),
              (std::vector<std::string>{"inner.txt", "last.txt", "outer.zip"}));
    EXPECT_EQ(content(reader.get(), L"inner.txt"), "inner\n");
    EXPECT_EQ(content(reader.get(), L"last.txt"), "last\n");

    // With the skip flag the stored data is stepped over by its size.
    listener->lines.clear();
    reader = openBytes(cvtest::readFile(craftedZip("local_embedded.zip")),
                       ZipLocalExtractArchive::kSkipData);
    EXPECT_EQ(listNames(reader.get()), (std::vector<std::string>{"last.txt", "outer.zip"}));

    // One that does not parse ends the walk there, with its code; what came before stays.
    listener->lines.clear();
    reader = openBytes(cvtest::readFile(craftedZip("local_broken.zip")));
    EXPECT_EQ(listNames(reader.get()), (std::vector<std::string>{"first.txt", "holds.bin"}));
    EXPECT_EQ(reader->getLoadResult(), 1101u);
    EXPECT_EQ(listener->phase(ZT_PROGRESS_LOAD_DIRECTORY).back(), "E10 - 1101");
}

TEST_F(ZipLocalReader, NamesTheCentralHeaderGivesDifferentlyAreReportedAndEmptyOnesNamed) {
    REQUIRE_PEER("python3");
    // The walk keeps the name it met first, the local one, and says what the directory said.
    ZtPtr<ZipLocalExtractArchive> reader =
        openBytes(cvtest::readFile(craftedZip("name_mismatch.zip")));
    EXPECT_EQ(listNames(reader.get()), (std::vector<std::string>{"local.txt", "same.txt"}));
    EXPECT_EQ(reader->getLoadResult(), 0u);
    EXPECT_TRUE(std::find(listener->lines.begin(), listener->lines.end(), "E28 central.txt 1101") !=
                listener->lines.end())
        << ::testing::PrintToString(listener->lines);
    EXPECT_EQ(content(reader.get(), L"local.txt"), "mismatch\n");
    // The same central header of the same local header: no warning, the central item replaces.
    EXPECT_EQ(
        ZipArchiveItem::from(reader->findItem(L"same.txt", ZT_QUERY_FILES))->getRawAttributes() >>
            16,
        0100644u);

    listener->lines.clear();
    reader = openBytes(cvtest::readFile(craftedZip("empty_name.zip")));
    EXPECT_EQ(listNames(reader.get()), (std::vector<std::string>{"a.txt", "b.txt", "no_name"}));
    EXPECT_EQ(reader->getLoadResult(), 0u);
    EXPECT_EQ(content(reader.get(), L"no_name"), "nameless\n");
}

TEST_F(ZipLocalReader, StrayBytesBeforeASignatureAreSkipped) {
    REQUIRE_PEER("python3");
    const std::string plain = cvtest::readFile(craftedZip("plain.zip"));
    for (const char* prefix : {"x", "xP", "xPK", "PK", "PKP", "\x50\x4b\x01"}) {
        SCOPED_TRACE(prefix);
        ZtPtr<ZipLocalExtractArchive> reader = openBytes(prefix + plain);
        EXPECT_EQ(listNames(reader.get()),
                  (std::vector<std::string>{"dir/", "dir/b.bin", "a.txt"}));
        EXPECT_EQ(content(reader.get(), L"dir/b.bin").size(), 4096u);
    }
}

TEST_F(ZipLocalReader, DuplicateNamesAreRenamedAndOnlyTheTwinCentralHeaderReplaces) {
    REQUIRE_PEER("python3");
    ZtPtr<ZipLocalExtractArchive> reader =
        openBytes(cvtest::readFile(craftedZip("local_duplicates.zip")));
    EXPECT_EQ(listNames(reader.get()), (std::vector<std::string>{"dup(1).txt", "dup.txt"}));
    EXPECT_TRUE(std::find(listener->lines.begin(), listener->lines.end(), "E28 dup.txt 1010") !=
                listener->lines.end());
    EXPECT_EQ(content(reader.get(), L"dup.txt"), "one\n");
    EXPECT_EQ(content(reader.get(), L"dup(1).txt"), "two\n");
    // The first took its central header's attributes; the second stayed the local item.
    EXPECT_EQ(
        ZipArchiveItem::from(reader->findItem(L"dup.txt", ZT_QUERY_FILES))->getRawAttributes() >>
            16,
        0100644u);
    EXPECT_NE(
        ZipArchiveItem::from(reader->findItem(L"dup(1).txt", ZT_QUERY_FILES))->getRawAttributes() >>
            16,
        0100644u);
}

TEST_F(ZipLocalReader, LinksOfZipYKeepTheirTargets) {
    REQUIRE_PEER("zip");
    const std::string tree = tmp.file("tree");
    ASSERT_EQ(cvtest::runShell(
                  "mkdir -p " + cvtest::shellQuote(tree) + " && cd " + cvtest::shellQuote(tree) +
                  " && echo text > a.txt && ln -s a.txt link && zip -q -y -r ../y.zip .")
                  .status,
              0);
    ZtPtr<ZipLocalExtractArchive> reader = openBytes(cvtest::readFile(tmp.file("y.zip")));
    ZtArchiveItem* link = reader->findItem(L"link", ZT_QUERY_FILES | ZT_QUERY_NO_LINKS);
    ASSERT_NE(link, nullptr);
    auto* face = ztGetInterface<ZtSHLink>(link, ZT_IID_SH_LINK);
    ASSERT_NE(face, nullptr);
    ZtString target;
    EXPECT_EQ(face->getLinkInfo(target), u32(ZT_LINK_SYMBOLIC));
    EXPECT_EQ(target.toUtf8(), "a.txt");
    const std::string out = tmp.file("out");
    ::mkdir(out.c_str(), 0755);
    EXPECT_EQ(cvtest::extractEverything(reader.get(), context.get(), out), 2u);
    struct stat st {};
    ASSERT_EQ(::lstat((out + "/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(cvtest::readFile(out + "/link"), "text\n");
}

// A split set walked by its local headers: each read stays in one segment, so that a header met
// just before a segment's end is taken there, at its place (zip -s 100k puts the third of four
// local headers 4 KiB before the first segment's end, within the walk's last buffer of it). The
// central headers take every local one's place, every entry extracts whole, the load is whole.
TEST_F(ZipLocalReader, EveryEntryOfASplitSetIsTakenAtItsPlace) {
    REQUIRE_PEER("zip");
    const wchar_t* names[] = {L"a.bin", L"b.bin", L"c.bin", L"d.bin"};
    std::vector<std::string> data;
    for (u32 i = 0; i < 4; ++i) {
        data.push_back(cvtest::randomString(50000, 80 + i));
        cvtest::writeFile(tmp.file(ZtString(names[i]).toUtf8()), data.back());
    }
    ASSERT_EQ(
        cvtest::runShell("cd " + tmp.path() + " && zip -q -s 100k set.zip a.bin b.bin c.bin d.bin")
            .status,
        0);
    ASSERT_TRUE(cvtest::fileExists(tmp.file("set.z01")));
    stream = ZipMultiStream::make(context.get(), cvtest::wideOf(tmp.file("set.zip")).c_str(),
                                  nullptr, ~u64(0), 0, nullptr, nullptr);
    ZtPtr<ZipLocalExtractArchive> reader = open(stream.get());
    EXPECT_EQ(reader->getLoadResult(), 0u);
    for (u32 i = 0; i < 4; ++i) {
        SCOPED_TRACE(ZtString(names[i]).toUtf8());
        ZipArchiveItem* item = ZipArchiveItem::from(reader->findItem(names[i], ZT_QUERY_FILES));
        ASSERT_NE(item, nullptr);
        // The central header's item: it carries the Unix attributes a local header has not.
        EXPECT_EQ(item->getRawAttributes() >> 16, 0100644u);
        EXPECT_TRUE(content(reader.get(), names[i]) == data[i]);
    }
}

TEST_F(ZipLocalReader, NothingToFind) {
    for (const std::string& bytes :
         {std::string("x"), std::string(5000, 'z'), std::string("PK\x03")}) {
        ZtPtr<ZipLocalExtractArchive> reader = openBytes(bytes);
        EXPECT_FALSE(found);
        EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 0u);
    }
}

TEST_F(ZipLocalReader, ACancellingListenerEndsTheWalk) {
    REQUIRE_PEER("python3");
    listener->answerWith = [](const std::string& kind, u32 phase, const std::string&) {
        return kind == "P" && phase == ZT_PROGRESS_LOAD_DIRECTORY ? 4u : 0u;
    };
    EXPECT_EQ(cvtest::errorCode([&] { openBytes(cvtest::readFile(craftedZip("plain.zip"))); }), 4u);
    EXPECT_EQ(listener->lines.back(), "E10 - 4");
}

}  // namespace
