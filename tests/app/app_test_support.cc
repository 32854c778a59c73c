/*
 * Drives the application's windows and jobs from tests running on the GUI thread. Waiting pumps
 * the event loop, so timers and results queued for that thread still arrive. A job goes through
 * makeJob, a request and finish. A ModalScript polls from a timer, which also fires inside the
 * nested loop of a modal window, and hands each new window the next of its steps; typeAndEnter,
 * press and their neighbours build such steps. Scripts nest through activeScript, so they must be
 * destroyed in the reverse order of their creation.
 */
#include "app_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <atomic>
#include <set>
#include <thread>

#include "app/gui_hop.h"
#include "app/progress_window_controller.h"
#include "platform/key_store.h"
#include "support/test_support.h"

namespace apptest {

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // Asks once more after the time is up, so a condition met by the last events handled still
        // counts.
        if (timer.elapsed() > ms) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Runs `work` on a second thread while this one keeps handling events, so the work may hand
// something to the GUI thread and wait for it. The join is needed in any case: destroying a thread
// that is still joinable ends the program.
void onWorker(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    waitFor([&] { return done.load(); });
    worker.join();
}

std::unique_ptr<JobRun> makeJob(ZtSession* session, ZtPolicyData3* policy, u32 policyStatus) {
    auto run = std::make_unique<JobRun>();
    // The callback keeps a plain pointer to the run. It stays valid when the unique_ptr is
    // returned, since only the pointer moves, but the caller must keep the run alive as long as
    // the job can report.
    JobRun* raw = run.get();
    run->job = std::make_unique<ProcessArchive>(session, nullptr, policy, policyStatus,
                                                [raw](const JobResult& result) {
                                                    raw->results.push_back(result);
                                                    if (!onGuiThread())
                                                        raw->resultOnGuiThread = false;
                                                });
    return run;
}

// Allows the job ten minutes (600000 ms), then expects exactly one result, delivered on the GUI
// thread. Without a result it returns a default one, so the caller's own checks can still run.
JobResult finish(JobRun& run) {
    EXPECT_TRUE(waitFor([&] { return run.job->finished(); }, 600000)) << "the job never finished";
    run.job->join();
    EXPECT_EQ(run.results.size(), 1u);
    EXPECT_TRUE(run.resultOnGuiThread);
    return run.results.empty() ? JobResult{} : run.results.front();
}

JobResult runCreate(ZtSession* session, const std::vector<std::string>& files,
                    ZtPasswordListener* passwords, bool encrypt, int encryptType) {
    auto run = makeJob(session);
    if (passwords) run->job->usePasswordListener(passwords);
    CreateRequest request;
    // `files` must not be empty, as the target is made from its first name.
    request.target = reserveZipTarget(files.front());
    request.files = files;
    request.encrypt = encrypt;
    request.encryptType = encryptType;
    run->job->create(std::move(request));
    return finish(*run);
}

JobResult runExtract(ZtSession* session, const std::string& archive,
                     const std::optional<std::string>& target, ZtPasswordListener* passwords) {
    auto run = makeJob(session);
    if (passwords) run->job->usePasswordListener(passwords);
    run->job->extract(archive, target);
    return finish(*run);
}

bool makeResultFixtures(const std::string& folder) {
    const cvtest::RunResult made =
        cvtest::run({"python3", cvtest::sourceDir() + "/tests/app/result_fixtures.py", folder});
    if (made.status != 0) ADD_FAILURE() << made.out << made.err;
    return made.status == 0;
}

// Returns one line for each problem, or an empty string. It checks that controls have names, that
// Tab reaches them and that Escape works; `escaped` lets a window pass that answers Escape by
// cancelling something while it stays open.
std::string accessibilityProblems(QWidget* window, const std::function<bool()>& escaped) {
    std::string problems;
    window->show();
    window->activateWindow();
    // The Tab walk reads the application's focus widget, which needs an active window.
    QApplication::setActiveWindow(window);
    waitFor([&] { return window->isVisible(); }, 2000);

    std::vector<QWidget*> focusable;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Tests the Tab bit of the policy: Qt::StrongFocus contains it, Qt::ClickFocus does not.
        if (!w->isVisibleTo(window) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        focusable.push_back(w);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
        const QString name = face ? face->text(QAccessible::Name) : QString();
        if (name.trimmed().isEmpty())
            problems += "no accessible name: " + w->objectName().toStdString() + "\n";
    }
    // Tab from the first control round the window.
    std::set<QWidget*> reached;
    if (!focusable.empty()) {
        focusable.front()->setFocus(Qt::TabFocusReason);
        // The walk has a fixed length, so a control that holds on to Tab cannot keep it going for
        // ever. Three controls give 8 presses, two rounds and two more, which leaves room for
        // stops outside the list. Focus is noted before each press, so the starting control counts
        // too.
        for (size_t i = 0; i < focusable.size() * 2 + 2; ++i) {
            if (QWidget* at = QApplication::focusWidget()) reached.insert(at);
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
            QTest::keyClick(target, Qt::Key_Tab);
        }
    }
    for (QWidget* w : focusable) {
        if (!reached.count(w))
            problems += "Tab never reaches: " + w->objectName().toStdString() + "\n";
    }
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(target, Qt::Key_Escape);
    QCoreApplication::processEvents();
    if (window->isVisible() && !(escaped && escaped()))
        problems += "Escape neither closes nor cancels\n";
    return problems;
}

namespace {
// The script that answers now: the newest one alive.
ModalScript* activeScript = nullptr;
}  // namespace

// Takes over from the script active until now, which is remembered in previous_ and stays idle
// until this one is destroyed.
ModalScript::ModalScript(std::vector<Step> steps)
    : steps_(std::move(steps)), previous_(activeScript) {
    activeScript = this;
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &ModalScript::poll);
    timer_.start();
}

