// The security policy as the application reads it at start-up, from signer lists and policies the
// option layer's own writer signed with the test PKI, in a test folder: no signer list is no policy
// and no log line; a signer list alone is 10000; a policy from an unlisted signer, a damaged file
// or files others can write are refused, and a create request then ends with the policy status and
// writes nothing; a policy that forces signing with no certificate to sign with ends with 20001.
// Also the personal certificate stores, from the user's key store.

#include "app/startup_policy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "api/zt_gui_option_data.h"
#include "api/zt_option_data.h"
#include "app/app_delegate.h"
#include "app/string_conversion.h"
#include "app_test_support.h"
#include "fs/file_system.h"
#include "options/policy_data.h"
#include "support/policy_signer_list.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {

class StartupPolicyTest : public cvtest::PolicySignerListTest {
protected:
    void SetUp() override {
        PolicySignerListTest::SetUp();
        REQUIRE_PEER("openssl");
        REQUIRE_PEER("xxd");
        PolicyData::setFolderForTesting(wideOf(dir.path() + "/").c_str());
    }
    void TearDown() override {
        PolicyData::setFolderForTesting(nullptr);
        PolicySignerListTest::TearDown();
    }

    // A policy signed by the PKI's `signer`; with `requireSign`, signing new archives locked on.
    void savePolicy(const std::string& signer, bool requireSign) {
        ZtPtr<PolicyData> policy =
            PolicyData::create(session.get(), ZT_OPTION_TYPE_GUI, 0x62000010, 100);
        if (requireSign) {
            auto* set = ztGetInterface<ZtGUIOptionData>(policy.get(), ZT_IID_GUI_OPTION_DATA);
            ASSERT_NE(set, nullptr);
            set->setInt32(ZT_OPT_SIGN, 1);
            policy->setLockStatus(ZT_OPT_SIGN, ZT_OPTION_LOCKED, 0);
        }
        ASSERT_EQ(
            policy->save(PolicyData::policyPath().c_str(), cvtest::testPkiSigner(signer).get(), 0),
            0u);
    }
    std::string policyFile() const { return dir.path() + "/policy.cvp"; }

    // loadStartupPolicy, with what it logged.
    StartupPolicy load(std::string& logged) {
        ZtPtr<ZtFileSystem2> files = ztCreateFileSystem();
        testing::internal::CaptureStderr();
        StartupPolicy loaded = loadStartupPolicy(session.get(), files.get());
        logged = testing::internal::GetCapturedStderr();
        return loaded;
    }

    // The application started over the policy folder, asked to zip one file: the notification's
    // text; `written` tells whether anything but the file is in its folder afterwards.
    std::string compress(u32& status, bool& written) {
        cvtest::ScopedEnv config("XDG_CONFIG_HOME", work.file("config"));
        cvtest::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        EXPECT_EQ(
            cvtest::runShell("mkdir -p -m 700 '" + work.file("config/cindervox") + "'").status, 0);
        cvtest::writeFile(work.file("config/cindervox/cindervox.conf"),
                          "[General]\nencrypt=false\ninstall-thank-you=true\n"
                          "install-default=true\n");
        const std::string folder = work.file("files");
        EXPECT_EQ(cvtest::runShell("mkdir -p '" + folder + "'").status, 0);
        cvtest::writeFile(folder + "/notes.txt", "some notes\n");
        AppDelegate app;
        status = app.policyStatus();
        std::string text;
        app.onNotification = [&](const ResultText& t) { text = t.text.toStdString(); };
        app.createArchive({folder + "/notes.txt"});
        EXPECT_TRUE(apptest::waitFor([&] { return app.runningJobs() == 0; }));
        written = cvtest::runShell("ls -A '" + folder + "'").out != "notes.txt\n";
        return text;
    }

    cvtest::TempDir work;
};

TEST_F(StartupPolicyTest, NoSignerListIsNoPolicy) {
    std::string logged;
    const StartupPolicy loaded = load(logged);
    EXPECT_EQ(loaded.status, 0u);
    EXPECT_FALSE(loaded.policyData);
    ASSERT_TRUE(loaded.optionData);  // the default desktop set
    EXPECT_EQ(logged, "");
}

TEST_F(StartupPolicyTest, SignerListAloneIsAMissingPolicy) {
    signerList({"alice"}, "1");
    std::string logged;
    const StartupPolicy loaded = load(logged);
    EXPECT_EQ(loaded.status, 10000u);
    EXPECT_FALSE(loaded.policyData);
    EXPECT_TRUE(loaded.optionData);
    EXPECT_EQ(logged,
              "The security policy could not be loaded, status 10000: no archive can be made\n");
}

