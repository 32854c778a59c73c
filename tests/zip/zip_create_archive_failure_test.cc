// The ZIP writer when things go wrong: the entry error rule (codes that abandon the archive and
// delete the output, codes that undo one entry and let the rest be written), the undo cutting the
// output back exactly to where the entry began, discarded caller-written entries, entries that
// reached an output that cannot be cut back, failed alternate streams, and failures and cancels
// while the directory is written.

#include <sys/xattr.h>

#include "core/text_convert.h"
#include "core/zt_persist.h"
#include "support/zip_entry.h"
#include "zip/zip_central_dir_end.h"
#include "zip/zip_create_item_data.h"
#include "zip_writer_fixture.h"

namespace {

using cvtest::FailingStream;
using cvtest::ZipOutput;

class ZipWriterFailureTest : public cvtest::ZipWriterTest {
protected:
    // A stream item `name` of `size` bytes whose data throws `code` halfway (foreign: a
    // std::runtime_error).
    u32 addFailing(const std::wstring& name, u32 code, bool foreign = false, u32 size = 60000) {
        ZtStat stat;
        stat.setName(name.c_str());
        stat.setAttributes(0x81A40000u);
        stat.setSize(size);
        stat.setModifyDate(ZtDate(u64(1700000000)));
        ZtPtr<FailingStream> data =
            FailingStream::create(std::string(size, 'f'), size / 2, code, foreign);
        try {
            writer->addItem(context.get(), stat, nullptr, data.get(), itemOptions.get());
        } catch (const ZtException& e) {
            return e.code;
        } catch (const std::exception&) {
            return ZT_E_OTHER;
        }
        return 0;
    }
    // The archive of `names` (each with its name as data) written without any failure.
    std::string reference(ZipOutput output, const std::vector<std::wstring>& names) {
        open(output, tmp.file("reference.zip"));
        for (const std::wstring& name : names) addData(name, std::string(name.begin(), name.end()));
        save();
        return cvtest::readFile(tmp.file("reference.zip"));
    }
};

struct RuleCase {
    u32 code;
    bool foreign;
    bool abandons;
};

class ZipEntryErrorRuleTest : public ZipWriterFailureTest,
                              public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ZipEntryErrorRuleTest, AbandonsTheArchiveOrUndoesTheEntry) {
    const RuleCase c = GetParam();
    const std::string expected = reference(ZipOutput::File, {L"a", L"b", L"c"});
    open(ZipOutput::File);
    addData(L"a", "a");
    addData(L"b", "b");
    EXPECT_EQ(addFailing(L"broken", c.code, c.foreign), c.foreign ? ZT_E_OTHER : c.code);
    const std::vector<std::string> ends = listener->ends(ZT_PROGRESS_ADD_ITEM);
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.back(), "E9 - " + std::to_string(c.foreign ? ZT_E_OTHER : c.code));
    if (c.abandons) {
        EXPECT_FALSE(cvtest::fileExists(archivePath));
        EXPECT_EQ(cvtest::errorCode([&] { addData(L"c", "c"); }), ZT_E_WRITER_STATE);
        return;
    }
    // The entry left no trace: the archive is the one written without it.
    EXPECT_EQ(writer->findItem(L"broken", ZT_QUERY_ALL), nullptr);
    addData(L"c", "c");
    save();
    EXPECT_TRUE(cvtest::readFile(archivePath) == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ZipEntryErrorRuleTest,
    ::testing::Values(RuleCase{ZT_E_CANCEL, false, true}, RuleCase{ZT_E_SHORT_WRITE, false, true},
                      RuleCase{ZT_E_ZIP_HASH_MISMATCH, false, true},
                      RuleCase{ZT_E_DISK_FULL, false, true}, RuleCase{ZT_E_QUOTA, false, true},
                      RuleCase{318, false, true}, RuleCase{ZT_E_DESCRIPTOR_TIMEOUT, false, true},
                      RuleCase{0, true, true}, RuleCase{ZT_E_ACCESS_DENIED, false, false},
                      RuleCase{ZT_E_BAD_DATA, false, false},
                      RuleCase{ZT_E_DATA_CHECK, false, false},
                      RuleCase{ZT_E_FILE_NOT_FOUND, false, false},
                      RuleCase{ZT_E_OTHER, false, false}),
    [](const auto& info) {
        return info.param.foreign ? std::string("foreign") : std::to_string(info.param.code);
    });

