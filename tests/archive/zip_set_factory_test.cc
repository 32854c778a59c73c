// Split ZIP sets through the factory functions, as a caller makes them: archive options with a
// segment size and a context with a split listener give a set that the peers read, and the
// factory opens the set again through its last or its first segment.
#include <gtest/gtest.h>

#include <string>

#include "api/zt_archive_factory.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {
namespace zip_set_factory_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// Every file item of `reader` as name=size lines, its data read in full.
std::string contents(ZtExtractArchive* reader, ZtArchiveContext* context) {
    std::string out;
    ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NAME, 0);
    while (ZtArchiveItem* item = it->next()) {
        ZtPtr<ZtStream> data = reader->extractStream(context, item, 0x4);
        std::string bytes;
        char buffer[65536];
        for (u32 n; (n = data->read(buffer, sizeof(buffer))) != 0;) bytes.append(buffer, n);
        ZtString name;
        item->getFullName(name, nullptr, true);
        out += name.toUtf8() + "=" + std::to_string(bytes.size()) + ":" +
               cvtest::toHex(bytes.substr(bytes.size() / 2, 8)) + "\n";
    }
    return out;
}

TEST(ZipSetFactory, ASplitSetWrittenThroughTheFactoryIsReadByPeersAndOpenedAgain) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    cvtest::TempDir tmp;
    const std::string a = cvtest::randomString(70000, 41), b = cvtest::randomString(60000, 42);
    cvtest::writeFile(tmp.file("a.bin"), a);
    cvtest::writeFile(tmp.file("b.bin"), b);
    const std::string expected = "a.bin=70000:" + cvtest::toHex(a.substr(35000, 8)) +
                                 "\nb.bin=60000:" + cvtest::toHex(b.substr(30000, 8)) + "\n";

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::RecordingSplitListener> split(ztNew<cvtest::RecordingSplitListener>());
    context->setSplitListener(split.get());
    ZtPtr<ArchiveOptions> options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    options->setSegmentSize(65536);

    cvtest::run({"mkdir", tmp.file("set")});
    const std::string set = tmp.file("set/x.zip");
    ZtPtr<ZtCreateArchiveFile> writer = ztCreateArchiveFile(
        session.get(), context.get(), wide(set).c_str(), ZT_ARCHIVE_ZIP, nullptr, options.get());
    ASSERT_TRUE(writer);
    ASSERT_NE(writer->addFile(context.get(), wide(tmp.file("a.bin")).c_str(), nullptr, L"a.bin",
                              nullptr, nullptr, 0),
              nullptr);
    ASSERT_NE(writer->addFile(context.get(), wide(tmp.file("b.bin")).c_str(), nullptr, L"b.bin",
                              nullptr, nullptr, 0),
              nullptr);
    ZtPtr<ZtExtractArchive> saved = writer->save(context.get());
    ASSERT_TRUE(saved);
    EXPECT_EQ(contents(saved.get(), context.get()), expected);
    saved.reset();
    writer.reset();
    EXPECT_TRUE(cvtest::fileExists(tmp.file("set/x.z01")));

    cvtest::RunResult seven = cvtest::run({"7zz", "t", set});
    EXPECT_EQ(seven.status, 0) << seven.out << seven.err;
    cvtest::RunResult joined =
        cvtest::run({"zip", "-s", "0", set, "--out", tmp.file("j.zip")}, "", tmp.path());
    ASSERT_EQ(joined.status, 0) << joined.out << joined.err;
    cvtest::RunResult tested = cvtest::run({"unzip", "-t", tmp.file("j.zip")});
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;

    for (const char* through : {"set/x.zip", "set/x.z01"}) {
        ZtPtr<ZtExtractArchiveFile> reader = ztOpenArchiveFile(
            session.get(), context.get(), wide(tmp.file(through)).c_str(), ZT_ARCHIVE_ZIP, nullptr);
        ASSERT_TRUE(reader) << through;
        EXPECT_EQ(contents(reader.get(), context.get()), expected) << through;
    }
    EXPECT_TRUE(split->lines.empty());
}

}  // namespace

}  // namespace zip_set_factory_test
}  // namespace
