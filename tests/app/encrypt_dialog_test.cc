// The encryption dialog and the password listener's encryption side, offscreen, answered as a user
// would: the two forms by kind, the OK rules in their order, the recipient list from a temporary
// key store of `openssl req -x509` certificates (RSA only, each listed once, the preferences'
// certificate selected), the search (entries split on ";" and line breaks, unresolved entries kept,
// one search against slapd on loopback), Space, Enter and Escape; one dialog per job (a
// recipients-only answer too), the policy's contingency keys and its forced encryption; then real
// create jobs: tag 4 and tag 1 read by the peers, tags 0, 2 and 3 read back by our own extract
// job, contingency keys that open the archive, and a signer's key passphrase asked once.

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "api/zt_cert_config_data.h"
#include "api/zt_certificate_factories.h"
#include "api/zt_listeners.h"
#include "api/zt_option_data.h"
#include "app/certificate.h"
#include "app/encrypt_window_controller.h"
#include "app/key_password_listener.h"
#include "app/modal_sheet.h"
#include "app/password_listener.h"
#include "app/progress_window_controller.h"
#include "app/string_conversion.h"
#include "app_test_support.h"
#include "platform/key_store.h"
#include "support/fake_policy.h"
#include "support/ldap_server.h"
#include "support/test_support.h"

namespace {

using apptest::ModalScript;
using cvtest::run;

// These values are the `kind` argument that the dialog and the listener receive. Create jobs start
// from a small tag instead: EncryptJob passes tag 4 and expects the short passphrase form, and
// tags 0, 2 and 3 and expects the full one.
constexpr u32 kPassphraseOnly = 0x30001;  // AE-2: the default tag 4
constexpr u32 kTraditional = 0x10001;
// The tables below expect the last two bits of the 0x6610 kinds to choose the methods: 1 allows a
// passphrase, 2 allows recipients. 0x66100003 has both, and 0x66100000 in FormsByKind has neither.
constexpr u32 kStrongEither = 0x66100003;
constexpr u32 kStrongPassphrase = 0x66100001;
constexpr u32 kStrongCertificates = 0x66100002;
// All four keys are locked with this one passphrase, so a script can answer any key prompt with
// it. Which key is being asked for shows only in the prompt's text, and the job tests check that
// separately.
constexpr char kKeyPassphrase[] = "p12 key passphrase";

// The identities every test of this file uses, made once (RSA key generation is the slow part).
struct Identities {
    // The certificate files read later through `ecDer` and `dave.der` lie in this directory, so it
    // has to last as long as any test that uses them.
    cvtest::TempDir dir;
    apptest::TestIdentity alice, bob, carol, dave;
    std::string ecDer;  // an EC certificate with the same key usage: never listed
};
// The lambda runs on the first call only, and later calls return the same object. It is never
// deleted, so the reference and the file paths stay valid across all tests of the process.
Identities& identities() {
    static Identities* made = [] {
        auto* ids = new Identities;
        ids->alice = apptest::makeIdentity(ids->dir.path(), "alice", "Alice Able", kKeyPassphrase);
        // The lower-case "bob" is deliberate test data. Ignoring case he sorts between Alice and
        // Carol, while a plain byte comparison would put him after "Carol Cole", because 'b' is
        // 0x62 and 'C' is 0x43.
        ids->bob = apptest::makeIdentity(ids->dir.path(), "bob", "bob Baker", kKeyPassphrase);
        ids->carol = apptest::makeIdentity(ids->dir.path(), "carol", "Carol Cole", kKeyPassphrase);
        // Dave is made here but SetUp does not put him in the key store, so a dialog can list him
        // only after the directory search has found him.
        ids->dave =
            apptest::makeIdentity(ids->dir.path(), "dave", "Dave Directory", kKeyPassphrase);
        const std::string ec = ids->dir.file("ec");
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and this lambda
        // has to return a pointer.
        EXPECT_EQ(
            run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", ec + ".key", "-out", ec + ".pem", "-days", "30", "-subj",
                 "/CN=Eve Elliptic", "-addext", "keyUsage=keyEncipherment,digitalSignature"})
                .status,
            0);
        ids->ecDer = ec + ".der";
        EXPECT_EQ(
            run({"openssl", "x509", "-in", ec + ".pem", "-outform", "DER", "-out", ids->ecDer})
                .status,
            0);
        return ids;
    }();
    return *made;
}

// The length comes from the buffer, so no terminating zero is needed. An empty buffer is answered
// before its data pointer is used.
std::string passphraseOf(const ZtBuffer& b) {
    return b.isEmpty() ? std::string()
                       : std::string(static_cast<const char*>(b.getData()), b.getLength());
}

// Keeps the dialog's own order, so the tests can check sorting and marks with one comparison. A
// trailing " *" means the recipient is selected.
std::vector<std::string> namesOf(const EncryptWindowController& dialog) {
    std::vector<std::string> names;
    for (const auto& c : dialog.recipients())
        names.push_back(c->subjectName().toStdString() + (c->enable() ? " *" : ""));
    return names;
}