// A small entry (read whole into memory and written in one piece) and a larger one (written in
// place) that fail are undone alike: the archive is the one written without them.
TEST_F(ZipWriterFailureTest, SmallAndLargeEntriesAreUndoneWithoutTrace) {
    const std::string expected = reference(ZipOutput::File, {L"a", L"b", L"c"});
    for (u32 size : {2u, 60000u, 65536u, 65537u, 200000u}) {
        open(ZipOutput::File);
        addData(L"a", "a");
        addData(L"b", "b");
        EXPECT_EQ(addFailing(L"broken", ZT_E_ACCESS_DENIED, false, size), ZT_E_ACCESS_DENIED);
        addData(L"c", "c");
        save();
        EXPECT_TRUE(cvtest::readFile(archivePath) == expected) << size;
    }
}

// Through a pipe nothing of an entry goes out before its data is complete: an undo costs nothing.
TEST_F(ZipWriterFailureTest, PipeUndoesAnEntryWithoutTrace) {
    const std::string expected = reference(ZipOutput::Pipe, {L"a", L"c"});
    open(ZipOutput::Pipe);
    addData(L"a", "a");
    EXPECT_EQ(addFailing(L"broken", ZT_E_ACCESS_DENIED), ZT_E_ACCESS_DENIED);
    addData(L"c", "c");
    save();
    EXPECT_TRUE(cvtest::readFile(archivePath) == expected);
}

// Data descriptors into a pipe: the header is out before the data fails, and a pipe cannot be
// cut back. The archive cannot be kept; whoever reads the pipe sees it end without a directory.
TEST_F(ZipWriterFailureTest, EntryThatReachedAPipeAbandonsTheArchive) {
    archiveOptions->setFlags(archiveOptions->getFlags() | ZT_AOPT_ZIP_STREAM);
    open(ZipOutput::Pipe);
    addData(L"a", "a");
    EXPECT_EQ(addFailing(L"broken", ZT_E_ACCESS_DENIED), ZT_E_ACCESS_DENIED);
    EXPECT_EQ(cvtest::errorCode([&] { addData(L"c", "c"); }), ZT_E_WRITER_STATE);
    closePipe();
    ZipCentralDirEnd end(ZT_CP_DOS);
    ZtPtr<ZtStream> in = FileStream::create(cvtest::wideOf(archivePath).c_str(), ZT_ACCESS_READ, 1,
                                            ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    EXPECT_FALSE(end.read(in.get(), false));
}

TEST_F(ZipWriterFailureTest, DescriptorModeOnAFileUndoesTheEntry) {
    const std::string expected = reference(ZipOutput::Descriptors, {L"a", L"c"});
    open(ZipOutput::Descriptors);
    addData(L"a", "a");
    EXPECT_EQ(addFailing(L"broken", ZT_E_ACCESS_DENIED), ZT_E_ACCESS_DENIED);
    addData(L"c", "c");
    save();
    EXPECT_TRUE(cvtest::readFile(archivePath) == expected);
}

TEST_F(ZipWriterFailureTest, CancelWhileCompressingAbandonsTheArchive) {
    open(ZipOutput::File);
    addData(L"a", "a");
    listener->answerWith = [](const std::string& kind, u32 phase, const std::string&) {
        return kind == "B" && phase == ZT_PROGRESS_COMPRESS ? ZT_ANSWER_CANCEL : 0u;
    };
    EXPECT_EQ(cvtest::errorCode([&] { addData(L"b", std::string(1000, 'b')); }), ZT_E_CANCEL);
    EXPECT_FALSE(cvtest::fileExists(archivePath));
}

// ---- Entries the caller writes ------------------------------------------------------------------

class ZipDiscardTest : public ZipWriterFailureTest,
                       public ::testing::WithParamInterface<ZipOutput> {};

TEST_P(ZipDiscardTest, DiscardedEntryLeavesNoTrace) {
    const std::string expected = reference(GetParam(), {L"a", L"c"});
    open(GetParam());
    addData(L"a", "a");
    ZtStat stat;
    stat.setName(L"discarded");
    stat.setAttributes(0x81A40000u);
    ZtPtr<ZtStream> data;
    writer->addItemBegin(context.get(), stat, nullptr, data, itemOptions.get());
    ztStreamWriteAll(data.get(), "some bytes", 10);
    data.reset();
    writer->addItemEnd(context.get(), false);
    EXPECT_EQ(listener->ends(ZT_PROGRESS_ADD_ITEM).back(), "E9 - 3");
    EXPECT_EQ(writer->getEntryCount(), 1u);
    addData(L"c", "c");
    save();
    EXPECT_TRUE(cvtest::readFile(archivePath) == expected);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ZipDiscardTest,
                         ::testing::Values(ZipOutput::File, ZipOutput::Pipe,
                                           ZipOutput::Descriptors),
                         [](const auto& info) { return cvtest::outputName(info.param); });

TEST_F(ZipWriterFailureTest, SecondBeginFinishesThePendingEntry) {
    // "a" and "b" written by the caller, each ended by addItemEnd (the reference) or the first
    // ended by the second begin: the two archives are the same byte for byte.
    auto write = [&](const std::string& path, bool endEach) {
        open(ZipOutput::File, path);
        for (const wchar_t* name : {L"a", L"b"}) {
            ZtStat stat;
            stat.setName(name);
            stat.setAttributes(0x81A40000u);
            stat.setModifyDate(ZtDate(u64(1700000000)));
            ZtPtr<ZtStream> data;
            writer->addItemBegin(context.get(), stat, nullptr, data, itemOptions.get());
            const std::string text(name, name + 1);
            ztStreamWriteAll(data.get(), text.data(), 1);
            data.reset();
            if (endEach) writer->addItemEnd(context.get(), true);
        }
        save();
        return cvtest::readFile(path);
    };
    const std::string expected = write(tmp.file("reference.zip"), true);
    const std::string zip = write(tmp.file("out.zip"), false);
    EXPECT_EQ(cvtest::zipEntry(zip, "a").size, 1u);
    EXPECT_EQ(cvtest::zipEntry(zip, "b").size, 1u);
    EXPECT_TRUE(zip == expected);
    EXPECT_EQ(peerVerdict(archivePath), "");
}

// ---- Encryption that would not happen ----------------------------------------------------------

// Strong encryption that marks the entry encrypted but gives it no cipher, as a method that could
// not make one would, and a writer that encrypts with it.
class CipherlessEncryption : public ZipEntryEncryption {
public:
    using ZipEntryEncryption::ZipEntryEncryption;
    bool setupStrong(ZtArchiveContext*, u32 method, u32 bits, u32 flags, ZtCertificateStore*,
                     ZipCreateItemData* data) override {
        data->item->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(method), bits, flags);
        return true;
    }
};
class CipherlessWriter : public ZipCreateArchive {
public:
    CipherlessWriter() { useEncryption(std::make_unique<CipherlessEncryption>(*this)); }
};

