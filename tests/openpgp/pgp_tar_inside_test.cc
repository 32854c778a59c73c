// A tar inside OpenPGP (type 0x1904) written from a tree through the factory: the nested pair's
// outer writer encrypts what the tar writer writes, and gpg -d piped into tar lists and extracts
// the same tree.
#include <gtest/gtest.h>

#include "api/zt_archive_factory.h"
#include "api/zt_archive_options.h"
#include "engine/archive_context.h"
#include "engine/item_options.h"
#include "support/pgp_test_keys.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

constexpr unsigned kTree = cvtest::kTreeContent | cvtest::kTreeSeconds;

TEST(PgpTarInside, ATreeGpgDecryptsForTar) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("tar");
    cvtest::TempDir tmp;
    const std::string src = tmp.file("src");
    // The touch runs last because creating entries changes the times of the directories that hold
    // them; -h stamps the link itself instead of the file it points to. The && chain lets a
    // failure at any step reach the status checked here.
    ASSERT_EQ(cvtest::runShell("mkdir -p " + src + "/dir/sub && cd " + src +
                               " && printf 'hello\\n' > a.txt && head -c 90000 /dev/urandom"
                               " > dir/sub/r.bin && ln -s a.txt sym && find . -exec touch -h -d"
                               " @1600000000 {} +")
                  .status,
              0);
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        ZtPtr<cvtest::ScriptedPasswordListener> listener(ztNew<cvtest::ScriptedPasswordListener>());
        // The listener is new for each pass, so the encrypted pass has both answers left: one for
        // writing the message, one for reading it back.
        listener->script = {{"pw", 0}, {"pw", 0}};
        context->setPasswordListener(listener.get());
        ZtPtr<ZtArchiveOptions3> options = ztCreateArchiveOptions(ZT_ARCHIVE_TAR_IN_OPENPGP);
        // Without this call the message stays unencrypted, which the first-octet check below tells
        // apart. 0x6610 is the AES-256 id.
        if (encrypted) options->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(0x6610), 0, 1);
        const std::string name = encrypted ? "tree.tar.gpg" : "plain.tar.gpg";
        const std::string path = tmp.file(name);
        ZtStat stat(wide(name).c_str(), ZtStat::USE_NAME);
        ZtPtr<ZtCreateArchiveFile> archive =
            ztCreateArchiveFileEx(session.get(), context.get(), wide(path).c_str(),
                                  ZT_ARCHIVE_TAR_IN_OPENPGP, &stat, options.get(), 0);
        ASSERT_NE(archive, nullptr);
        // The items take the options of the inner format, pax tar, while the archive's own options
        // above are made for the nested type.
        ZtPtr<ItemOptions> itemOptions = ItemOptions::create(ZT_ARCHIVE_TAR_PAX);
        itemOptions->setOptionFlags(ZT_IOPT_REAL_FOLDERS);
        u32 code = cvtest::errorCode([&] {
            archive->addFile(context.get(), wide(src).c_str(), nullptr, nullptr, itemOptions.get(),
                             nullptr, ZT_ADD_FILE_RECURSE);
        });
        ASSERT_EQ(code, 0u);
        ZtPtr<ZtExtractArchive> reopened;
        code = cvtest::errorCode([&] { reopened = archive->save(context.get()); });
        ASSERT_EQ(code, 0u);
        archive.reset();
        // The saved message reads back as the Tar archive it holds (an encrypted one asks for
        // its passphrase again).
        ASSERT_NE(reopened, nullptr);
        // The three are a.txt, dir/sub/r.bin and the link sym; the directories are not counted.
        EXPECT_EQ(reopened->itemCount(ZT_QUERY_FILES, true), 3u);
        reopened.reset();
        const std::string bytes = cvtest::readFile(path);
        ASSERT_FALSE(bytes.empty());
        // A new-format OpenPGP header octet is 0xC0 plus the packet tag: 0xC3 is tag 3, a session
        // key encrypted under a passphrase, and 0xC8 is tag 8, compressed data.
        EXPECT_EQ(static_cast<u8>(bytes[0]), encrypted ? 0xC3 : 0xC8);

        cvtest::GpgHome home;
        const std::string gpg = "gpg --homedir " + home.path() +
                                " --batch --no-tty --pinentry-mode loopback --passphrase pw -d " +
                                path;
        // The status of a pipeline is that of its last command, here tar, and gpg's messages are
        // dropped. A gpg failure may therefore show only as missing names, which the two searches
        // below catch.
        cvtest::RunResult list = cvtest::runShell(gpg + " 2>/dev/null | tar -tvf -");
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_NE(list.out.find("src/dir/sub/r.bin"), std::string::npos) << list.out;
        EXPECT_NE(list.out.find("src/sym -> a.txt"), std::string::npos) << list.out;
        const std::string out = tmp.file(encrypted ? "out-encrypted" : "out-plain");
        cvtest::RunResult extract = cvtest::runShell("mkdir -p " + out + " && " + gpg +
                                                     " 2>/dev/null | tar -xf - -C " + out);
        EXPECT_EQ(extract.status, 0) << extract.err;
        // The entries are stored under the name of the added folder, so the extracted copy lies in
        // out/src. An empty string means that no difference was found.
        EXPECT_EQ(cvtest::compareTrees(src, out + "/src", kTree), "");
        // The literal data is named after the archive.
        cvtest::RunResult packets = home.gpg({"--passphrase", "pw", "--list-packets", path});
        // Dropping the four characters of ".gpg" turns "tree.tar.gpg" into "tree.tar", the name
        // expected inside the message.
        EXPECT_NE(packets.out.find("name=\"" + name.substr(0, name.size() - 4) + "\""),
                  std::string::npos)
            << packets.out;
    }
}

}  // namespace
