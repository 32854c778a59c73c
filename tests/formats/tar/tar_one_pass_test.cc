// A .tar.gz or .tar.bz2 opened from a file the way the factories open it: the directory is put off
// after the first header, and extracting the whole archive lists it on the one pass that extracts
// it. What that pass gives must be what the directory road gives (the directory loaded first, then
// the walk): the same files on disk, the same tree afterwards (names, flags, sizes, modes, dates,
// link targets), the same result per item and the same code for the whole, over archives GNU tar
// and bsdtar make (plain, long names, links) and damaged ones. Its progress comes from the start,
// by the compressed bytes read of the file's size; extracting some items, a listing, a cancel all
// still see the whole directory.
#include "api/zt_archive_factory.h"
#include "api/zt_archive_item_set.h"
#include "api/zt_sh_link.h"
#include "formats/tar/tar_test_support.h"
#include "support/format_reader.h"

namespace {

using cvtest::wideText;

class TarOnePassTest : public cvtest::TarTest {
protected:
    // A reader over the tar inside `path` (a .tar.gz when `gzip`, else .tar.bz2) as the factories'
    // loader leaves it.
    ZtPtr<TarExtractArchive> putOffReader(const std::string& path, bool gzip) {
        ZtPtr<ZtStream> file = openFile(path);
        ZtPtr<ZtStream> data;
        if (gzip) {
            ZtPtr<GZipArchiveItem> header = GZipArchiveItem::create();
            EXPECT_EQ(header->readHeader(file.get(), 0, true), 0u);
            data = ZtPtr<ZtStream>(GZipMemberStream::create(file.get()));
        } else {
            data = ztCreateCompressStreamEx(session.get(), file.get(), false, ZT_COMPRESS_BZIP2, 0,
                                            2, 0x8000);
        }
        ZtPtr<TarExtractArchive> tar = TarExtractArchive::create();
        ZtPtr<ArchiveOptions> archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_TAR_PAX);
        archiveOptions->setTempPath(wideText(tmp.path()).c_str());
        tar->initialize(session.get(), archiveOptions.get(), nullptr, nullptr, nullptr);
        tar->initializeStream(data.get());
        tar->loadOrPutOff(context.get());
        return tar;
    }

    // Every item of the tree with what a listing shows of it and the item it links to.
    static std::string treeOf(ZtExtractArchive* tar) {
        std::string out;
        ZtPtr<ZtIterator> it = tar->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
        while (ZtArchiveItem* item = it->next()) {
            ZtString name;
            item->getFullName(name, nullptr, true);
            ZtStat stat;
            stat.setUsageMask(0xFFFF);
            item->getStat(stat, 0, nullptr);
            std::string linked = "-";
            if (auto* link = ztGetInterface<ZtSHLink>(item, ZT_IID_SH_LINK)) {
                if (ZtArchiveItem* to = link->getLinkedItem(1)) {
                    ZtString target;
                    to->getFullName(target, nullptr, true);
                    linked = target.toUtf8();
                }
            }
            out += name.toUtf8() + " flags=" + std::to_string(item->getFlags()) +
                   " size=" + std::to_string(item->getSize()) +
                   " attr=" + std::to_string(stat.getAttributes()) +
                   " mtime=" + std::to_string(stat.getModifyDate().getStdTime64()) +
                   " link=" + linked + "\n";
        }
        return out;
    }

    // The extraction's item results and warnings, with the target folder taken out of the paths,
    // in the order they came.
    std::string resultsUnder(const std::string& target) const {
        std::string out;
        for (const std::string& line : listener->lines) {
            if (line.rfind("E13 ", 0) != 0 && line.rfind("E18 ", 0) != 0) continue;
            std::string shown = line;
            const size_t at = shown.find(target);
            if (at != std::string::npos) shown.erase(at, target.size());
            out += shown + "\n";
        }
        return out;
    }

    struct Outcome {
        u32 code = 0;
        std::string tree;     // the reader's tree after the extraction
        std::string results;  // per item, and the archive's warning
    };

    // Extracts the whole archive at `path` into `target` over `tar`.
    Outcome extract(TarExtractArchive* tar, const std::string& target) {
        listener->lines.clear();
        Outcome outcome;
        outcome.code = cvtest::errorCode([&] { extractAll(tar, target); });
        outcome.tree = treeOf(tar);
        outcome.results = resultsUnder(target);
        return outcome;
    }
};

// The archives of the table: each made by a peer, some damaged by hand after.
struct Made {
    const char* what;
    std::string path;
    bool gzip;
};

