// The password listener's decryption side and its prompt, offscreen, the prompts answered as a
// user would (keys typed, Enter, buttons): the texts of the attempts, the byte cut of the ZIP
// AES kinds, Skip All, a question that cannot be skipped, the third wrong attempt, the session's
// key-password listener on the GUI thread and on a job's thread; then real extract jobs over
// archives the peers made (7zz with AES-256, zip with traditional encryption), one whose
// directory is encrypted and a 7z archive with encrypted headers; and the prompt's accessibility.

#include <sys/stat.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <string>
#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_archive_options.h"
#include "api/zt_delay_archive.h"
#include "api/zt_listeners.h"
#include "app/decrypt_password_window_controller.h"
#include "app/key_password_listener.h"
#include "app/password_listener.h"
#include "app/progress_window_controller.h"
#include "app/result_text.h"
#include "app/string_conversion.h"
#include "app_test_support.h"
#include "core/zt_error_codes.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {

using apptest::ModalScript;
using cvtest::run;

constexpr u32 kDecrypt = ZT_PASSWORD_DECRYPT_ITEM;

struct Asked {
    u32 answer = 99;
    std::string passphrase;
};

// One request to `listener`, made on a worker thread as the engine makes it.
Asked ask(ZtPasswordListener* listener, const std::string& name, u32 request, u32 kind,
          u32 attempt) {
    Asked out;
    apptest::onWorker([&] {
        ZtStat item;
        item.setName(widePath(name).c_str());
        ZtSimpleSecureBuffer passphrase;
        out.answer =
            listener->onNeedPassword(nullptr, item, request, kind, attempt, passphrase, nullptr);
        if (!passphrase.isEmpty())
            out.passphrase.assign(static_cast<const char*>(passphrase.getData()),
                                  passphrase.getLength());
    });
    return out;
}

// The prompt opens centred where it belongs: on its progress window when that is on screen,
// else on the screen (a job asking while it loads), and names the archive under the item.
ModalScript::Step placedAndNamed(const std::string& archive, bool overWindow,
                                 ModalScript::Step then) {
    return [archive, overWindow, then](QWidget* prompt) {
        QWidget* parent = prompt->parentWidget() ? prompt->parentWidget()->window() : nullptr;
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(parent->isVisible(), overWindow);
        const QPoint expected =
            overWindow ? parent->frameGeometry().center()
                       : QGuiApplication::primaryScreen()->availableGeometry().center();
        const QPoint centre = prompt->frameGeometry().center();
        EXPECT_LE((centre - expected).manhattanLength(), 4)
            << centre.x() << "," << centre.y() << " against " << expected.x() << ","
            << expected.y();
        auto* label = prompt->findChild<QLabel*>("labelArchive");
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->text().toStdString(), "In the archive " + archive);
        then(prompt);
    };
}

