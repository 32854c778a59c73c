// OpenPGP messages through the engine's factory and extraction to disk: a message of gpg is
// detected and extracted under its literal name; one whose data fails its integrity check leaves
// nothing in the target; a hostile literal name stays inside the target.
#include <dirent.h>

#include <string>
#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_archive_factory.h"
#include "api/zt_session.h"
#include "support/pgp_test_keys.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

class PgpArchiveExtract : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        listener = ztNew<cvtest::ScriptedPasswordListener>();
        listener->script = {{"sk-pw", 0}};
        context->setPasswordListener(listener.get());
    }

    // Extracts the archive file into `target`; the count, or the code thrown.
    u32 extract(const std::string& archive, const std::string& target, u32& code) {
        code = 0;
        try {
            ZtPtr<ZtExtractArchiveFile> file = ztOpenArchiveFile(
                session.get(), context.get(), wide(archive).c_str(), ZT_ARCHIVE_DETECT, nullptr);
            if (!file) return 0;
            return file->extractFilePattern(context.get(), nullptr, wide(target).c_str(), nullptr,
                                            nullptr, nullptr,
                                            ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE);
        } catch (const ZtException& e) {
            code = e.code;
            return 0;
        }
    }

    std::string message(const std::string& data, const std::vector<std::string>& extra) {
        std::vector<std::string> args{"--s2k-count", "65536", "--passphrase", "sk-pw"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("-c");
        cvtest::RunResult made = home.gpg(args, data);
        EXPECT_EQ(made.status, 0) << made.err;
        return made.out;
    }

    cvtest::GpgHome home;
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> context = ztCreateArchiveContext(session.get());
    ZtPtr<cvtest::ScriptedPasswordListener> listener;
};

TEST_F(PgpArchiveExtract, GpgMessageExtractsUnderItsLiteralName) {
    REQUIRE_PEER("gpg");
    const std::string data = cvtest::randomString(30000, 11);
    const std::string archive = tmp.file("m.gpg");
    cvtest::writeFile(archive, message(data, {"--set-filename", "notes.bin"}));
    const std::string target = tmp.file("out");
    u32 code = 0;
    EXPECT_EQ(extract(archive, target, code), 1u);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(cvtest::readFile(target + "/notes.bin") == data);
    // Asked once for the whole job: loading and extracting share the key.
    EXPECT_EQ(listener->calls.size(), 1u);
}

TEST_F(PgpArchiveExtract, FailedIntegrityLeavesNoOutput) {
    REQUIRE_PEER("gpg");
    const std::string data = cvtest::randomString(30000, 12);
    std::string bytes = message(data, {"--set-filename", "notes.bin", "--compress-algo", "none"});
    bytes[bytes.size() - 100] ^= 0x04;  // inside the data, well past the prefix
    const std::string archive = tmp.file("bad.gpg");
    cvtest::writeFile(archive, bytes);
    const std::string target = tmp.file("out");
    u32 code = 0;
    extract(archive, target, code);
    EXPECT_TRUE(entries(target).empty()) << entries(target).size();
}

TEST_F(PgpArchiveExtract, HostileLiteralNameStaysInside) {
    REQUIRE_PEER("gpg");
    const std::string archive = tmp.file("evil.gpg");
    cvtest::writeFile(archive, message("evil data", {"--set-filename", "../../escaped"}));
    const std::string target = tmp.file("inner/out");
    u32 code = 0;
    extract(archive, target, code);
    EXPECT_FALSE(cvtest::fileExists(tmp.file("escaped")));
    EXPECT_FALSE(cvtest::fileExists(tmp.file("inner/escaped")));
    EXPECT_EQ(cvtest::readFile(target + "/escaped"), "evil data");
}

}  // namespace
