// The preferences window and model, offscreen with a temporary XDG_CONFIG_HOME: the first-run
// values, each control's key written at once (file 0600), the policy's forced and locked values as
// one table over stand-in policies, the certificate lists (RSA only, sorted, a stored choice found
// again, a vanished one selecting none), the extraction folder's tags and the keyboard and
// accessibility check.

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/zt_certificate_factories.h"
#include "api/zt_gui_option_data.h"
#include "api/zt_option_data.h"
#include "app/preference_window_controller.h"
#include "app/preferences_model.h"
#include "app/string_conversion.h"
#include "app_test_support.h"
#include "support/fake_policy.h"
#include "support/test_support.h"

namespace {

// Fixture for the tests of the window and its controller. Members are built in declaration order,
// so XDG_CONFIG_HOME and HOME already point into the temporary folder when the session and the
// PreferencesModel are made. Moving `config` or `home` below them would let the model start with
// the real user's settings.
class PreferenceWindowTest : public cvtest::TempDirTest {
protected:
    // Calling this again within a test stands for a new start of the program: the controller is
    // new, while the PreferencesModel and its file carry over. The arguments are plain pointers,
    // so callers keep the owning ZtPtr in a variable declared before the controller, which
    // therefore goes first at the end of the scope.
    std::unique_ptr<PreferenceWindowController> make(ZtCertificateStore* encryptStore = nullptr,
                                                     ZtCertificateStore* signStore = nullptr,
                                                     ZtPolicyData3* policy = nullptr) {
        return std::make_unique<PreferenceWindowController>(session.get(), encryptStore, signStore,
                                                            policy, *prefs);
    }
    // A store holding the certificates of `ids`, in that order, read from one PEM file.
    ZtPtr<ZtCertificateStore> storeOf(const std::vector<apptest::TestIdentity>& ids) {
        // The PEM file is expected beside the DER file under the same base name. Dropping the last
        // 4 characters and adding the other suffix turns "/t/b.der" into "/t/b.pem", so `der` has
        // to end in a suffix of exactly that length.
        std::string pem;
        for (const apptest::TestIdentity& id : ids)
            pem += cvtest::readFile(id.der.substr(0, id.der.size() - 4) + ".pem");
        // The counter gives each store a file of its own, store1.pem, store2.pem and so on, so a
        // test that builds several stores doesn't overwrite an earlier one.
        const std::string path = tmp.file("store" + std::to_string(++stores) + ".pem");
        cvtest::writeFile(path, pem);
        return ztCreateCertificateFromFile(session.get(), widePath(path).c_str(), nullptr);
    }
    // `name` keeps the files of different identities apart, while `commonName` is the text the
    // tests later find in subjectName() and in the popups. Two identities in one test need
    // different names.
    apptest::TestIdentity rsa(const std::string& name, const std::string& commonName) {
        return apptest::makeIdentity(tmp.path(), name, commonName, "unused");
    }
    // A DSA certificate with the same key usages as the RSA ones.
    apptest::TestIdentity dsa(const std::string& name) {
        apptest::TestIdentity id;
        // The base path goes into the shell command within single quotes, but `name` is also used
        // bare in the subject, so it has to be a plain word without blanks or shell characters.
        const std::string base = tmp.file(name);
        id.name = name;
        id.der = base + ".der";
        id.key = base + ".key";
        // Three steps joined by &&, so a failing one stops the rest and shows in the status: write
        // the DSA parameters, make a key and a self-signed certificate from them, then convert
        // that certificate to DER. storeOf() reads the PEM file of the second step. With usages
        // like those of the RSA certificates, the lists have only the kind of key to tell this one
        // by.
        const cvtest::RunResult made = cvtest::runShell(
            "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out '" +
            base + ".param' && openssl req -x509 -newkey 'dsa:" + base +
            ".param' -nodes -keyout '" + id.key + "' -out '" + base +
            ".pem' -days 30 -subj /CN=" + name +
            " -addext keyUsage=critical,keyEncipherment,digitalSignature && openssl x509 -in '" +
            base + ".pem' -outform DER -out '" + id.der + "'");
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and
        // can't be used in a function that returns one.
        EXPECT_EQ(made.status, 0) << made.err;
        return id;
    }
    // The raw text of the file, for checks on how a key is spelled there or that it is missing,
    // which don't depend on the model's own reading.
    std::string iniText() const { return cvtest::readFile(prefs->path().toStdString()); }
    // The value of `key` as a fresh reader of the file sees it.
    QVariant stored(const char* key) const { return PreferencesModel().value(key); }

