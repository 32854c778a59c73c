// The tar reader on what the peers write: GNU tar in every format, bsdtar's, git archive's, from a
// file, from a pipe and from .tar.gz and .tar.bz2 files (random items decoded again from the start
// or from one temporary copy); archives cut short, with garbage behind them or a damaged header in
// the middle; entries of the same path; links; GNU sparse entries; a 5 GiB entry stepped over in a
// one-pass walk; and a chain of folders 1 023 deep extracted in bounded memory.
#include <algorithm>

#include "formats/tar/tar_test_support.h"
#include "support/deep_chain.h"

namespace {

using cvtest::ChunkedStream;
using cvtest::ForwardOnly;
using cvtest::wideText;

constexpr unsigned kTree = cvtest::kTreeContent | cvtest::kTreeSeconds | cvtest::kTreeLinkCount;

class TarReaderTest : public cvtest::TarTest {
protected:
    // What GNU tar extracts of `archive` in a new folder, modes under the process's mask.
    std::string reference(const std::string& archive, const std::string& name) {
        const std::string out = tmp.file(name);
        cvtest::RunResult r = cvtest::runShell("mkdir -p " + out + " && cd " + out +
                                               " && tar --no-same-permissions -xf " + archive);
        EXPECT_EQ(r.status, 0) << archive << ": " << r.err;
        return out;
    }

    std::string itemData(ZtExtractArchive* tar, const wchar_t* path) {
        ZtArchiveItem* item = tar->findItem(path, ZT_QUERY_FILES);
        EXPECT_NE(item, nullptr) << ZtString(path).toUtf8();
        if (!item) return "";
        ZtPtr<ChunkedStream> out = ChunkedStream::create("");
        tar->extractToStream(context.get(), item, out.get(), 14);
        return out->data();
    }

