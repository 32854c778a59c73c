// Archives written from the encryption profile's settings: the profile (AE-1 or AE-2 in each key
// length) puts its method on item options through initOptions, the ZIP writer encrypts with the
// passphrase the listener gives, and 7zz and bsdtar open the entries with it. (Info-ZIP unzip
// knows no AES of method 99: it skips such entries, so it is no judge here.)
#include <gtest/gtest.h>

#include <string>

#include "api/zt_archive_options.h"
#include "api/zt_item_options.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "fs/file_stream.h"
#include "options/encrypt_profile_data.h"
#include "streams/memory_stream.h"
#include "support/common_option_set.h"
#include "support/recording_listener.h"
#include "support/xml_text.h"
#include "zip/zip_create_archive.h"

namespace {
namespace encrypt_profile_archive_test {
namespace {

using cvtest::run;
using cvtest::RunResult;

constexpr char kPassword[] = "profile pass";

// Widens byte by byte, which is right for ASCII text only; the temporary paths passed in must
// therefore be ASCII.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class EncryptProfileArchiveTest : public cvtest::CommonOptionSetTest {};

TEST_F(EncryptProfileArchiveTest, AesArchivesFromTheProfileOpenInPeers) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    cvtest::TempDir tmp;
    std::string text;
    // The lines add up to 8390 bytes (10 of 15, 90 of 16 and 400 of 17), so the cipher has to run
    // over many blocks.
    for (int i = 0; i < 500; ++i) text += "profile line " + std::to_string(i) + "\n";
    // The method number tells AE-1 (2) from AE-2 (3) but is the same for the three key lengths,
    // which is why the length is checked separately.
    const struct {
        const char* alg;
        u32 length;
        u32 method;
    } rows[] = {{"AE1", 128, 2}, {"AE1", 192, 2}, {"AE1", 256, 2},
                {"AE2", 128, 3}, {"AE2", 192, 3}, {"AE2", 256, 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.alg) + " " + std::to_string(row.length));
        ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_CLI);
        EncryptProfileData profile(false);
        ZtPtr<ZtXMLElement> document =
            cvtest::parseXml(std::string("<p alg=\"") + row.alg + "\" length=\"" +
                             std::to_string(row.length) + "\" options=\"0x1\"></p>");
        ASSERT_TRUE(document);
        ASSERT_TRUE(profile.loadXML(document->getElement(0).get(), set.get(), 0));
        ZtPtr<ZtArchiveOptions3> archive = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
        ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_ZIP);
        profile.initOptions(session.get(), nullptr, archive.get(), item.get(), 0);
        u32 bits = 0;
        // Method and length are asserted before anything is written; otherwise the peers could
        // open an archive encrypted in some other way and the row would still pass.
        ASSERT_EQ(u32(item->getEncryptMethod(&bits, nullptr)), row.method);
        ASSERT_EQ(bits, row.length);
        item->setPathStorage(ZT_PATH_STORE(1));

        ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        ZtPtr<cvtest::ScriptedPasswordListener> passwords(
            ztNew<cvtest::ScriptedPasswordListener>());
        // One answer is scripted, and the count after the save confirms that the writer asked
        // exactly once for the one entry.
        passwords->script = {{kPassword, 0}};
        context->setPasswordListener(passwords.get());
        const std::string path = tmp.file("profile.zip");
        {
            // The inner block releases writer and stream before the peers open the file.
            // ZT_CREATE_ALWAYS replaces the archive of the previous row, since the rows share one
            // path.
            ZtPtr<ZtStream> stream = FileStream::create(wide(path).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                        ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
            ZtPtr<ArchiveOptions> options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
            options->setTempPath(wide(tmp.path()).c_str());
            ZtPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
            writer->initialize(session.get(), context.get(), stream.get(), options.get(), 0);
            ZtStat stat;
            stat.setName(L"text.txt");
            stat.setAttributes(0x81A40000u);
            stat.setSize(text.size());
            ZtPtr<ZtStream> data = MemoryStream::create(nullptr, u32(text.size()));
            data->write(text.data(), u32(text.size()));
            // Writing left the position at the end of the stream; without the rewind the writer
            // would find no data to read.
            data->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
            writer->addItem(context.get(), stat, nullptr, data.get(), item.get());
            writer->save(context.get());
        }
        EXPECT_EQ(passwords->requests.size(), 1u);
        RunResult seven = run({"7zz", "t", std::string("-p") + kPassword, path});
        EXPECT_EQ(seven.status, 0) << seven.out << seven.err;
        // bsdtar extracts to standard output, so the content itself is compared; the 7zz run above
        // judges by its exit status.
        RunResult bsd = run({"bsdtar", "--passphrase", kPassword, "-xOf", path, "text.txt"});
        EXPECT_EQ(bsd.status, 0) << bsd.err;
        EXPECT_EQ(bsd.out, text);
        // A wrong passphrase has to fail. This rules out an entry stored unencrypted, which would
        // pass the other checks.
        EXPECT_NE(run({"7zz", "t", "-pwrong", path}).status, 0);
    }
}

}  // namespace

}  // namespace encrypt_profile_archive_test
}  // namespace