TEST_F(TarOnePassTest, TheOnePassGivesWhatTheDirectoryGives) {
    REQUIRE_PEER("tar");
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("gzip");
    REQUIRE_PEER("bzip2");
    const std::string fx = fixtures();
    // Damage: a tar whose third header's checksum is broken, data cut inside the second file,
    // and a GZip trailer whose CRC no longer matches.
    const std::string src = tmp.file("src");
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + src + "/top' && cd '" + src +
                               "' && for i in 1 2 3 4; do head -c 3000 /dev/urandom > top/f$i; "
                               "done && tar --format=ustar -cf ../four.tar top")
                  .status,
              0);
    std::string four = cvtest::readFile(tmp.file("four.tar"));
    ASSERT_GT(four.size(), 4u * 3584);
    // Headers: top/ at 0, f1 at 512, f2 at 512 + 3584, f3 at 512 + 2 * 3584.
    std::string badHeader = four;
    badHeader[512 + 2 * 3584 + 148] = badHeader[512 + 2 * 3584 + 148] == '1' ? '2' : '1';
    cvtest::writeFile(tmp.file("bad-header.tar"), badHeader);
    cvtest::writeFile(tmp.file("cut.tar"), four.substr(0, 512 + 3584 + 1500));
    ASSERT_EQ(cvtest::runShell("cd '" + tmp.path() +
                               "' && gzip -k bad-header.tar && bzip2 -k bad-header.tar && "
                               "gzip -k cut.tar && bzip2 -k cut.tar && gzip -k four.tar")
                  .status,
              0);
    // The tar over two GZip members, split inside the second file's data, as parallel and
    // appending compressors leave it.
    ASSERT_EQ(cvtest::runShell("cd '" + tmp.path() +
                               "' && { head -c 5000 four.tar | gzip; tail -c +5001 four.tar | "
                               "gzip; } > two.tar.gz")
                  .status,
              0);
    std::string crc = cvtest::readFile(tmp.file("four.tar.gz"));
    crc[crc.size() - 8] = static_cast<char>(crc[crc.size() - 8] ^ 0x01);
    cvtest::writeFile(tmp.file("crc.tar.gz"), crc);
    // bsdtar's archives of the same trees, compressed by bsdtar itself.
    ASSERT_EQ(cvtest::runShell("cd '" + fx + "' && bsdtar --format pax -czf bsd-pax.tar.gz " +
                               "short long && bsdtar --format gnutar -cjf bsd-gnutar.tar.bz2 " +
                               "short long")
                  .status,
              0);
    const Made rows[] = {
        {"GNU tar, gzip: short and long names, links", fx + "/gnu.tar.gz", true},
        {"GNU tar, bzip2: short and long names, links", fx + "/gnu.tar.bz2", false},
        {"bsdtar pax, gzip", fx + "/bsd-pax.tar.gz", true},
        {"bsdtar gnutar, bzip2", fx + "/bsd-gnutar.tar.bz2", false},
        {"gzip: a header checksum broken", tmp.file("bad-header.tar.gz"), true},
        {"bzip2: a header checksum broken", tmp.file("bad-header.tar.bz2"), false},
        {"gzip: data cut short", tmp.file("cut.tar.gz"), true},
        {"bzip2: data cut short", tmp.file("cut.tar.bz2"), false},
        {"gzip: trailer CRC flipped", tmp.file("crc.tar.gz"), true},
        {"gzip: two members", tmp.file("two.tar.gz"), true},
    };
    int n = 0;
    for (const Made& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string listedTarget = tmp.file("listed" + std::to_string(n));
        const std::string onePassTarget = tmp.file("pass" + std::to_string(n));
        ++n;
        ZtPtr<TarExtractArchive> listed = compressedReader(row.path, row.gzip);
        ASSERT_FALSE(listed->isDirectoryPutOff());
        const Outcome before = extract(listed.get(), listedTarget);

        ZtPtr<TarExtractArchive> onePass = putOffReader(row.path, row.gzip);
        ASSERT_TRUE(onePass->isDirectoryPutOff());
        EXPECT_NE(onePass->getArchiveFlags() & ZT_ARCHIVE_SOLID, 0u);
        const Outcome after = extract(onePass.get(), onePassTarget);
        EXPECT_FALSE(onePass->isDirectoryPutOff());

        EXPECT_EQ(after.code, before.code);
        EXPECT_EQ(onePass->getLoadResult(), listed->getLoadResult());
        EXPECT_EQ(after.tree, before.tree);
        EXPECT_EQ(onePass->getFileCount(), listed->getFileCount());
        // (After a broken header the directory road's walk throws before folder statuses are
        // set; the one pass sets them: only the files are compared there.)
        const bool brokenHeader = std::string(row.what).find("header") != std::string::npos;
        EXPECT_EQ(cvtest::compareTrees(listedTarget + (brokenHeader ? "/top/f1" : ""),
                                       onePassTarget + (brokenHeader ? "/top/f1" : ""),
                                       cvtest::kTreeContent | cvtest::kTreeSeconds),
                  "");
        // The same item results; the archive's warning comes at the end of the one pass rather
        // than before the first item.
        auto withoutWarning = [](std::string text) {
            std::string kept;
            size_t from = 0;
            while (from < text.size()) {
                const size_t end = text.find('\n', from);
                const std::string line = text.substr(from, end - from + 1);
                if (line.rfind("E18 ", 0) != 0) kept += line;
                from = end + 1;
            }
            return kept;
        };
        EXPECT_EQ(withoutWarning(after.results), withoutWarning(before.results));
        EXPECT_EQ(after.results.find("E18 ") != std::string::npos,
                  before.results.find("E18 ") != std::string::npos);
    }
    // Two members read as the one member of the same tar, both ways.
    const Outcome whole =
        extract(compressedReader(tmp.file("four.tar.gz"), true).get(), tmp.file("whole"));
    ASSERT_EQ(whole.code, 0u);
    for (bool putOff : {false, true}) {
        SCOPED_TRACE(putOff ? "one pass" : "directory first");
        const std::string target = tmp.file(putOff ? "two-pass" : "two-listed");
        ZtPtr<TarExtractArchive> tar = putOff ? putOffReader(tmp.file("two.tar.gz"), true)
                                              : compressedReader(tmp.file("two.tar.gz"), true);
        const Outcome two = extract(tar.get(), target);
        EXPECT_EQ(two.code, 0u);
        EXPECT_EQ(tar->getLoadResult(), 0u);
        EXPECT_EQ(two.tree, whole.tree);
        EXPECT_EQ(cvtest::compareTrees(tmp.file("whole"), target, cvtest::kTreeContent), "");
    }
    // The damaged rows did fail, and the good ones did not.
    for (const char* name : {"bad-header.tar.gz", "cut.tar.bz2", "crc.tar.gz"}) {
        ZtPtr<TarExtractArchive> tar =
            putOffReader(tmp.file(name), std::string(name).find(".gz") != std::string::npos);
        EXPECT_NE(
            cvtest::errorCode([&] { extractAll(tar.get(), tmp.file(std::string("x") + name)); }),
            0u)
            << name;
    }
}