class DecryptPrompt : public cvtest::TempDirTest {
protected:
    ZtPtr<PasswordListener> listener() {
        return ZtPtr<PasswordListener>(
            ztNew<PasswordListener>(session.get(), &window, nullptr, nullptr, nullptr));
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ProgressWindowController window;
};

TEST(DecryptPromptText, Attempts) {
    EXPECT_EQ(PasswordListener::describeAttempt("a.txt", 0), "a.txt");
    EXPECT_EQ(PasswordListener::describeAttempt("a.txt", 1), "a.txt (attempt 2 of 3)");
    EXPECT_EQ(PasswordListener::describeAttempt("a.txt", 2), "a.txt (attempt 3 of 3)");
}

// A 150-byte passphrase goes whole for kind 0x10000, cut to 99 bytes for the AES kinds (inside a
// character when the cut falls there); names keep their last 100 characters.
TEST_F(DecryptPrompt, PassphraseCutAndName) {
    std::string long150 = std::string(148, 'p') + "\xC3\xA9";  // 150 bytes, ending in U+00E9
    const struct {
        u32 kind;
        size_t bytes;
    } rows[] = {{0x10000, 150}, {0x20000, 99}, {0x30001, 99}, {0x40000, 150}, {0x66100001, 150}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        ZtPtr<PasswordListener> l = listener();
        ModalScript script({apptest::typeAndEnter(long150)});
        const Asked a = ask(l.get(), "a.txt", kDecrypt, row.kind, 0);
        EXPECT_EQ(a.answer, 0u);
        EXPECT_EQ(a.passphrase, long150.substr(0, row.bytes));
        ASSERT_EQ(script.seen.size(), 1u);
        EXPECT_EQ(script.seen[0].name, "DecryptPasswordPanel");
        EXPECT_EQ(script.seen[0].text, "a.txt");
        EXPECT_TRUE(script.seen[0].skipEnabled);
    }
    // 99 bytes that end inside a two-byte character keep its first byte, as such archives were
    // made.
    ZtPtr<PasswordListener> l = listener();
    {
        ModalScript script({apptest::typeAndEnter(std::string(98, 'q') + "\xC3\xA9")});
        EXPECT_EQ(ask(l.get(), "a", kDecrypt, 0x30000, 0).passphrase,
                  std::string(98, 'q') + "\xC3");
    }
    const std::string name = "/" + std::string(120, 'n') + "/tail.txt";
    ModalScript named({apptest::typeAndEnter("x")});
    ask(l.get(), name, kDecrypt, 0x10000, 1);
    ASSERT_EQ(named.seen.size(), 1u);
    EXPECT_EQ(named.seen[0].text, "..." + name.substr(name.size() - 100) + " (attempt 2 of 3)");
}

// Skip, Skip All (then every later question of the job, decryption or encryption, is skipped
// without a prompt), Cancel by Escape, a question that cannot be skipped, and the third attempt
// that is answered "skip" with the log line and no prompt.
TEST_F(DecryptPrompt, Answers) {
    ZtPtr<PasswordListener> l = listener();
    {
        ModalScript script({apptest::press("buttonSkip")});
        EXPECT_EQ(ask(l.get(), "a", kDecrypt, 0x10000, 0).answer, 1u);
    }
    {
        ModalScript script({[](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }});
        EXPECT_EQ(ask(l.get(), "a", kDecrypt, 0x10000, 0).answer, 4u);
    }
    {
        ModalScript script({apptest::typeAndEnter("pw")});
        EXPECT_EQ(ask(l.get(), "whole.7z", ZT_PASSWORD_OPEN_ARCHIVE, 0x66100001, 0).answer, 0u);
        ASSERT_EQ(script.seen.size(), 1u);
        EXPECT_FALSE(script.seen[0].skipEnabled);
    }
    {
        testing::internal::CaptureStderr();
        ModalScript none;
        EXPECT_EQ(ask(l.get(), "third.txt", kDecrypt, 0x10000, 3).answer, 1u);
        EXPECT_TRUE(none.seen.empty());
        EXPECT_NE(testing::internal::GetCapturedStderr().find(
                      "Skip after 3 passphrase attempts for third.txt\n"),
                  std::string::npos);
    }
    {
        ModalScript script({apptest::press("buttonSkipAll")});
        EXPECT_EQ(ask(l.get(), "a", kDecrypt, 0x10000, 0).answer, 2u);
        EXPECT_EQ(ask(l.get(), "b", kDecrypt, 0x10000, 0).answer, 1u);
        EXPECT_EQ(ask(l.get(), "c", ZT_PASSWORD_ENCRYPT, 0x30001, 0).answer, 1u);
        EXPECT_EQ(ask(l.get(), "key", ZT_PASSWORD_PRIVATE_KEY, 1, 0).answer, 1u);
        EXPECT_EQ(script.seen.size(), 1u);
    }
}

// The session's key-password listener: on a job's thread it is the job's own listener that
// answers; elsewhere the prompt shows by itself, on the GUI thread at once.
TEST_F(DecryptPrompt, KeyPasswordListener) {
    ZtPtr<KeyPasswordListener> keys(ztNew<KeyPasswordListener>());
    ZtPtr<cvtest::ScriptedPasswordListener> job(ztNew<cvtest::ScriptedPasswordListener>());
    job->script = {{"from the job"}};
    {
        ModalScript none;
        Asked a;
        apptest::onWorker([&] {
            const JobPasswordScope scope(job.get());
            ZtStat item;
            item.setName(L"Alice");
            ZtSimpleSecureBuffer passphrase;
            a.answer = keys->onNeedPassword(nullptr, item, ZT_PASSWORD_PRIVATE_KEY, 1, 0,
                                            passphrase, nullptr);
            a.passphrase.assign(static_cast<const char*>(passphrase.getData()),
                                passphrase.getLength());
        });
        EXPECT_EQ(a.answer, 0u);
        EXPECT_EQ(a.passphrase, "from the job");
        EXPECT_TRUE(none.seen.empty());
        ASSERT_EQ(job->calls.size(), 1u);
        EXPECT_EQ(job->calls[0].item, "Alice");
    }
    EXPECT_EQ(JobPasswordScope::current(), nullptr);
    {
        ModalScript script({apptest::typeAndEnter("key pass")});
        ZtStat item;
        item.setName(L"Bob");
        ZtSimpleSecureBuffer passphrase;
        EXPECT_EQ(
            keys->onNeedPassword(nullptr, item, ZT_PASSWORD_PRIVATE_KEY, 1, 1, passphrase, nullptr),
            0u);
        EXPECT_EQ(
            std::string(static_cast<const char*>(passphrase.getData()), passphrase.getLength()),
            "key pass");
        ASSERT_EQ(script.seen.size(), 1u);
        EXPECT_EQ(script.seen[0].text, "Bob (attempt 2 of 3)");
    }
    {
        ModalScript script({apptest::typeAndEnter("from a thread")});
        const Asked a = ask(keys.get(), "Carol", ZT_PASSWORD_PRIVATE_KEY, 1, 0);
        EXPECT_EQ(a.passphrase, "from a thread");
        EXPECT_EQ(script.seen.size(), 1u);
    }
}

TEST_F(DecryptPrompt, Accessibility) {
    DecryptPasswordWindowController dialog(&window);
    dialog.setDescription("report.txt (attempt 2 of 3)");
    const QList<QLabel*> prompt = dialog.findChildren<QLabel*>();
    bool tied = false;
    for (QLabel* label : prompt) tied = tied || label->buddy() == dialog.textPassword();
    EXPECT_TRUE(tied) << "the field has no label";
    EXPECT_EQ(dialog.textPassword()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.buttonOK()->isDefault());
    // Ctrl+V pastes into the field; nothing leaves it through the clipboard.
    QGuiApplication::clipboard()->setText("pasted words");
    QTest::keyClick(dialog.textPassword(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(dialog.textPassword()->text(), "pasted words");
    QGuiApplication::clipboard()->clear();
    dialog.textPassword()->selectAll();
    QTest::keyClick(dialog.textPassword(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
    dialog.textPassword()->clear();
    EXPECT_EQ(apptest::accessibilityProblems(&dialog, [&] { return dialog.result() == 4; }), "");
    EXPECT_EQ(dialog.result(), 4);
}

// ---- Extract jobs
// ---------------------------------------------------------------------------------

class DecryptJob : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        src = tmp.file("src");
        ASSERT_EQ(cvtest::runShell("mkdir -p '" + src + "/sub'").status, 0);
        cvtest::writeFile(src + "/a.txt", "alpha secret text\n");
        cvtest::writeFile(src + "/sub/b.bin", cvtest::randomString(20000, 3));
        cvtest::writeFile(src + "/c.txt", "gamma\n");
    }
    std::string out(const std::string& name) {
        const std::string d = tmp.file(name);
        EXPECT_EQ(::mkdir(d.c_str(), 0755), 0);
        return d;
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    std::string src;
};

// Archives the peers encrypted open with the passphrase typed once.
TEST_F(DecryptJob, PeerArchivesExtract) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("zip");
    const std::string aes = tmp.file("aes.zip");
    const std::string zipcrypto = tmp.file("zipcrypto.zip");
    ASSERT_EQ(cvtest::runShell("cd '" + src + "' && 7zz a -bd -tzip -mem=AES256 -pPW-right '" +
                               aes + "' a.txt sub c.txt >/dev/null")
                  .status,
              0);
    ASSERT_EQ(cvtest::runShell("cd '" + src + "' && zip -q -r -P PW-right '" + zipcrypto +
                               "' a.txt sub c.txt")
                  .status,
              0);
    for (const std::string& archive : {aes, zipcrypto}) {
        SCOPED_TRACE(archive);
        const std::string target = out(lastPathComponent(archive) + ".out");
        ModalScript script(
            {placedAndNamed(lastPathComponent(archive), true, apptest::typeAndEnter("PW-right"))});
        const JobResult r = apptest::runExtract(session.get(), archive, target);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.cntError, 0);
        EXPECT_EQ(script.seen.size(), 1u);
        EXPECT_EQ(run({"diff", "-r", src, target}).status, 0);
    }
}

// Three wrong passphrases: three prompts, the item skipped with the log line, one failed item;
// Skip All on the first item answers the others without a prompt.
TEST_F(DecryptJob, WrongPassphrasesAndSkipAll) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("zip");
    const std::string one = tmp.file("one.zip");
    const std::string three = tmp.file("three.zip");
    // AES: a wrong passphrase is told apart for sure (traditional encryption lets one in 256
    // through its check byte, to fail later on the data).
    ASSERT_EQ(cvtest::runShell("cd '" + src + "' && 7zz a -bd -tzip -mem=AES256 -pPW-right '" +
                               one + "' a.txt >/dev/null")
                  .status,
              0);
    ASSERT_EQ(cvtest::runShell("cd '" + src + "' && zip -q -P PW-right '" + three +
                               "' a.txt c.txt sub/b.bin")
                  .status,
              0);
    {
        testing::internal::CaptureStderr();
        ModalScript script({apptest::typeAndEnter("wrong-1"), apptest::typeAndEnter("wrong-2"),
                            apptest::typeAndEnter("wrong-3")});
        const JobResult r = apptest::runExtract(session.get(), one, out("one"));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.cntError, 1);
        ASSERT_EQ(script.seen.size(), 3u) << err;
        EXPECT_EQ(script.seen[0].text, "a.txt");
        EXPECT_EQ(script.seen[1].text, "a.txt (attempt 2 of 3)");
        EXPECT_EQ(script.seen[2].text, "a.txt (attempt 3 of 3)");
        EXPECT_NE(err.find("Skip after 3 passphrase attempts for a.txt\n"), std::string::npos)
            << err;
        EXPECT_EQ(err.find("wrong-"), std::string::npos);
    }
    {
        ModalScript script({apptest::press("buttonSkipAll")});
        const JobResult r = apptest::runExtract(session.get(), three, out("three"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(script.seen.size(), 1u);
        EXPECT_EQ(r.cntError, 3);
    }
}

// An unzip that wrote no file (every passphrase skipped, or Cancel) takes away the folders it made
// for itself, however deep, and only those: its new folder next to the archive; in a given folder,
// the top-level folder it made under a " copy" name, never the folder of that name that was there
// before, nor what that one holds.
TEST_F(DecryptJob, AnUnzipThatWroteNoFileTakesAwayTheFoldersItMade) {
    REQUIRE_PEER("zip");
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + src + "/sub/deeper/deepest'").status, 0);
    const std::string archive = tmp.file("all.zip");
    ASSERT_EQ(
        cvtest::runShell("cd '" + src + "' && zip -q -r -P PW-right '" + archive + "' sub c.txt")
            .status,
        0);
    {
        ModalScript script({apptest::press("buttonSkipAll")});
        const JobResult r = apptest::runExtract(session.get(), archive);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.cntError, 2);
        EXPECT_FALSE(cvtest::fileExists(tmp.file("all")));
        EXPECT_EQ(wordResult(r).title.toStdString(), kTitleError);
    }
    {
        ModalScript script({apptest::press("buttonCancel")});
        const JobResult r = apptest::runExtract(session.get(), archive);
        EXPECT_EQ(r.status, ZT_E_CANCEL);
        EXPECT_FALSE(cvtest::fileExists(tmp.file("all")));
    }
    const std::string given = out("given");
    ASSERT_EQ(::mkdir((given + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((given + "/sub/empty").c_str(), 0755), 0);
    cvtest::writeFile(given + "/sub/keep.txt", "kept\n");
    ModalScript script({apptest::press("buttonSkipAll")});
    const JobResult r = apptest::runExtract(session.get(), archive, given);
    EXPECT_EQ(r.cntError, 2);
    EXPECT_EQ(cvtest::runShell("cd '" + given + "' && find . | sort").out,
              ".\n./sub\n./sub/empty\n./sub/keep.txt\n");
}

// An archive whose directory is encrypted is asked for as a whole (0x11): no Skip, no Skip All.
TEST_F(DecryptJob, WholeArchiveCannotBeSkipped) {
    const std::string archive = tmp.file("sealed.zip");
    {
        ZtPtr<cvtest::ScriptedPasswordListener> p(ztNew<cvtest::ScriptedPasswordListener>());
        p->script = {{"PW-sealed"}};
        ZtPtr<ZtArchiveContext> context = ztCreateArchiveContext(session.get());
        context->setPasswordListener(p.get());
        ZtPtr<ZtArchiveOptions3> options = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
        auto* cd = ztGetInterface<ZtArchiveOptionsCD>(options.get(), ZT_IID_ARCHIVE_OPTIONS_CD);
        ASSERT_NE(cd, nullptr);
        cd->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(0x6610), 256, 1);
        ZtPtr<ZtDelayArchive> writer =
            ztOpenDelayFile(session.get(), context.get(), nullptr, ZT_ARCHIVE_ZIP, options.get());
        ZtPtr<ZtItemOptions> items = ztCreateItemOptions(ZT_ARCHIVE_ZIP);
        items->setPathStorage(1);
        items->setRelativePath(widePath(src).c_str());
        writer->addFile(context.get(), widePath(src + "/a.txt").c_str(), nullptr, nullptr,
                        items.get(), nullptr, 3);
        writer->addFile(context.get(), widePath(src + "/c.txt").c_str(), nullptr, nullptr,
                        items.get(), nullptr, 3);
        writer->save(context.get(), widePath(archive).c_str(), nullptr, nullptr, nullptr,
                     ZT_SORT_NONE);
    }
    ModalScript script({apptest::typeAndEnter("PW-sealed")});
    const std::string target = out("sealed");
    const JobResult r = apptest::runExtract(session.get(), archive, target);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].text, archive);
    EXPECT_FALSE(script.seen[0].skipEnabled);
    EXPECT_EQ(cvtest::readFile(target + "/a.txt"), "alpha secret text\n");
    EXPECT_EQ(cvtest::readFile(target + "/c.txt"), "gamma\n");
}

// A 7z archive whose headers the peer encrypted is asked for as a whole too, before anything is
// listed: Skip and Skip All disabled, the passphrase typed once.
TEST_F(DecryptJob, SevenZipWithEncryptedHeaders) {
    REQUIRE_PEER("7zz");
    const std::string archive = tmp.file("sealed.7z");
    ASSERT_EQ(cvtest::runShell("cd '" + src + "' && 7zz a -bd -mhe=on -pPW-7z '" + archive +
                               "' a.txt sub c.txt >/dev/null")
                  .status,
              0);
    // Asked while the archive loads, before its progress window shows.
    ModalScript script({placedAndNamed("sealed.7z", false, apptest::typeAndEnter("PW-7z"))});
    const std::string target = out("sealed7z");
    const JobResult r = apptest::runExtract(session.get(), archive, target);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.cntError, 0);
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].name, "DecryptPasswordPanel");
    EXPECT_FALSE(script.seen[0].skipEnabled);
    EXPECT_EQ(run({"diff", "-r", src, target}).status, 0);
}

}  // namespace
