// OpenPGP messages through the engine's factory and extraction to disk: a message of gpg is
// detected and extracted under its literal name; one whose data fails its integrity check leaves
// nothing in the target; a hostile literal name stays inside the target.
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_archive_factory.h"
#include "api/zt_session.h"
#include "support/chunked_stream.h"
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

// A tar archive made by the test: the entries as (name, data) pairs, written by Python's tarfile
// (hostile names included, as a hostile archive would hold them).
std::string makeTar(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string script =
        "import io, sys, tarfile\n"
        "out = io.BytesIO()\n"
        "t = tarfile.open(fileobj=out, mode='w', format=tarfile.USTAR_FORMAT)\n"
        "args = sys.argv[1:]\n"
        "for i in range(0, len(args), 2):\n"
        "    info = tarfile.TarInfo(args[i])\n"
        "    data = args[i + 1].encode()\n"
        "    info.size = len(data)\n"
        "    info.mode = 0o644\n"
        "    t.addfile(info, io.BytesIO(data))\n"
        "t.close()\n"
        "sys.stdout.buffer.write(out.getvalue())\n";
    std::vector<std::string> argv{"python3", "-c", script};
    for (const auto& e : entries) {
        argv.push_back(e.first);
        argv.push_back(e.second);
    }
    cvtest::RunResult made = cvtest::run(argv);
    EXPECT_EQ(made.status, 0) << made.err;
    return made.out;
}

TEST_F(PgpArchiveExtract, TarInsideListsAndExtractsItsMembers) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("tar");
    cvtest::TempDir source;
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + source.path() + "/d/sub' && printf one > '" +
                               source.path() + "/d/a.txt' && printf two > '" + source.path() +
                               "/d/sub/b.txt'")
                  .status,
              0);
    const std::string tar = cvtest::runShell("cd '" + source.path() + "' && tar cf - d").out;
    ASSERT_FALSE(tar.empty());
    const std::string archive = tmp.file("d.tar.gpg");
    cvtest::writeFile(archive, message(tar, {"--set-filename", "d.tar"}));
    u32 code = 0;
    ZtPtr<ZtExtractArchiveFile> file = ztOpenArchiveFile(
        session.get(), context.get(), wide(archive).c_str(), ZT_ARCHIVE_DETECT, nullptr);
    ASSERT_TRUE(file);
    std::vector<std::string> listed;
    ZtPtr<ZtIterator> items = file->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    ASSERT_TRUE(items);
    while (ZtArchiveItem* item = items->next()) {
        ZtString name;
        item->getFullName(name, nullptr, true);
        listed.push_back(name.toUtf8());
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"d/", "d/a.txt", "d/sub/", "d/sub/b.txt"}));
    file.reset();
    // A new job asks again.
    listener->script = {{"sk-pw", 0}};
    listener->next = 0;
    const std::string target = tmp.file("out");
    extract(archive, target, code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(cvtest::readFile(target + "/d/a.txt"), "one");
    EXPECT_EQ(cvtest::readFile(target + "/d/sub/b.txt"), "two");
}

TEST_F(PgpArchiveExtract, HostileTarInsideStaysInside) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("python3");
    const std::string tar = makeTar({{"../escaped1", "a"},
                                     {"/tmp/escaped2", "b"},
                                     {"ok/../../escaped3", "c"},
                                     {"fine.txt", "d"}});
    ASSERT_FALSE(tar.empty());
    const std::string archive = tmp.file("h.gpg");
    cvtest::writeFile(archive, message(tar, {"--set-filename", "h.tar"}));
    const std::string target = tmp.file("in/out");
    u32 code = 0;
    extract(archive, target, code);
    EXPECT_FALSE(cvtest::fileExists(tmp.file("in/escaped1")));
    EXPECT_FALSE(cvtest::fileExists(tmp.file("escaped1")));
    EXPECT_FALSE(cvtest::fileExists(tmp.file("in/escaped3")));
    EXPECT_FALSE(cvtest::fileExists("/tmp/escaped2") && cvtest::readFile("/tmp/escaped2") == "b");
    EXPECT_EQ(cvtest::readFile(target + "/fine.txt"), "d");
}

struct Walked {
    std::vector<std::string> names;
    std::vector<ZtPtr<cvtest::StringSink>> data;
};

u32 walk(ZtArchiveContext*, ZtArchiveItem* item, u32 step, ZtPtr<ZtStream>& target, u32,
         void* user) {
    auto* walked = static_cast<Walked*>(user);
    if (step == ZT_EXTRACT_STEP_BEGIN) {
        ZtString name;
        item->getFullName(name, nullptr, true);
        walked->names.push_back(name.toUtf8());
    }
    if (step == ZT_EXTRACT_STEP_DATA) {
        walked->data.emplace_back(ztNew<cvtest::StringSink>());
        target = ZtPtr<ZtStream>(walked->data.back().get());
    }
    return 0;
}

TEST_F(PgpArchiveExtract, TarInsideFromAPipeInOnePass) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("python3");
    const std::string tar = makeTar({{"x/first.txt", "1st"}, {"x/second.txt", "2nd"}});
    const std::string bytes = message(tar, {"--set-filename", "x.tar"});
    ZtPtr<cvtest::ChunkedStream> pipe = cvtest::ChunkedStream::create(bytes, {}, false);
    ZtPtr<ZtExtractArchive> reader =
        ztOpenArchiveStream(session.get(), context.get(), pipe.get(), ZT_ARCHIVE_OPENPGP, nullptr);
    ASSERT_TRUE(reader);
    Walked walked;
    reader->extractArchive(context.get(), &walk, &walked, 0);
    ASSERT_EQ(walked.names.size(), 2u);
    EXPECT_EQ(walked.names[0], "x/first.txt");
    EXPECT_EQ(walked.names[1], "x/second.txt");
    ASSERT_EQ(walked.data.size(), 2u);
    EXPECT_EQ(walked.data[0]->bytes, "1st");
    EXPECT_EQ(walked.data[1]->bytes, "2nd");
}

}  // namespace
