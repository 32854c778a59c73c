// The create job, offscreen, through the real engine: what it stores and that the peers read it,
// each encryption method tag with a scripted passphrase, the stand-in password listener that
// refuses to write in plaintext, the reservation of the archive's name, and one table of the
// ways a job ends (policy status, missing and failed signatures, cancel, a foreign exception)
// with its result and nothing left behind.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/zt_option_data.h"
#include "app/process_archive.h"
#include "app/progress_window_controller.h"
#include "app_test_support.h"
#include "support/fake_certificate.h"
#include "support/fake_policy.h"
#include "support/recording_listener.h"
#include "support/stub_cert_store.h"
#include "support/test_pki.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {

using cvtest::run;

std::set<std::string> entriesOf(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(d);
    }
    return names;
}

// A certificate whose signing fails, or throws what the engine does not know.
class FailingSigner : public cvtest::CertificateStub {
public:
    bool foreign = false;
    bool signHash(ZtSession*, ZtHash*, ZtBuffer&, u32) override {
        if (foreign) throw std::runtime_error("not an engine failure");
        return false;
    }
};

class CreateJob : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        session = ztCreateSession(nullptr, nullptr);
        folder = tmp.file("u/a");
        ASSERT_EQ(
            cvtest::runShell("mkdir -p '" + folder + "/sub/nested' '" + folder + "/sub/empty'")
                .status,
            0);
        cvtest::writeFile(folder + "/x.txt", "hello from x\n");
        cvtest::writeFile(folder + "/sub/nested/deep.txt", std::string(5000, 'd'));
        cvtest::writeFile(folder + "/sub/caf\xE9.txt", "latin-1 name\n");
        ASSERT_EQ(::symlink("../x.txt", (folder + "/sub/link").c_str()), 0);
    }

    std::vector<std::string> sources() const { return {folder + "/x.txt", folder + "/sub"}; }

    // Passphrase answers for every request a job may make.
    static ZtPtr<cvtest::ScriptedPasswordListener> passwords(const std::string& phrase) {
        ZtPtr<cvtest::ScriptedPasswordListener> p(ztNew<cvtest::ScriptedPasswordListener>());
        p->script.assign(32, {phrase});
        return p;
    }

    ZtPtr<ZtSession> session;
    std::string folder;
};

TEST_F(CreateJob, StoresPathsRelativeToTheFirstFileAndPeersReadIt) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("zipinfo");
    const JobResult result = apptest::runCreate(session.get(), sources());
    EXPECT_EQ(result.kind, JobResult::Archive);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.archive, folder + "/x.zip");
    EXPECT_EQ(result.cntError, 0);
    EXPECT_GE(result.cntTotal, 6);
    EXPECT_EQ(result.cntWarning, 0);
    const std::string zip = result.archive;
    EXPECT_EQ(run({"unzip", "-t", zip}).status, 0);
    EXPECT_EQ(run({"7zz", "t", zip}).status, 0);
    EXPECT_EQ(run({"bsdtar", "-tf", zip}).status, 0);
    const cvtest::RunResult listing = run({"zipinfo", "-1", zip});
    EXPECT_EQ(listing.status, 0);
    for (const char* name : {"x.txt", "sub/nested/deep.txt", "sub/empty/", "sub/link"})
        EXPECT_NE(listing.out.find(std::string(name) + "\n"), std::string::npos) << name;
    EXPECT_EQ(listing.out.find("/u/"), std::string::npos) << listing.out;
    EXPECT_EQ(entriesOf(folder), (std::set<std::string>{"x.txt", "sub", "x.zip"}));

    // Our own extraction gives the tree back: names (the one that is not UTF-8 too), bytes,
    // modes and the link.
    const std::string out = tmp.file("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    const JobResult back = apptest::runExtract(session.get(), zip, out);
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.cntError, 0);
    EXPECT_EQ(cvtest::compareTrees(folder + "/sub", out + "/sub"), "");
    EXPECT_EQ(cvtest::readFile(out + "/x.txt"), "hello from x\n");
}