// The load phase of the one pass begins before the first item with the compressed file's size as
// its total and moves by the compressed bytes read; so does a directory loaded first. (BZip2 at
// 100 kB blocks, so that its reads come in steps smaller than the archive.)
TEST_F(TarOnePassTest, ProgressComesFromTheStartByCompressedBytes) {
    REQUIRE_PEER("tar");
    REQUIRE_PEER("bzip2");
    const std::string src = tmp.file("src");
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + src + "/top' && cd '" + src +
                               "' && for i in $(seq 1 40); do head -c 20000 /dev/urandom > "
                               "top/f$i; done && tar -cf - top | bzip2 -1 > ../many.tar.bz2 && "
                               "tar -czf ../many.tar.gz top")
                  .status,
              0);
    for (bool gzip : {true, false}) {
        SCOPED_TRACE(gzip ? "gzip" : "bzip2");
        const std::string path = tmp.file(gzip ? "many.tar.gz" : "many.tar.bz2");
        const u64 size = cvtest::readFile(path).size();
        ZtPtr<TarExtractArchive> tar = putOffReader(path, gzip);
        ASSERT_TRUE(tar->isDirectoryPutOff());
        const std::string target = tmp.file(gzip ? "gz" : "bz");
        listener->lines.clear();
        ASSERT_EQ(cvtest::errorCode([&] { extractAll(tar.get(), target); }), 0u);
        const std::vector<std::string>& lines = listener->lines;
        auto first = [&](const std::string& start) {
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].rfind(start, 0) == 0) return i;
            return lines.size();
        };
        auto last = [&](const std::string& start) {
            size_t found = lines.size();
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].rfind(start, 0) == 0) found = i;
            return found;
        };
        const size_t begin = first("B10 ");
        ASSERT_LT(begin, lines.size());
        EXPECT_EQ(lines[begin], "B10 - " + std::to_string(size));
        EXPECT_LT(begin, first("B13 "));
        // Progress of the load before the last item is out, by bytes of the file, rising.
        std::vector<u64> done;
        const size_t lastItem = last("E13 ");
        for (size_t i = 0; i < lastItem; ++i) {
            if (lines[i].rfind("P10 ", 0) != 0) continue;
            const std::string value = lines[i].substr(lines[i].rfind(' ') + 1);
            EXPECT_EQ(value.substr(value.find('/') + 1), std::to_string(size));
            done.push_back(std::stoull(value.substr(0, value.find('/'))));
        }
        ASSERT_GE(done.size(), 20u);
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        EXPECT_LT(done.front(), size / 2);
        EXPECT_LE(done.back(), size);
        EXPECT_EQ(lines[last("E10 ")], "E10 - 0");
        EXPECT_EQ(tar->itemCount(ZT_QUERY_FILES, true), 40u);

        // A directory loaded first reports the same measure.
        listener->lines.clear();
        ZtPtr<TarExtractArchive> listed = compressedReader(path, gzip);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "B10 - " + std::to_string(size));
        EXPECT_EQ(listed->itemCount(ZT_QUERY_FILES, true), 40u);
    }
}

