// The nested writer (tar inside GZip, BZip2 or OpenPGP) over recording writers standing in for
// the outer container writer and the inner tar writer: where each operation goes, the order of
// save, the name of the inner item, and the weak back-reference of the writers to the pair.

#include "archive/nested_create_archive.h"

#include "certificates/encryption_information.h"
#include "engine/archive_context.h"
#include "engine/security_information.h"
#include "fs/file_stream.h"
#include "support/fake_session.h"
#include "support/recording_archive_writer.h"
#include "support/recording_listener.h"
#include "support/scripted_archive_reader.h"
#include "support/test_support.h"

namespace {
namespace nested_create_archive_test {
namespace {

using cvtest::RecordingArchiveWriter;

ZtString wide(const std::string& path) { return ZtString(path.c_str(), ZT_ALL, 0); }

class NestedCreateArchiveTest : public cvtest::TempDirTest {
protected:
    // Builds a pair as the factory functions do: the outer writer marked as such and given the
    // outer comment, its one item opened, the inner writer writing into that item's stream.
    ZtPtr<NestedCreateArchive> makePair(ZT_ARCHIVE_TYPE type, u32 outerFlags = 0,
                                        u32 innerFlags = 0) {
        archivePath = tmp.file("out.tar.gz");
        ZtPtr<ZtStream> file = FileStream::create(wide(archivePath).c_str(), ZT_ACCESS_READ_WRITE,
                                                  0, ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        outer = RecordingArchiveWriter::create(session.get(), file.get(),
                                               static_cast<ZT_ARCHIVE_TYPE>(type >> 8), nullptr,
                                               outerFlags);
        outer->setOuterWriter(true);
        outer->setComment(L"outer comment");
        ZtStat innerStat;
        innerStat.setUsageMask(0);
        innerStat.setAttributes(0100644u << 16);
        innerStat.setName(NestedCreateArchive::innerName(L"out.tar.gz", type).c_str());
        ZtPtr<ZtStream> innerStream;
        outer->addItemBegin(context.get(), innerStat, nullptr, innerStream, nullptr);
        inner = RecordingArchiveWriter::create(session.get(), innerStream.get(),
                                               static_cast<ZT_ARCHIVE_TYPE>(type & 0xFF), nullptr,
                                               innerFlags);
        return NestedCreateArchive::create(type, outer.get(), inner.get());
    }

    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<RecordingArchiveWriter> outer;
    ZtPtr<RecordingArchiveWriter> inner;
    std::string archivePath;
};

TEST(NestedInnerName, TarNamesAreNeverDoubled) {
    struct Case {
        const wchar_t* archive;
        u32 type;
        const wchar_t* expected;
    } cases[] = {
        {L"out.tar.gz", 0x304, L"out.tar"},  // not "out.tar.tar"
        {L"OUT.TAR.BZ2", 0x104, L"OUT.TAR"},
        {L"x.tgz", 0x304, L"x.tar"},
        {L"/some/dir/backup.tar.gpg", 0x1904, L"backup.tar"},
        {L"archive.tar", 0x304, L"archive.tar"},
        {L"noext", 0x304, L"noext.tar"},
        {L"dir.d/file", 0x304, L"file.tar"},
        {L"out.tar.gz", 0x307, L"out.tar"},
        {nullptr, 0x304, L"data.tar"},
        {L"", 0x304, L"data.tar"},
        {L".gz", 0x304, L"data.tar"},
        {L"notes.txt.gz", 0x30B, L"notes.txt"},  // an inner type that is no tar gets nothing
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(
            NestedCreateArchive::innerName(c.archive, static_cast<ZT_ARCHIVE_TYPE>(c.type)).c_str(),
            c.expected)
            << (c.archive ? ZtString(c.archive).toUtf8() : "(null)");
    }
}

TEST_F(NestedCreateArchiveTest, ItemsGoToTheInnerWriterTheCommentToTheOuter) {
    ZtPtr<NestedCreateArchive> pair = makePair(ZT_ARCHIVE_TAR_IN_GZIP, 0, ZT_WRITER_OWN_NAMES);
    EXPECT_EQ(pair->getArchiveType(), ZT_ARCHIVE_TAR_IN_GZIP);
    EXPECT_EQ(pair->getArchiveFlags(), inner->getArchiveFlags());
    EXPECT_NE(pair->getArchiveFlags() & ZT_WRITER_OWN_NAMES, 0u);
    EXPECT_EQ(pair->getArchiveOptions(), inner->getArchiveOptions());
    EXPECT_EQ(pair->getItemOptions(), inner->getItemOptions());
    EXPECT_EQ(pair->getSession(), inner->getSession());
    // The pair answers no id of its own: the tar writer's answers.
    EXPECT_EQ(pair->getInterface(ZT_CID_CREATE_ARCHIVE),
              static_cast<ZtObject*>(static_cast<ZtCreateArchive*>(inner.get())));
    EXPECT_EQ(pair->getInterface(ZT_IID_CREATE_ARCHIVE), pair->getInterface(ZT_CID_CREATE_ARCHIVE));

    EXPECT_STREQ(pair->getComment(), L"outer comment");
    pair->setComment(L"changed");
    EXPECT_STREQ(outer->getComment(), L"changed");
    EXPECT_STREQ(inner->getComment(), L"");

    ZtStat a(L"a.txt", ZtStat::USE_NAME);
    ZtStat folder(L"dir", ZtStat::USE_NAME);
    ZtStat b(L"dir/b.txt", ZtStat::USE_NAME);
    pair->addItem(context.get(), a, nullptr, nullptr, nullptr);
    pair->addFolder(context.get(), folder, nullptr, nullptr);
    pair->addItemEx(context.get(), b, nullptr, nullptr, nullptr, nullptr, ZT_ADD_RENAME);
    EXPECT_EQ(pair->itemCount(ZT_QUERY_ALL, true), 3u);
    EXPECT_EQ(inner->items().size(), 3u);
    EXPECT_NE(pair->findItem(L"dir/b.txt", ZT_QUERY_ALL), nullptr);
    EXPECT_TRUE(outer->items().empty());  // its one item is still open
    ASSERT_FALSE(outer->calls().empty());
    EXPECT_EQ(outer->calls()[0], "addItemBegin out.tar");
}

TEST_F(NestedCreateArchiveTest, SaveFinishesInnerThenOuter) {
    ZtPtr<NestedCreateArchive> pair = makePair(ZT_ARCHIVE_TAR_IN_OPENPGP);
    ZtPtr<cvtest::ScriptedArchiveReader> pgpReader =
        cvtest::ScriptedArchiveReader::create({}, 0, ZT_ARCHIVE_OPENPGP);
    outer->setSaveResult(pgpReader.get());
    ZtStat a(L"a.txt", ZtStat::USE_NAME);
    pair->addItem(context.get(), a, nullptr, nullptr, nullptr);
    // Tar in OpenPGP: the OpenPGP writer's own reader reads the inner tar itself.
    ZtPtr<ZtExtractArchive> reader = pair->save(context.get());
    EXPECT_EQ(reader.get(), static_cast<ZtExtractArchive*>(pgpReader.get()));
    EXPECT_EQ(inner->calls().back(), "save");
    EXPECT_EQ(outer->calls(),
              (std::vector<std::string>{"addItemBegin out.tar", "addItemEnd true", "save"}));
    // The container holds its one item, the whole tar stream inside it.
    std::string written = cvtest::readFile(archivePath);
    EXPECT_EQ(written.rfind("BEGIN out.tar\nBEGIN a.txt\n", 0), 0u) << written;
    EXPECT_NE(written.find("END OF ARCHIVE 1\n\nEND "), std::string::npos) << written;
    ASSERT_EQ(outer->items().size(), 1u);
    EXPECT_EQ(outer->items()[0].fullName, L"out.tar");
}

TEST_F(NestedCreateArchiveTest, SaveReadsTheContainerBackOnlyWhenAsked) {
    // The outer writer does not reopen its file: nothing to hand back.
    ZtPtr<NestedCreateArchive> quiet = makePair(ZT_ARCHIVE_TAR_IN_GZIP, ZT_WRITER_NO_REOPEN);
    EXPECT_EQ(quiet->save(context.get()), nullptr);
    EXPECT_TRUE(cvtest::fileExists(archivePath));

    // Otherwise the written container is opened again as the compound type by the factory
    // functions (ztOpenArchiveStream): the recording writer's container is no GZip member, so
    // nothing can be read back (the factory tests read a real one back).
    ZtPtr<NestedCreateArchive> pair = makePair(ZT_ARCHIVE_TAR_IN_GZIP);
    EXPECT_EQ(pair->save(context.get()), nullptr);
    EXPECT_TRUE(cvtest::fileExists(archivePath));
}

TEST_F(NestedCreateArchiveTest, AbortAbandonsTheInnerArchiveOnly) {
    ZtPtr<NestedCreateArchive> pair = makePair(ZT_ARCHIVE_TAR_IN_BZIP2);
    pair->abort(context.get());
    EXPECT_TRUE(inner->aborted());
    EXPECT_FALSE(outer->aborted());
    // The outer item that held the inner archive is taken back.
    EXPECT_EQ(outer->calls().back(), "addItemEnd false");
}

TEST_F(NestedCreateArchiveTest, TheWritersReferToThePairWeakly) {
    ZtPtr<NestedCreateArchive> pair = makePair(ZT_ARCHIVE_TAR_IN_OPENPGP);
    EXPECT_EQ(inner->getNest().get(), static_cast<CreateArchive*>(pair.get()));
    EXPECT_EQ(outer->getNest().get(), static_cast<CreateArchive*>(pair.get()));
    // What the context's security report asks of a tar writer in a pair: the outer writer.
    EXPECT_EQ(inner->getNest()->getOuterWriter(), static_cast<CreateArchive*>(outer.get()));
    EXPECT_EQ(inner->getOuterWriter(), nullptr);
    // The writers do not keep the pair alive; once it is gone they find no pair.
    pair.reset();
    EXPECT_EQ(inner->getNest(), nullptr);
    EXPECT_EQ(outer->getNest(), nullptr);
    ZtStat a(L"a.txt", ZtStat::USE_NAME);
    inner->addItem(context.get(), a, nullptr, nullptr, nullptr);  // still a working writer
    EXPECT_EQ(inner->items().size(), 1u);
}

TEST_F(NestedCreateArchiveTest, TarWriterReportsTheEncryptionOfItsOuterWriter) {
    // The OpenPGP writer of a pair learns its encryption first and parks the report; the tar
    // writer's item End hands it over, named for the outer writer.
    ZtPtr<NestedCreateArchive> pair = makePair(ZT_ARCHIVE_TAR_IN_OPENPGP);
    ZtPtr<cvtest::RecordingProgressListener> listener(ztNew<cvtest::RecordingProgressListener>());
    listener->extended = true;
    context->addProgressListener(listener.get());
    context->setFlags(ZT_CONTEXT_REPORT_SECURITY);
    ZtPtr<EncryptionInformation> encryption =
        EncryptionInformation::create(0x6610, 0x41, 256, nullptr, nullptr, 0);
    ztSetSecurityInformation(context.get(), outer.get(), nullptr, encryption.get(), nullptr, false);
    EXPECT_TRUE(listener->lent.empty());
    context->notifyProgressEnd(inner.get(), nullptr, ZT_PROGRESS_ADD_ITEM, nullptr, 0);
    ASSERT_EQ(listener->lent.size(), 1u);
    EXPECT_EQ(listener->lent[0].id, u32(ZT_IID_ENCRYPTION_INFORMATION));
    EXPECT_EQ(listener->lent[0].root, static_cast<ZtArchiveRootFolder*>(outer.get()));

    // Without the pair the tar writer has nothing parked under its own name.
    pair.reset();
    context->notifyProgressEnd(inner.get(), nullptr, ZT_PROGRESS_ADD_ITEM, nullptr, 0);
    EXPECT_EQ(listener->lent.size(), 1u);
}

TEST_F(NestedCreateArchiveTest, MissingWritersAre102) {
    ZtPtr<NestedCreateArchive> noInner =
        NestedCreateArchive::create(ZT_ARCHIVE_TAR_IN_GZIP, nullptr, nullptr);
    EXPECT_EQ(noInner->getArchiveType(), ZT_ARCHIVE_TAR_IN_GZIP);
    EXPECT_EQ(cvtest::errorCode([&] { noInner->getArchiveFlags(); }), ZT_E_NO_OBJECT);
    EXPECT_EQ(cvtest::errorCode([&] { noInner->getComment(); }), ZT_E_NO_OBJECT);
    EXPECT_EQ(cvtest::errorCode([&] { noInner->save(context.get()); }), ZT_E_NO_OBJECT);
    // Interface queries never throw.
    EXPECT_EQ(noInner->getInterface(ZT_CID_CREATE_ARCHIVE), nullptr);
}

}  // namespace

}  // namespace nested_create_archive_test
}  // namespace