// A selected folder above the new archive holds its reserved name: the archive does not take in
// the empty reservation.
TEST_F(CreateJob, LeavesItsOwnReservationOut) {
    REQUIRE_PEER("zipinfo");
    const JobResult result = apptest::runCreate(session.get(), {folder + "/x.txt", folder});
    ASSERT_EQ(result.status, 0);
    const cvtest::RunResult listing = run({"zipinfo", "-1", result.archive});
    EXPECT_EQ(listing.out.find(".zip"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("a/sub/nested/deep.txt"), std::string::npos) << listing.out;
}

TEST_F(CreateJob, EncryptionTags) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("unzip");
    for (int tag : {4, 1, 0, 2}) {
        SCOPED_TRACE(tag);
        ZtPtr<cvtest::ScriptedPasswordListener> p = passwords("PW-secret-1");
        const JobResult result = apptest::runCreate(session.get(), sources(), p.get(), true, tag);
        ASSERT_EQ(result.status, 0);
        ASSERT_FALSE(p->calls.empty());
        EXPECT_EQ(p->calls.front().request, u32(ZT_PASSWORD_ENCRYPT));
        if (tag == 4) {
            EXPECT_EQ(run({"7zz", "t", "-pPW-secret-1", result.archive}).status, 0);
            EXPECT_NE(run({"7zz", "t", "-pwrong", result.archive}).status, 0);
        } else if (tag == 1) {
            EXPECT_EQ(run({"unzip", "-P", "PW-secret-1", "-t", result.archive}).status, 0);
            EXPECT_NE(run({"unzip", "-P", "wrong", "-t", result.archive}).status, 0);
        } else {
            const std::string out = tmp.file("out" + std::to_string(tag));
            ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
            ZtPtr<cvtest::ScriptedPasswordListener> q = passwords("PW-secret-1");
            const JobResult back = apptest::runExtract(session.get(), result.archive, out, q.get());
            EXPECT_EQ(back.status, 0);
            EXPECT_EQ(back.cntError, 0);
            EXPECT_EQ(cvtest::readFile(out + "/sub/nested/deep.txt"), std::string(5000, 'd'));
        }
        // Nothing of the plain text is in the archive.
        EXPECT_EQ(cvtest::readFile(result.archive).find("hello from x"), std::string::npos);
        ::unlink(result.archive.c_str());
    }
}

// Tag 3 encrypts to certificates only: an independent decoder opens it with the recipient's key.
TEST_F(CreateJob, EncryptionToRecipients) {
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("python3");
    ZtPtr<cvtest::SelectAllCertStore> to = cvtest::SelectAllCertStore::create();
    ZtPtr<ZtCertificate> alice = cvtest::testPkiCertificate("alice");
    ASSERT_TRUE(alice);
    to->push(alice.get());
    ZtPtr<cvtest::ScriptedPasswordListener> p = passwords("");
    p->recipients = to;
    const JobResult result =
        apptest::runCreate(session.get(), {folder + "/x.txt"}, p.get(), true, 3);
    ASSERT_EQ(result.status, 0);
    const std::string out = tmp.file("decoded");
    const cvtest::RunResult decoded =
        run({"python3", cvtest::sourceDir() + "/tests/zip/strong_decoder.py", result.archive,
             "key:" + cvtest::testPki("alice.key"), out});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(cvtest::readFile(out + "/x.txt"), "hello from x\n");
}

// A job asked to encrypt whose passphrase dialog is cancelled is cancelled and writes nothing,
// never a plain archive.
TEST_F(CreateJob, CancelledPassphraseDialogCancelsTheJob) {
    apptest::ModalScript script({apptest::press("buttonCancel")});
    const JobResult result = apptest::runCreate(session.get(), sources(), nullptr, true, 4);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(entriesOf(folder), (std::set<std::string>{"x.txt", "sub"}));
}

// Every way a job can end, with the result it posts and nothing of the archive left behind.
TEST_F(CreateJob, StatusTable) {
    ZtPtr<cvtest::FakePolicy> requireSign = cvtest::FakePolicy::create();
    requireSign->locks[ZT_OPT_SIGN] = ZT_OPTION_LOCKED;
    ZtPtr<FailingSigner> failing(ztNew<FailingSigner>());
    ZtPtr<FailingSigner> throwing(ztNew<FailingSigner>());
    throwing->foreign = true;
    // A real certificate without its private key: every signing step fails.
    REQUIRE_PEER("openssl");
    ZtPtr<ZtCertificate> keyless = cvtest::testPkiCertificate("alice");
    ASSERT_TRUE(keyless);
    const struct Row {
        const char* what;
        ZtPolicyData3* policy;
        u32 policyStatus;
        bool sign;
        ZtCertificate* signer;
        bool cancel;
        i64 status;
        bool written;
        i64 warnings;  // -1: whatever was counted before the job ended
    } rows[] = {
        {"a policy that did not load", nullptr, 10013, false, nullptr, false, 10013, false, 0},
        {"a required signature without a certificate", requireSign.get(), 0, true, nullptr, false,
         kStatusSignerMissing, false, 0},
        {"a required signature that fails", requireSign.get(), 0, true, failing.get(), false,
         kStatusSignFailed, false, 0},
        // The engine does not write an archive whose directory signature it cannot make; the
        // failed step is the job's warning, the save's failure its status.
        {"a signature that fails without the requirement", nullptr, 0, true, keyless.get(), false,
         ZT_E_NO_OBJECT, false, 1},
        {"cancelled", nullptr, 0, false, nullptr, true, 4, false, 0},
        {"a foreign exception", nullptr, 0, true, throwing.get(), false,
         ZT_RESULT_FOREIGN_EXCEPTION, false, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto job = apptest::makeJob(session.get(), row.policy, row.policyStatus);
        if (row.cancel) job->job->cancel();
        CreateRequest request;
        request.target = reserveZipTarget(folder + "/x.txt");
        request.files = sources();
        request.sign = row.sign;
        request.signCert = ZtPtr<ZtCertificate>(row.signer);
        job->job->create(std::move(request));
        const JobResult result = apptest::finish(*job);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.archive, folder + "/x.zip");
        if (row.warnings >= 0) {
            EXPECT_EQ(result.cntWarning, row.warnings);
        }
        if (row.written) {
            EXPECT_EQ(result.cntError, 0);
            EXPECT_GE(result.cntTotal, 6);
            EXPECT_EQ(entriesOf(folder), (std::set<std::string>{"x.txt", "sub", "x.zip"}));
            ::unlink(result.archive.c_str());
        } else {
            EXPECT_EQ(entriesOf(folder), (std::set<std::string>{"x.txt", "sub"}));
        }
        if (row.policyStatus || row.status == kStatusSignerMissing) {
            EXPECT_EQ(result.cntTotal, 0);
            EXPECT_EQ(result.cntError, 0);
        }
        EXPECT_FALSE(job->job->progressController()->isVisible());
    }
}