// Returns the common names sorted by bytes, so callers need not know the order in which a store
// holds its entries. A null store gives an empty list, but a certificate held twice appears twice,
// which is how the tests notice duplicates.
std::vector<std::string> subjectsOf(ZtCertificateStore* store) {
    std::vector<std::string> names;
    if (!store) return names;
    ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
    // The loop ends when next() returns a null pointer, which is also the first answer of an empty
    // store.
    while (ZtPtr<ZtCertificate> c = it->next()) {
        ZtString cn;
        c->getText(cn, ZT_CERT_SUBJECT_CN);
        names.push_back(cn.toUtf8());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A key store with alice as an identity, bob and carol as certificates, and the EC certificate.
class EncryptDialog : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("openssl");
        Identities& ids = identities();
        apptest::addToKeyStore(ids.alice, true);
        apptest::addToKeyStore(ids.bob, false);
        apptest::addToKeyStore(ids.carol, false);
        const std::string ec = cvtest::readFile(ids.ecDer);
        // Every expected recipient list below leaves out "Eve Elliptic", so each of them also
        // proves that the EC certificate was filtered. Without this line that rule would go
        // untested.
        KeyStore::user().addCertificate(ec.data(), static_cast<u32>(ec.size()));
        session = ztCreateSession(nullptr, nullptr);
        // The key prompts that the job tests script come through this listener. A test that
        // replaces the session has to set a new one, as StrongTagsRoundTrip does.
        session->setKeyPasswordListener(
            ZtPtr<ZtPasswordListener>(ztNew<KeyPasswordListener>()).get());
        optionData = ztCreateGUIOptionData(session.get(), 0, 0);
    }

    // The certificate of `name` as the address book holds it.
    ZtPtr<ZtCertificate> stored(const char* commonName) {
        // Walks the address book and returns the first certificate whose common name is exactly
        // `commonName`. Alice is found here as well as in the personal store. A name that is not
        // there marks the test as failed and gives null.
        ZtPtr<ZtCertificateStore> book =
            ztCreateCertificateStore(session.get(), ZT_CERT_STORE_ADDRESS_BOOK, nullptr);
        ZtPtr<ZtCertificateIterator> it = book->getIterator(0);
        while (ZtPtr<ZtCertificate> c = it->next()) {
            ZtString cn;
            c->getText(cn, ZT_CERT_SUBJECT_CN);
            if (cn.toUtf8() == commonName) return c;
        }
        ADD_FAILURE() << "not in the key store: " << commonName;
        return nullptr;
    }
    // The identity (with its key) of alice.
    ZtPtr<ZtCertificate> identity() {
        // Takes the first entry of the personal store, which is Alice because SetUp adds only her
        // as an identity. If the store were empty the result would be null, so the caller checks
        // it.
        ZtPtr<ZtCertificateStore> mine =
            ztCreateCertificateStore(session.get(), ZT_CERT_STORE_MY, nullptr);
        ZtPtr<ZtCertificateIterator> it = mine->getIterator(0);
        return it->next();
    }

    // Session, option data and window are handed over as raw pointers to fixture members. The
    // dialog must therefore be gone before the fixture is, which holds as long as tests keep the
    // result in a local variable.
    std::unique_ptr<EncryptWindowController> dialog(u32 kind, bool require = false,
                                                    std::shared_ptr<Certificate> cert = nullptr) {
        return std::make_unique<EncryptWindowController>(session.get(), cert, optionData.get(),
                                                         kind, require, &window);
    }

    // `xdg` reads data.path() in its initializer, so `data` has to be declared before it. Both are
    // constructed before SetUp runs, so the key store calls there already see this test's own
    // XDG_DATA_HOME.
    cvtest::TempDir data;
    cvtest::ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
    // Members are destroyed in reverse order: the window goes first, then the option data, and the
    // session they were used with goes last.
    ZtPtr<ZtSession> session;
    ZtPtr<ZtGUIOptionData> optionData;
    ProgressWindowController window;
};

// Each row gives a kind and the parts of the dialog it should offer. The 0x66100000 row allows
// neither method and is the only one that expects OK to be disabled.
TEST_F(EncryptDialog, FormsByKind) {
    const struct {
        u32 kind;
        bool full;
        bool password;
        bool recipients;
    } rows[] = {
        {kTraditional, false, true, false},     {0x20001, false, true, false},
        {kPassphraseOnly, false, true, false},  {kStrongEither, true, true, true},
        {kStrongPassphrase, true, true, false}, {kStrongCertificates, true, false, true},
        {0x66100000, true, false, false},
    };
    for (const auto& row : rows) {
        // The trace prints the kind in decimal, so a failure in the 0x30001 row is reported as
        // 196609.
        SCOPED_TRACE(row.kind);
        // Only the Skip button may depend on `require`. Running every check with both values shows
        // that the form and its fields do not change with it.
        for (bool require : {false, true}) {
            auto d = dialog(row.kind, require);
            EXPECT_EQ(d->objectName(), row.full ? "EncryptWindow" : "EncryptPassphraseOnlyWindow");
            EXPECT_EQ(d->usesPassword(), row.password);
            EXPECT_EQ(d->usesRecipients(), row.recipients);
            EXPECT_EQ(d->textPassword()->isEnabled(), row.password);
            EXPECT_EQ(d->buttonSkip()->isEnabled(), !require);
            EXPECT_EQ(d->textPassword()->echoMode(), QLineEdit::Password);
            EXPECT_EQ(d->textConfirm()->echoMode(), QLineEdit::Password);
            if (row.full) {
                EXPECT_EQ(d->tableRecipient()->isEnabled(), row.recipients);
                // With neither a passphrase nor recipients there would be nothing to encrypt with,
                // so OK is available only if at least one method is.
                EXPECT_EQ(d->buttonOK()->isEnabled(), row.password || row.recipients);
            } else {
                // The short form has no checkbox for choosing the method, and the accessor answers
                // null. Code that handles both forms must test for null first, as Keyboard does
                // with checkRecipient().
                EXPECT_EQ(d->checkPassword(), nullptr);
                EXPECT_TRUE(d->buttonOK()->isEnabled());
            }
        }
    }
}