    cvtest::ScopedEnv config{"XDG_CONFIG_HOME", tmp.file("config")};
    cvtest::ScopedEnv home{"HOME", tmp.path()};
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    std::unique_ptr<PreferencesModel> prefs = std::make_unique<PreferencesModel>();
    int stores = 0;
};

// With nothing selected, currentData() is invalid and reads as 0, which is also a tag in use. A
// test for an empty selection therefore looks at currentIndex() being -1 instead.
int selectedTag(QComboBox* popup) { return popup->currentData().toInt(); }

// Goes by tag and not by position, since a policy can take an entry out of the popup and shift the
// others. setCurrentIndex() doesn't emit QComboBox's activated signal, so the tests call the
// matching onSelect method afterwards. The ASSERT leaves only this helper; the calling test goes
// on.
void selectTag(QComboBox* popup, int tag) {
    const int index = popup->findData(tag);
    ASSERT_GE(index, 0) << tag;
    popup->setCurrentIndex(index);
}

TEST_F(PreferenceWindowTest, FirstRunValuesAndTheWindow) {
    auto controller = make();
    EXPECT_TRUE(controller->encrypt());
    EXPECT_EQ(controller->encryptType(), 4);
    EXPECT_FALSE(controller->sign());
    EXPECT_EQ(controller->encryptCertificate(), nullptr);
    EXPECT_EQ(controller->signCertificate(), nullptr);
    // The chooser offers "/x", yet the result holds no folder: with the first-run tag the
    // chooser's answer must not be used.
    EXPECT_EQ(controller->extractFolder({}, [](const auto&) { return FolderChoice("/x"); }).folder,
              std::nullopt);
    // Building a controller and asking for its state only reads. This check has to come before
    // window(), which creates the file.
    EXPECT_FALSE(cvtest::fileExists(prefs->path().toStdString()));

    // window() loads the controls, so it comes before any use of the tab view, popups and boxes.
    // The state getters checked above work without it.
    QMainWindow* window = controller->window();
    ASSERT_EQ(controller->tabView()->count(), 3);
    EXPECT_EQ(selectedTag(controller->popupExtractTarget()), kExtractNextToArchive);
    EXPECT_EQ(controller->popupExtractTarget()->count(), 4);
    EXPECT_TRUE(controller->checkEncrypt()->isEnabled());
    EXPECT_TRUE(controller->checkEncrypt()->isChecked());
    EXPECT_TRUE(controller->popupEncryptMethod()->isEnabled());
    EXPECT_EQ(selectedTag(controller->popupEncryptMethod()), 4);
    EXPECT_EQ(controller->popupEncryptMethod()->count(), 5);
    EXPECT_FALSE(controller->popupEncryptCert()->isEnabled());  // tag 4 takes no certificate
    // No signing certificate: neither the box nor the popup can be used.
    EXPECT_FALSE(controller->checkSign()->isEnabled());
    EXPECT_FALSE(controller->popupSignCert()->isEnabled());

    // Loading the window ran the handlers, which wrote what they show; privately.
    struct stat st {};
    ASSERT_EQ(::stat(prefs->path().toUtf8().constData(), &st), 0);
    // The mask drops the file type bits that stat() also returns: a regular file's 0100600 becomes
    // 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(stored(PREFERENCE_ENCRYPT).toBool());
    EXPECT_EQ(stored(PREFERENCE_ENCRYPT_TYPE_TAG).toInt(), 4);
    EXPECT_FALSE(stored(PREFERENCE_SIGN).toBool());

    // The formats table: 15 rows in the table's order, with their extensions.
    QAbstractItemModel* formats = controller->tableFormat()->model();
    ASSERT_EQ(formats->rowCount(), 15);
    EXPECT_EQ(formats->index(0, 1).data().toString(), "ZIP Archives");
    EXPECT_EQ(formats->index(0, 2).data().toString(), "zip, z01");
    EXPECT_EQ(formats->index(5, 2).data().toString(), "bz2, bzip2, bz");
    EXPECT_EQ(formats->index(14, 1).data().toString(), "XXEncoded Documents");
    for (int i = 0; i < formats->rowCount(); ++i)
        EXPECT_FALSE(formats->index(i, 0).data(Qt::AccessibleTextRole).toString().isEmpty());

    // On every tab, every control labelled and reachable; Escape closes the window.
    for (int tab = 0; tab < controller->tabView()->count(); ++tab) {
        SCOPED_TRACE(tab);
        controller->tabView()->setCurrentIndex(tab);
        // Shown anew in every round, because the check below ends with the window closed. The
        // lambda is how the helper learns that it has closed, and an empty string from it means no
        // problems.
        window->show();
        EXPECT_EQ(apptest::accessibilityProblems(window, [&] { return !window->isVisible(); }), "");
        EXPECT_FALSE(window->isVisible());
    }
}

TEST_F(PreferenceWindowTest, EachHandlerWritesItsKeyAtOnce) {
    REQUIRE_PEER("openssl");
    // The store order is Bea, adam, but the lists sort without regard to case, so adam gets index
    // 0 and Bea index 1. A plain byte comparison would put "B" before "a" and swap the two, and
    // the index checks below would fail.
    const std::vector<apptest::TestIdentity> ids = {rsa("b", "Bea"), rsa("a", "adam")};
    ZtPtr<ZtCertificateStore> store = storeOf(ids);
    auto controller = make(store.get(), store.get());
    controller->window();
    ASSERT_EQ(controller->encryptCerts().size(), 2u);

    // The box starts checked, as encryption is on by default, so the first click turns it off and
    // the second turns it on again. The method popup follows the box.
    controller->checkEncrypt()->click();
    EXPECT_FALSE(controller->encrypt());
    EXPECT_FALSE(stored(PREFERENCE_ENCRYPT).toBool());
    EXPECT_FALSE(controller->popupEncryptMethod()->isEnabled());
    controller->checkEncrypt()->click();
    EXPECT_TRUE(stored(PREFERENCE_ENCRYPT).toBool());

    // Tag 3 takes a certificate, unlike the first-run tag 4, so choosing it is what makes the
    // certificate popup usable for the next step.
    selectTag(controller->popupEncryptMethod(), 3);
    controller->onSelectEncryptMethod();
    EXPECT_EQ(controller->encryptType(), 3);
    EXPECT_EQ(stored(PREFERENCE_ENCRYPT_TYPE_TAG).toInt(), 3);
    EXPECT_TRUE(controller->popupEncryptCert()->isEnabled());

    // Index 1 is Bea and not the first entry, which is preselected when nothing is stored, so the
    // check can't pass unless the handler took the new choice.
    controller->popupEncryptCert()->setCurrentIndex(1);
    controller->onSelectEncryptCert();
    const auto& chosen = controller->encryptCertificate();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->subjectName(), "Bea");
    EXPECT_EQ(stored(PREFERENCE_ENCRYPT_CERT_ISSUER).toString(), chosen->issuer());
    EXPECT_EQ(stored(PREFERENCE_ENCRYPT_CERT_SERIAL).toString(), chosen->serial());