// Incompressible files are read twice (the compressed form came out larger, so each is stored):
// the window's percentage still climbs to the whole and never past it.
TEST_F(CreateJob, ProgressOfStoredFilesStaysWithinTheWhole) {
    REQUIRE_PEER("unzip");
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(tmp.file("random" + std::to_string(i) + ".bin"));
        cvtest::writeFile(files.back(), cvtest::randomString(3 << 20, 40 + i));
    }
    auto job = apptest::makeJob(session.get());
    CreateRequest request;
    request.target = reserveZipTarget(files.front());
    request.files = files;
    const std::string archive = request.target.path;
    job->job->create(std::move(request));
    // The percentages as the window shows them, seen after every event the job hops in with.
    std::set<int> shown;
    QLabel* percent = job->job->progressController()->textPercent();
    EXPECT_TRUE(apptest::waitFor(
        [&] {
            const QString text = percent->text();
            if (text.endsWith('%')) shown.insert(text.chopped(1).toInt());
            return job->job->finished();
        },
        600000));
    const JobResult r = apptest::finish(*job);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.cntTotal, 3);
    ASSERT_FALSE(shown.empty());
    EXPECT_LE(*shown.rbegin(), 100);
    EXPECT_GE(*shown.rbegin(), 60);
    // Each file was stored: the engine did read it twice.
    const cvtest::RunResult listing = run({"unzip", "-v", archive});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(listing.out.find("Defl"), std::string::npos) << listing.out;
}

// The name a request reserves: the next free " copy" name, a dangling link counts as taken, and
// the reservation is an empty file of this request's own.
TEST_F(CreateJob, ReservesTheArchiveName) {
    const std::string report = tmp.file("report.txt");
    cvtest::writeFile(report, "r");
    cvtest::writeFile(tmp.file("report.zip"), "taken");
    ASSERT_EQ(::symlink("nowhere", tmp.file("report copy.zip").c_str()), 0);
    const ZipTarget first = reserveZipTarget(report);
    EXPECT_EQ(first.status, 0u);
    EXPECT_EQ(first.path, tmp.file("report copy 2.zip"));
    EXPECT_EQ(cvtest::readFile(first.path), "");
    // A second request at once never shares it.
    const ZipTarget second = reserveZipTarget(report);
    EXPECT_EQ(second.path, tmp.file("report copy 3.zip"));
    const struct {
        const char* first;
        const char* zip;
    } names[] = {{"photos", "photos.zip"},
                 {"archive.tar.gz", "archive.tar.zip"},
                 {".profile", ".profile.zip"},
                 {"v1.2/readme", "v1.2/readme.zip"},
                 // A folder's name keeps its dot; a file's extension goes.
                 {"release-1.2", "release-1.2.zip"},
                 {"release-1.3.txt", "release-1.3.zip"}};
    ASSERT_EQ(::mkdir(tmp.file("v1.2").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(tmp.file("release-1.2").c_str(), 0755), 0);
    cvtest::writeFile(tmp.file("release-1.3.txt"), "r");
    for (const auto& n : names) {
        const ZipTarget t = reserveZipTarget(tmp.file(n.first));
        EXPECT_EQ(t.path, tmp.file(n.zip));
        EXPECT_EQ(t.status, 0u);
    }
    // A folder that cannot take the file: the code of the failure.
    const ZipTarget nowhere = reserveZipTarget(tmp.file("missing/x.txt"));
    EXPECT_EQ(nowhere.status, u32(ZT_E_FILE_NOT_FOUND));
}

}  // namespace