// The RSA encryption certificates of both stores, each once, sorted by name without regard to
// case; the preferences' certificate comes selected.
TEST_F(EncryptDialog, ListsTheStores) {
    auto bob = Certificate::create(stored("bob Baker").get());
    auto d = dialog(kStrongCertificates, false, bob);
    EXPECT_EQ(namesOf(*d), (std::vector<std::string>{"Alice Able", "bob Baker *", "Carol Cole"}));
    // Alice's entry is her identity: the one with the key.
    EXPECT_TRUE(d->recipients()[0]->certificate()->hasPrivateKey());
    auto* model = d->tableRecipient()->model();
    // A fatal check, because the lines below address rows 1 and 2 directly.
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(
        model->data(model->index(1, EncryptWindowController::kColumnSelect), Qt::CheckStateRole)
            .toInt(),
        Qt::Checked);
    EXPECT_EQ(model->data(model->index(2, EncryptWindowController::kColumnName)).toString(),
              "Carol Cole");
    // The expiry depends on the day the certificates were made, so the test only asks that
    // something is shown.
    EXPECT_FALSE(
        model->data(model->index(2, EncryptWindowController::kColumnExpire)).toString().isEmpty());
    // Sorting by the name column the other way, then by expiry.
    d->tableRecipient()->sortByColumn(EncryptWindowController::kColumnName, Qt::DescendingOrder);
    // recipients() follows the order shown in the table, so after a sort an index into it still
    // means the same row. Keyboard relies on this when it compares table row 2 with
    // recipients()[2].
    EXPECT_EQ(namesOf(*d), (std::vector<std::string>{"Carol Cole", "bob Baker *", "Alice Able"}));
    // Adding a listed certificate again only sets its mark.
    d->addRecipient(stored("Carol Cole").get(), true);
    // The list still has three entries in descending order: the known certificate was recognised,
    // no fourth row was added and the sorting was not disturbed.
    EXPECT_EQ(namesOf(*d), (std::vector<std::string>{"Carol Cole *", "bob Baker *", "Alice Able"}));
}

// The OK rules: each row types into the fields, presses OK and answers what opens; the dialog
// either ends with OK or stays open (the last step then cancels it).
TEST_F(EncryptDialog, OkRules) {
    using Step = ModalScript::Step;
    const std::string k99(99, 'k');
    // The seven characters take 14 bytes in UTF-8. A minimum counted in bytes would let them pass
    // the limit of 8, so this row shows that characters are counted, while the upper limit of 99
    // is in bytes.
    const std::string e7 = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // 7 chars
    // `alerts` lists the expected messages in order, and `result` is what the dialog ends with: 0
    // for OK, 4 for Cancel. `acceptWarning` matters only in rows that expect the warning about a
    // missing decryption key.
    const struct Row {
        const char* what;
        u32 kind;
        std::string passphrase;
        std::string confirm;
        const char* select;  // a recipient to mark first, or null
        std::vector<std::string> alerts;
        bool acceptWarning;
        int result;
    } rows[] = {
        {"mismatch before length",
         kPassphraseOnly,
         "short",
         "shorter",
         nullptr,
         {"Passphrases do not match"},
         false,
         4},
        {"7 characters before the word check",
         kPassphraseOnly,
         "passwor",
         "passwor",
         nullptr,
         {"Passphrases must be at least 8 characters"},
         false,
         4},
        {"7 characters of two bytes each",
         kTraditional,
         e7,
         e7,
         nullptr,
         {"Passphrases must be at least 8 characters"},
         false,
         4},
        {"PassWord",
         kPassphraseOnly,
         "myPassWord1",
         "myPassWord1",
         nullptr,
         {"Passphrase must not contain \"password\" or \"passphrase\""},
         false,
         4},
        {"PASSPHRASE",
         kStrongPassphrase,
         "xPASSPHRASEx",
         "xPASSPHRASEx",
         nullptr,
         {"Passphrase must not contain \"password\" or \"passphrase\""},
         false,
         4},
        {"100 bytes for an AE kind",
         kPassphraseOnly,
         k99 + "k",
         k99 + "k",
         nullptr,
         {"Passphrase must not be longer than 99 bytes"},
         false,
         4},
        {"99 bytes for an AE kind", kPassphraseOnly, k99, k99, nullptr, {}, false, 0},
        {"100 bytes for traditional encryption",
         kTraditional,
         k99 + "k",
         k99 + "k",
         nullptr,
         {},
         false,
         0},
        {"no recipient selected",
         kStrongCertificates,
         "",
         "",
         nullptr,
         {"No certificates were selected. You must select at least one certificate"},
         false,
         4},
        {"recipients without keys, warning cancelled",
         kStrongCertificates,
         "",
         "",
         "Carol Cole",
         {"You have not selected a password, or a certificate with an associated private key. "
          "You will not be able to extract these files on this computer.\nDo you want to "
          "encrypt anyway?"},
         false,
         4},
        {"recipients without keys, warning accepted",
         kStrongCertificates,
         "",
         "",
         "Carol Cole",
         {"You have not selected a password, or a certificate with an associated private key. "
          "You will not be able to extract these files on this computer.\nDo you want to "
          "encrypt anyway?"},
         true,
         0},
        {"a recipient with its key", kStrongCertificates, "", "", "Alice Able", {}, false, 0},
        {"a passphrase and a recipient without key",
         kStrongEither,
         "good enough",
         "good enough",
         "bob Baker",
         {},
         false,
         0},
    };
    // Each row gets its own dialog, so typed text and marks do not carry over. The order of the
    // rules shows in rows that break two of them: "short" and "shorter" have 5 and 7 characters,
    // yet only the mismatch is reported.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto d = dialog(row.kind);
        if (row.select) {
            for (const auto& c : d->recipients())
                if (c->subjectName() == row.select) c->setEnable(true);
        }
        std::vector<Step> steps;
        // The first step fills both fields and presses OK. For the certificate rows the strings
        // are empty, so nothing is typed into fields that are disabled there.
        steps.push_back([&row](QWidget* w) {
            auto* pass = w->findChild<QLineEdit*>("textPassword");
            auto* confirm = w->findChild<QLineEdit*>("textConfirm");
            apptest::typeText(pass, QString::fromStdString(row.passphrase));
            apptest::typeText(confirm, QString::fromStdString(row.confirm));
            w->findChild<QPushButton*>("buttonOK")->click();
        });
        // The dialog stays open after a refusal: it is cancelled behind the last alert.
        auto cancel = [](QWidget* dialog) {
            dialog->findChild<QPushButton*>("buttonCancel")->click();
        };
        for (size_t i = 0; i < row.alerts.size(); ++i) {
            // rfind with position 0 can match only at the start, so this is a "starts with" test.
            // It tells the warning, which offers a choice, from the plain errors, which are just
            // confirmed.
            const bool warning = row.alerts[i].rfind("You have not", 0) == 0;
            const bool last = i + 1 == row.alerts.size();
            // Cancelling the dialog is attached to the last alert, and only if the row expects 4.
            // When the warning is accepted the expected result is 0: the dialog ends by itself and
            // there is nothing left to cancel.
            steps.push_back(apptest::alertButton(
                warning && !row.acceptWarning ? QMessageBox::Cancel : QMessageBox::Ok,
                last && row.result != 0 ? cancel : std::function<void(QWidget*)>()));
        }
        // The script has to exist before runSheet starts, because runSheet returns only when the
        // dialog has ended and the script is what ends it.
        ModalScript script(steps);
        const int result = runSheet(*d);
        EXPECT_EQ(result, row.result);
        // Entry 0 is the dialog itself, so alert i is entry 1 + i. The check is fatal because the
        // loop below uses those indexes. For a row without alerts, exactly one window is expected.
        ASSERT_EQ(script.seen.size(), 1 + row.alerts.size());
        for (size_t i = 0; i < row.alerts.size(); ++i) {
            EXPECT_EQ(script.seen[1 + i].name, "alert");
            EXPECT_EQ(script.seen[1 + i].text, row.alerts[i]);
            const bool warning = row.alerts[i].rfind("You have not", 0) == 0;
            EXPECT_EQ(script.seen[1 + i].title,
                      warning ? "Warning: Encrypt without a decryption key?" : "Error");
        }
        EXPECT_EQ(script.unexpected, 0);
    }
}