// An entry flagged encrypted without its cipher is refused (103) and undone, never written in
// the clear under its encrypted flag; the rest of the archive is written.
TEST_F(ZipWriterFailureTest, AnEncryptedEntryWithoutItsCipherIsRefusedNotWrittenInTheClear) {
    const std::string expected = reference(ZipOutput::File, {L"a"});
    archivePath = tmp.file("out.zip");
    ZtPtr<ZtStream> stream =
        FileStream::create(cvtest::wideOf(archivePath).c_str(), ZT_ACCESS_READ_WRITE, 0,
                           ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
    writer = ZtPtr<ZipCreateArchive>(ztNew<CipherlessWriter>());
    writer->initialize(session.get(), context.get(), stream.get(), archiveOptions.get(), 0);
    ZtPtr<ItemOptions> strong = ItemOptions::create(ZT_ARCHIVE_ZIP);
    strong->setPathStorage(1);
    strong->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(0x6610), 256, 1);
    const std::string secret = "plain text that must never reach the archive in the clear";
    EXPECT_EQ(cvtest::errorCode([&] { addData(L"secret", secret, strong.get()); }),
              u32(ZT_E_NOT_AVAILABLE));
    EXPECT_EQ(writer->findItem(L"secret", ZT_QUERY_ALL), nullptr);
    addData(L"a", "a");
    save();
    const std::string zip = cvtest::readFile(archivePath);
    EXPECT_EQ(zip.find(secret), std::string::npos);
    EXPECT_TRUE(zip == expected);
}

// ---- Alternate streams --------------------------------------------------------------------------

TEST_F(ZipWriterFailureTest, FailedAlternateStreamIsUndoneAndItsEntryStays) {
    const std::string expected = reference(ZipOutput::File, {L"main", L"next"});
    open(ZipOutput::File);
    ZtArchiveItem* main = addData(L"main", "main");
    ZtPtr<FailingStream> data = FailingStream::create(std::string(5000, 's'), 100, 307);
    EXPECT_EQ(cvtest::errorCode([&] {
                  writer->addItemAltStream(context.get(), main, L"rsrc",
                                           ZT_ALT_STREAM_RESOURCE_FORK, data.get(),
                                           itemOptions.get(), 0);
              }),
              ZT_E_ACCESS_DENIED);
    EXPECT_EQ(main->getFlags() & ZT_ITEM_HAS_ALT_STREAMS, 0u);
    addData(L"next", "next");
    save();
    EXPECT_TRUE(cvtest::readFile(archivePath) == expected);
}

