// What the desktop application's tests share: waiting while the GUI thread processes events (jobs
// hop to it), running a job to its result, work on a thread of its own, and the accessibility
// check every window passes.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/zt_password_listener.h"
#include "app/process_archive.h"

namespace apptest {

// Processes events until `done` answers true or `ms` have passed; the last answer of `done`.
bool waitFor(const std::function<bool()>& done, int ms = 60000);

// Runs `work` on a thread of its own while the GUI thread processes events, as a job's worker.
void onWorker(const std::function<void()>& work);

// A job and what reached the GUI thread from it.
struct JobRun {
    std::unique_ptr<ProcessArchive> job;
    std::vector<JobResult> results;
    bool resultOnGuiThread = true;
};

// Makes a job over `session` (and the policy, when given) whose results are recorded.
std::unique_ptr<JobRun> makeJob(ZtSession* session, ZtPolicyData3* policy = nullptr,
                                u32 policyStatus = 0);
// Waits for the job's result, then for its thread; the one result.
JobResult finish(JobRun& run);

// A create job for `files` reserving its archive next to the first one; the result.
JobResult runCreate(ZtSession* session, const std::vector<std::string>& files,
                    ZtPasswordListener* passwords = nullptr, bool encrypt = false,
                    int encryptType = 4);
// An extract job; the result.
JobResult runExtract(ZtSession* session, const std::string& archive,
                     const std::optional<std::string>& target = std::nullopt,
                     ZtPasswordListener* passwords = nullptr);

// Makes the archives whose unzip results the tests read (tests/app/result_fixtures.py, which says
// what each holds) in `folder`; false when they could not be made. Callers check
// REQUIRE_PEER("python3") and REQUIRE_PEER("zip").
bool makeResultFixtures(const std::string& folder);

// One line per thing a user of the keyboard or of assistive technology cannot do with `window`
// (shown for the check): a focusable control without an accessible name, one that Tab never
// reaches, and Escape that neither closes the window nor does what `escaped` looks for (a
// cancel). Empty when there is nothing.
std::string accessibilityProblems(QWidget* window, const std::function<bool()>& escaped);

// Answers the modal windows (dialogs and alerts) of the code under test as they open, on the GUI
// thread, whatever event loop runs then: each new visible modal window goes to the next step, run
// from an event of its own (so a step may open further windows, which the next steps answer). A
// window that opens after the last step is recorded as unexpected and answered with Escape, and
// from then on every modal window still open is too, so a job under test never waits for ever.
// Only the newest script alive answers; an older one waits until it is gone. GUI thread.
class ModalScript : public QObject {
public:
    using Step = std::function<void(QWidget* window)>;
    struct Seen {
        std::string name;   // objectName: "DecryptPasswordPanel", "EncryptWindow", "alert" ...
        std::string text;   // the prompt's description, the alert's message
        std::string title;  // the window title
        bool skipEnabled = true;  // the prompt's (or the encryption dialog's) Skip button
    };

    explicit ModalScript(std::vector<Step> steps = {});
    ~ModalScript() override;
    void add(Step step) { steps_.push_back(std::move(step)); }

    std::vector<Seen> seen;
    int unexpected = 0;

private:
    void poll();

    std::vector<Step> steps_;
    ModalScript* previous_;
    size_t next_ = 0;
    QTimer timer_;
    std::vector<QPointer<QWidget>> handled_;
};

// Types `text` into `widget` key by key (characters beyond ASCII as keys that type them).
void typeText(QWidget* widget, const QString& text);

// Steps: type `text` into the field named `field` (key by key), then press Enter there.
ModalScript::Step typeAndEnter(const std::string& text, const char* field = "textPassword");
// Type `passphrase` into both passphrase fields of the encryption dialog, then press Enter.
ModalScript::Step enterTwice(const std::string& passphrase);
// Click the button named `button`.
ModalScript::Step press(const char* button);
// An alert's button; then, when given, `after` on the window behind the alert (which stays open).
ModalScript::Step alertButton(int standardButton, std::function<void(QWidget*)> after = nullptr);
// Run `look` on the window, then press `button`.
ModalScript::Step inspect(std::function<void(QWidget*)> look, const char* button);

// A self-signed certificate with its key, made with `openssl req -x509` (RSA 2048, keyEncipherment
// and digitalSignature, valid for `days` from now) in `folder`: NAME.pem, NAME.der, NAME.key and
// NAME.p12 (the key and certificate under `passphrase`). Callers check REQUIRE_PEER("openssl").
struct TestIdentity {
    std::string name;
    std::string der;  // the path of the DER certificate
    std::string key;  // the path of the PEM key, unencrypted
    std::string p12;  // the path of the PKCS#12 file
};
TestIdentity makeIdentity(const std::string& folder, const std::string& name,
                          const std::string& commonName, const std::string& passphrase,
                          int days = 3650);
// Puts the identity into the user's key store ($XDG_DATA_HOME): with its key (an identity, the
// PKCS#12 file as it is) or its certificate alone.
void addToKeyStore(const TestIdentity& identity, bool withKey);

// The child process of the default-application tests ("app_tests --formats COMMAND..."): runs
// the commands in order on a preferences window over the desktop folders of its environment and
// prints what "list", "item:EXT,EXT" and "handlers:TYPE" ask for; the exit status.
int formatsChild(const std::vector<std::string>& commands);

}  // namespace apptest