// The search through the configured stores: the local key store (the default configuration's
// local entry) and a directory on loopback.
TEST_F(EncryptDialog, SearchesRecipients) {
    REQUIRE_PEER("/usr/sbin/slapd");
    REQUIRE_PEER("ldapadd");
    cvtest::LdapServer server(cvtest::LdapServer::Options{false, false});
    ASSERT_TRUE(server.ok());
    const std::string der = cvtest::readFile(identities().dave.der);
    // Base64 turns every started group of 3 bytes into 4 characters, and EVP_EncodeBlock also
    // writes a terminating zero. For 100 bytes that is 4 * 34 + 1 = 137. The call returns the
    // length without the zero, here 136, and resize cuts the string to it.
    std::string encoded(4 * ((der.size() + 2) / 3) + 1, '\0');
    encoded.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                   reinterpret_cast<const unsigned char*>(der.data()),
                                   static_cast<int>(der.size())));
    // The input is LDIF: a blank line separates the entries, and the double colon marks the value
    // as base64. The "people" unit comes first, because a directory refuses an entry whose parent
    // does not exist.
    ASSERT_EQ(server
                  .add("dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: "
                       "people\n\ndn: cn=Dave Directory,ou=people,dc=example,dc=com\nobjectClass: "
                       "inetOrgPerson\ncn: Dave Directory\nsn: Directory\nmail: "
                       "dave@example.com\nuserCertificate;binary:: " +
                       encoded + "\n")
                  .status,
              0);
    // The directory's certificate is self-signed: it is trusted as an anchor of the key store.
    KeyStore::user().addAnchor(der.data(), static_cast<u32>(der.size()));
    void* object = nullptr;
    // The configuration is reached through the option data that dialog() passes on, so the
    // directory added to it here is searched by the dialogs made below. The stores already
    // configured stay in place, which is why local names still resolve.
    optionData->getObject(ZT_OPT_CERT_CONFIG, &object);
    auto* config = static_cast<ZtCertConfigData*>(object);
    ASSERT_NE(config, nullptr);
    ZtPtr<ZtCertStoreData> entry = config->createStore(L"loopback", ZT_CERT_STORE_ENTRY_LDAP);
    auto* ldap = static_cast<ZtLdapConnectData*>(entry->getInterface(ZT_IID_LDAP_CONNECT_DATA));
    ldap->setServer(L"127.0.0.1");
    ldap->setPort(static_cast<u32>(server.port()));
    ldap->setBase(L"dc=example,dc=com");
    ldap->setTimeout(5);
    ldap->setConnectFlags(ZT_LDAP_VERSION3);
    ldap->setFlags(ZT_CERT_STORE_ENTRY_SEARCHED);
    config->addStore(entry.get(), 0xFFFFFFFF);

    struct Row {
        const char* text;
        std::vector<std::string> list;  // afterwards, " *" marks the selected
        const char* left;               // what stays in the field
        int unresolved;
    } rows[] = {
        {"Alice Able;Carol Cole", {"Alice Able *", "bob Baker", "Carol Cole *"}, "", 0},
        {"Alice Able\nCarol Cole", {"Alice Able *", "bob Baker", "Carol Cole *"}, "", 0},
        {"  Carol Cole ; Nobody Here ;",
         {"Alice Able", "bob Baker", "Carol Cole *"},
         "Nobody Here",
         1},
        {"Carol Cole;Carol Cole\nCarol Cole", {"Alice Able", "bob Baker", "Carol Cole *"}, "", 0},
        {"Dave Directory", {"Alice Able", "bob Baker", "Carol Cole", "Dave Directory *"}, "", 0},
    };
    // In the third row the text splits into "  Carol Cole ", " Nobody Here " and an empty piece.
    // The blanks are trimmed, the empty piece is neither searched nor counted, Carol is marked,
    // and "Nobody Here" stays in the field as the one unresolved entry.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // A new dialog for each row. Otherwise marks from one search, or Dave once found, would
        // appear in the next row's list.
        auto d = dialog(kStrongCertificates);
        std::vector<ModalScript::Step> steps = {[&row](QWidget* w) {
            auto* field = w->findChild<QPlainTextEdit*>("textRecipient");
            field->setPlainText(QString::fromStdString(row.text));
            // Enter in the field searches.
            QTest::keyClick(field, Qt::Key_Return);
            // The dialog is still open: the search does not end it.
            EXPECT_TRUE(w->isVisible());
            w->findChild<QPushButton*>("buttonCancel")->click();
        }};
        // The alert is raised by the Enter key that the first step sends, so its answer has to
        // come second in the script. Rows in which everything resolves open no alert and must not
        // have this step.
        if (row.unresolved) steps.insert(steps.begin() + 1, apptest::alertButton(QMessageBox::Ok));
        ModalScript script(steps);
        // Every row ends with Cancel, so 4 is expected even after a successful search. The list
        // and the field can still be read from the dialog object afterwards.
        EXPECT_EQ(runSheet(*d), 4);
        EXPECT_EQ(namesOf(*d), row.list);
        EXPECT_EQ(d->textRecipient()->toPlainText().toStdString(), row.left);
        if (row.unresolved) {
            ASSERT_EQ(script.seen.size(), 2u);
            EXPECT_EQ(script.seen[1].text, "Unable to resolve 1 recipients");
            EXPECT_EQ(script.seen[1].title, "Error");
        }
    }
    // OK runs the search first: an unresolved entry keeps the dialog open.
    auto d = dialog(kStrongCertificates);
    // The first OK finds nobody and raises the alert. The step behind it checks that the entry was
    // kept, replaces it and presses OK again. Alice is then found and marked, and since her key is
    // in the store no warning follows: two windows in all.
    ModalScript okSearch(
        {[](QWidget* w) {
             w->findChild<QPlainTextEdit*>("textRecipient")->setPlainText("Nobody Here");
             w->findChild<QPushButton*>("buttonOK")->click();
         },
         apptest::alertButton(QMessageBox::Ok, [](QWidget* w) {
             auto* field = w->findChild<QPlainTextEdit*>("textRecipient");
             EXPECT_EQ(field->toPlainText(), "Nobody Here");
             field->setPlainText("Alice Able");
             w->findChild<QPushButton*>("buttonOK")->click();
         })});
    EXPECT_EQ(runSheet(*d), 0);
    EXPECT_EQ(okSearch.seen.size(), 2u);
    EXPECT_EQ(namesOf(*d), (std::vector<std::string>{"Alice Able *", "bob Baker", "Carol Cole"}));
}