    // Having a signing certificate enables the box, but the popup waits until the box is checked.
    EXPECT_TRUE(controller->checkSign()->isEnabled());
    EXPECT_FALSE(controller->popupSignCert()->isEnabled());
    controller->checkSign()->click();
    EXPECT_TRUE(stored(PREFERENCE_SIGN).toBool());
    EXPECT_TRUE(controller->popupSignCert()->isEnabled());
    controller->popupSignCert()->setCurrentIndex(0);
    controller->onSelectSignCert();
    ASSERT_TRUE(controller->signCertificate());
    EXPECT_EQ(controller->signCertificate()->subjectName(), "adam");
    EXPECT_EQ(stored(PREFERENCE_SIGN_CERT_SERIAL).toString(),
              controller->signCertificate()->serial());
    EXPECT_EQ(stored(PREFERENCE_SIGN_CERT_ISSUER).toString(),
              controller->signCertificate()->issuer());

    selectTag(controller->popupExtractTarget(), kExtractToDesktop);
    controller->onSelectExtractTarget();
    EXPECT_EQ(stored(PREFERENCE_EXTRACT_FOLDER_TAG).toInt(), kExtractToDesktop);
    // The desktop folder resolves below the fixture's HOME. The null chooser fits here because
    // this tag is answered without asking.
    EXPECT_EQ(controller->extractFolder({}, nullptr).folder, tmp.file("Desktop"));

