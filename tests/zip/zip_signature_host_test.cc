// ZipSignatureHost: an entry finds its archive's signature state through the face the ZIP reader
// and writer share, also where an update archive over a ZIP source holds the entry, and finds none
// in any other archive.

#include "zip/zip_signature_host.h"

#include "api/zt_delay_archive.h"
#include "support/scripted_archive_reader.h"
#include "zip_writer_fixture.h"

namespace {
namespace zip_signature_host_test {
namespace {

using cvtest::ZipOutput;

class ZipSignatureHostTest : public cvtest::ZipWriterTest {};

// The state the host of `item`'s archive gives, or null without a host.
ZipDS* stateOf(ZtArchiveItem* item) {
    ZipSignatureHost* host = ztZipSignatureHostOf(item ? item->getArchive() : nullptr);
    return host ? host->getSignatureState() : nullptr;
}

TEST_F(ZipSignatureHostTest, TheWritersEntriesFindTheWritersState) {
    open(ZipOutput::File);
    ZtArchiveItem* item = addData(L"a.txt", "a");
    ASSERT_NE(item, nullptr);
    ASSERT_NE(writer->getSignatureState(), nullptr);
    EXPECT_EQ(ztZipSignatureHostOf(item->getArchive()),
              static_cast<ZipSignatureHost*>(writer.get()));
    EXPECT_EQ(stateOf(item), writer->getSignatureState());
}

TEST_F(ZipSignatureHostTest, TheReadersEntriesFindTheReadersState) {
    open(ZipOutput::File);
    addData(L"a.txt", "a");
    save();
    ZtPtr<ZtStream> stream = cvtest::fileStreamOf(archivePath);
    ZtPtr<ZipExtractArchive> reader = cvtest::openZip(stream.get(), context.get(), session.get());
    ZtArchiveItem* item = reader->findItem(L"a.txt", ZT_QUERY_FILES);
    ASSERT_NE(item, nullptr);
    ASSERT_NE(reader->getSignatureState(), nullptr);
    EXPECT_EQ(stateOf(item), reader->getSignatureState());
}

TEST_F(ZipSignatureHostTest, AnUpdateArchiveOverAZipSourceAnswersWithTheSourcesState) {
    open(ZipOutput::File);
    addData(L"a.txt", "a");
    save();
    ZtPtr<ZtDelayArchive> update = ztOpenDelayFile(
        session.get(), context.get(), cvtest::wideOf(archivePath).c_str(), ZT_ARCHIVE_ZIP, nullptr);
    ZtArchiveItem* item = update->findItem(L"a.txt", ZT_QUERY_FILES);
    ASSERT_NE(item, nullptr);
    ZipSignatureHost* host = ztZipSignatureHostOf(item->getArchive());
    ASSERT_NE(host, nullptr);
    EXPECT_NE(host->getSignatureState(), nullptr);
}

TEST(ZipSignatureHost, NoHostOutsideAZipArchive) {
    EXPECT_EQ(ztZipSignatureHostOf(nullptr), nullptr);
    ZtPtr<ZipArchiveItem> loose = ZipArchiveItem::create();
    EXPECT_EQ(stateOf(loose.get()), nullptr);

    ZtPtr<cvtest::ScriptedArchiveReader> other =
        cvtest::ScriptedArchiveReader::create({cvtest::scriptedFile(L"f", "data")});
    ZtArchiveItem* item = other->findItem(L"f", ZT_QUERY_FILES);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(ztZipSignatureHostOf(item->getArchive()), nullptr);
}

}  // namespace

}  // namespace zip_signature_host_test
}  // namespace