TEST_F(EncryptDialog, Keyboard) {
    for (u32 kind : {kPassphraseOnly, kStrongEither}) {
        SCOPED_TRACE(kind);
        auto d = dialog(kind);
        // The second argument tells the helper whether the dialog has ended with 4, the result of
        // a cancelled dialog.
        EXPECT_EQ(apptest::accessibilityProblems(d.get(), [&] { return d->result() == 4; }), "");
        // Every passphrase field has its label.
        for (QLineEdit* field : {d->textPassword(), d->textConfirm()}) {
            bool tied = false;
            // The buddy link joins a label to its field, so that the label's shortcut moves the
            // focus there. One label pointing at the field is enough.
            for (QLabel* label : d->findChildren<QLabel*>()) tied = tied || label->buddy() == field;
            EXPECT_TRUE(tied) << field->objectName().toStdString();
        }
        // Enter in the confirmation field is OK.
        auto again = dialog(kind);
        // Only the form with recipients has this box. Unticking it leaves the passphrase as the
        // only method, so OK does not ask for a selected certificate.
        if (again->checkRecipient()) again->checkRecipient()->setChecked(false);
        ModalScript script({apptest::enterTwice("long enough")});
        EXPECT_EQ(runSheet(*again), 0);
        ZtSimpleSecureBuffer taken;
        // Taking the passphrase hands it to the caller's buffer and empties both fields, so it
        // does not stay behind in the widgets. A second call could not get it from them again.
        again->takePassphrase(taken);
        EXPECT_EQ(passphraseOf(taken), "long enough");
        EXPECT_TRUE(again->textPassword()->text().isEmpty());
        EXPECT_TRUE(again->textConfirm()->text().isEmpty());
    }
    // Space toggles the recipient at the table's cursor.
    auto d = dialog(kStrongCertificates);
    d->show();
    QTableView* table = d->tableRecipient();
    table->setFocus();
    // The cursor is put on the name column rather than the checkbox column, so the test shows that
    // Space acts on the whole row.
    table->setCurrentIndex(table->model()->index(2, EncryptWindowController::kColumnName));
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_TRUE(d->recipients()[2]->enable());
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_FALSE(d->recipients()[2]->enable());
    d->hide();
}