// Whatever uses the tree first loads the whole directory: a listing, some items extracted, the
// factories' own opening; a one-pass walk that is cancelled leaves the directory put off again,
// and the next listing holds every entry once.
TEST_F(TarOnePassTest, TheDirectoryIsWholeForEveryOtherUse) {
    REQUIRE_PEER("tar");
    const std::string fx = fixtures();
    const std::string path = fx + "/gnu.tar.gz";
    const std::string expected = listing(compressedReader(path, true).get());
    ASSERT_FALSE(expected.empty());

    ZtPtr<TarExtractArchive> browsed = putOffReader(path, true);
    EXPECT_EQ(listing(browsed.get()), expected);
    EXPECT_FALSE(browsed->isDirectoryPutOff());

    // Some items: the set comes from the loaded tree, extraction takes the directory road.
    ZtPtr<TarExtractArchive> some = putOffReader(path, true);
    ZtPtr<ZtArchiveItemSet> set = ztCreateArchiveItemSet();
    set->addItem(some->findItem(L"short/dir/long.txt", ZT_QUERY_FILES));
    set->addItem(some->findItem(L"short/hard", ZT_QUERY_FILES));
    ASSERT_EQ(set->itemCount(ZT_QUERY_ALL, false), 2u);
    const std::string target = tmp.file("some");
    cvtest::runShell("mkdir -p '" + target + "'");
    ZtPtr<ExtractArchiveFile> file = ExtractArchiveFile::create(some.get());
    EXPECT_EQ(file->extractFileSet(context.get(), set.get(), wideText(target).c_str(), nullptr,
                                   extractOptions.get(), nullptr, ZT_EXTRACT_USE_PATHS,
                                   ZT_QUERY_ALL, 0, 0),
              2u);
    EXPECT_EQ(cvtest::readFile(target + "/short/dir/long.txt"),
              cvtest::readFile(fx + "/short/dir/long.txt"));
    EXPECT_EQ(cvtest::readFile(target + "/short/hard"), "hello, tar\n");
    EXPECT_FALSE(cvtest::fileExists(target + "/short/a.txt"));
    EXPECT_EQ(listing(some.get()), expected);

    // The factories open it put off; a listing through them is whole.
    ZtPtr<ZtExtractArchiveFile> opened = ztOpenArchiveFile(
        session.get(), context.get(), wideText(path).c_str(), ZT_ARCHIVE_TAR_IN_GZIP, nullptr);
    ASSERT_NE(opened, nullptr);
    auto* reader = ztGetInterface<ExtractArchive>(opened.get(), ZT_CID_EXTRACT_ARCHIVE);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->isDirectoryPutOff());
    EXPECT_EQ(listing(opened.get()), expected);

    // Cancelled at the third item: the walk's partial listing is dropped.
    ZtPtr<TarExtractArchive> cancelled = putOffReader(path, true);
    int items = 0;
    listener->answerWith = [&](const std::string& kind, u32 phase, const std::string&) -> u32 {
        if (kind == "B" && phase == ZT_PROGRESS_EXTRACT_ITEM && ++items == 3)
            return ZT_ANSWER_CANCEL;
        return 0;
    };
    EXPECT_EQ(cvtest::errorCode([&] { extractAll(cancelled.get(), tmp.file("cancelled")); }),
              u32(ZT_E_CANCEL));
    listener->answerWith = nullptr;
    EXPECT_TRUE(cancelled->isDirectoryPutOff());
    EXPECT_EQ(listing(cancelled.get()), expected);
    // And a whole extraction after that takes the directory road with the same result.
    const std::string again = tmp.file("again");
    EXPECT_EQ(cvtest::errorCode([&] { extractAll(cancelled.get(), again); }), 0u);
    EXPECT_EQ(cvtest::compareTrees(fx + "/short", again + "/short", cvtest::kTreeContent), "");
}

}  // namespace
