#include "app_test_support.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <set>
#include <thread>

#include "app/gui_hop.h"
#include "app/progress_window_controller.h"

namespace apptest {

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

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
    JobRun* raw = run.get();
    run->job = std::make_unique<ProcessArchive>(session, nullptr, policy, policyStatus,
                                                [raw](const JobResult& result) {
                                                    raw->results.push_back(result);
                                                    if (!onGuiThread())
                                                        raw->resultOnGuiThread = false;
                                                });
    return run;
}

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

std::string accessibilityProblems(QWidget* window, const std::function<bool()>& escaped) {
    std::string problems;
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    waitFor([&] { return window->isVisible(); }, 2000);

    std::vector<QWidget*> focusable;
    for (QWidget* w : window->findChildren<QWidget*>()) {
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

}  // namespace apptest