ModalScript::~ModalScript() {
    timer_.stop();
    if (activeScript == this) activeScript = previous_;
}

// Looks for visible modal windows not met before, notes what each shows in `seen` and schedules
// its step. Steps go by order of appearance, not by window name.
void ModalScript::poll() {
    if (activeScript != this) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowModality() == Qt::NonModal) continue;
        if (unexpected) {
            // The script has lost track: every window still open is cancelled, so the code under
            // test ends (with failures) instead of waiting for ever.
            QPointer<QWidget> window(w);
            QTimer::singleShot(0, w, [window] {
                if (window && window->isVisible()) QTest::keyClick(window, Qt::Key_Escape);
            });
        }
        bool known = false;
        // A QPointer turns null when its window is destroyed, so a later window at the same
        // address is still taken as new.
        for (const QPointer<QWidget>& h : handled_) known = known || h.data() == w;
        if (known) continue;
        handled_.emplace_back(w);
        Seen s;
        s.name = w->objectName().toStdString();
        s.title = w->windowTitle().toStdString();
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            s.text = box->text().toStdString();
        } else if (auto* label = w->findChild<QLabel*>("labelDescription")) {
            s.text = label->text().toStdString();
        }
        if (auto* skip = w->findChild<QAbstractButton*>("buttonSkip"))
            s.skipEnabled = skip->isEnabled();
        seen.push_back(s);
        QPointer<QWidget> window(w);
        // With two steps given, a third window finds next_ at 2 and lands here: the test fails,
        // the window gets Escape, and from the next poll on the branch above cancels whatever is
        // open.
        if (next_ >= steps_.size()) {
            ++unexpected;
            ADD_FAILURE() << "unexpected window " << s.name << ": " << s.text;
            QTimer::singleShot(0, w, [window] {
                if (window) QTest::keyClick(window, Qt::Key_Escape);
            });
            continue;
        }
        Step step = steps_[next_++];
        // Runs from the event loop after poll has returned, because a step may open another modal
        // window and block until that one closes. The step is captured by value, as the local is
        // gone by then.
        QTimer::singleShot(0, w, [window, step] {
            if (window) step(window);
        });
    }
}

// Sends key events instead of setting the text, so the widget handles it as typed input.
void typeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, char(c.unicode()));
            continue;
        }
        // Beyond ASCII the key is unknown and the text is what it types.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