    struct stat st {};
    // Checked again after many writes, since a save that put a new file in place of the old one
    // could bring back wider permissions.
    ASSERT_EQ(::stat(prefs->path().toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = iniText();
    // The certificate keys are looked for without a value, because issuer and serial belong to
    // certificates made during the run.
    for (const char* key : {"encrypt=true", "encrypt_type_tag=3", "sign=true",
                            "extract_folder_tag=1", "encrypt_cert_issuer=", "sign_cert_serial="})
        EXPECT_NE(text.find(key), std::string::npos) << key << "\n" << text;
}

// What a policy forces and locks, over stand-in policies: the stored choice is tag 1 with
// encryption on and signing off unless a row's policy says otherwise.
TEST_F(PreferenceWindowTest, ApplyPolicyTable) {
    REQUIRE_PEER("openssl");
    const apptest::TestIdentity key = rsa("key", "Contingency");
    ZtPtr<ZtCertificateStore> contingency = storeOf({key});
    // The fields up to `sign` are input, the rest is the expected state. lock28, lock161 and
    // lock162 are the locks on ZT_OPT_ENCRYPT_OPTIONS, ZT_OPT_ENCRYPT and ZT_OPT_SIGN, and `word`
    // is the value of the first of these. In the rows a lock of 0x04 makes the policy's value
    // count, while 0x08 changes nothing. The low byte of `word` picks the method: 0x4102 has low
    // byte 2 and gives tag 3. For low byte 0 the algorithm decides between tags 1 and 4.
    const struct Row {
        const char* what;
        bool policy;
        bool keys;
        u32 lock28;
        u32 word;
        u32 algorithm;
        u32 lock161;
        u32 encrypt;
        u32 lock162;
        u32 sign;
        int tag;
        bool lockMethod;
        bool encryptOn;
        bool lockEncrypt;
        bool signOn;
        bool lockSign;
    } rows[] = {
        {"no policy", false, false, 0, 0, 0, 0, 0, 0, 0, 1, false, true, false, false, false},
        {"nothing locked", true, false, 0, 0x4101, 1, 0, 0, 0, 0, 1, false, true, false, false,
         false},
        {"partly locked", true, false, 0x08, 0x4101, 1, 0x08, 0, 0x08, 1, 1, false, true, false,
         false, false},
        {"contingency keys", true, true, 0, 0, 0, 0, 0, 0, 0, 2, false, true, false, false, false},
        {"low byte 0, traditional", true, false, 0x04, 0x4100, 1, 0, 0, 0, 0, 1, true, true, false,
         false, false},
        {"low byte 0, AES", true, false, 0x04, 0x4100, 0x6610, 0, 0, 0, 0, 4, true, true, false,
         false, false},
        {"low byte 1", true, false, 0x04, 0x4101, 0x6610, 0, 0, 0, 0, 2, true, true, false, false,
         false},
        {"low byte 2", true, false, 0x04, 0x4102, 0x6610, 0, 0, 0, 0, 3, true, true, false, false,
         false},
        {"low byte 3", true, false, 0x04, 0x4103, 0x6610, 0, 0, 0, 0, 0, true, true, false, false,
         false},
        {"low byte 7", true, false, 0x04, 0x4107, 0x6610, 0, 0, 0, 0, 1, true, true, false, false,
         false},
        {"encryption forced off", true, false, 0, 0, 0, 0x04, 0, 0, 0, 1, false, false, true, false,
         false},
        {"signing forced on", true, false, 0, 0, 0, 0, 0, 0x04, 1, 1, false, true, false, true,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Set back for every row, because window() at the end of the previous row stored that
        // row's outcome, such as encryption off or signing on.
        prefs->setEncryptType(1);
        prefs->setEncrypt(true);
        prefs->setSign(false);
        ZtPtr<cvtest::FakePolicy> policy = cvtest::FakePolicy::create();
        if (row.keys) policy->contingencyKeys = contingency;
        ZtPtr<ZtGUIOptionData> set = ztCreateGUIOptionData(session.get(), 0, 0);
        // A zero here means that the option is left unset in the policy. ZT_OPT_ENCRYPT and
        // ZT_OPT_SIGN are set in any case, so the row "nothing locked" shows that an encrypt value
        // of 0 without its lock doesn't turn encryption off.
        if (row.algorithm) set->setInt32(ZT_OPT_ENCRYPT_METHOD, row.algorithm);
        if (row.word) set->setInt32(ZT_OPT_ENCRYPT_OPTIONS, row.word);
        set->setInt32(ZT_OPT_ENCRYPT, row.encrypt);
        set->setInt32(ZT_OPT_SIGN, row.sign);
        policy->optionSet = ZtPtr<ZtObject>(set.get());
        if (row.lock28) policy->locks[ZT_OPT_ENCRYPT_OPTIONS] = row.lock28;
        if (row.lock161) policy->locks[ZT_OPT_ENCRYPT] = row.lock161;
        if (row.lock162) policy->locks[ZT_OPT_SIGN] = row.lock162;

        // Rows without a policy pass null, although a FakePolicy was built. `policy` is declared
        // before the controller and so outlives it.
        auto controller = make(nullptr, nullptr, row.policy ? policy.get() : nullptr);
        EXPECT_EQ(controller->encryptType(), row.tag);
        EXPECT_EQ(controller->lockEncryptMethod(), row.lockMethod);
        EXPECT_EQ(controller->haveContingencyKey(), row.keys);
        EXPECT_EQ(controller->encrypt(), row.encryptOn);
        EXPECT_EQ(controller->lockEncrypt(), row.lockEncrypt);
        EXPECT_EQ(controller->sign(), row.signOn);
        EXPECT_EQ(controller->lockSign(), row.lockSign);
        // Only the state: the stored values change when the window loads.
        EXPECT_EQ(prefs->encryptType(), 1);

        controller->window();
        QComboBox* methods = controller->popupEncryptMethod();
        // Contingency keys remove tag 1 from the popup, which is why the stored tag 1 turns into 2
        // in that row.
        EXPECT_EQ(methods->findData(1) >= 0, !row.keys);
        EXPECT_EQ(controller->checkEncrypt()->isEnabled(), !row.lockEncrypt);
        EXPECT_EQ(methods->isEnabled(), row.encryptOn && !row.lockMethod);
        // A tag the popup doesn't offer can't be selected, so the selection is compared only when
        // the entry exists.
        if (methods->findData(row.tag) >= 0) {
            EXPECT_EQ(selectedTag(methods), row.tag);
        }
        // Loading the window stored the state the policy led to: in the row "low byte 2" the
        // stored tag goes from 1 to 3.
        EXPECT_EQ(prefs->encryptType(), row.tag);
        EXPECT_EQ(prefs->encrypt(), row.encryptOn);
        EXPECT_EQ(prefs->sign(), row.signOn);
    }
}

TEST_F(PreferenceWindowTest, CertificateListsHoldRsaKeysSortedAndFindTheStoredChoice) {
    REQUIRE_PEER("openssl");
    const apptest::TestIdentity zed = rsa("zed", "zed"), adam = rsa("adam", "Adam"),
                                bob = rsa("bob", "bob"), other = rsa("other", "Other");
    const apptest::TestIdentity dsaId = dsa("dsa");

    // DSA only: empty lists, no signing.
    ZtPtr<ZtCertificateStore> dsaOnly = storeOf({dsaId});
    {
        // Each controller lives in a block of its own and is gone before the next one starts, so
        // whatever carries over has come through the preferences.
        auto controller = make(dsaOnly.get(), dsaOnly.get());
        EXPECT_TRUE(controller->encryptCerts().empty());
        EXPECT_TRUE(controller->signCerts().empty());
        controller->window();
        EXPECT_EQ(controller->popupEncryptCert()->count(), 0);
        EXPECT_FALSE(controller->checkSign()->isEnabled());
        EXPECT_FALSE(controller->popupSignCert()->isEnabled());
    }

    // RSA keys sorted by name, whatever the case, the DSA one left out; the first is chosen when
    // nothing is stored.
    ZtPtr<ZtCertificateStore> mixed = storeOf({zed, dsaId, adam, bob});
    // Kept outside the block as plain strings, because they are compared after this controller and
    // its certificates are gone.
    std::string bobIssuer, bobSerial;
    {
        auto controller = make(mixed.get(), mixed.get());
        for (const auto* list : {&controller->encryptCerts(), &controller->signCerts()}) {
            ASSERT_EQ(list->size(), 3u);
            EXPECT_EQ((*list)[0]->subjectName(), "Adam");
            EXPECT_EQ((*list)[1]->subjectName(), "bob");
            EXPECT_EQ((*list)[2]->subjectName(), "zed");
        }
        ASSERT_TRUE(controller->encryptCertificate());
        EXPECT_EQ(controller->encryptCertificate()->subjectName(), "Adam");
        EXPECT_EQ(controller->signCertificate()->subjectName(), "Adam");
        controller->window();
        EXPECT_TRUE(controller->checkSign()->isEnabled());
        EXPECT_EQ(controller->popupSignCert()->currentText(), "Adam");
        // In the sorted list Adam is 0, bob 1 and zed 2, so both popups move from the preselected
        // Adam to bob.
        controller->popupEncryptCert()->setCurrentIndex(1);
        controller->onSelectEncryptCert();
        controller->popupSignCert()->setCurrentIndex(1);
        controller->onSelectSignCert();
        bobIssuer = controller->encryptCertificate()->issuer().toStdString();
        bobSerial = controller->encryptCertificate()->serial().toStdString();
    }

    // The stored choice is found again at the next start.
    {
        auto controller = make(mixed.get(), mixed.get());
        ASSERT_TRUE(controller->encryptCertificate());
        EXPECT_EQ(controller->encryptCertificate()->subjectName(), "bob");
        EXPECT_EQ(controller->encryptCertificate()->serial().toStdString(), bobSerial);
        EXPECT_EQ(controller->signCertificate()->subjectName(), "bob");
        controller->window();
        EXPECT_EQ(controller->popupEncryptCert()->currentIndex(), 1);
        EXPECT_EQ(controller->popupSignCert()->currentIndex(), 1);
    }

    // Gone from the stores: nothing is chosen, never another identity.
    ZtPtr<ZtCertificateStore> without = storeOf({zed, adam, other});
    {
        // This store again holds three RSA certificates, sorted as Adam, Other, zed. Index 1,
        // where bob was, is now Other, so a choice remembered by position would pick the wrong
        // identity. Nor may it fall back to the first entry, as it does when nothing is stored.
        auto controller = make(without.get(), without.get());
        EXPECT_EQ(controller->encryptCerts().size(), 3u);
        EXPECT_EQ(controller->encryptCertificate(), nullptr);
        EXPECT_EQ(controller->signCertificate(), nullptr);
        controller->window();
        EXPECT_EQ(controller->popupEncryptCert()->currentIndex(), -1);
        EXPECT_EQ(controller->popupSignCert()->currentIndex(), -1);
        // The stored choice stays until the user picks another.
        EXPECT_EQ(stored(PREFERENCE_SIGN_CERT_SERIAL).toString().toStdString(), bobSerial);
        EXPECT_EQ(stored(PREFERENCE_ENCRYPT_CERT_ISSUER).toString().toStdString(), bobIssuer);
    }
}

TEST_F(PreferenceWindowTest, ExtractionFolderChoices) {
    const std::string first = tmp.file("first");
    int asked = 0;
    // The chooser below captures this by reference, so assigning a new value changes its next
    // reply; nullopt stands for a cancelled dialog.
    std::optional<std::string> answer = first;
    auto controller = make();
    // Replaces the folder dialog, which a test without a user couldn't answer, and is set before
    // the handlers can run.
    controller->folderChooser = [&] {
        ++asked;
        return answer;
    };
    controller->window();
    QComboBox* popup = controller->popupExtractTarget();

    // Tag 3 with a folder chosen, then chosen again and cancelled: the folder stays.
    selectTag(popup, kExtractToStoredFolder);
    controller->onSelectExtractTarget();
    EXPECT_EQ(popup->currentText().toStdString(), "Other: " + first);
    EXPECT_EQ(stored(PREFERENCE_EXTRACT_FOLDER).toString().toStdString(), first);
    answer = std::nullopt;
    // Moves to another tag first, so that going back to the stored-folder tag is a real change, as
    // when a user picks it again.
    selectTag(popup, kExtractNextToArchive);
    controller->onSelectExtractTarget();
    selectTag(popup, kExtractToStoredFolder);
    controller->onSelectExtractTarget();
    // One question for each of the two picks of the stored-folder tag; the move to the archive's
    // own folder asked nothing.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(stored(PREFERENCE_EXTRACT_FOLDER_TAG).toInt(), kExtractToStoredFolder);
    EXPECT_EQ(stored(PREFERENCE_EXTRACT_FOLDER).toString().toStdString(), first);
    EXPECT_EQ(controller->extractFolder({}, nullptr).folder, first);

    // Tag 2 asks on every request, for the request's archives: its answer is the request's.
    selectTag(popup, kExtractAskEachTime);
    controller->onSelectExtractTarget();
    // Still 2: choosing this tag doesn't open the chooser, which is left to each extraction
    // request.
    EXPECT_EQ(asked, 2);
    std::vector<FolderChoice> answers = {FolderChoice("/one"), FolderChoice(),
                                         FolderChoice(std::nullopt, true)};
    size_t requests = 0;
    // Hands out the answers in order and has just three of them, so extractFolder() has to call it
    // once per request; the count after the loop confirms that.
    auto perRequest = [&](const std::vector<std::string>& archives) {
        EXPECT_EQ(archives, std::vector<std::string>{"/d/a.zip"});
        return answers[requests++];
    };
    for (const FolderChoice& expected : answers) {
        const FolderChoice choice = controller->extractFolder({"/d/a.zip"}, perRequest);
        EXPECT_EQ(choice.folder, expected.folder);
        EXPECT_EQ(choice.cancelled, expected.cancelled);
    }
    EXPECT_EQ(requests, 3u);

    // With no folder before, a cancelled chooser stores tag 3 and removes the folder key.
    prefs->setStoredExtractFolder(std::nullopt);
    prefs->setExtractFolderTag(0);
    // A second controller over the same preferences, which now hold no folder, so the cancelled
    // chooser has no earlier one to keep.
    auto fresh = make();
    fresh->folderChooser = [] { return std::optional<std::string>(); };
    fresh->window();
    selectTag(fresh->popupExtractTarget(), kExtractToStoredFolder);
    fresh->onSelectExtractTarget();
    EXPECT_EQ(stored(PREFERENCE_EXTRACT_FOLDER_TAG).toInt(), kExtractToStoredFolder);
    EXPECT_FALSE(stored(PREFERENCE_EXTRACT_FOLDER).isValid());
    // The equals sign matters: "extract_folder_tag=" is in the file too, and a search without the
    // sign would find it.
    EXPECT_EQ(iniText().find("extract_folder="), std::string::npos) << iniText();
    // The stored-folder tag without a folder gives no folder, and does so without asking.
    EXPECT_EQ(fresh->extractFolder({}, nullptr).folder, std::nullopt);

    // A stored folder is shown in the popup when the window loads.
    prefs->setStoredExtractFolder(first);
    prefs->setExtractFolderTag(kExtractToStoredFolder);
    auto shown = make();
    shown->window();
    EXPECT_EQ(shown->popupExtractTarget()->currentText().toStdString(), "Other: " + first);
}

}  // namespace

namespace {

// Signing asked for while the stored certificate is gone (none chosen) and no policy requires it:
// the archive is written unsigned, and the result warns.
TEST(UnsignedArchive, SigningWithoutAChosenCertificateWarns) {
    // A plain TEST without the fixture, as it needs no preferences: the request itself asks for
    // signing and carries no certificate.
    cvtest::TempDir tmp;
    cvtest::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    cvtest::writeFile(tmp.file("x.txt"), "x\n");
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    auto job = apptest::makeJob(session.get());
    CreateRequest request;
    // The target is derived from the file to be packed: x.txt leads to x.zip in the same folder,
    // which is checked at the end.
    request.target = reserveZipTarget(tmp.file("x.txt"));
    request.files = {tmp.file("x.txt")};
    request.sign = true;
    // Capturing starts before the job is created and ends after finish() has returned the result,
    // so that the warning falls in between. The request is moved into the job and must not be used
    // afterwards.
    testing::internal::CaptureStderr();
    job->job->create(std::move(request));
    const JobResult result = apptest::finish(*job);
    const std::string logged = testing::internal::GetCapturedStderr();
    // A missing certificate doesn't fail the job: the status stays 0 with no errors, and the one
    // warning is what tells the user that the signature was left out.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.cntWarning, 1);
    EXPECT_EQ(result.cntError, 0);
    EXPECT_TRUE(cvtest::fileExists(tmp.file("x.zip")));
    EXPECT_NE(logged.find("No signing certificate chosen"), std::string::npos) << logged;
}

}  // namespace