// ---- The listener's encryption side -------------------------------------------------------------

struct Answer {
    // No test expects 99, so a callback that never ran cannot be mistaken for a real answer.
    u32 code = 99;
    std::string passphrase;
    ZtPtr<ZtCertificateStore> recipients;
};

// Asks as a job would: the call is made on a worker thread while the dialog is answered on the
// test's own. The passphrase is copied out inside the lambda because the secure buffer ends with
// it.
Answer askEncrypt(ZtPasswordListener* l, u32 kind) {
    Answer a;
    apptest::onWorker([&] {
        ZtStat item;
        item.setName(L"x.txt");
        ZtSimpleSecureBuffer passphrase;
        a.code = l->onNeedPassword(nullptr, item, ZT_PASSWORD_ENCRYPT, kind, 0, passphrase,
                                   &a.recipients);
        a.passphrase = passphraseOf(passphrase);
    });
    return a;
}

// Returns a step that runs later, when the dialog is open, so the names and the passphrase are
// captured by value. An empty passphrase leaves the fields alone, which suits kinds where they are
// disabled.
ModalScript::Step chooseRecipients(std::vector<std::string> names, std::string passphrase = "") {
    return [names, passphrase](QWidget* w) {
        auto* table = w->findChild<QTableView*>("tableRecipient");
        auto* model = table->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const std::string name =
                model->data(model->index(row, EncryptWindowController::kColumnName))
                    .toString()
                    .toStdString();
            // Marks go through the model's check state, as a click in the table would. A name that
            // is not listed is passed over silently, so the test has to notice it in the result.
            if (std::find(names.begin(), names.end(), name) != names.end())
                model->setData(model->index(row, EncryptWindowController::kColumnSelect),
                               Qt::Checked, Qt::CheckStateRole);
        }
        if (!passphrase.empty()) {
            apptest::typeText(w->findChild<QLineEdit*>("textPassword"),
                              QString::fromStdString(passphrase));
            apptest::typeText(w->findChild<QLineEdit*>("textConfirm"),
                              QString::fromStdString(passphrase));
        }
        w->findChild<QPushButton*>("buttonOK")->click();
    };
}

TEST_F(EncryptDialog, OneDialogPerJob) {
    {
        ZtPtr<PasswordListener> l(
            ztNew<PasswordListener>(session.get(), &window, nullptr, nullptr, nullptr));
        ModalScript script({apptest::enterTwice("job secret words")});
        // One listener stands for one job. The first pass opens the dialog, and the other two must
        // be answered from what the listener kept, since the script has a single step.
        for (int i = 0; i < 3; ++i) {
            const Answer a = askEncrypt(l.get(), kPassphraseOnly);
            EXPECT_EQ(a.code, 0u);
            EXPECT_EQ(a.passphrase, "job secret words");
            EXPECT_FALSE(a.recipients);
        }
        EXPECT_EQ(script.seen.size(), 1u);
    }
    {
        // Recipients alone are kept for the job as well, and added once.
        ZtPtr<PasswordListener> l(
            ztNew<PasswordListener>(session.get(), &window, nullptr, nullptr, nullptr));
        ModalScript script({chooseRecipients({"Alice Able"})});
        const Answer first = askEncrypt(l.get(), kStrongCertificates);
        const Answer second = askEncrypt(l.get(), kStrongCertificates);
        EXPECT_EQ(script.seen.size(), 1u);
        EXPECT_EQ(first.code, 0u);
        EXPECT_EQ(second.code, 0u);
        EXPECT_EQ(first.passphrase, "");
        // Both answers point to the same store, so the listener keeps the one it built. The next
        // line shows that the second question did not add Alice again.
        EXPECT_EQ(first.recipients.get(), second.recipients.get());
        EXPECT_EQ(subjectsOf(second.recipients.get()), std::vector<std::string>{"Alice Able"});
    }
    {
        // Skip is "skip all": nothing more is asked.
        ZtPtr<PasswordListener> l(
            ztNew<PasswordListener>(session.get(), &window, nullptr, nullptr, nullptr));
        ModalScript script({apptest::press("buttonSkip")});
        // The answer that comes from pressing the button is 2. The later question gets 1 without a
        // dialog, so callers must treat both codes as "do not encrypt this item".
        EXPECT_EQ(askEncrypt(l.get(), kStrongEither).code, 2u);
        EXPECT_EQ(askEncrypt(l.get(), kStrongEither).code, 1u);
        EXPECT_EQ(script.seen.size(), 1u);
    }
}

