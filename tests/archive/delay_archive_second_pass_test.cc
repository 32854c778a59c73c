// A copy into ZIP of data that does not compress is written twice: stored after the Deflate of it
// came out larger. The writer goes back over the entry's data where the source's stream says it
// can and asks the source for the data again where it says it cannot, so a stream that only goes
// forward must not say it can: a signed OpenPGP message (whose data passes through its
// signatures' hashes once), a message of partial lengths, the text codings (UU, BinHex) copy into
// ZIP as the compressed formats do, whole.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_archive_options.h"
#include "api/zt_certificate_factories.h"
#include "api/zt_delay_archive.h"
#include "engine/archive_context.h"
#include "engine/session.h"
#include "support/pgp_test_keys.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {
namespace delay_archive_second_pass_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

class SecondPassTest : public cvtest::TempDirTest {
protected:
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
};

// Each source holds one file of random octets (or text, where it says so), made by a peer; its
// copy into ZIP succeeds, unzip tests it, and its data is the file's. A signature read twice is
// never found not to match its data (each read hashes the data once).
TEST_F(SecondPassTest, DataThatDoesNotCompressCopiesIntoZipWhole) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("uuencode");
    REQUIRE_PEER("binhex");
    REQUIRE_PEER("gzip");
    cvtest::GpgHome maker;
    ASSERT_TRUE(maker.import(cvtest::pgpFixtures() + "/alice.sec", "alice-pw"));
    // Alice's key checks her signatures, each time the data is read.
    cvtest::PgpTestKey alice = cvtest::loadPgpKey(session.get(), "alice.pub");
    ASSERT_TRUE(alice.primary);
    ZtPtr<ZtCertificateStore> book = ztCreateCertificateMemStore(session.get(), nullptr, 32);
    book->add(alice.primary.get(), 6, nullptr);
    for (auto& sub : alice.subkeys) book->add(sub.get(), 6, nullptr);
    context->setObject(L"ZtAddressBook", book.get());
    ZtPtr<cvtest::RecordingProgressListener> listener(ztNew<cvtest::RecordingProgressListener>());
    context->addProgressListener(listener.get());

    const std::string random = cvtest::randomString(150000, 7);
    std::string text;
    while (text.size() < 150000) text += "a line of text that compresses well\n";
    cvtest::writeFile(tmp.file("d.bin"), random);
    cvtest::writeFile(tmp.file("t.txt"), text);

    struct Case {
        const char* name;
        std::string make;    // the shell command, in the test's folder, that makes `source`
        std::string source;  // of d.bin (random octets) or t.txt (text)
        bool text;
    };
    const std::string gpg = "gpg --homedir " + maker.path() +
                            " --batch --yes --no-tty --pinentry-mode loopback --trust-model always"
                            " --passphrase alice-pw -u alice -o m.gpg ";
    const std::vector<Case> cases = {
        {"gpg -s from a pipe (partial lengths)", "cat d.bin | " + gpg + "-s", "m.gpg", false},
        {"gpg -s from a pipe, text", "cat t.txt | " + gpg + "-s", "m.gpg", true},
        {"gpg -s of a file", gpg + "-s d.bin", "m.gpg", false},
        {"gpg -s of a file, not compressed", gpg + "--compress-algo none -s d.bin", "m.gpg", false},
        {"gpg -s from a pipe, not compressed", "cat d.bin | " + gpg + "--compress-algo none -s",
         "m.gpg", false},
        {"gpg --store from a pipe (compressed)", "cat d.bin | " + gpg + "--store", "m.gpg", false},
        {"gpg --store of a file (compressed)", gpg + "--store d.bin", "m.gpg", false},
        {"gpg --store from a pipe, not compressed",
         "cat d.bin | " + gpg + "--compress-algo none --store", "m.gpg", false},
        {"uuencode", "uuencode d.bin d.bin > d.uu", "d.uu", false},
        {"binhex", "binhex -d d.bin > d.hqx", "d.hqx", false},
        {"gzip", "gzip -c d.bin > d.bin.gz", "d.bin.gz", false},
    };
    const std::string zip = tmp.file("copy.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = tmp.file(c.source);
        const std::string& data = c.text ? text : random;
        ::unlink(source.c_str());
        ::unlink(zip.c_str());
        cvtest::RunResult made = cvtest::runShell("cd " + tmp.path() + " && " + c.make);
        ASSERT_EQ(made.status, 0) << made.err;
        listener->lines.clear();

        ZtPtr<ZtDelayArchive> archive = ztOpenDelayFile(
            session.get(), context.get(), wide(source).c_str(), ZT_ARCHIVE_DETECT, nullptr);
        ASSERT_NE(archive, nullptr);
        ZtPtr<ZtArchiveOptions3> options = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
        const u32 code = cvtest::errorCode([&] {
            archive->saveCopy(context.get(), wide(zip).c_str(), nullptr, ZT_ARCHIVE_ZIP,
                              options.get(), nullptr, ZT_SORT_NONE);
        });
        archive.reset();
        EXPECT_EQ(code, 0u);
        if (code != 0) continue;
        cvtest::RunResult tested = cvtest::runShell("unzip -t " + zip);
        EXPECT_EQ(tested.status, 0) << tested.out;
        EXPECT_TRUE(cvtest::runShell("unzip -p " + zip).out == data);
        for (const std::string& line : listener->ends(ZT_PROGRESS_SIGNATURE_STATUS))
            EXPECT_NE(line.substr(line.rfind(' ') + 1), "1120") << line;
    }
    context->removeProgressListener(listener.get());
}

}  // namespace
}  // namespace delay_archive_second_pass_test
}  // namespace