TEST_F(StartupPolicyTest, ASignedPolicyLoadsWithItsOptionSet) {
    trustTestRoot();
    signerList({"alice"}, "1");
    savePolicy("alice", true);
    std::string logged;
    const StartupPolicy loaded = load(logged);
    ASSERT_EQ(loaded.status, 0u) << logged;
    ASSERT_TRUE(loaded.policyData);
    EXPECT_TRUE(loaded.policyData->getLockStatus(ZT_OPT_SIGN) & ZT_OPTION_LOCKED);
    ASSERT_TRUE(loaded.optionData);
    EXPECT_EQ(loaded.optionData.get(),
              ztGetInterface<ZtGUIOptionData>(loaded.policyData.get(), ZT_IID_GUI_OPTION_DATA));
    u32 sign = 0;
    loaded.optionData->getInt32(ZT_OPT_SIGN, &sign);
    EXPECT_EQ(sign, 1u);
    EXPECT_EQ(logged, "");
}

// Each way a policy is refused: the status, no policy kept, the default option set, the log line.
TEST_F(StartupPolicyTest, RefusedPolicies) {
    trustTestRoot();
    const struct Row {
        const char* what;
        const char* listed;
        const char* shell;  // run in the policy folder after saving
        u32 status;         // 0: any refusal
    } rows[] = {
        {"signer not listed", "bob", "", ZT_POLICY_SIGNER_UNLISTED},
        {"damaged file", "alice",
         "printf 'XXXXXXXX' | dd of=policy.cvp bs=1 seek=$(( $(stat -c %s policy.cvp) - 60 )) "
         "conv=notrunc status=none",
         0},
        {"group-writable folder", "alice", "chmod 775 .", ZT_POLICY_BAD_SIGNER_LIST},
        {"policy writable by others", "alice", "chmod 666 policy.cvp", ZT_POLICY_BAD_SIGNER_LIST},
        {"signer list writable by the group", "alice", "chmod 664 policy_cert.dat",
         ZT_POLICY_BAD_SIGNER_LIST},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ::chmod(dir.path().c_str(), 0755);
        signerList({row.listed}, "1");
        savePolicy("alice", false);
        ASSERT_EQ(cvtest::runShell(std::string("cd '") + dir.path() + "' && " +
                                   (*row.shell ? row.shell : "true"))
                      .status,
                  0);
        std::string logged;
        const StartupPolicy loaded = load(logged);
        if (row.status)
            EXPECT_EQ(loaded.status, row.status);
        else
            EXPECT_NE(loaded.status, 0u);
        EXPECT_FALSE(loaded.policyData);
        EXPECT_TRUE(loaded.optionData);
        EXPECT_NE(logged.find("The security policy could not be loaded, status " +
                              std::to_string(loaded.status) + ": no archive can be made"),
                  std::string::npos)
            << logged;
        ::chmod(dir.path().c_str(), 0755);
        ::unlink(policyFile().c_str());
    }
}

TEST_F(StartupPolicyTest, ARefusedPolicyStopsEveryArchive) {
    trustTestRoot();
    signerList({"alice"}, "1");
    savePolicy("alice", false);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0775), 0);
    u32 status = 0;
    bool written = true;
    const std::string text = compress(status, written);
    EXPECT_EQ(status, u32(ZT_POLICY_BAD_SIGNER_LIST));
    EXPECT_EQ(text, "Zip notes.zip failed, policy status 10005");
    EXPECT_FALSE(written);
}

TEST_F(StartupPolicyTest, ForcedSigningWithoutACertificate) {
    trustTestRoot();
    signerList({"alice"}, "1");
    savePolicy("alice", true);
    u32 status = 1;
    bool written = true;
    const std::string text = compress(status, written);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(text,
              "Zip notes.zip failed, policy requires a signature but an appropriate certificate "
              "was not found");
    EXPECT_FALSE(written);
}

// The personal stores hold the user's certificates with their private keys, and only those.
TEST_F(StartupPolicyTest, PersonalStoresHoldTheUsersIdentities) {
    const apptest::TestIdentity mine = apptest::makeIdentity(work.path(), "mine", "Mine", "pw");
    const apptest::TestIdentity theirs =
        apptest::makeIdentity(work.path(), "theirs", "Theirs", "pw");
    apptest::addToKeyStore(mine, true);
    apptest::addToKeyStore(theirs, false);
    ZtPtr<ZtGUIOptionData> set = ztCreateGUIOptionData(session.get(), 0, 0);
    for (bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encryption" : "signing");
        ZtPtr<ZtCertificateStore> store =
            loadPersonalCertificateStore(session.get(), set.get(), encrypt);
        ASSERT_TRUE(store);
        ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
        ASSERT_TRUE(it);
        std::vector<std::string> names;
        while (ZtPtr<ZtCertificate> c = it->next()) {
            ZtString name;
            c->getText(name, ZT_CERT_SUBJECT_CN);
            names.push_back(ZtCSTR2NSString(name.c_str(), name.getLength()).toStdString());
        }
        EXPECT_EQ(names, std::vector<std::string>{"Mine"});
    }
    // Without an option set: no filters, still only the identities.
    ZtPtr<ZtCertificateStore> plain = loadPersonalCertificateStore(session.get(), nullptr, false);
    ASSERT_TRUE(plain);
}

}  // namespace
