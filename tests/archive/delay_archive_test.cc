// The update archive's model: loading a source (shared entries, flags, options, comment), the
// delay flags per archive type, reading both halves of an edited archive, the names that adding
// from disk gives under every path-storage and name-conversion mode, what a new entry becomes
// (newItem: case, attributes, process modes, overwrite with the replace listener, encrypted
// directories, virtual and real folders), renaming, modifying and flagging entries, and the safe
// forms: the archive never takes in its own file, a removed folder stays removed, the item limit.
// Sources are scripted readers, so that no format's reader is under test here; real ZIP sources
// are in delay_archive_zip_test.cc and the save tests.

#include "archive/delay_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "archive/data_link_file.h"
#include "archive/delay_archive_item.h"
#include "engine/archive_context.h"
#include "engine/archive_folder_item.h"
#include "engine/extract_archive_file.h"
#include "engine/item_options.h"
#include "fs/file_name.h"
#include "fs/file_stream.h"
#include "fs/file_system.h"
#include "fs/item_filter.h"
#include "streams/memory_stream.h"
#include "support/fake_session.h"
#include "support/recording_listener.h"
#include "support/scripted_archive_reader.h"
#include "support/test_support.h"

namespace {
namespace delay_archive_test {
namespace {

using cvtest::errorCode;
using cvtest::ScriptedEntry;
using cvtest::scriptedFile;
using cvtest::scriptedFolder;

// Drives DelayArchive through its calls and checks what each edit leaves behind: flag words, full
// names, data links, bytes read back and error codes. A test takes either an empty archive or one
// laid over a scripted source, edits it, and then looks entries up again by path, because an edit
// may replace the entry object it was given. The fixture shares one session and one context among
// the helpers of a test, and a filter listener set on that context stays in force until it is set
// back to null. The flags that getDelayFlags(false) returns are those of the last load or refresh,
// so tests that check both forms ask for the stored value first.
ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }
std::string narrow(const ZtString& text) { return text.toUtf8(); }

// A ZIP end record that says the central directory is encrypted (AES-128).
class FakeCentralEnd : public ZtObjectImpl<ZtZipCentralEndCompress> {
public:
    // Answers one id and null for the rest. Source hands this object out itself, so an archive
    // laid over the source finds the record by asking the source for the same id.
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_ZIP_CENTRAL_END_COMPRESS ? this : nullptr;
    }
    u16 getVersionCreatedBy() const override { return 63; }
    u16 getVersionToExtract() const override { return 63; }
    u32 getSegment() const override { return 0; }
    u64 getSegmentItemCount() const override { return 0; }
    u64 getItemCount() const override { return 0; }
    u64 getDirectorySize() const override { return 0; }
    u64 getDirectoryOffset() const override { return 0; }
    u32 getDirectorySegment() const override { return 0; }
    const ZtString& getComment() const override { return comment_; }
    u64 getCompressSize() const override { return 0; }
    u64 getNormalSize() const override { return 0; }
    u16 getCompressMethodID() const override { return 0; }
    // Both out parameters may be null, so each is written only when given. The returned 0x660E and
    // the 128 bits are the pair that NewEntriesTakeAnEncryptedDirectorysMethod later expects to
    // find on entries added over such a source; change them together with that test.
    u16 getEncryptMethod(u32* bits, u32* flags) const override {
        if (bits) *bits = 128;
        if (flags) *flags = 0x0101;
        return 0x660E;
    }
    u16 getHashAlgID() const override { return 1; }

private:
    // Stays empty. It is a member because getComment returns a reference, which needs a string
    // that lives as long as the record.
    ZtString comment_;
};

// A scripted source with a chosen type, segment count, comment and (optionally) an encrypted ZIP
// central directory; with a file it reports that file's name as its own.
class Source : public cvtest::ScriptedArchiveReader {
public:
    // Builds a source that is ready to be laid under an update archive. The segment count and the
    // end record are set before initialize, and the flags before loadDirectory, so whatever reads
    // them while loading sees the final values. The caller's flags are added to those initialize
    // left, and case sensitivity is switched on for each source made here. No stream is given, so
    // the source has no file name until openFile is called.
    static ZtPtr<Source> make(std::vector<ScriptedEntry> entries, ZT_ARCHIVE_TYPE type,
                              u32 segments = 1, bool encryptedDirectory = false,
                              u32 archiveFlags = 0) {
        ZtPtr<Source> source(ztNew<Source>(std::move(entries), type));
        source->segments_ = segments;
        if (encryptedDirectory) source->end_ = ZtPtr<FakeCentralEnd>(ztNew<FakeCentralEnd>());
        source->initialize(cvtest::fakeSession().get(), nullptr, nullptr, nullptr, nullptr);
        source->setArchiveFlags(source->getArchiveFlags() | archiveFlags |
                                ZT_ARCHIVE_CASE_SENSITIVE);
        source->loadDirectory(nullptr);
        return source;
    }
    // Public because ztNew has to reach it, but it only stores the entries and the type: a source
    // made this way has no directory loaded. Tests go through make.
    Source(std::vector<ScriptedEntry> entries, ZT_ARCHIVE_TYPE type)
        : ScriptedArchiveReader(std::move(entries), type) {}
    // The end record's id is answered here alone, with null when the source was made without an
    // encrypted directory; the base class is not asked for it. That null is what makes a ZIP
    // source count as having a plain directory.
    ZtObject* getInterface(u32 id) override {
        if (id == ZT_IID_ZIP_CENTRAL_END_COMPRESS) return end_.get();
        return ScriptedArchiveReader::getInterface(id);
    }
    u32 getSegmentCount() override { return segments_; }
    // An empty comment is reported as null, not as an empty string, so a source without a comment
    // looks different from one that has one. The pointer belongs to the member and goes stale when
    // the comment is assigned again.
    const wchar_t* getComment() override { return comment.isEmpty() ? nullptr : comment.c_str(); }
    u64 getCompressSize() override { return compressSize; }
    // Makes the archive's own name `path` (a file that exists).
    void openFile(const std::string& path) {
        // The ZtPtr is a temporary that lives to the end of this full expression, so the raw
        // pointer is good for the duration of the call. Tests call openFile before they lay an
        // update archive over the source.
        initializeStream(FileStream::create(wide(path).c_str(), ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING,
                                            nullptr, nullptr, 0)
                             .get());
    }
    // This and compressSize are public so that a test can set them after make has returned; the
    // getters read them at each call, so a value set after loading still shows.
    ZtString comment;
    u64 compressSize = 0;

private:
    u32 segments_ = 1;
    ZtPtr<FakeCentralEnd> end_;
};

// Common ground for the tests: a temporary folder from the base class, a session, a context and
// small helpers. Googletest builds a new fixture object for each test, so the context and its
// listeners do not leak from one test into the next, though they do carry over between the cases
// of a loop inside one test.
class DelayArchiveTest : public cvtest::TempDirTest {
protected:
    ZtPtr<ZtSession> session = cvtest::fakeSession();
    // Uses session, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());