    // A one-pass walk with a callback that takes every entry into a sink of its own.
    struct Walk {
        std::vector<std::string> lines;
        std::map<std::string, ZtPtr<ChunkedStream>> data;
        bool withTargets = true;
    };
    static u32 walkStep(ZtArchiveContext*, ZtArchiveItem* item, u32 step, ZtPtr<ZtStream>& target,
                        u32 result, void* user) {
        auto* walk = static_cast<Walk*>(user);
        ZtString name;
        item->getFullName(name, nullptr, true);
        if (step == ZT_EXTRACT_STEP_DATA && walk->withTargets) {
            ZtPtr<ChunkedStream> sink = ChunkedStream::create("");
            walk->data[name.toUtf8()] = sink;
            target = sink.get();
        }
        if (step == ZT_EXTRACT_STEP_END) {
            walk->lines.push_back(name.toUtf8() + " " + std::to_string(result));
        }
        return 0;
    }
};

TEST_F(TarReaderTest, PeerArchivesExtractToTheTreesTheyHold) {
    REQUIRE_PEER("tar");
    struct Case {
        const char* file;
        std::vector<std::string> folders;
    } cases[] = {
        {"gnu-v7.tar", {"short"}},
        {"gnu-ustar.tar", {"short"}},
        {"gnu-gnu.tar", {"short", "long"}},
        {"gnu-posix.tar", {"short", "long"}},
        {"bsd-ustar.tar", {"short"}},
        {"bsd-pax.tar", {"short", "long"}},
        {"bsd-gnutar.tar", {"short", "long"}},
        {"git.tar", {"git"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string archive = fixtures() + "/" + c.file;
        if (!cvtest::fileExists(archive)) {
            ADD_FAILURE() << "fixture missing: " << c.file;
            continue;
        }
        // The trees the archives were made of; git's tree as GNU tar extracts it.
        std::string expected = fixtures();
        if (std::string(c.file) == "git.tar") expected = reference(archive, "ref");
        for (bool pipe : {false, true}) {
            const std::string target = tmp.file("t" + std::to_string(n++));
            ZtPtr<ZtStream> file = openFile(archive);
            if (pipe) file = ZtPtr<ZtStream>(ztNew<ForwardOnly>(file.get()));
            ZtPtr<TarExtractArchive> tar = readerOver(file.get());
            EXPECT_EQ(tar->getArchiveType(), ZT_ARCHIVE_TAR_V7);
            EXPECT_EQ(tar->getLoadResult(), 0u) << c.file;
            EXPECT_GT(extractAll(tar.get(), target), 0u) << c.file;
            for (const std::string& folder : c.folders) {
                EXPECT_EQ(
                    cvtest::compareTrees(expected + "/" + folder, target + "/" + folder, kTree), "")
                    << c.file << (pipe ? " from a pipe" : "");
            }
        }
    }
}

TEST_F(TarReaderTest, CompressedArchivesFromTheStartOrOneCopy) {
    REQUIRE_PEER("tar");
    REQUIRE_PEER("bzip2");
    const std::string ref = fixtures();
    struct Case {
        const char* file;
        bool gzip;
        bool pipe;
    } cases[] = {{"gnu.tar.gz", true, false},
                 {"gnu.tar.bz2", false, false},
                 {"gnu.tar.gz", true, true},
                 {"gnu.tar.bz2", false, true}};
    int n = 0;
    for (const Case& c : cases) {
        ZtPtr<TarExtractArchive> tar = compressedReader(fixtures() + "/" + c.file, c.gzip, c.pipe);
        EXPECT_EQ(tar->getArchiveType(), c.gzip ? ZT_ARCHIVE_TAR_IN_GZIP : ZT_ARCHIVE_TYPE(0x104));
        EXPECT_NE(tar->getArchiveFlags() & (c.pipe ? ZT_ARCHIVE_SEQUENTIAL : ZT_ARCHIVE_SOLID), 0u);
        const std::string target = tmp.file("t" + std::to_string(n++));
        extractAll(tar.get(), target);
        for (const char* folder : {"/short", "/long"}) {
            EXPECT_EQ(cvtest::compareTrees(ref + folder, target + folder, kTree), "")
                << c.file << c.pipe;
        }
    }
    // Random items of a forward-only stream with 6 files or more: one temporary copy for the
    // context, kept as its archive object.
    const std::string before = cvtest::runShell("ls -a " + tmp.path()).out;
    ZtPtr<TarExtractArchive> many = compressedReader(fixtures() + "/gnu.tar.gz", true);
    ASSERT_GE(many->getFileCount(), 6u);
    EXPECT_EQ(itemData(many.get(), L"short/dir/long.txt"),
              cvtest::readFile(fixtures() + "/short/dir/long.txt"));
    EXPECT_EQ(itemData(many.get(), L"short/hard"), "hello, tar\n");
    ZtPtr<ZtObject> copy = context->getArchiveObject(many.get(), L"tar-temp-extract-stream");
    EXPECT_NE(copy, nullptr);
    // The copy has no name in the temporary folder (the reader's options point there).
    EXPECT_EQ(cvtest::runShell("ls -a " + tmp.path()).out, before);
    // Fewer than 6 files: decoded again from the start, no copy.
    cvtest::runShell("mkdir -p " + tmp.file("few") + " " + tmp.file("src"));
    cvtest::writeFile(tmp.file("few/a"), "first");
    cvtest::writeFile(tmp.file("few/b"), "second");
    cvtest::writeFile(tmp.file("few/c"), "third");
    ASSERT_EQ(cvtest::runShell("cd " + tmp.path() + " && tar -czf few.tar.gz few").status, 0);
    ZtPtr<TarExtractArchive> few = compressedReader(tmp.file("few.tar.gz"), true);
    EXPECT_EQ(few->getFileCount(), 3u);
    EXPECT_EQ(itemData(few.get(), L"few/c"), "third");
    EXPECT_EQ(itemData(few.get(), L"few/a"), "first");
    EXPECT_EQ(context->getArchiveObject(few.get(), L"tar-temp-extract-stream"), nullptr);
    // Without a context the reader keeps a copy of its own.
    ZtPtr<TarExtractArchive> alone = compressedReader(fixtures() + "/gnu.tar.gz", true);
    ZtPtr<ChunkedStream> out = ChunkedStream::create("");
    alone->extractToStream(nullptr, alone->findItem(L"short/hard", ZT_QUERY_FILES), out.get(), 0);
    EXPECT_EQ(out->data(), "hello, tar\n");
}

TEST_F(TarReaderTest, CutShortGarbageAndDamagedHeaders) {
    REQUIRE_PEER("tar");
    // Three files of 1000 bytes: headers at 0, 1536 and 3072, the third's data from 3584.
    cvtest::runShell("mkdir -p " + tmp.file("src"));
    for (const char* name : {"one", "two", "three"}) {
        cvtest::writeFile(tmp.file(std::string("src/") + name), std::string(1000, name[0]));
    }
    ASSERT_EQ(cvtest::runShell("cd " + tmp.path() +
                               "/src && tar --format=ustar -cf ../three.tar one two three")
                  .status,
              0);
    const std::string whole = cvtest::readFile(tmp.file("three.tar"));
    cvtest::writeFile(tmp.file("cut.tar"), whole.substr(0, 3584 + 300));
    ZtPtr<TarExtractArchive> cut = reader(tmp.file("cut.tar"));
    EXPECT_EQ(listing(cut.get()), "one\nthree\ntwo\n");
    EXPECT_EQ(cut->getLoadResult(), u32(ZT_E_TAR_SHORT_DATA));
    EXPECT_EQ(itemData(cut.get(), L"one"), std::string(1000, 'o'));
    ZtPtr<ChunkedStream> sink = ChunkedStream::create("");
    EXPECT_EQ(cvtest::errorCode([&] {
                  cut->extractToStream(context.get(), cut->findItem(L"three", ZT_QUERY_FILES),
                                       sink.get(), 14);
              }),
              u32(ZT_E_TAR_SHORT_DATA));
    // Extraction of the whole archive takes what is there and ends with the warning.
    EXPECT_EQ(cvtest::errorCode([&] { extractAll(cut.get(), tmp.file("cutout")); }),
              u32(ZT_E_TAR_SHORT_DATA));
    EXPECT_EQ(cvtest::readFile(tmp.file("cutout/two")), std::string(1000, 't'));
    // From a pipe the walk reports the cut entry and ends.
    ZtPtr<ZtStream> pipe = ChunkedStream::create(whole.substr(0, 3584 + 300), {}, false);
    ZtPtr<TarExtractArchive> piped = readerOver(pipe.get());
    Walk walk;
    EXPECT_EQ(piped->extractArchive(context.get(), walkStep, &walk, 14), 3u);
    EXPECT_EQ(walk.lines, (std::vector<std::string>{"one 0", "two 0", "three 1207"}));

    // Garbage after the end of the archive: nothing to warn of.
    cvtest::writeFile(tmp.file("tail.tar"), whole + "garbage behind the archive");
    ZtPtr<TarExtractArchive> tail = reader(tmp.file("tail.tar"));
    EXPECT_EQ(tail->getLoadResult(), 0u);
    EXPECT_EQ(listing(tail.get()), "one\nthree\ntwo\n");
    // Garbage where the third header stands: the walk stops there and says so.
    std::string damaged = whole;
    damaged.replace(3072, 512, std::string(512, 'g'));
    cvtest::writeFile(tmp.file("damaged.tar"), damaged);
    ZtPtr<TarExtractArchive> bad = reader(tmp.file("damaged.tar"));
    EXPECT_EQ(listing(bad.get()), "one\ntwo\n");
    EXPECT_EQ(bad->getLoadResult(), u32(ZT_E_TAR_MODE));
    EXPECT_EQ(listener->ends(ZT_PROGRESS_LOAD_DIRECTORY).back(), "E10 - 1204");
}

TEST_F(TarReaderTest, EntriesOfTheSamePathAreAllKept) {
    REQUIRE_PEER("tar");
    cvtest::runShell("mkdir -p " + tmp.file("src"));
    cvtest::writeFile(tmp.file("src/a.txt"), "first");
    ASSERT_EQ(cvtest::runShell("cd " + tmp.path() + "/src && tar -cf ../dup.tar a.txt && " +
                               "echo second > a.txt && tar -rf ../dup.tar a.txt")
                  .status,
              0);
    ZtPtr<TarExtractArchive> tar = reader(tmp.file("dup.tar"));
    EXPECT_EQ(listing(tar.get()), "a(1).txt\na.txt\n");
    EXPECT_EQ(itemData(tar.get(), L"a.txt"), "first");
    EXPECT_EQ(itemData(tar.get(), L"a(1).txt"), "second\n");
    // Random extraction and the one-pass walk give the same files.
    extractAll(tar.get(), tmp.file("random"));
    ZtPtr<ZtStream> pipe = ChunkedStream::create(cvtest::readFile(tmp.file("dup.tar")), {}, false);
    ZtPtr<TarExtractArchive> piped = readerOver(pipe.get());
    extractAll(piped.get(), tmp.file("walked"));
    EXPECT_EQ(cvtest::compareTrees(tmp.file("random"), tmp.file("walked")), "");
    EXPECT_EQ(cvtest::readFile(tmp.file("walked/a(1).txt")), "second\n");
    // And from a forward-only stream with a loaded directory (the one-pass walk by offsets).
    ASSERT_EQ(cvtest::runShell("gzip -k " + tmp.file("dup.tar")).status, 0);
    ZtPtr<TarExtractArchive> gz = compressedReader(tmp.file("dup.tar.gz"), true);
    extractAll(gz.get(), tmp.file("solid"));
    EXPECT_EQ(cvtest::compareTrees(tmp.file("random"), tmp.file("solid")), "");
}

TEST_F(TarReaderTest, LinksAreCountedAndTheirTargetsMarked) {
    ZtPtr<TarExtractArchive> tar = reader(fixtures() + "/gnu-gnu.tar");
    // GNU tar stored short/hard with the data and short/a.txt as its link.
    ZtArchiveItem* hard = tar->findItem(L"short/a.txt", ZT_QUERY_FILES | ZT_QUERY_NO_LINKS);
    ZtArchiveItem* sym = tar->findItem(L"short/sym", ZT_QUERY_FILES | ZT_QUERY_NO_LINKS);
    ZtArchiveItem* target = tar->findItem(L"short/hard", ZT_QUERY_FILES);
    ASSERT_TRUE(hard && sym && target);
    EXPECT_NE(hard->getFlags() & ZT_ITEM_LINK, 0u);
    EXPECT_NE(sym->getFlags() & ZT_ITEM_LINK, 0u);
    EXPECT_NE(target->getFlags() & ZT_ITEM_LINK_TARGET, 0u);
    auto* link = ztGetInterface<ZtSHLink>(hard, ZT_IID_SH_LINK);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->isLink(), u32(ZT_LINK_HARD));
    EXPECT_EQ(link->getLinkedItem(0), target);
    ZtStat status;
    status.setUsageMask(0xFFFF);
    sym->getStat(status, 0, nullptr);
    EXPECT_STREQ(status.getLinkName().c_str(), L"a.txt");
    EXPECT_EQ(status.getLinkCount(), 1u);
}

TEST_F(TarReaderTest, SparseEntriesAreListedNeverExtractedPacked) {
    REQUIRE_PEER("tar");
    ASSERT_EQ(cvtest::runShell("cd " + tmp.path() +
                               " && truncate -s 200000 holes && printf data >> holes &&"
                               " tar --format=gnu -S -cf gnu-sparse.tar holes &&"
                               " tar --format=posix -S -cf pax-sparse.tar holes")
                  .status,
              0);
    for (const char* name : {"gnu-sparse.tar", "pax-sparse.tar"}) {
        ZtPtr<TarExtractArchive> tar = reader(tmp.file(name));
        EXPECT_EQ(tar->getLoadResult(), 0u) << name;
        ZtArchiveItem* item = nullptr;
        ZtPtr<ZtIterator> it = tar->itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NONE, 0);
        item = it->next();
        ASSERT_NE(item, nullptr) << name;
        ZtPtr<ChunkedStream> sink = ChunkedStream::create("");
        EXPECT_EQ(
            cvtest::errorCode([&] { tar->extractToStream(context.get(), item, sink.get(), 14); }),
            u32(ZT_E_ZIP_METHOD))
            << name;
        EXPECT_EQ(sink->data(), "") << name;
    }
}

// A forward-only tar of one huge entry that is never held: a header, `size` zero bytes that a
// skip steps over at once, then a second entry and the end.
class HugeEntryStream : public cvtest::StreamStub {
public:
    HugeEntryStream(std::string head, u64 size, std::string tail)
        : head_(std::move(head)), size_(size), tail_(std::move(tail)) {}
    u32 read(void* buffer, u32 length) override {
        u8* out = static_cast<u8*>(buffer);
        const u64 total = head_.size() + size_ + tail_.size();
        if (at_ >= total) return 0;
        u32 n = static_cast<u32>(std::min<u64>(length, total - at_));
        for (u32 i = 0; i < n; ++i) out[i] = byteAt(at_ + i);
        at_ += n;
        return n;
    }
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32) override {
        if (offset == 0 && direction == ZT_SEEK_CURRENT) return static_cast<i64>(at_);
        throw ZtException(ZT_E_SEEK);
    }
    void copyTo(ZtStream* target, u64 count, u64* read, u64* written) override {
        if (target) {
            ztStreamCopyTo(this, target, count, read, written);
            return;
        }
        const u64 total = head_.size() + size_ + tail_.size();
        const u64 n = std::min<u64>(count, total - at_);
        at_ += n;
        skipped_ += n;
        if (read) *read = n;
        if (written) *written = 0;
    }
    u64 skipped_ = 0;

private:
    u8 byteAt(u64 at) const {
        if (at < head_.size()) return static_cast<u8>(head_[at]);
        at -= head_.size();
        if (at < size_) return 0;
        return static_cast<u8>(tail_[at - size_]);
    }
    std::string head_;
    u64 size_;
    std::string tail_;
    u64 at_ = 0;
};