// A policy's contingency keys join every answer; a policy that forces encryption disables Skip.
TEST_F(EncryptDialog, Policy) {
    ZtPtr<cvtest::FakePolicy> policy = cvtest::FakePolicy::create();
    policy->contingencyKeys =
        ztCreateCertificateStore(session.get(), ZT_CERT_STORE_COLLECTION, nullptr);
    policy->contingencyKeys->add(stored("Carol Cole").get(), 6, nullptr);
    {
        ZtPtr<PasswordListener> l(
            ztNew<PasswordListener>(session.get(), &window, nullptr, policy.get(), nullptr));
        ModalScript script({apptest::enterTwice("secret words only!")});
        // Asked twice on purpose: if the policy's keys were added again for each item, Carol would
        // be listed twice in the second answer.
        for (int i = 0; i < 2; ++i) {
            const Answer a = askEncrypt(l.get(), kPassphraseOnly);
            EXPECT_EQ(a.passphrase, "secret words only!");
            EXPECT_EQ(subjectsOf(a.recipients.get()), std::vector<std::string>{"Carol Cole"});
        }
        // Contingency keys alone do not make encryption mandatory, so Skip is still available
        // here.
        EXPECT_TRUE(script.seen[0].skipEnabled);
    }
    {
        ZtPtr<PasswordListener> l(
            ztNew<PasswordListener>(session.get(), &window, nullptr, policy.get(), nullptr));
        ModalScript script({chooseRecipients({"Alice Able"})});
        // No recipient beyond Alice is marked in the dialog. Carol comes from the policy, and the
        // caller gets both in one store.
        const Answer a = askEncrypt(l.get(), kStrongCertificates);
        EXPECT_EQ(a.passphrase, "");
        EXPECT_EQ(subjectsOf(a.recipients.get()),
                  (std::vector<std::string>{"Alice Able", "Carol Cole"}));
    }
    // Forced: the lock on option 161 and the policy's own set switching it on.
    policy->locks[ZT_OPT_ENCRYPT] = ZT_OPTION_LOCKED;
    ZtPtr<ZtGUIOptionData> policySet = ztCreateGUIOptionData(session.get(), 0, 0);
    // The policy holds a pointer to this same object, so the setStatus call in the loop changes
    // what the policy hands out without setting it again.
    policy->optionSet = ZtPtr<ZtObject>(policySet.get());
    // The lock stays set in both passes. With the option off, Skip remains enabled; only the lock
    // together with the option switched on disables it.
    for (u32 on : {0u, 1u}) {
        SCOPED_TRACE(on);
        policySet->setStatus(ZT_OPT_ENCRYPT, on ? ZT_OPTION_ON : 0, on ? 0 : ZT_OPTION_ON);
        // A new listener for each pass, because one that has been answered keeps the answer and
        // would not open the dialog again.
        ZtPtr<PasswordListener> l(
            ztNew<PasswordListener>(session.get(), &window, nullptr, policy.get(), nullptr));
        ModalScript script({apptest::press("buttonCancel")});
        EXPECT_EQ(askEncrypt(l.get(), kPassphraseOnly).code, 4u);
        ASSERT_EQ(script.seen.size(), 1u);
        EXPECT_EQ(script.seen[0].skipEnabled, on == 0);
    }
}

// ---- Create jobs --------------------------------------------------------------------------------

class EncryptJob : public EncryptDialog {
protected:
    void SetUp() override {
        EncryptDialog::SetUp();
        folder = tmp.file("src");
        ASSERT_EQ(cvtest::runShell("mkdir -p '" + folder + "/sub'").status, 0);
        // StrongTagsRoundTrip looks for this text in the raw bytes of the archive, so the two
        // strings have to be changed together.
        cvtest::writeFile(folder + "/x.txt", "plain text of x\n");
        cvtest::writeFile(folder + "/sub/y.bin", cvtest::randomString(30000, 8));
    }
    // Runs one create job over x.txt and the subfolder and waits for its result. A negative `tag`
    // means no encryption, and the signing test uses -1. `signer` is passed on as a raw pointer,
    // so the caller has to hold it until the call returns.
    JobResult create(int tag, ZtPolicyData3* policy = nullptr, bool sign = false,
                     ZtCertificate* signer = nullptr) {
        auto job = apptest::makeJob(session.get(), policy);
        CreateRequest request;
        // The archive's name is made from a path inside the source folder. That is why the later
        // comparisons with that folder leave out *.zip.
        request.target = reserveZipTarget(folder + "/x.txt");
        request.files = {folder + "/x.txt", folder + "/sub"};
        request.encrypt = tag >= 0;
        request.encryptType = tag;
        request.sign = sign;
        request.signCert = signer;
        job->job->create(std::move(request));
        return apptest::finish(*job);
    }
    // Extracts with the fixture's current session, so a test that needs the key locked must
    // replace the session first. `name` has to be new within the test, because mkdir fails on a
    // directory that already exists.
    std::string extractTo(const std::string& archive, const std::string& name) {
        const std::string out = tmp.file(name);
        EXPECT_EQ(::mkdir(out.c_str(), 0755), 0);
        const JobResult back = apptest::runExtract(session.get(), archive, out);
        EXPECT_EQ(back.status, 0);
        EXPECT_EQ(back.cntError, 0);
        return out;
    }

    std::string folder;
};

TEST_F(EncryptJob, PeersReadTags4And1) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("unzip");
    {
        ModalScript script({apptest::enterTwice("PW-for-7zz")});
        const JobResult r = create(4);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(script.seen.size(), 1u);  // one dialog for the whole job
        EXPECT_EQ(script.seen[0].name, "EncryptPassphraseOnlyWindow");
        EXPECT_EQ(run({"7zz", "t", "-pPW-for-7zz", r.archive}).status, 0);
        // The wrong passphrase has to fail too. Without this check an archive written in the clear
        // would pass, since 7zz would not need the passphrase at all.
        EXPECT_NE(run({"7zz", "t", "-pwrong", r.archive}).status, 0);
        ::unlink(r.archive.c_str());
    }
    {
        ModalScript script({apptest::enterTwice("PW-for-unzip")});
        const JobResult r = create(1);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(script.seen.size(), 1u);
        // unzip reads traditional encryption but not AES, so it is the peer for tag 1, and 7zz is
        // used for tag 4 above.
        EXPECT_EQ(run({"unzip", "-P", "PW-for-unzip", "-t", r.archive}).status, 0);
        ::unlink(r.archive.c_str());
    }
    {
        // Cancel writes nothing, never a plain archive.
        ModalScript script({apptest::press("buttonCancel")});
        const JobResult r = create(4);
        EXPECT_EQ(r.status, 4);
        // The result still names the archive's path after a cancel, so the test can check that no
        // file was left there.
        EXPECT_FALSE(cvtest::fileExists(r.archive));
    }
}