ModalScript::Step typeAndEnter(const std::string& text, const char* field) {
    // Copied because the step runs later, when the caller's characters may be gone.
    const std::string name = field;
    return [text, name](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>(QString::fromStdString(name));
        // A failed ASSERT leaves only this step; the test function itself goes on.
        ASSERT_NE(edit, nullptr) << name;
        edit->setFocus();
        typeText(edit, QString::fromUtf8(text.data(), qsizetype(text.size())));
        QTest::keyClick(edit, Qt::Key_Return);
    };
}

ModalScript::Step enterTwice(const std::string& passphrase) {
    return [passphrase](QWidget* w) {
        const QString text = QString::fromUtf8(passphrase.data(), qsizetype(passphrase.size()));
        auto* first = w->findChild<QLineEdit*>("textPassword");
        auto* second = w->findChild<QLineEdit*>("textConfirm");
        ASSERT_TRUE(first && second);
        typeText(first, text);
        typeText(second, text);
        QTest::keyClick(second, Qt::Key_Return);
    };
}

ModalScript::Step press(const char* button) {
    const std::string name = button;
    return [name](QWidget* w) {
        auto* b = w->findChild<QAbstractButton*>(QString::fromStdString(name));
        ASSERT_NE(b, nullptr) << name;
        // click() does nothing on a disabled button.
        b->click();
    };
}

ModalScript::Step alertButton(int standardButton, std::function<void(QWidget*)> after) {
    return [standardButton, after](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr) << w->objectName().toStdString();
        QAbstractButton* b = box->button(static_cast<QMessageBox::StandardButton>(standardButton));
        ASSERT_NE(b, nullptr);
        // Taken before the click, which may close and destroy the box. `after` then runs from the
        // event loop, and only if the parent still exists.
        QPointer<QWidget> behind(box->parentWidget());
        b->click();
        if (after && behind) {
            QTimer::singleShot(0, behind, [behind, after] {
                if (behind) after(behind);
            });
        }
    };
}

ModalScript::Step inspect(std::function<void(QWidget*)> look, const char* button) {
    const ModalScript::Step then = press(button);
    return [look, then](QWidget* w) {
        // Looks first, since the press may close the window.
        look(w);
        then(w);
    };
}

// Makes a self-signed certificate with openssl, in an order that matters: the first command writes
// the key and a PEM certificate, which the next two turn into the DER file and the PKCS#12 file.
// The .key file is unencrypted; only the .p12 is under the passphrase. A failed command is
// recorded, but the paths are returned all the same.
TestIdentity makeIdentity(const std::string& folder, const std::string& name,
                          const std::string& commonName, const std::string& passphrase, int days) {
    TestIdentity id;
    id.name = name;
    const std::string base = folder + "/" + name;
    id.der = base + ".der";
    id.key = base + ".key";
    id.p12 = base + ".p12";
    const cvtest::RunResult made = cvtest::run(
        {"openssl", "req", "-x509", "-utf8", "-newkey", "rsa:2048", "-nodes", "-keyout", id.key,
         "-out", base + ".pem", "-days", std::to_string(days), "-subj", "/CN=" + commonName,
         "-addext", "keyUsage=critical,keyEncipherment,digitalSignature", "-addext",
         "basicConstraints=CA:FALSE"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(
        cvtest::run({"openssl", "x509", "-in", base + ".pem", "-outform", "DER", "-out", id.der})
            .status,
        0);
    EXPECT_EQ(cvtest::run({"openssl", "pkcs12", "-export", "-inkey", id.key, "-in", base + ".pem",
                           "-out", id.p12, "-passout", "pass:" + passphrase})
                  .status,
              0);
    return id;
}

// The files are binary and may contain zero bytes, so their sizes are passed along. The passphrase
// of the PKCS#12 data is not handed over here.
void addToKeyStore(const TestIdentity& identity, bool withKey) {
    const std::string der = cvtest::readFile(identity.der);
    if (withKey) {
        const std::string p12 = cvtest::readFile(identity.p12);
        KeyStore::user().addIdentity(der.data(), static_cast<u32>(der.size()), p12.data(),
                                     static_cast<u32>(p12.size()));
    } else {
        KeyStore::user().addCertificate(der.data(), static_cast<u32>(der.size()));
    }
}

}  // namespace apptest