TEST_F(TarReaderTest, AFiveGiBEntryIsSteppedOverInAWalk) {
    const u64 size = 5ull << 30;
    ZtPtr<TarArchiveItem> big = TarArchiveItem::create();
    big->setName(L"big.bin");
    big->setAttributes(0100644u << 16);
    big->setSize(size);
    ZtPtr<TarArchiveItem> next = TarArchiveItem::create();
    next->setName(L"next.txt");
    next->setAttributes(0100644u << 16);
    next->setSize(4);
    ZtPtr<ChunkedStream> head = ChunkedStream::create("");
    big->writeHeader(head.get(), ZT_ARCHIVE_TAR_GNU, 0);
    ZtPtr<ChunkedStream> tail = ChunkedStream::create("");
    next->writeHeader(tail.get(), ZT_ARCHIVE_TAR_GNU, 1);
    std::string rest = tail->data() + "next" + std::string(508, '\0') + std::string(1024, '\0');
    ZtPtr<HugeEntryStream> stream(ztNew<HugeEntryStream>(head->data(), size, rest));
    ZtPtr<TarExtractArchive> tar = readerOver(stream.get());
    ASSERT_NE(tar->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL, 0u);
    Walk walk;
    walk.withTargets = false;
    EXPECT_EQ(tar->extractArchive(context.get(), walkStep, &walk, 14), 2u);
    EXPECT_EQ(walk.lines, (std::vector<std::string>{"big.bin 0", "next.txt 0"}));
    EXPECT_EQ(stream->skipped_, size + 512);
}

// A chain of 1 023 folders, one inside the other, with names of 100 to 200 bytes extracts whole
// from a tar read entry by entry (the folder walk; the Rock Ridge tests take the solid walk), every
// folder with its mode and time, in memory that grows with its entries and their own names, not
// with their depth times the length of their paths: read from the peak of a process that does
// only that extraction.
TEST_F(TarReaderTest, ADeepChainExtractsInMemoryBoundedByItsEntries) {
    REQUIRE_PEER("python3");
    cvtest::expectDeepChainExtracts("tar/make_deep_tar.py", tmp.file("deep.tar"), tmp.file("out"));
}

}  // namespace