// Tags 0, 2 and 3 read back by our own extract job: a passphrase, a recipient whose key is in
// the key store (its passphrase asked through the key-password listener), or either.
TEST_F(EncryptJob, StrongTagsRoundTrip) {
    // `answer` fills in the dialog while the archive is written, and `reading` answers the prompt
    // while it is extracted. In the tag 0 row only Bob's certificate is in the key store, not his
    // key, so extraction has to ask for the passphrase.
    const struct {
        int tag;
        ModalScript::Step answer;
        ModalScript::Step reading;
        const char* readingName;  // the first question: the first item (the archive is sorted
                                  // by name) or the recipient's key
    } rows[] = {
        {2, chooseRecipients({}, "strong secret words"),
         apptest::typeAndEnter("strong secret words"), "sub/y.bin"},
        {3, chooseRecipients({"Alice Able"}), apptest::typeAndEnter(kKeyPassphrase), "Alice Able"},
        {0, chooseRecipients({"bob Baker"}, "either secret words"),
         apptest::typeAndEnter("either secret words"), "sub/y.bin"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tag);
        ModalScript writing({row.answer});
        const JobResult r = create(row.tag);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(writing.seen.size(), 1u);
        EXPECT_EQ(writing.seen[0].name, "EncryptWindow");
        // Catches an item that was stored uncompressed and unencrypted, which a successful
        // extraction alone would not reveal.
        EXPECT_EQ(cvtest::readFile(r.archive).find("plain text of x"), std::string::npos);
        // A new session: the identity's key is locked again.
        session = ztCreateSession(nullptr, nullptr);
        session->setKeyPasswordListener(
            ZtPtr<ZtPasswordListener>(ztNew<KeyPasswordListener>()).get());
        ModalScript reading({row.reading});
        const std::string out = extractTo(r.archive, "out" + std::to_string(row.tag));
        // One prompt is expected for two files, so the passphrase or key has to be kept for the
        // whole extract job.
        ASSERT_EQ(reading.seen.size(), 1u);
        EXPECT_EQ(reading.seen[0].text, row.readingName);
        // diff returns 0 only if both trees hold the same files with the same contents, including
        // those in the subfolder.
        EXPECT_EQ(run({"diff", "-r", "-x", "*.zip", folder, out}).status, 0);
        ::unlink(r.archive.c_str());
    }
}

// The contingency key opens an archive encrypted with a passphrase alone; a required encryption
// has no Skip.
TEST_F(EncryptJob, ContingencyKeysOpenTheArchive) {
    ZtPtr<cvtest::FakePolicy> policy = cvtest::FakePolicy::create();
    policy->contingencyKeys =
        ztCreateCertificateStore(session.get(), ZT_CERT_STORE_COLLECTION, nullptr);
    // Alice is used because her private key is in the key store. Carol, the contingency key in the
    // Policy test, could not open the archive here.
    policy->contingencyKeys->add(stored("Alice Able").get(), 6, nullptr);
    // No recipient is ticked, so Alice can get into the archive only through the policy.
    ModalScript writing({chooseRecipients({}, "nobody types this")});
    const JobResult r = create(2, policy.get());
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(writing.seen.size(), 1u);
    // A new session, so that Alice's key has to be unlocked again. The extract job is given no
    // policy: what opens the archive must already be in it.
    session = ztCreateSession(nullptr, nullptr);
    session->setKeyPasswordListener(ZtPtr<ZtPasswordListener>(ztNew<KeyPasswordListener>()).get());
    ModalScript reading({apptest::typeAndEnter(kKeyPassphrase)});
    const std::string out = extractTo(r.archive, "contingency");
    ASSERT_EQ(reading.seen.size(), 1u);
    // The prompt names the owner of the key. Had the job asked for the archive's passphrase, the
    // text would be an item name, such as "sub/y.bin" in the test above.
    EXPECT_EQ(reading.seen[0].text, "Alice Able");
    EXPECT_EQ(run({"diff", "-r", "-x", "*.zip", folder, out}).status, 0);
}

// Signing with the key store's identity: its passphrase is asked once for the whole job.
TEST_F(EncryptJob, SignerPassphraseAskedOnce) {
    REQUIRE_PEER("unzip");
    // Kept in a local pointer for the whole test, because the create request takes only the raw
    // pointer.
    ZtPtr<ZtCertificate> signer = identity();
    ASSERT_TRUE(signer);
    ModalScript script({apptest::typeAndEnter(kKeyPassphrase)});
    // Encryption is off, so the only question this job can raise is the one for the signer's key.
    const JobResult r = create(-1, nullptr, true, signer.get());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.cntWarning, 0);
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].name, "DecryptPasswordPanel");
    EXPECT_EQ(script.seen[0].text, "Alice Able");
    // No passphrase is given to unzip, so this also shows that signing alone left the contents
    // readable to anyone.
    EXPECT_EQ(run({"unzip", "-t", r.archive}).status, 0);
}

}  // namespace