    // An update archive with no source below it. Tests that loop over cases make a new one in each
    // round so that entries of an earlier case cannot clash with those of a later one.
    ZtPtr<DelayArchive> fresh(ZT_ARCHIVE_TYPE type = ZT_ARCHIVE_ZIP) {
        return DelayArchive::create(session.get(), type, nullptr, nullptr);
    }
    // Lays an update archive over source. The type is passed as ZT_ARCHIVE_DETECT, and the archive
    // then reports the source's own type, which DelayFlagsFollowTheArchiveType checks for each of
    // its cases.
    ZtPtr<DelayArchive> over(ZtExtractArchive* source) {
        return DelayArchive::create(session.get(), ZT_ARCHIVE_DETECT, source, nullptr);
    }
    // Every entry's full name (folders with '/') and, after '=', its flag word in hex.
    static std::vector<std::string> listing(ZtItemCollection* archive, bool withFlags = false) {
        std::vector<std::string> out;
        ZtPtr<ZtIterator> it = archive->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
        while (ZtArchiveItem* item = it->next()) {
            ZtString name;
            item->getFullName(name, nullptr, true);
            std::string line = narrow(name);
            if (withFlags) {
                char buffer[16];
                // Keeps the low 16 bits only, so flags such as 0x20000000 do not show in a
                // listing. The longest text is '=' with four hex digits and the closing zero, 6
                // bytes, well inside the buffer. An entry c with flags 0x20000081 gives "c=81".
                std::snprintf(buffer, sizeof buffer, "=%x", item->getFlags() & 0xFFFF);
                line += buffer;
            }
            out.push_back(line);
        }
        // Sorting makes the result independent of the order in which the iterator walks the tree,
        // so expected lists are written in byte order: capitals before small letters, and "d/"
        // before "d/a".
        std::sort(out.begin(), out.end());
        return out;
    }
    // Extracts an entry into a 64 KiB block and returns as many bytes as extractToStream says it
    // wrote. The memory stream writes straight into the block, so nothing has to be copied back,
    // and data longer than the block does not fit. It reads source entries and pending ones
    // through the same call.
    static std::string read(ZtExtractArchive* archive, ZtArchiveContext* ctx, ZtArchiveItem* item) {
        std::vector<u8> block(1 << 16);
        ZtPtr<ZtStream> out = MemoryStream::create(block.data(), static_cast<u32>(block.size()));
        u64 n = archive->extractToStream(ctx, item, out.get(), 0);
        return std::string(reinterpret_cast<char*>(block.data()), n);
    }
    // Describes a regular file of 3 bytes for addLink. A modified value of 0 means that no date is
    // set at all, so tests that compare dates must pass something other than 0.
    ZtStat fileStat(const wchar_t* name, i64 modified = 0, u32 mode = 0644) {
        ZtStat stat(name, ZtStat::USE_NAME);
        // The Unix mode sits in the upper 16 bits of the attributes. For the default mode, 0100000
        // | 0644 is 0x81A4, and shifted by 16 it becomes 0x81A40000, the value
        // CaseAndAttributesFollowTheOptions starts from.
        stat.setAttributes((0100000u | mode) << 16);
        stat.setSize(3);
        if (modified) stat.setModifyDate(ZtDate(modified));
        return stat;
    }
    // A data link that names a file on disk. Many tests pass made-up paths such as "/old" and
    // "/new": they compare the name the link reports and do not read its data, so nothing has to
    // exist there.
    ZtPtr<ZtDataLink> fileLink(const std::string& path) {
        return ztCreateDataLinkFile(wide(path).c_str());
    }
};

// ---- Loading and the delay flags
// ------------------------------------------------------------------

TEST_F(DelayArchiveTest, DelayFlagsFollowTheArchiveType) {
    struct Case {
        const char* name;
        ZT_ARCHIVE_TYPE type;
        std::vector<ScriptedEntry> entries;
        u32 segments;
        u32 loaded;     // getDelayFlags(false) after loading
        u32 refreshed;  // getDelayFlags(true)
    };
    const auto one = [] { return std::vector<ScriptedEntry>{scriptedFile(L"a", "1")}; };
    const auto two = [] {
        return std::vector<ScriptedEntry>{scriptedFile(L"a", "1"), scriptedFile(L"b", "2")};
    };
    const std::vector<ScriptedEntry> none;
    // The loaded and refreshed values differ, where they do, in bit 0x02. Loading a two-file GZip
    // source gives 0x07 and the refresh, which looks at the entries, takes the bit away: 0x07
    // without 0x02 is 0x05. The single-file formats need exactly one entry to keep it, while Tar
    // keeps it with one or more, a lone folder included, and loses it only when empty. ZIP keeps
    // it even when empty but not as a split set, where it is missing from the load on.
    const std::vector<Case> cases = {
        {"ZIP, one segment", ZT_ARCHIVE_ZIP, one(), 1, 0x07, 0x07},
        {"ZIP, empty", ZT_ARCHIVE_ZIP, none, 1, 0x07, 0x07},
        {"ZIP split set", ZT_ARCHIVE_ZIP, one(), 2, 0x05, 0x05},
        {"RAR", ZT_ARCHIVE_RAR, one(), 1, 0x05, 0x05},
        {"7z", ZT_ARCHIVE_7Z, one(), 1, 0x05, 0x05},
        {"ZIP by local headers", ZT_ARCHIVE_ZIP_LOCAL, one(), 1, 0x05, 0x05},
        {"GZip, one file", ZT_ARCHIVE_GZIP, one(), 1, 0x07, 0x07},
        {"GZip, two files", ZT_ARCHIVE_GZIP, two(), 1, 0x07, 0x05},
        {"GZip, none", ZT_ARCHIVE_GZIP, none, 1, 0x07, 0x05},
        {"BZip2, one file", ZT_ARCHIVE_BZIP2, one(), 1, 0x07, 0x07},
        {"UU, two files", ZT_ARCHIVE_UU, two(), 1, 0x07, 0x05},
        {"XX, one file", ZT_ARCHIVE_XX, one(), 1, 0x07, 0x07},
        {"Tar, none", ZT_ARCHIVE_TAR_USTAR, none, 1, 0x07, 0x05},
        {"Tar, one", ZT_ARCHIVE_TAR_PAX, one(), 1, 0x07, 0x07},
        {"Tar v7, two", ZT_ARCHIVE_TAR_V7, two(), 1, 0x07, 0x07},
        {"Tar, only a folder", ZT_ARCHIVE_TAR_GNU, {scriptedFolder(L"d/")}, 1, 0x07, 0x07},
        {"OpenPGP, one", ZT_ARCHIVE_OPENPGP, one(), 1, 0x07, 0x07},
        {"OpenPGP, none", ZT_ARCHIVE_OPENPGP, none, 1, 0x07, 0x05},
        {"Tar in GZip, one", ZT_ARCHIVE_TAR_IN_GZIP, one(), 1, 0x07, 0x07},
        {"Tar in OpenPGP, none", ZT_ARCHIVE_TAR_IN_OPENPGP, none, 1, 0x07, 0x05},
        {"BinHex", ZT_ARCHIVE_BINHEX, one(), 1, 0x05, 0x05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = Source::make(c.entries, c.type, c.segments);
        auto archive = over(source.get());
        // The stored value has to be read before the refreshed one: getDelayFlags(true) stores
        // what it computes, so in the other order both lines would see the refreshed flags and the
        // GZip cases with two files or none would fail.
        EXPECT_EQ(archive->getDelayFlags(false), c.loaded);
        EXPECT_EQ(archive->getDelayFlags(true), c.refreshed);
        EXPECT_EQ(archive->getArchiveType(), c.type);
    }
}

TEST_F(DelayArchiveTest, RemovedEntriesAndVirtualFoldersAreNotCounted) {
    // A Tar archive whose only file is removed counts as empty; a virtual folder is no entry.
    auto source = Source::make({scriptedFile(L"d/a", "1")}, ZT_ARCHIVE_TAR_PAX);
    auto archive = over(source.get());
    EXPECT_EQ(archive->getDelayFlags(true), 0x07u);
    archive->modifyItemFlags(context.get(), archive->findItem(L"d/a", ZT_QUERY_ALL), 0x08, 0,
                             false);
    // The only file now carries 0x08 and the folder d was never an entry of its own, so the Tar
    // archive counts as empty and loses 0x02, while the edit adds 0x10: 0x07 becomes 0x05 and then
    // 0x15.
    EXPECT_EQ(archive->getDelayFlags(true), 0x15u);
    // Asking without a refresh now gives the same value, which shows that the refresh before it
    // stored its result.
    EXPECT_EQ(archive->getDelayFlags(false), 0x15u);
}

TEST_F(DelayArchiveTest, NewArchiveCanOnlyBeSavedUnderAName) {
    auto archive = fresh();
    EXPECT_EQ(archive->getDelayFlags(true), 0x05u);
    EXPECT_EQ(archive->getArchiveFlags() & ZT_ARCHIVE_SINGLE_ITEM, 0u);
    EXPECT_NE(archive->getItemOptions(), nullptr);
    EXPECT_NE(archive->getArchiveOptions(), nullptr);
    EXPECT_EQ(archive->getSegmentCount(), 1u);
    // Starts with each usage bit on, so that the check below would fail if getStat merely left the
    // stat as it found it. An archive with no file behind it returns 0 and clears the mask.
    ZtStat stat(L"x", 0xFFFF);
    EXPECT_EQ(archive->getStat(&stat), 0u);
    EXPECT_EQ(stat.getUsageMask(), 0u);
    cvtest::writeFile(tmp.file("f.txt"), "data");
    ASSERT_NE(archive->addFile(context.get(), wide(tmp.file("f.txt")).c_str(), nullptr, nullptr,
                               nullptr, nullptr, 0),
              nullptr);
    EXPECT_EQ(archive->getDelayFlags(false), 0x05u);  // not refreshed yet
    // The refresh notices the added file: 0x05 gains the bit 0x10. Bit 0x02 stays off, because
    // adding an entry does not give the archive a file of its own.
    EXPECT_EQ(archive->getDelayFlags(true), 0x15u);

    for (ZT_ARCHIVE_TYPE type : {ZT_ARCHIVE_GZIP, ZT_ARCHIVE_BZIP2, ZT_ARCHIVE_UU, ZT_ARCHIVE_XX,
                                 ZT_ARCHIVE_BINHEX, ZT_ARCHIVE_UNIX_COMPRESS}) {
        EXPECT_NE(fresh(type)->getArchiveFlags() & ZT_ARCHIVE_SINGLE_ITEM, 0u) << type;
    }
    // TAR_IN_GZIP belongs to this group although plain GZip is in the one above: what counts is
    // the Tar inside, which can hold many entries, not the wrapper around it.
    for (ZT_ARCHIVE_TYPE type : {ZT_ARCHIVE_ZIP, ZT_ARCHIVE_TAR_V7, ZT_ARCHIVE_TAR_IN_GZIP}) {
        EXPECT_EQ(fresh(type)->getArchiveFlags() & ZT_ARCHIVE_SINGLE_ITEM, 0u) << type;
    }
    // A single-item archive takes no folders.
    ZtStat folder(L"dir", ZtStat::USE_NAME);
    // The refusal is a null result and not an exception, unlike a folder without a name, which
    // fails with 1010. Callers therefore have to check the returned pointer.
    EXPECT_EQ(fresh(ZT_ARCHIVE_GZIP)->addFolder(context.get(), folder, nullptr, nullptr), nullptr);
}

TEST_F(DelayArchiveTest, LoadingSharesTheSourcesEntries) {
    auto source = Source::make({scriptedFolder(L"d/"), scriptedFile(L"d/a.txt", "alpha"),
                                scriptedFile(L"d/e/b.txt", "bravo"), scriptedFile(L"c.txt", "c")},
                               ZT_ARCHIVE_ZIP);
    auto archive = over(source.get());
    // The source has no entry for d/e; the folder appears because the path of d/e/b.txt passes
    // through it. It is listed like the real folder d and told apart from it further down by
    // isVirtual.
    EXPECT_EQ(listing(archive.get()),
              (std::vector<std::string>{"c.txt", "d/", "d/a.txt", "d/e/", "d/e/b.txt"}));
    for (const wchar_t* path : {L"d/a.txt", L"d/e/b.txt", L"c.txt"}) {
        ZtArchiveItem* shared = archive->findItem(path, ZT_QUERY_ALL);
        EXPECT_EQ(shared, source->item(path)) << narrow(path);
        // Sharing hands the item over: the very object the source holds now names the update
        // archive as its archive. Code that still works with the source's item after loading must
        // expect getArchive to answer with the new owner.
        EXPECT_EQ(shared->getArchive(), static_cast<ZtArchiveRootFolder*>(archive.get()));
    }
    // A real folder entry is a new folder entry around the source's own folder item.
    ArchiveFolderItem* mine = ztArchiveFolderItemOf(archive->findItem(L"d", ZT_QUERY_ALL));
    ArchiveFolderItem* theirs = ztArchiveFolderItemOf(source->item(L"d"));
    ASSERT_TRUE(mine && theirs);
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(mine->getRealItem(), theirs->getRealItem());
    EXPECT_TRUE(ztArchiveFolderItemOf(archive->findItem(L"d/e", ZT_QUERY_ALL))->isVirtual());
    EXPECT_EQ(archive->getDelayFlags(true), 0x07u);  // sharing is no change
    // Options: the caller's, else fresh ones of the type; never the source's.
    EXPECT_NE(archive->getArchiveOptions(), source->getArchiveOptions());
    EXPECT_NE(archive->getArchiveOptions(), nullptr);
    ZtPtr<ZtArchiveOptions3> mineOptions = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
    // The same source is laid under a second update archive, this time with options given by the
    // caller. The archive must use that very object, so the next check compares addresses and not
    // contents.
    auto withOptions =
        DelayArchive::create(session.get(), ZT_ARCHIVE_ZIP, source.get(), mineOptions.get());
    EXPECT_EQ(withOptions->getArchiveOptions(), static_cast<ZtArchiveOptions*>(mineOptions.get()));
    // Ids: the archive, its root folder, the session; others go to the source.
    EXPECT_EQ(archive->getInterface(ZT_IID_DELAY_ARCHIVE),
              static_cast<ZtDelayArchive*>(archive.get()));
    EXPECT_EQ(archive->getInterface(ZT_CID_ARCHIVE_FOLDER),
              static_cast<ZtObject*>(&archive->root()));
    EXPECT_EQ(archive->getInterface(ZT_CID_EXTRACT_ARCHIVE),
              source->getInterface(ZT_CID_EXTRACT_ARCHIVE));
    // The archive is not an entry, so asking it for the entry interface gives null even though ids
    // it does not know itself are passed on to the source.
    EXPECT_EQ(archive->getInterface(ZT_IID_ARCHIVE_ITEM), nullptr);
}

TEST_F(DelayArchiveTest, CommentAndSizesComeFromTheTreeOrTheSource) {
    auto source = Source::make({scriptedFile(L"a", "12345"), scriptedFile(L"b", "678")},
                               ZT_ARCHIVE_TAR_PAX, 1, false, ZT_ARCHIVE_SOLID);
    source->comment = L"from the source";
    source->compressSize = 777;
    auto archive = over(source.get());
    EXPECT_EQ(ZtString(archive->getComment()), L"from the source");
    archive->setComment(L"mine");
    EXPECT_EQ(ZtString(archive->getComment()), L"mine");
    // An empty comment takes the archive's own one away, and the source's shows through again. The
    // archive still counts as changed afterwards, as the check of ZT_DELAY_CHANGED shows, even
    // though the comment reads as it did at the start.
    archive->setComment(L"");
    EXPECT_EQ(ZtString(archive->getComment()), L"from the source");
    EXPECT_EQ(archive->getDelayFlags(true) & ZT_DELAY_CHANGED, ZT_DELAY_CHANGED);
    // The sum over the tree: 5 bytes of a and 3 of b.
    EXPECT_EQ(archive->getSize(), 8u);
    // The scripted items know no compressed size: a solid archive answers with the source's.
    for (ZtArchiveItem* item : {archive->findItem(L"a", 0x90), archive->findItem(L"b", 0x90)})
        ztGetInterface<ZtArchiveItemUpdate>(item, 4)->setCompressSize(0);
    EXPECT_EQ(archive->getCompressSize(), 777u);
}

TEST_F(DelayArchiveTest, ExclusiveLockShutsOutEveryOtherLock) {
    auto archive = fresh();
    EXPECT_TRUE(archive->lock(context.get(), ZT_EXTRACT_LT_READ));
    EXPECT_EQ(archive->queryLockCount(ZT_EXTRACT_LT_READ), 1u);
    // The update lock is granted although a read lock is already held through the same context.
    // From then on any further lock is refused, the read lock that worked a moment ago as well as
    // a second update lock, until the update lock is given back.
    EXPECT_TRUE(archive->lock(context.get(), ZT_EXTRACT_LT_UPDATE));
    EXPECT_FALSE(archive->lock(context.get(), ZT_EXTRACT_LT_READ));
    EXPECT_FALSE(archive->lock(context.get(), ZT_EXTRACT_LT_UPDATE));
    EXPECT_EQ(archive->queryLockCount(ZT_EXTRACT_LT_UPDATE), 1u);
    EXPECT_TRUE(archive->unlock(context.get(), ZT_EXTRACT_LT_UPDATE));
    // Unlocking reports whether such a lock was held: the second call finds none and returns false
    // instead of failing or letting the count run below zero.
    EXPECT_FALSE(archive->unlock(context.get(), ZT_EXTRACT_LT_UPDATE));
    EXPECT_TRUE(archive->unlock(context.get(), ZT_EXTRACT_LT_READ));
    EXPECT_FALSE(archive->unlock(context.get(), ZT_EXTRACT_LT_READ));
    EXPECT_EQ(errorCode([&] { archive->lock(nullptr, ZT_EXTRACT_LT_READ); }), 104u);

    auto source = Source::make({scriptedFile(L"a", "1")}, ZT_ARCHIVE_ZIP);
    auto updating = over(source.get());
    EXPECT_TRUE(updating->lock(context.get(), ZT_EXTRACT_LT_EXTRACT));
    // With a source below it, the update archive passes the lock on: the count goes up on the
    // source itself, so the source knows it is in use.
    EXPECT_EQ(source->queryLockCount(ZT_EXTRACT_LT_EXTRACT), 1u);
    EXPECT_TRUE(updating->unlock(context.get(), ZT_EXTRACT_LT_EXTRACT));
}

// ---- Reading both halves ----------------------------------------------------------------------

TEST_F(DelayArchiveTest, ReadsSourceEntriesAndPendingLinksAlike) {
    auto source = Source::make({scriptedFile(L"keep.txt", "kept data"),
                                scriptedFile(L"swap.txt", "old data"), scriptedFolder(L"d/")},
                               ZT_ARCHIVE_ZIP);
    auto archive = over(source.get());
    cvtest::writeFile(tmp.file("new.txt"), "new file data");
    cvtest::writeFile(tmp.file("swap.src"), "replacement data");
    ZtArchiveItem* added = archive->addFile(context.get(), wide(tmp.file("new.txt")).c_str(),
                                            nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(added, nullptr);
    ZtStat none(nullptr, 0);
    // Giving a source entry new data turns it into an update entry with flag 0x04, under the same
    // name. The returned pointer is the one to go on with; the entry that findItem gave is no
    // longer the one in the tree.
    ZtArchiveItem* swapped =
        archive->modifyItem(context.get(), archive->findItem(L"swap.txt", 0x90), nullptr, nullptr,
                            fileLink(tmp.file("swap.src")).get(), nullptr);
    ASSERT_NE(swapped, nullptr);
    EXPECT_EQ(swapped->getFlags() & 0x0F, 0x04u);
    ZtArchiveItem* kept = archive->findItem(L"keep.txt", 0x90);

    EXPECT_EQ(read(archive.get(), context.get(), kept), "kept data");
    EXPECT_EQ(read(archive.get(), context.get(), added), "new file data");
    EXPECT_EQ(read(archive.get(), context.get(), swapped), "replacement data");
    // The original data stays reachable through the entry's original link.
    auto* update = ztDelayArchiveItemOf(swapped);
    ASSERT_NE(update->getOriginalDataLink(), nullptr);
    ZtPtr<ZtStream> original = update->getOriginalDataLink()->getStream(context.get(), 0);
    char buffer[32] = {};
    // read returns 8, the length of "old data", and the string takes just that many of the 32
    // bytes, so the zeros behind them do not enter the comparison.
    EXPECT_EQ(std::string(buffer, original->read(buffer, sizeof buffer)), "old data");

    // extractStream needs a context for pending entries; a folder without data gives nothing.
    EXPECT_EQ(errorCode([&] { archive->extractStream(nullptr, added, 0); }), 104u);
    ZtStat folder(L"made", ZtStat::USE_NAME);
    ZtArchiveFolderItem* made = archive->addFolder(context.get(), folder, nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    // The folder has no data link, so the answer is a null stream. A missing context, by contrast,
    // is an error for a pending entry, as the check above shows.
    EXPECT_FALSE(archive->extractStream(context.get(), made->asItem(), 0));
    EXPECT_EQ(errorCode([&] { archive->extractToStream(context.get(), nullptr, nullptr, 0); }),
              104u);

    // extractVerify checks through a CRC sink when no target is given.
    ZtPtr<ZtStream> data = archive->extractStream(context.get(), added, 0);
    // The result is the number of bytes checked: "new file data" has 13. The context may be null
    // in this call, since the data comes from a stream that is already open.
    EXPECT_EQ(archive->extractVerify(nullptr, added, data.get(), nullptr), 13u);

    // The walk hands over the source's entries through the source, then the pending ones.
    struct Walk {
        std::vector<std::string> seen;
        std::map<std::string, std::string> data;
        // One buffer for each entry with data. The memory streams hold raw pointers into these
        // buffers; when the outer vector grows it moves the inner ones, and a moved vector keeps
        // its heap block, so the pointers stay good. A flat vector of bytes would break that.
        std::vector<std::vector<u8>> blocks;
    } walk;
    // Captures nothing and gets its state through the user pointer. For a file the steps run in
    // order: BEGIN notes the name, DATA supplies the stream to write to through the reference
    // parameter, and END reads how far that stream was written. Entries are handled one after
    // another, so at END the last block is still the one made for this entry.
    auto callback = [](ZtArchiveContext*, ZtArchiveItem* item, u32 step, ZtPtr<ZtStream>& target,
                       u32, void* user) -> u32 {
        auto* w = static_cast<Walk*>(user);
        ZtString name;
        item->getFullName(name, nullptr, true);
        if (step == ZT_EXTRACT_STEP_BEGIN) w->seen.push_back(narrow(name));
        if (step == ZT_EXTRACT_STEP_DATA) {
            w->blocks.emplace_back(256);
            target = MemoryStream::create(w->blocks.back().data(), 256);
        }
        // An entry can reach its end without a target, as a folder has no data to write; the check
        // keeps tell from being called on null and blocks.back() from being used while the list is
        // empty.
        if (step == ZT_EXTRACT_STEP_END && target) {
            std::string text(reinterpret_cast<char*>(w->blocks.back().data()),
                             static_cast<size_t>(target->tell()));
            w->data[narrow(name)] = text;
        }
        return 0;
    };
    u32 count = archive->extractArchive(context.get(), callback, &walk, 0);
    EXPECT_EQ(walk.data["new.txt"], "new file data");
    EXPECT_EQ(walk.data["swap.txt"], "replacement data");
    EXPECT_EQ(walk.data["keep.txt"], "kept data");
    // A lower bound on purpose: the tree holds the files keep.txt, new.txt and swap.txt and the
    // folders d and made, and the test does not pin down how the folders are counted.
    EXPECT_GE(count, 4u);
    // The source's own entries come first and the pending ones after them, so keep.txt cannot be
    // last, and of the pending files swap.txt follows new.txt.
    EXPECT_EQ(walk.seen.back(), "swap.txt");
    EXPECT_EQ(errorCode([&] { archive->extractArchive(context.get(), nullptr, nullptr, 0); }),
              104u);
}

TEST_F(DelayArchiveTest, PendingEntriesExtractToDiskThroughTheFrontEnd) {
    auto archive = fresh();
    cvtest::writeFile(tmp.file("in.txt"), "to disk");
    // The given name replaces the one on disk, folder included: in.txt is stored as dir/out.txt.
    // The extraction below uses ZT_EXTRACT_USE_PATHS, so the folder dir is made below target, and
    // the call returns 1 for the one file written.
    ZtArchiveItem* added = archive->addFile(context.get(), wide(tmp.file("in.txt")).c_str(),
                                            nullptr, L"dir/out.txt", nullptr, nullptr, 0);
    ASSERT_NE(added, nullptr);
    ::mkdir(tmp.file("target").c_str(), 0755);
    EXPECT_EQ(archive->extractFile(context.get(), added, wide(tmp.file("target")).c_str(), nullptr,
                                   nullptr, nullptr, ZT_EXTRACT_USE_PATHS),
              1u);
    EXPECT_EQ(cvtest::readFile(tmp.file("target/dir/out.txt")), "to disk");
}

// ---- Names from disk
// ------------------------------------------------------------------------------

TEST_F(DelayArchiveTest, StoredNamesUnderEveryPathStorageAndNameConversion) {
    const std::string base = tmp.file("Base Folder");
    ::mkdir(base.c_str(), 0755);
    ::mkdir((base + "/Sub Folder").c_str(), 0755);
    const std::string file = base + "/Sub Folder/A Long File Name.text";
    cvtest::writeFile(file, "x");
    const std::string outside = tmp.file("outside.txt");
    cvtest::writeFile(outside, "y");
    // Stored names have no leading '/', so the full path is expected without its first character.
    // Storage 3 must give just this text.
    const std::string full = file.substr(1);  // the full path without its leading '/'

    struct Case {
        ZT_PATH_STORE storage;
        bool storePaths;  // add flag 0x04
        std::string path;
        std::string relative;
        std::string expected;  // before name conversion
    };
    const std::vector<Case> cases = {
        {0, true, file, base, "A Long File Name.text"},
        {1, true, file, base, "Sub Folder/A Long File Name.text"},
        {2, true, file, base, "A Long File Name.text"},
        {3, true, file, base, full},
        // Outside the relative folder, storage 1 keeps the whole path, made relative.
        {1, true, outside, base, outside.substr(1)},
        // A path with ".." and "." components is normalised before anything is stored.
        {3, true, base + "/Sub Folder/../Sub Folder/./A Long File Name.text", base, full},
        // Without add flag 0x04 the name is the file's own, whatever the storage.
        {3, false, file, base, "A Long File Name.text"},
        {1, false, file, base, "A Long File Name.text"},
    };
    // Runs the 8 cases under each of the three conversions, 24 archives in all. With storage 1 and
    // the base folder as the relative path, for example, the name is "Sub Folder/A Long File
    // Name.text" before it is converted.
    for (u32 conversion = 0; conversion <= 2; ++conversion) {
        for (const Case& c : cases) {
            SCOPED_TRACE("storage " + std::to_string(c.storage) + (c.storePaths ? " paths " : " ") +
                         "conversion " + std::to_string(conversion) + " " + c.path);
            auto archive = fresh();
            ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
            options->setPathStorage(c.storage);
            options->setNameConvert(ZT_NAME_CONVERT(conversion));
            options->setRelativePath(wide(c.relative).c_str());
            ZtArchiveItem* item = archive->addFile(context.get(), wide(c.path).c_str(), nullptr,
                                                   nullptr, options.get(), nullptr,
                                                   c.storePaths ? ZT_DELAY_ADD_STORE_PATHS : 0);
            ASSERT_NE(item, nullptr);
            ZtString name;
            item->getFullName(name, nullptr, true);
            ZtString expected = wide(c.expected);
            // The expected name goes through the library's own conversion, so what is checked is
            // that the conversion is applied to the whole stored path, folders included. What the
            // conversion makes of a name is taken as given here.
            if (conversion != 0) ztFileNameConvertPath(expected, ZT_NAME_CONVERT(conversion));
            EXPECT_EQ(narrow(name), narrow(expected));
            EXPECT_FALSE(name.startsWith(L'/'));
            // indexOf answers ZT_ALL when the text is not found. Together with the check before
            // it, this says that a stored name can neither start at the root nor climb out of the
            // folder it is extracted to.
            EXPECT_EQ(ZtString::indexOf(name.c_str(), L".."), ZT_ALL);
        }
    }
}

TEST_F(DelayArchiveTest, NamesGivenByTheCallerAreTrimmedToo) {
    cvtest::writeFile(tmp.file("f"), "x");
    auto archive = fresh();
    for (const wchar_t* name : {L"../../etc/passwd", L"/abs/name", L"a/./../../b", L".."}) {
        ZtArchiveItem* item = archive->addFile(context.get(), wide(tmp.file("f")).c_str(), nullptr,
                                               name, nullptr, nullptr, 0);
        ASSERT_NE(item, nullptr) << narrow(name);
        ZtString full;
        item->getFullName(full, nullptr, true);
        EXPECT_FALSE(full.startsWith(L'/')) << narrow(full);
        EXPECT_EQ(ZtString::indexOf(full.c_str(), L".."), ZT_ALL) << narrow(full);
    }
    // How the four names end up: "../../etc/passwd" loses its leading steps and becomes
    // etc/passwd, "/abs/name" becomes abs/name, "a/./../../b" resolves to b without leaving a
    // folder a behind, and "..", of which nothing remains, becomes no_name.
    EXPECT_EQ(listing(archive.get()),
              (std::vector<std::string>{"abs/", "abs/name", "b", "etc/", "etc/passwd", "no_name"}));
}

TEST_F(DelayArchiveTest, RecursionWithPathStorageZeroPutsContentsBesideTheFolder) {
    const std::string root = tmp.file("top");
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/sub").c_str(), 0755);
    cvtest::writeFile(root + "/a.txt", "a");
    cvtest::writeFile(root + "/sub/b.txt", "b");
    // The add has no ZT_DELAY_ADD_STORE_PATHS flag, yet the storage still decides where the
    // contents of a folder go. With 0, the folders and files all land side by side at the top;
    // with 1, they keep their places below top/.
    for (ZT_PATH_STORE storage : {0u, 1u}) {
        auto archive = fresh();
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        options->setPathStorage(storage);
        options->setOptionFlags(options->getOptionFlags() | ZT_IOPT_REAL_FOLDERS);
        ASSERT_NE(archive->addFile(context.get(), wide(root).c_str(), nullptr, nullptr,
                                   options.get(), nullptr, ZT_DELAY_ADD_RECURSE),
                  nullptr);
        if (storage == 0) {
            EXPECT_EQ(listing(archive.get()),
                      (std::vector<std::string>{"a.txt", "b.txt", "sub/", "top/"}));
        } else {
            EXPECT_EQ(listing(archive.get()),
                      (std::vector<std::string>{"top/", "top/a.txt", "top/sub/", "top/sub/b.txt"}));
        }
    }
}

TEST_F(DelayArchiveTest, BackslashesInThePathEscapeTheNextCharacter) {
    cvtest::writeFile(tmp.file("a*b"), "star");
    cvtest::writeFile(tmp.file("a\\b"), "backslash");
    auto archive = fresh();
    // After the compiler has read the literal, the path ends in a\*b. The backslash makes the star
    // an ordinary character, so the file named a*b is found, and the stored name no longer has the
    // backslash.
    ZtArchiveItem* star = archive->addFile(context.get(), wide(tmp.file("a\\*b")).c_str(), nullptr,
                                           nullptr, nullptr, nullptr, 0);
    ASSERT_NE(star, nullptr);
    EXPECT_EQ(ZtString(star->getName()), L"a*b");
    EXPECT_EQ(read(archive.get(), context.get(), star), "star");
    // Here the path ends in two backslashes before the b, which stand for the single one in the
    // file's name. The entry gets a name of its own, so the check is on the data read and not on
    // how a backslash would be stored.
    ZtArchiveItem* slash = archive->addFile(context.get(), wide(tmp.file("a\\\\b")).c_str(),
                                            nullptr, L"slash", nullptr, nullptr, 0);
    ASSERT_NE(slash, nullptr);
    EXPECT_EQ(read(archive.get(), context.get(), slash), "backslash");
    // A path that is not there gives null without an exception, while a null path is a misuse and
    // fails with 1010.
    EXPECT_EQ(archive->addFile(context.get(), wide(tmp.file("missing")).c_str(), nullptr, nullptr,
                               nullptr, nullptr, 0),
              nullptr);
    EXPECT_EQ(errorCode([&] {
                  archive->addFile(context.get(), nullptr, nullptr, nullptr, nullptr, nullptr, 0);
              }),
              1010u);
}

// Adding from disk never leaves something out quietly: a path that cannot be read is reported,
// and so is a folder whose entries cannot be listed, with its entry, which the archive keeps
// without them; a cancel answered to the report cancels. Read without root's right to read
// anything, as a user's program reads.
TEST_F(DelayArchiveTest, WhatAddingFromDiskLeavesOutIsReported) {
    // The add runs under a user without special rights, who must be able to pass through the
    // temporary folder to reach what lies in it.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const std::string root = tmp.file("top");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/locked").c_str(), 0755), 0);
    cvtest::writeFile(root + "/a.txt", "a");
    cvtest::writeFile(root + "/locked/x.txt", "x");
    // Taken away only after x.txt has been written into the folder. With mode 0 the folder can
    // still be seen from its parent, but its entries cannot be listed.
    ASSERT_EQ(::chmod((root + "/locked").c_str(), 0), 0);
    // Gives the folder its rights back when the test body is left, also when an ASSERT returns
    // early, so that the temporary folder can be emptied afterwards.
    struct Unlock {
        std::string path;
        ~Unlock() { ::chmod(path.c_str(), 0755); }
    } unlock{root + "/locked"};
    ZtPtr<cvtest::RecordingProgressListener> recorder(ztNew<cvtest::RecordingProgressListener>());
    recorder->prefix = tmp.path() + "/";
    std::vector<std::string> reported;
    recorder->onEnd = [&](u32 phase, ZtArchiveItem* item, const std::string& text, u32 result) {
        if (phase != ZT_PROGRESS_ADD_FILE) return;
        // The report for a missing path comes without an entry, so item may be null. The line for
        // the locked folder ends with the folder's name, the one for the missing path with "-".
        const bool folder = item && (item->getFlags() & ZT_ITEM_FOLDER);
        reported.push_back(text + " " + std::to_string(result) + " " +
                           (folder ? ZtString(item->getName()).toUtf8() : std::string("-")));
    };
    context->addProgressListener(recorder.get());
    ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
    options->setPathStorage(1);
    options->setOptionFlags(options->getOptionFlags() | ZT_IOPT_REAL_FOLDERS);
    auto archive = fresh();
    auto add = [&](const std::string& path) {
        // Lives only as long as this call: the add itself runs without root's rights, and the
        // preparation and the checks around it run as before.
        cvtest::AsNobody nobody;
        return archive->addFile(context.get(), wide(path).c_str(), nullptr, nullptr, options.get(),
                                nullptr, ZT_DELAY_ADD_RECURSE);
    };
    EXPECT_NE(add(root), nullptr);
    EXPECT_EQ(add(tmp.file("missing")), nullptr);
    // The expected codes come from the same mapping of errno values that the library offers, so
    // the test does not depend on the numbers themselves.
    const std::string denied = std::to_string(FileSystem::lookupError(EACCES));
    const std::string missing = std::to_string(FileSystem::lookupError(ENOENT));
    EXPECT_EQ(reported, (std::vector<std::string>{"top/locked " + denied + " locked",
                                                  "missing " + missing + " -"}));
    EXPECT_EQ(listing(archive.get()),
              (std::vector<std::string>{"top/", "top/a.txt", "top/locked/"}));

    // Cancel answered to either report cancels the add.
    for (const char* path : {"top/locked", "missing"}) {
        SCOPED_TRACE(path);
        const std::string own = path;
        // Captures the path by value, because the recorder keeps the function beyond this round of
        // the loop. It answers cancel only to the begin report of that one path in the add phase
        // and 0 to anything else, so the cancel is known to come from that report.
        recorder->answerWith = [own](const std::string& kind, u32 phase, const std::string& text) {
            return kind == "B" && phase == ZT_PROGRESS_ADD_FILE && text == own ? ZT_ANSWER_CANCEL
                                                                               : 0u;
        };
        // A new archive for each round: the entries of the first add would otherwise clash with
        // those of the second.
        archive = fresh();
        EXPECT_EQ(errorCode([&] { add(own == "missing" ? tmp.file("missing") : root); }),
                  u32{ZT_E_CANCEL});
    }
}

TEST_F(DelayArchiveTest, TheFilterListenerDecidesEveryFileAdded) {
    cvtest::writeFile(tmp.file("keep.txt"), "k");
    cvtest::writeFile(tmp.file("skip.txt"), "s");
    cvtest::writeFile(tmp.file("stop.txt"), "x");
    ZtPtr<cvtest::ScriptedFilterListener> listener(ztNew<cvtest::ScriptedFilterListener>());
    // Names that are not listed are accepted. Answer 1 leaves the file out and addFile returns
    // null; answer 4 ends the call with an exception of code 4. The archive must then hold
    // keep.txt alone.
    listener->filterAnswers = {{"skip.txt", 1}, {"stop.txt", 4}};
    context->setFilterListener(listener.get());
    auto archive = fresh();
    auto add = [&](const char* name) {
        return archive->addFile(context.get(), wide(tmp.file(name)).c_str(), nullptr, nullptr,
                                nullptr, nullptr, 0);
    };
    EXPECT_NE(add("keep.txt"), nullptr);
    EXPECT_EQ(add("skip.txt"), nullptr);
    EXPECT_EQ(errorCode([&] { add("stop.txt"); }), 4u);
    context->setFilterListener(nullptr);
    EXPECT_EQ(listing(archive.get()), (std::vector<std::string>{"keep.txt"}));
    EXPECT_EQ(listener->filtered.back(), tmp.file("stop.txt"));
}

TEST_F(DelayArchiveTest, ShortNamesStillReadTheRealFiles) {
    const std::string root = tmp.file("Long Folder Name");
    ::mkdir(root.c_str(), 0755);
    cvtest::writeFile(root + "/A rather long file name.text", "long");
    ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
    options->setNameConvert(ZT_NAME_DOS);
    auto archive = fresh();
    ASSERT_NE(archive->addFile(context.get(), wide(root).c_str(), nullptr, nullptr, options.get(),
                               nullptr, ZT_DELAY_ADD_RECURSE),
              nullptr);
    ZtPtr<ZtIterator> files = archive->itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NONE, 0);
    ZtArchiveItem* file = files->next();
    ASSERT_NE(file, nullptr);
    ZtString name;
    file->getFullName(name, nullptr, true);
    ZtString expected = wide("Long Folder Name/A rather long file name.text");
    ztFileNameConvertPath(expected, ZT_NAME_DOS);
    EXPECT_EQ(narrow(name), narrow(expected));
    // The stored name was shortened, but the link still has to hold the real path on disk. If the
    // data were looked up under the converted name, this read would find no file.
    EXPECT_EQ(read(archive.get(), context.get(), file), "long");
}

TEST_F(DelayArchiveTest, FolderTheFilterEmptiesLeavesNoTrace) {
    const std::string root = tmp.file("tree");
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/inner").c_str(), 0755);
    cvtest::writeFile(root + "/small.txt", "s");
    cvtest::writeFile(root + "/inner/small2.txt", "s");
    ZtPtr<ItemFilter> filter = ItemFilter::create();
    // A minimum of 1 << 30 bytes, 1 GiB, which the two files of one byte each cannot meet, so
    // nothing in the tree passes the filter.
    filter->setMinSize(1 << 30);
    auto archive = fresh();
    EXPECT_EQ(archive->addFile(context.get(), wide(root).c_str(), nullptr, nullptr, nullptr,
                               filter.get(), ZT_DELAY_ADD_RECURSE),
              nullptr);
    EXPECT_TRUE(listing(archive.get()).empty());
    // Finding nothing to add must not count as an edit. If tree/ or tree/inner/ were made on the
    // way down and dropped again, the archive would still have to come out unchanged.
    EXPECT_EQ(archive->getDelayFlags(true) & ZT_DELAY_CHANGED, 0u);
}

TEST_F(DelayArchiveTest, PatternAddsWhatTheSearchFinds) {
    const std::string root = tmp.file("p");
    ::mkdir(root.c_str(), 0755);
    cvtest::writeFile(root + "/one.txt", "1");
    cvtest::writeFile(root + "/two.txt", "2");
    cvtest::writeFile(root + "/three.dat", "3");
    auto archive = fresh();
    // Returns how many files came in: one.txt and two.txt match, three.dat does not. They are
    // stored under their bare names, without the folder the pattern was given with.
    EXPECT_EQ(archive->addFilePattern(context.get(), wide(root + "/*.txt").c_str(), nullptr,
                                      nullptr, nullptr, 0),
              2u);
    EXPECT_EQ(listing(archive.get()), (std::vector<std::string>{"one.txt", "two.txt"}));
    EXPECT_EQ(read(archive.get(), context.get(), archive->findItem(L"two.txt", 0x90)), "2");
    EXPECT_EQ(errorCode([&] {
                  archive->addFilePattern(context.get(), nullptr, nullptr, nullptr, nullptr, 0);
              }),
              104u);
}

// ---- The archive's own file ---------------------------------------------------------------------

TEST_F(DelayArchiveTest, NeverTakesInItsOwnFile) {
    const std::string folder = tmp.file("work");
    ::mkdir(folder.c_str(), 0755);
    const std::string own = folder + "/own.zip";
    // The content is not a real archive and does not need to be: the source is scripted and takes
    // only the name of this file. The links made below lead to the same file under other names, so
    // comparing path texts would not be enough to recognise it.
    cvtest::writeFile(own, "PK archive bytes");
    cvtest::writeFile(folder + "/other.txt", "other");
    ASSERT_EQ(::symlink(own.c_str(), tmp.file("link.zip").c_str()), 0);
    ASSERT_EQ(::link(own.c_str(), tmp.file("hard.zip").c_str()), 0);
    auto source = Source::make({scriptedFile(L"old.txt", "old")}, ZT_ARCHIVE_ZIP);
    source->openFile(own);
    auto archive = over(source.get());
    EXPECT_EQ(narrow(archive->getArchivePath()), own);

    ZtPtr<ItemOptions> follow = ItemOptions::create(ZT_ARCHIVE_ZIP);
    follow->setOptionFlags(follow->getOptionFlags() | ZT_IOPT_FOLLOW_LINKS);
    struct Case {
        std::string path;
        ZtItemOptions* options;
    } cases[] = {{own, nullptr},
                 {folder + "/../work/./own.zip", nullptr},
                 {tmp.file("link.zip"), nullptr},
                 {tmp.file("link.zip"), follow.get()},
                 {tmp.file("hard.zip"), nullptr}};
    for (const Case& c : cases) {
        // Five ways to the same file: its plain path, a path with "..", "." in it, a symbolic link
        // taken as a link, the same link followed, and a hard link. Each is refused with null and
        // no exception, so that adding a whole folder can go on past it.
        EXPECT_EQ(archive->addFile(context.get(), wide(c.path).c_str(), nullptr, nullptr, c.options,
                                   nullptr, 0),
                  nullptr)
            << c.path;
    }
    // Through a pattern and through the folder that holds it, the other files still come in.
    EXPECT_EQ(archive->addFilePattern(context.get(), wide(folder + "/*").c_str(), nullptr, nullptr,
                                      nullptr, 0),
              1u);
    ZtPtr<ItemOptions> paths = ItemOptions::create(ZT_ARCHIVE_ZIP);
    ASSERT_NE(archive->addFile(context.get(), wide(folder).c_str(), nullptr, L"again", paths.get(),
                               nullptr, ZT_DELAY_ADD_RECURSE),
              nullptr);
    // Adds the whole temporary folder with links followed, which leads to the archive's file three
    // times: in work, through link.zip and through hard.zip. None of them may appear in the
    // listing.
    ASSERT_NE(archive->addFile(context.get(), wide(tmp.path()).c_str(), nullptr, L"all",
                               follow.get(), nullptr, ZT_DELAY_ADD_RECURSE),
              nullptr);
    for (const std::string& name : listing(archive.get())) {
        EXPECT_EQ(name.find(".zip"), std::string::npos) << name;
    }
    EXPECT_NE(archive->findItem(L"other.txt", 0x90), nullptr);
    EXPECT_NE(archive->findItem(L"again/other.txt", 0x90), nullptr);
    EXPECT_NE(archive->findItem(L"all/work/other.txt", 0x90), nullptr);
}

// ---- What a new entry becomes
// ---------------------------------------------------------------------

TEST_F(DelayArchiveTest, CaseAndAttributesFollowTheOptions) {
    // The stored attributes are the file's own, cut by mask and then joined with add. With
    // 0x81A40000, mask 0x81800000 and add 0x01 this gives 0x81800000 and then 0x81800001. When
    // both case flags are set the name comes out in lower case, and the conversion reaches folder
    // names too: D/MiX becomes d/mix.
    struct Case {
        u16 optionFlags;
        u32 mask;
        u32 add;
        const wchar_t* name;
        const char* stored;
        u32 attributes;
    } cases[] = {
        {3, ~0u, 0, L"MiXed.Txt", "MiXed.Txt", 0x81A40000u},
        {3 | ZT_IOPT_LOWER_CASE, ~0u, 0, L"MiXed.Txt", "mixed.txt", 0x81A40000u},
        {3 | ZT_IOPT_UPPER_CASE, ~0u, 0, L"MiXed.Txt", "MIXED.TXT", 0x81A40000u},
        {3 | ZT_IOPT_LOWER_CASE | ZT_IOPT_UPPER_CASE, ~0u, 0, L"D/MiX", "d/mix", 0x81A40000u},
        {3, 0xFFFF0000u, 0x21, L"a", "a", 0x81A40021u},
        {3, 0x81800000u, 0x01, L"b", "b", 0x81800001u},
    };
    for (const Case& c : cases) {
        auto archive = fresh();
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        options->setOptionFlags(c.optionFlags);
        options->setAttributeMask(c.mask);
        options->setAttributeAdd(c.add);
        ZtStat stat = fileStat(c.name);
        ZtArchiveItem* item =
            archive->addLink(context.get(), stat, fileLink("/x").get(), nullptr, options.get(), 0);
        ASSERT_NE(item, nullptr) << c.stored;
        ZtString name;
        item->getFullName(name, nullptr, true);
        EXPECT_EQ(narrow(name), c.stored);
        EXPECT_EQ(item->getAttributes(), c.attributes) << c.stored;
        EXPECT_EQ(item->getFlags() & 0xFF, 0x82u);
    }
}

TEST_F(DelayArchiveTest, ProcessModesCompareModificationDates) {
    // The existing entry is dated 100. An incoming date has to be later to replace it: 200 does,
    // while 50 and the equal 100 are skipped. The two modes part ways where no entry exists:
    // ZT_PROCESS_NEWER adds the file and ZT_PROCESS_EXISTING skips it.
    struct Case {
        ZT_PROCESS_MODE mode;
        bool exists;
        i64 incoming;
        const char* outcome;  // "added", "replaced", "skipped"
    } cases[] = {
        {ZT_PROCESS_NEWER, false, 100, "added"},      {ZT_PROCESS_NEWER, true, 100, "skipped"},
        {ZT_PROCESS_NEWER, true, 50, "skipped"},      {ZT_PROCESS_NEWER, true, 200, "replaced"},
        {ZT_PROCESS_EXISTING, false, 200, "skipped"}, {ZT_PROCESS_EXISTING, true, 100, "skipped"},
        {ZT_PROCESS_EXISTING, true, 200, "replaced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.exists ? " existing " : " new ") +
                     std::to_string(c.incoming));
        auto archive = fresh();
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        if (c.exists) {
            ZtStat old = fileStat(L"f.txt", 100);
            ASSERT_NE(archive->addLink(context.get(), old, fileLink("/old").get(), nullptr,
                                       options.get(), 0),
                      nullptr);
        }
        // Set only now, after the old entry has been added with the same options object; under
        // ZT_PROCESS_EXISTING that first entry would itself have been skipped, as nothing was
        // there yet.
        options->setProcessMode(c.mode);
        ZtStat stat = fileStat(L"f.txt", c.incoming);
        ZtArchiveItem* item = archive->addLink(context.get(), stat, fileLink("/new").get(), nullptr,
                                               options.get(), 0);
        ZtArchiveItem* now = archive->findItem(L"f.txt", 0x90);
        ZtString link;
        if (now) ztDelayArchiveItemOf(now)->getDataLink()->getName(link);
        if (std::string(c.outcome) == "skipped") {
            EXPECT_EQ(item, nullptr);
            EXPECT_EQ(narrow(link), c.exists ? "/old" : "");
        } else {
            EXPECT_EQ(item, now);
            EXPECT_EQ(narrow(link), "/new");
        }
        // Besides the link, the count is checked: a replacement must take the old entry's place
        // and not stand beside it.
        EXPECT_EQ(archive->itemCount(0x90, true), (c.exists || item) ? 1u : 0u);
    }
}

// Answers onReplaceItem from a list of (answer, new name), then with 0 and no name.
class QueueListener : public ZtObjectImpl<ZtItemFilterListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_ITEM_FILTER_LISTENER ? static_cast<ZtItemFilterListener*>(this)
                                                 : nullptr;
    }
    // Lets each file through, so that the tests using this listener see the effect of the replace
    // question alone.
    u32 onFilterItem(ZtArchiveRootFolder*, const wchar_t*, ZtStat&, FILTER_ACTION) override {
        return 0;
    }
    u32 onReplaceItem(ZtArchiveRootFolder*, const wchar_t* name, const ZtStat&, const ZtStat&,
                      FILTER_ACTION, ZtString& newName) override {
        asked.push_back(narrow(name));
        // Once the list is used up, the fixed answer is given and newName is left untouched. It is
        // 0 unless a test sets it, so a listener that has handed out one rename agrees to a plain
        // replacement when asked again.
        if (answers.empty()) return answer;
        // A copy, not a reference: the next line erases the element, and a reference into the
        // vector would then no longer name this answer.
        auto next = answers.front();
        answers.erase(answers.begin());
        newName = next.second.c_str();
        return next.first;
    }
    std::vector<std::pair<u32, std::wstring>> answers;
    u32 answer = 0;
    std::vector<std::string> asked;
};

TEST_F(DelayArchiveTest, OverwriteModesAndTheReplaceListener) {
    struct Case {
        const char* name;
        ZT_OVERWRITE overwrite;
        bool listener;
        u32 answer;
        std::wstring renameTo;
        std::vector<std::string> expected;  // entry=its link
        u32 error;
    };
    const std::vector<Case> cases = {
        {"0 keeps", ZT_OVERWRITE_NEVER, false, 0, L"", {"f.txt=/old", "x/", "x/y=/y"}, 0},
        {"1 keeps", ZT_OVERWRITE_NEVER2, false, 0, L"", {"f.txt=/old", "x/", "x/y=/y"}, 0},
        {"2 replaces", ZT_OVERWRITE_ALWAYS2, false, 0, L"", {"f.txt=/new", "x/", "x/y=/y"}, 0},
        {"3 replaces", ZT_OVERWRITE_ALWAYS, false, 0, L"", {"f.txt=/new", "x/", "x/y=/y"}, 0},
        {"6 numbers",
         ZT_OVERWRITE_NUMBER,
         false,
         0,
         L"",
         {"f(1).txt=/new", "f.txt=/old", "x/", "x/y=/y"},
         0},
        {"4 without listener skips",
         ZT_OVERWRITE_ASK,
         false,
         0,
         L"",
         {"f.txt=/old", "x/", "x/y=/y"},
         0},
        {"listener 0 replaces", ZT_OVERWRITE_ASK, true, 0, L"", {"f.txt=/new", "x/", "x/y=/y"}, 0},
        {"listener renames to a free name",
         ZT_OVERWRITE_ASK,
         true,
         0,
         L"z/w/",
         {"f.txt=/old", "x/", "x/y=/y", "z/", "z/w=/new"},
         0},
        // x/y exists too: the listener is asked again about it, and then replaces it.
        {"listener renames onto another entry",
         ZT_OVERWRITE_ASK,
         true,
         0,
         L"x/y/",
         {"f.txt=/old", "x/", "x/y=/new"},
         0},
        {"listener 17 numbers",
         ZT_OVERWRITE_ASK,
         true,
         17,
         L"",
         {"f(1).txt=/new", "f.txt=/old", "x/", "x/y=/y"},
         0},
        {"listener 4 cancels", ZT_OVERWRITE_ASK, true, 4, L"", {"f.txt=/old", "x/", "x/y=/y"}, 4},
        {"listener 1 skips", ZT_OVERWRITE_ASK, true, 1, L"", {"f.txt=/old", "x/", "x/y=/y"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto archive = fresh();
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        ZtStat old = fileStat(L"f.txt"), y = fileStat(L"x/y");
        archive->addLink(context.get(), old, fileLink("/old").get(), nullptr, options.get(), 0);
        archive->addLink(context.get(), y, fileLink("/y").get(), nullptr, options.get(), 0);
        ZtPtr<QueueListener> listener(ztNew<QueueListener>());
        if (!c.renameTo.empty()) {
            // Queues the rename as a single answer. If the new name is taken as well, the second
            // question finds the list empty and gets 0 with no name, which means replace; that is
            // how the case with x/y ends.
            listener->answers.push_back({c.answer, c.renameTo});
        } else {
            listener->answer = c.answer;
        }
        if (c.listener) context->setFilterListener(listener.get());
        options->setOverwrite(c.overwrite);
        ZtStat stat = fileStat(L"f.txt");
        u32 code = errorCode([&] {
            archive->addLink(context.get(), stat, fileLink("/new").get(), nullptr, options.get(),
                             0);
        });
        // The context lives on into the next case while this listener belongs to the current one,
        // so it is taken out before the checks.
        context->setFilterListener(nullptr);
        EXPECT_EQ(code, c.error);
        std::vector<std::string> got;
        for (const std::string& name : listing(archive.get())) {
            ZtArchiveItem* item = archive->findItem(wide(name).c_str(), 0x90);
            DelayArchiveItem* update = ztDelayArchiveItemOf(item);
            std::string line = name;
            if (update && update->getDataLink()) {
                ZtString link;
                update->getDataLink()->getName(link);
                line += "=" + narrow(link);
            }
            got.push_back(line);
        }
        EXPECT_EQ(got, c.expected);
        if (std::string(c.name) == "listener renames onto another entry") {
            EXPECT_EQ(listener->asked, (std::vector<std::string>{"f.txt", "x/y"}));
        } else {
            // One question for one clash when a listener is set, and none in the cases without
            // one.
            EXPECT_EQ(listener->asked.size(), c.listener ? 1u : 0u);
        }
    }
}

TEST_F(DelayArchiveTest, AListenerThatNeverSettlesSkipsTheFile) {
    auto archive = fresh();
    ZtStat a = fileStat(L"a"), b = fileStat(L"b");
    archive->addLink(context.get(), a, fileLink("/a").get(), nullptr, nullptr, 0);
    archive->addLink(context.get(), b, fileLink("/b").get(), nullptr, nullptr, 0);
    ZtPtr<QueueListener> listener(ztNew<QueueListener>());
    // The first answer renames a to b, the next b back to a, and so on; both names are taken, so
    // each answer leads to another question. The archive gives up after 1000 of them. The list is
    // longer than that on purpose: an empty list would answer with a plain replacement and end the
    // chain.
    for (int i = 0; i < 3000; ++i) listener->answers.push_back({0, i % 2 ? L"a" : L"b"});
    context->setFilterListener(listener.get());
    ZtStat again = fileStat(L"a");
    EXPECT_EQ(archive->addLink(context.get(), again, fileLink("/new").get(), nullptr, nullptr, 0),
              nullptr);
    context->setFilterListener(nullptr);
    EXPECT_EQ(listener->asked.size(), 1000u);
}

TEST_F(DelayArchiveTest, ARemovedEntryIsReplacedWhateverTheOverwriteMode) {
    auto source = Source::make({scriptedFile(L"f.txt", "old")}, ZT_ARCHIVE_ZIP);
    auto archive = over(source.get());
    ZtArchiveItem* old = archive->findItem(L"f.txt", 0x90);
    archive->modifyItemFlags(context.get(), old, 0x08, 0, false);
    ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
    options->setOverwrite(ZT_OVERWRITE_NEVER);
    cvtest::writeFile(tmp.file("f.txt"), "new");
    ZtArchiveItem* item = archive->addFile(context.get(), wide(tmp.file("f.txt")).c_str(), nullptr,
                                           nullptr, options.get(), nullptr, 0);
    ASSERT_NE(item, nullptr);
    // The new file takes the place of the removed entry with flag 0x04, as a source entry given
    // new data does, and the count below stays at 1. ZT_OVERWRITE_NEVER protects entries that are
    // still there, not one marked with 0x08.
    EXPECT_EQ(item->getFlags() & 0x0F, 0x04u);
    EXPECT_EQ(read(archive.get(), context.get(), item), "new");
    EXPECT_EQ(archive->itemCount(0x90, true), 1u);
}

TEST_F(DelayArchiveTest, NewEntriesTakeAnEncryptedDirectorysMethod) {
    // The source is a temporary whose pointer is gone after this statement, so the rest of the
    // test relies on the archive to keep what it needs of the source. The same holds for the
    // encrypted one below.
    auto plain = over(Source::make({scriptedFile(L"a", "1")}, ZT_ARCHIVE_ZIP).get());
    ZtStat stat = fileStat(L"new");
    ZtArchiveItem* item =
        plain->addLink(context.get(), stat, fileLink("/x").get(), nullptr, nullptr, 0);
    EXPECT_EQ(item->getEncryptMethod(nullptr, nullptr), 0u);

    auto encrypted = over(Source::make({scriptedFile(L"a", "1")}, ZT_ARCHIVE_ZIP, 1, true).get());
    EXPECT_TRUE(encrypted->isSourceDirectoryEncrypted());
    ZtStat other = fileStat(L"new");
    item = encrypted->addLink(context.get(), other, fileLink("/x").get(), nullptr, nullptr, 0);
    u32 bits = 0;
    EXPECT_EQ(item->getEncryptMethod(&bits, nullptr), 0x660Eu);
    EXPECT_EQ(bits, 128u);
    EXPECT_NE(item->getFlags() & ZT_ITEM_ENCRYPTED, 0u);
    // A source entry given new data is marked as well.
    ZtArchiveItem* changed = encrypted->modifyItem(context.get(), encrypted->findItem(L"a", 0x90),
                                                   nullptr, nullptr, fileLink("/y").get(), nullptr);
    EXPECT_EQ(changed->getEncryptMethod(nullptr, nullptr), 0x660Eu);
}

TEST_F(DelayArchiveTest, FoldersAreRealOrVirtualByOptionsAndKnowledge) {
    // A folder becomes a real entry (0x12) only when option bit 0x01 is on and both attributes and
    // modification date are known. Leaving out the date, or using options 2 instead of 3, gives a
    // virtual one (0x31).
    struct Case {
        u16 optionFlags;
        u16 usage;
        u32 flags;
    } cases[] = {
        {3, ZtStat::USE_NAME | ZtStat::USE_ATTRIBUTES | ZtStat::USE_MODIFY_DATE, 0x12},
        {3, ZtStat::USE_NAME | ZtStat::USE_ATTRIBUTES, 0x31},
        {2, ZtStat::USE_NAME | ZtStat::USE_ATTRIBUTES | ZtStat::USE_MODIFY_DATE, 0x31},
        {2, ZtStat::USE_NAME, 0x31},
    };
    for (const Case& c : cases) {
        auto archive = fresh();
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        options->setOptionFlags(c.optionFlags);
        ZtStat stat(L"dir", ZtStat::USE_NAME);
        stat.setAttributes(040755u << 16);
        stat.setModifyDate(ZtDate(1000));
        // Set last, so that the mask is exactly the one of the case, whatever the two setters
        // above have switched on.
        stat.setUsageMask(c.usage);
        ZtArchiveFolderItem* folder =
            archive->addFolder(context.get(), stat, nullptr, options.get());
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(folder->asItem()->getFlags() & 0xFF, c.flags) << c.optionFlags << "/" << c.usage;
        // Adding it again takes the existing folder.
        ZtStat again(L"dir", ZtStat::USE_NAME);
        EXPECT_EQ(archive->addFolder(context.get(), again, nullptr, options.get()), folder);
    }
    ZtStat unnamed(nullptr, 0);
    EXPECT_EQ(errorCode([&] { fresh()->addFolder(context.get(), unnamed, nullptr, nullptr); }),
              1010u);

    // A removed folder added again is no longer removed.
    auto source = Source::make({scriptedFolder(L"old/")}, ZT_ARCHIVE_ZIP);
    auto archive = over(source.get());
    ZtArchiveItem* old = archive->findItem(L"old", ZT_QUERY_FOLDERS);
    archive->modifyItemFlags(context.get(), old, 0x08, 0, true);
    EXPECT_FALSE(archive->isFolderKept(old));
    ZtStat again(L"old", ZtStat::USE_NAME);
    ZtArchiveFolderItem* back = archive->addFolder(context.get(), again, nullptr, nullptr);
    ASSERT_NE(back, nullptr);
    // The very same entry comes back, its 0x08 replaced by 0x01, and no second folder of that name
    // is made beside it.
    EXPECT_EQ(back->asItem(), old);
    EXPECT_EQ(old->getFlags() & 0x0F, 0x01u);
    EXPECT_TRUE(archive->isFolderKept(old));
}

TEST_F(DelayArchiveTest, NamesDifferingOnlyInCaseAreTwoEntries) {
    cvtest::writeFile(tmp.file("Read.me"), "upper");
    cvtest::writeFile(tmp.file("read.me"), "lower");
    auto archive = fresh();
    ASSERT_NE(archive->addFile(context.get(), wide(tmp.file("Read.me")).c_str(), nullptr, nullptr,
                               nullptr, nullptr, 0),
              nullptr);
    ASSERT_NE(archive->addFile(context.get(), wide(tmp.file("read.me")).c_str(), nullptr, nullptr,
                               nullptr, nullptr, 0),
              nullptr);
    // Were names compared without regard to case, the second file would clash with the first and
    // the count would be 1.
    EXPECT_EQ(archive->itemCount(0x90, true), 2u);
}

// ---- Renaming, modifying, flagging ----------------------------------------------------------

TEST_F(DelayArchiveTest, FlagEditsStayInsideTheMask) {
    auto source = Source::make(
        {scriptedFile(L"d/a", "1"), scriptedFile(L"d/b", "2"), scriptedFile(L"c", "3")},
        ZT_ARCHIVE_ZIP);
    auto archive = over(source.get());
    ZtArchiveItem* c = archive->findItem(L"c", 0x90);
    EXPECT_EQ(c->getFlags() & 0x0F, 0x01u);
    // The third argument holds bits to set and the fourth bits to clear; the result is the number
    // of entries reached. Setting 0x08 on a source entry takes its 0x01 away, and clearing 0x08
    // brings 0x01 back.
    EXPECT_EQ(archive->modifyItemFlags(context.get(), c, 0x08, 0, false), 1u);
    EXPECT_EQ(c->getFlags() & 0x0F, 0x08u);
    archive->modifyItemFlags(context.get(), c, 0, 0x08, false);
    EXPECT_EQ(c->getFlags() & 0x0F, 0x01u);
    // Bits outside 0xF0032808 are ignored, inside it they are set and cleared.
    const u32 before = c->getFlags();
    archive->modifyItemFlags(context.get(), c, 0x4000 | 0x100 | 0x40000, 0x80, false);
    EXPECT_EQ(c->getFlags(), before);
    archive->modifyItemFlags(context.get(), c, 0x30000000 | ZT_ITEM_DELETE_SOURCE, 0, false);
    // Both requested bits got through the mask: 0x30000000 and the delete-source bit 0x20000 make
    // 0x30020000. Clearing 0x10000000 and the delete-source bit afterwards leaves 0x20000000.
    EXPECT_EQ(c->getFlags() & 0xF0030000, 0x30020000u);
    archive->modifyItemFlags(context.get(), c, 0, 0x10000000 | ZT_ITEM_DELETE_SOURCE, false);
    EXPECT_EQ(c->getFlags() & 0xF0030000, 0x20000000u);
    // Recursively: the folder entry and both entries in it.
    ZtArchiveItem* d = archive->findItem(L"d", 0x90);
    EXPECT_EQ(archive->modifyItemFlags(context.get(), d, 0x08, 0, true), 3u);
    // For the files the low digit changes from 1 to 8, so 0x81 becomes 0x88, while the virtual
    // folder keeps its 0x01 and goes from 0x31 to 0x39. Entry c shows 81 because its remaining
    // high bit lies outside what listing prints.
    EXPECT_EQ(listing(archive.get(), true),
              (std::vector<std::string>{"c=81", "d/=39", "d/a=88", "d/b=88"}));
    EXPECT_EQ(errorCode([&] { archive->modifyItemFlags(context.get(), nullptr, 8, 0, false); }),
              104u);
}

TEST_F(DelayArchiveTest, RenamesMoveEntriesAndRefuseClashes) {
    auto source =
        Source::make({scriptedFolder(L"d/"), scriptedFile(L"d/a", "1"), scriptedFile(L"b", "2")},
                     ZT_ARCHIVE_ZIP);
    auto archive = over(source.get());
    ZtArchiveItem* b = archive->findItem(L"b", 0x90);
    ASSERT_EQ(b, source->item(L"b"));  // the source's own entry
    EXPECT_EQ(errorCode([&] { archive->renameItem(context.get(), b, nullptr, L"d"); }), 1005u);
    EXPECT_EQ(archive->renameItem(context.get(), b, nullptr, L"b"), b);  // onto its own name
    // The folders new/ and new/place/ come into being on the way. The entry itself is moved, not
    // copied: the same pointer comes back, now marked as having a changed name.
    ZtArchiveItem* moved = archive->renameItem(context.get(), b, nullptr, L"new/place/b2");
    EXPECT_EQ(moved, b);
    EXPECT_NE(moved->getFlags() & ZT_ITEM_NAME_CHANGED, 0u);
    ZtArchiveItem* d = archive->findItem(L"d", 0x90);
    // Renaming a folder takes its contents along, so d/a is found as e/a afterwards.
    ZtArchiveItem* renamed = archive->renameItem(context.get(), d, nullptr, L"e");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(listing(archive.get()),
              (std::vector<std::string>{"e/", "e/a", "new/", "new/place/", "new/place/b2"}));
    // A folder cannot move below itself.
    EXPECT_EQ(errorCode([&] { archive->renameItem(context.get(), renamed, nullptr, L"e/x/e"); }),
              104u);
    EXPECT_EQ(errorCode([&] { archive->renameItem(context.get(), renamed, nullptr, nullptr); }),
              1010u);
    EXPECT_EQ(errorCode([&] { archive->renameItem(context.get(), nullptr, nullptr, L"x"); }), 104u);
    // The refused calls must leave the tree as it was, so the entry below the folder is still
    // found under its path.
    EXPECT_NE(archive->findItem(L"e/a", 0x90), nullptr);
}

TEST_F(DelayArchiveTest, ModifyConvertsOnlyWhenTheFormatNeedsIt) {
    for (ZT_ARCHIVE_TYPE type : {ZT_ARCHIVE_ZIP, ZT_ARCHIVE_TAR_PAX}) {
        SCOPED_TRACE(type);
        auto source =
            Source::make({scriptedFile(L"a", "alpha"), scriptedFile(L"b", "bravo")}, type);
        auto archive = over(source.get());
        ZtArchiveItem* a = archive->findItem(L"a", 0x90);
        // A new name alone renames the source's own entry, in any format.
        ZtStat name(L"a2", ZtStat::USE_NAME);
        ZtArchiveItem* renamed =
            archive->modifyItem(context.get(), a, &name, nullptr, nullptr, nullptr);
        EXPECT_EQ(renamed, a);
        EXPECT_EQ(ztDelayArchiveItemOf(renamed), nullptr);
        EXPECT_EQ(archive->findItem(L"a2", 0x90), a);

        // More fields: a ZIP entry is changed in place, a Tar entry becomes an update entry whose
        // data is the source entry's.
        ZtArchiveItem* b = archive->findItem(L"b", 0x90);
        // No name and an empty mask, so the date set next is the only thing known and the entry
        // keeps its name b.
        ZtStat more(nullptr, 0);
        more.setModifyDate(ZtDate(1234567));
        ZtArchiveItem* changed =
            archive->modifyItem(context.get(), b, &more, nullptr, nullptr, nullptr);
        if (type == ZT_ARCHIVE_ZIP) {
            EXPECT_EQ(changed, b);
            EXPECT_EQ(ztDelayArchiveItemOf(changed), nullptr);
        } else {
            DelayArchiveItem* update = ztDelayArchiveItemOf(changed);
            ASSERT_NE(update, nullptr);
            EXPECT_EQ(changed->getFlags() & 0x0F, 0x04u);
            EXPECT_EQ(update->getLinkType(), ZT_DATA_LINK_ARCHIVE);
            // The link leads to the source's entry itself, not to a copy, so the unchanged data
            // can be read through it while the date comes from the update entry.
            EXPECT_EQ(update->getDataLink()->getInterface(ZT_IID_ARCHIVE_ITEM), b);
            EXPECT_EQ(changed->getDate(ZT_DATE_MODIFY).getStdTime64(), 1234567);
            EXPECT_EQ(read(archive.get(), context.get(), changed), "bravo");
        }
    }
}

TEST_F(DelayArchiveTest, ModifyChangesKindsAndBringsRemovedEntriesBack) {
    auto source = Source::make({scriptedFile(L"f", "1"), scriptedFolder(L"d/"),
                                scriptedFile(L"d/in", "2"), scriptedFile(L"gone", "3")},
                               ZT_ARCHIVE_ZIP);
    auto archive = over(source.get());
    ZtStat folder(nullptr, 0);
    // The kind of entry follows from the type bits of the mode: 040755 makes the file f a folder,
    // and 0100644 further down makes the folder d a file.
    folder.setAttributes(040755u << 16);
    ZtArchiveItem* nowFolder = archive->modifyItem(context.get(), archive->findItem(L"f", 0x90),
                                                   &folder, nullptr, nullptr, nullptr);
    ASSERT_NE(nowFolder, nullptr);
    EXPECT_NE(nowFolder->getFlags() & ZT_ITEM_FOLDER, 0u);
    ZtStat file(nullptr, 0);
    file.setAttributes(0100644u << 16);
    ZtArchiveItem* nowFile = archive->modifyItem(context.get(), archive->findItem(L"d", 0x90),
                                                 &file, nullptr, nullptr, nullptr);
    ASSERT_NE(nowFile, nullptr);
    EXPECT_EQ(nowFile->getFlags() & ZT_ITEM_FOLDER, 0u);
    // d/in has gone from the list: a folder that becomes a file cannot keep its contents.
    EXPECT_EQ(listing(archive.get()), (std::vector<std::string>{"d", "f/", "gone"}));

    // Bringing a removed entry back through a rename keeps it in the saved set.
    ZtArchiveItem* gone = archive->findItem(L"gone", 0x90);
    archive->modifyItemFlags(context.get(), gone, 0x08, 0, false);
    ZtStat rename(L"back", ZtStat::USE_NAME);
    ZtArchiveItem* back =
        archive->modifyItem(context.get(), gone, &rename, nullptr, nullptr, nullptr);
    EXPECT_EQ(back->getFlags() & 0x0F, 0x01u);
    ZtStat empty(L"x", ZtStat::USE_NAME);
    empty.setName(L"");
    empty.setUsageMask(ZtStat::USE_NAME, 0);  // a name that is there and empty
    EXPECT_EQ(errorCode([&] {
                  archive->modifyItem(context.get(), back, &empty, nullptr, nullptr, nullptr);
              }),
              1010u);
}

TEST_F(DelayArchiveTest, LocalAndRemoteLinks) {
    auto source = Source::make({scriptedFile(L"d/a", "alpha")}, ZT_ARCHIVE_ZIP);
    cvtest::writeFile(tmp.file("own.zip"), "bytes");
    source->openFile(tmp.file("own.zip"));
    auto archive = over(source.get());
    ZtArchiveItem* a = archive->findItem(L"d/a", 0x90);
    ZtPtr<ZtDataLink> local = archive->createLocalLink(a);
    EXPECT_EQ(local->getType(), ZT_DATA_LINK_ARCHIVE);
    ZtPtr<ZtDataLink> remote = archive->createRemoteLink(a);
    ZtString name;
    remote->getName(name);
    // A remote link is written as the archive's path, '@' and the entry's full name inside it.
    // That is why the source was given a file of its own before the archive was laid over it.
    EXPECT_EQ(narrow(name), tmp.file("own.zip") + "@d/a");
    // A link into this very archive becomes a local link: its data is read here.
    ZtStat stat = fileStat(L"copy");
    ZtArchiveItem* copy = archive->addLink(context.get(), stat, remote.get(), nullptr, nullptr, 0);
    ASSERT_NE(copy, nullptr);
    // The link came in naming the archive by its path and is kept as ZT_DATA_LINK_ARCHIVE, the
    // type createLocalLink gives. The file on disk holds just "bytes", so reading "alpha" shows
    // that the data came from the open source.
    EXPECT_EQ(ztDelayArchiveItemOf(copy)->getLinkType(), ZT_DATA_LINK_ARCHIVE);
    EXPECT_EQ(read(archive.get(), context.get(), copy), "alpha");
    // An update entry answers with its own link.
    ZtPtr<ZtDataLink> file = fileLink("/some/file");
    ZtStat other = fileStat(L"other");
    ZtArchiveItem* added = archive->addLink(context.get(), other, file.get(), nullptr, nullptr, 0);
    EXPECT_EQ(archive->createLocalLink(added), file);
    EXPECT_EQ(archive->createRemoteLink(added), file);
    EXPECT_FALSE(fresh()->createRemoteLink(a));  // an archive without a file names nothing
    EXPECT_EQ(errorCode([&] { archive->createLocalLink(nullptr); }), 104u);
    ZtStat third = fileStat(L"third");
    EXPECT_EQ(
        errorCode([&] { archive->addLink(context.get(), third, nullptr, nullptr, nullptr, 0); }),
        104u);
}

// ---- Removed folders and the item limit --------------------------------------------------------

TEST_F(DelayArchiveTest, RemovedFolderStaysRemovedUnlessSomethingKeptLiesBelow) {
    auto source = Source::make(
        {scriptedFolder(L"gone/"), scriptedFile(L"gone/x", "1"), scriptedFolder(L"gone/deeper/"),
         scriptedFolder(L"kept/"), scriptedFile(L"kept/y", "2"), scriptedFile(L"pass/z", "3"),
         scriptedFolder(L"empty/")},
        ZT_ARCHIVE_ZIP);
    auto archive = over(source.get());
    auto folder = [&](const wchar_t* path) { return archive->findItem(path, ZT_QUERY_FOLDERS); };
    EXPECT_TRUE(archive->isFolderKept(folder(L"empty")));
    EXPECT_TRUE(archive->isFolderKept(folder(L"pass")));
    // Seven entries of the source and the folder pass/, which exists only through the path of
    // pass/z but is still counted as long as something kept lies below it.
    EXPECT_EQ(archive->countSavedEntries(), 8u);

    // Removed with everything in it: not written.
    archive->modifyItemFlags(context.get(), folder(L"gone"), 0x08, 0, true);
    EXPECT_FALSE(archive->isFolderKept(folder(L"gone")));
    EXPECT_FALSE(archive->isFolderKept(folder(L"gone/deeper")));
    // Removed alone while its file stays: written so the file keeps its place.
    archive->modifyItemFlags(context.get(), folder(L"kept"), 0x08, 0, false);
    EXPECT_TRUE(archive->isFolderKept(folder(L"kept")));
    // A folder that exists only because a path passed through it goes with its last file.
    archive->modifyItemFlags(context.get(), archive->findItem(L"pass/z", 0x90), 0x08, 0, false);
    EXPECT_FALSE(archive->isFolderKept(folder(L"pass")));
    // An empty folder of the source is an entry of its own and stays.
    EXPECT_TRUE(archive->isFolderKept(folder(L"empty")));
    EXPECT_EQ(archive->countSavedEntries(), 3u);  // kept/, kept/y, empty/
}

TEST_F(DelayArchiveTest, ItemLimitAllowsExactlyNEntries) {
    auto archive = fresh();
    for (int i = 0; i < 10; ++i) {
        ZtStat stat = fileStat(wide("f" + std::to_string(i)).c_str());
        archive->addLink(context.get(), stat, fileLink("/x").get(), nullptr, nullptr, 0);
    }
    ZtPtr<ZtArchiveOptions3> options = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
    options->setItemLimit(10);
    // Exactly as many entries as the limit allows are accepted; 10 against a limit of 9 fails with
    // 1011. Marking one as removed brings the count down to 9, and the same options then pass.
    EXPECT_EQ(errorCode([&] { archive->checkItemLimit(options.get()); }), 0u);
    options->setItemLimit(9);
    EXPECT_EQ(errorCode([&] { archive->checkItemLimit(options.get()); }), 1011u);
    // Removed entries are not written and do not count.
    archive->modifyItemFlags(context.get(), archive->findItem(L"f0", 0x90), 0x08, 0, false);
    EXPECT_EQ(errorCode([&] { archive->checkItemLimit(options.get()); }), 0u);
    options->setItemLimit(0);
    // A limit of 0 is checked here against an empty archive, so this says nothing about how 0 is
    // taken when there are entries.
    EXPECT_EQ(errorCode([&] { fresh()->checkItemLimit(options.get()); }), 0u);
    EXPECT_EQ(errorCode([&] { archive->checkItemLimit(nullptr); }), 104u);
}

TEST_F(DelayArchiveTest, NotEditableArchivesRefuseEdits) {
    auto archive = fresh();
    // A new archive has no file of its own: saving it without a name names nothing.
    EXPECT_EQ(errorCode([&] {
                  archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
              }),
              104u);
    ZtStat stat = fileStat(L"a");
    ZtArchiveItem* item =
        archive->addLink(context.get(), stat, fileLink("/x").get(), nullptr, nullptr, 0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(errorCode([&] {
                  archive->modifyItem(context.get(), nullptr, nullptr, nullptr, nullptr, nullptr);
              }),
              104u);
}

// ---- Opening
// ----------------------------------------------------------------------------------------

TEST_F(DelayArchiveTest, OpenDelayFileOpensTheSourceOrMakesANewArchive) {
    REQUIRE_PEER("zip");
    cvtest::writeFile(tmp.file("in.txt"), "x");
    ASSERT_EQ(cvtest::runShell("cd " + tmp.path() + " && zip -q a.zip in.txt").status, 0);
    const ZtString path(tmp.file("a.zip").c_str(), ZT_ALL, 0);
    ZtPtr<ZtDelayArchive> opened =
        ztOpenDelayFile(session.get(), context.get(), path.c_str(), ZT_ARCHIVE_DETECT, nullptr);
    ASSERT_TRUE(opened);
    EXPECT_NE(opened->findItem(L"in.txt", 0x90), nullptr);
    EXPECT_EQ(opened->getArchiveType(), ZT_ARCHIVE_ZIP);
    // A file that cannot be opened, and one the factories give nothing for (tar inside OpenPGP
    // by name), are both "not found" with the name.
    const ZtString missing(tmp.file("missing.zip").c_str(), ZT_ALL, 0);
    // The first pair has a path with no file behind it, the second an existing ZIP file opened
    // under a type that does not fit. Both must end in the same exception, code 302 with the name
    // the caller passed.
    for (auto [name, type] : {std::pair{missing.c_str(), ZT_ARCHIVE_DETECT},
                              std::pair{path.c_str(), ZT_ARCHIVE_TAR_IN_OPENPGP}}) {
        try {
            ztOpenDelayFile(session.get(), context.get(), name, type, nullptr);
            // Reached only when the call returns normally; without it the test would pass even if
            // nothing was thrown.
            ADD_FAILURE() << "no exception";
        } catch (const ZtFileException& e) {
            EXPECT_EQ(e.code, 302u);
            EXPECT_EQ(e.getFileName(), name);
        }
    }
    ZtPtr<ZtDelayArchive> created =
        ztOpenDelayFile(session.get(), context.get(), nullptr, ZT_ARCHIVE_ZIP, nullptr);
    ASSERT_TRUE(created);
    // A null path with a type gives the same flags as a new archive made directly: it can be
    // filled, and it has no file to be saved in.
    EXPECT_EQ(created->getDelayFlags(true), 0x05u);
    EXPECT_EQ(
        errorCode([&] { ztOpenDelayFile(nullptr, nullptr, nullptr, ZT_ARCHIVE_ZIP, nullptr); }),
        104u);
}

TEST_F(DelayArchiveTest, OpenDelayStreamOpensTheSourceOrStartsEmpty) {
    REQUIRE_PEER("zip");
    cvtest::writeFile(tmp.file("in.txt"), "x");
    ASSERT_EQ(cvtest::runShell("cd " + tmp.path() + " && zip -q a.zip in.txt").status, 0);
    const ZtString path(tmp.file("a.zip").c_str(), ZT_ALL, 0);
    ZtPtr<ZtStream> stream =
        FileStream::create(path.c_str(), ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    ZtPtr<ZtDelayArchive> opened =
        ztOpenDelayStream(session.get(), context.get(), stream.get(), ZT_ARCHIVE_DETECT, nullptr);
    ASSERT_TRUE(opened);
    EXPECT_NE(opened->findItem(L"in.txt", 0x90), nullptr);
    // No stream, or a GZip wrapper whose header is bad: a new, empty archive.
    ZtPtr<ZtDelayArchive> empty =
        ztOpenDelayStream(session.get(), context.get(), nullptr, ZT_ARCHIVE_ZIP, nullptr);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->itemCount(ZT_QUERY_ALL, true), 0u);
    // The first open has read from this stream, so it is set back to the start before it is opened
    // again; the reader should meet the ZIP's first bytes, which are no GZip header.
    stream->seek(0, ZT_SEEK_BEGIN, 0);
    ZtPtr<ZtDelayArchive> unwrapped = ztOpenDelayStream(session.get(), context.get(), stream.get(),
                                                        ZT_ARCHIVE_TAR_IN_GZIP, nullptr);
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(unwrapped->itemCount(ZT_QUERY_ALL, true), 0u);
    EXPECT_EQ(errorCode([&] {
                  ztOpenDelayStream(nullptr, context.get(), stream.get(), ZT_ARCHIVE_ZIP, nullptr);
              }),
              104u);
    // Data the reader does not recognise is its failure.
    std::string bytes = "text";
    ZtPtr<ZtStream> text =
        ztCreateMemoryStream(reinterpret_cast<u8*>(bytes.data()), static_cast<u32>(bytes.size()));
    // Unlike the bad GZip wrapper above, plain text under the type ZIP does not turn into an empty
    // archive: the reader's own error, 1009, comes through to the caller.
    EXPECT_EQ(errorCode([&] {
                  ztOpenDelayStream(session.get(), context.get(), text.get(), ZT_ARCHIVE_ZIP,
                                    nullptr);
              }),
              1009u);
}

}  // namespace

}  // namespace delay_archive_test
}  // namespace