TEST_F(ZipWriterFailureTest, AlternateStreamOfAnotherWritersEntryIsRefused) {
    open(ZipOutput::File);
    ZtPtr<ZipCreateArchive> first = writer;
    ZtArchiveItem* main = addData(L"main", "main");
    open(ZipOutput::File, tmp.file("other.zip"));
    ZtPtr<ZtStream> data = cvtest::StringStream::create("fork");
    EXPECT_EQ(cvtest::errorCode([&] {
                  writer->addItemAltStream(context.get(), main, L"rsrc",
                                           ZT_ALT_STREAM_RESOURCE_FORK, data.get(),
                                           itemOptions.get(), 0);
              }),
              ZT_E_BAD_ARGUMENT);
    first->abort(context.get());
}

// Stream entries need version 6.4 to extract, which unzip and Python's zipfile do not claim:
// 7zz and bsdtar judge the archive.
TEST_F(ZipWriterFailureTest, ResourceForkBecomesANamedStreamEntry) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    const std::string file = tmp.file("forked");
    cvtest::writeFile(file, "content");
    if (::setxattr(file.c_str(), "user.com.apple.ResourceFork", "fork data", 9, 0) != 0) {
        GTEST_SKIP() << "no user extended attributes here";
    }
    open(ZipOutput::File);
    front()->addFile(context.get(), cvtest::wideOf(file).c_str(), nullptr, L"forked",
                     itemOptions.get(), nullptr, ZT_ADD_FILE_ALT_STREAMS);
    save();
    cvtest::RunResult tested = cvtest::run({"7zz", "t", archivePath});
    EXPECT_EQ(tested.status, 0) << tested.out;
    EXPECT_EQ(cvtest::run({"7zz", "e", "-so", archivePath, "forked@@MAC@RESOURCE-FORK@rsrc"}).out,
              "fork data");
    EXPECT_EQ(cvtest::run({"bsdtar", "-xOf", archivePath, "forked"}).out, "content");
    const std::string zip = cvtest::readFile(archivePath);
    EXPECT_EQ(cvtest::zipEntry(zip, "forked@@MAC@RESOURCE-FORK@rsrc").data, "fork data");
}

// ---- Saving -------------------------------------------------------------------------------------

TEST_F(ZipWriterFailureTest, CancelWhileTheDirectoryIsWrittenLeavesNoOutput) {
    open(ZipOutput::File);
    addData(L"a", "a");
    addData(L"b", "b");
    listener->answerWith = [](const std::string& kind, u32 phase, const std::string&) {
        return kind == "P" && phase == ZT_PROGRESS_WRITE_CENTRAL ? ZT_ANSWER_CANCEL : 0u;
    };
    EXPECT_EQ(cvtest::errorCode([&] { writer->save(context.get()); }), ZT_E_CANCEL);
    EXPECT_FALSE(cvtest::fileExists(archivePath));
    EXPECT_EQ(listener->ends(ZT_PROGRESS_WRITE_CENTRAL).back(), "E11 - 4");
}

TEST_F(ZipWriterFailureTest, DirectoryThatCannotBeFinishedLeavesNoOutput) {
    open(ZipOutput::File);
    addData(L"a", "a");
    // A comment holding the end record's signature would make readers lose the archive: it
    // cannot be written, and the save fails in the middle of the directory's records.
    writer->setComment(L"PK\x05\x06 inside");
    EXPECT_EQ(cvtest::errorCode([&] { writer->save(context.get()); }), ZT_E_BAD_ARGUMENT);
    EXPECT_FALSE(cvtest::fileExists(archivePath));
}

TEST_F(ZipWriterFailureTest, CancelBeforeTheDirectoryLeavesNoOutput) {
    open(ZipOutput::File);
    addData(L"a", "a");
    listener->answerWith = [](const std::string& kind, u32 phase, const std::string&) {
        return kind == "B" && phase == ZT_PROGRESS_WRITE_CENTRAL ? ZT_ANSWER_CANCEL : 0u;
    };
    EXPECT_EQ(cvtest::errorCode([&] { writer->save(context.get()); }), ZT_E_CANCEL);
    EXPECT_FALSE(cvtest::fileExists(archivePath));
}

TEST_F(ZipWriterFailureTest, EncryptionWithoutAPassphraseIsRefused) {
    open(ZipOutput::File);
    itemOptions->setEncryptMethod(ZT_ENCRYPT_AE2, 256, 0);
    // Nobody to ask for a passphrase: refused, never written in the clear.
    EXPECT_EQ(cvtest::errorCode([&] { addData(L"secret", "plain text"); }),
              ZT_E_NO_PASSWORD_LISTENER);
    // Nothing of it reached the output, and the archive goes on.
    itemOptions->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
    addData(L"open", "open");
    save();
    const std::string zip = cvtest::readFile(archivePath);
    EXPECT_EQ(zip.find("plain text"), std::string::npos);
    EXPECT_EQ(cvtest::zipEntry(zip).name, "open");
}

}  // namespace
