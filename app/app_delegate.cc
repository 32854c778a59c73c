#include "app/app_delegate.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <functional>
#include <utility>

#include "app/app_log.h"
#include "app/archive_format_list.h"
#include "app/default_handlers.h"
#include "app/key_password_listener.h"
#include "app/notifier.h"
#include "app/single_instance.h"
#include "app/startup_policy.h"
#include "app/string_conversion.h"

namespace {

// The application's own pages, installed with it in share/cindervox/pages/ beside the program's
// folder (the build makes them in the same place relative to the program): the welcome page opened
// on the first run, the help and the legal information.
constexpr char kWelcomePage[] = "welcome.html";
constexpr char kHelpPage[] = "help.html";
constexpr char kLicensePage[] = "legal.html";
// The 7-Zip archive-handler module of the system's p7zip-full, loaded at first use.
constexpr wchar_t kSevenZipModule[] = L"/usr/lib/p7zip/7z.so";
// How long a quit waits for cancelled jobs to take their partial output away.
constexpr int kQuitGraceMs = 2000;

// Opens one of the pages in the desktop's browser; `noBrowser` gets the page's path where no
// browser takes it.
void openPage(const char* name, std::function<void(const QString&)> noBrowser) {
    const QString path =
        QDir::cleanPath(QCoreApplication::applicationDirPath() +
                        QStringLiteral("/../share/cindervox/pages/") + QLatin1String(name));
    if (!QFileInfo::exists(path)) {
        appLog(QStringLiteral("The page %1 is missing").arg(path));
        return;
    }
    // xdg-open says whether a browser took the page. It may wait for the browser, so it has no
    // parent and no pipes: a quit of this program neither kills it nor cuts it off.
    auto* opener = new QProcess();
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, path, noBrowser](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || code != 0) noBrowser(path);
                         opener->deleteLater();
                     });
    QObject::connect(opener, &QProcess::errorOccurred, opener,
                     [opener, path, noBrowser](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;
                         noBrowser(path);
                         opener->deleteLater();
                     });
    opener->start(QStringLiteral("xdg-open"), {QUrl::fromLocalFile(path).toString()});
}

}  // namespace

AppDelegate::AppDelegate()
    : preferences_(std::make_unique<PreferencesModel>()), notifier_(new Notifier(this)) {
    session_ = ztCreateSession(nullptr, nullptr);
    session_->setPath(kSevenZipModule, ZT_SESSION_PATH_7Z_PLUGIN);
    // Identities and OpenPGP secret keys ask for their passphrases through it.
    session_->setKeyPasswordListener(ZtPtr<ZtPasswordListener>(ztNew<KeyPasswordListener>()).get());
    fileSystem_ = ztCreateFileSystem();
    policyStatus_ = loadPolicy();
    personalEncryptStore_ = loadPersonalCertificateStore(true);
    personalSignStore_ = loadPersonalCertificateStore(false);
    preferenceWindow_ = std::make_unique<PreferenceWindowController>(
        session_.get(), personalEncryptStore_.get(), personalSignStore_.get(), policyData_.get(),
        *preferences_);
    connect(preferenceWindow_.get(), &PreferenceWindowController::windowClosed, this,
            [this] { preferencesClosed(); });
    connect(preferenceWindow_.get(), &PreferenceWindowController::helpRequested, this,
            [this] { showHelpURL(); });
    connect(preferenceWindow_.get(), &PreferenceWindowController::legalRequested, this,
            [this] { showLicenseURL(); });
    connect(preferenceWindow_.get(), &PreferenceWindowController::quitRequested, this, [this] {
        // Closing applies the format changes (and quits when no job runs); running jobs are
        // cancelled as on any quit.
        preferenceWindow_->window()->close();
        if (opCount_.load() > 0) quitNow();
    });
}

AppDelegate::~AppDelegate() {
    if (server_) server_->close();
    for (auto& job : jobs_) job->cancel();
    // A job still running may be waiting for the GUI thread: it gets its events until it ends.
    QElapsedTimer timer;
    timer.start();
    auto running = [this] {
        for (auto& job : jobs_)
            if (!job->finished()) return true;
        return false;
    };
    while (running() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    jobs_.clear();
}

u32 AppDelegate::loadPolicy() {
    StartupPolicy loaded = loadStartupPolicy(session_.get(), fileSystem_.get());
    policyData_ = loaded.policyData;
    optionData_ = loaded.optionData;
    return loaded.status;
}

ZtPtr<ZtCertificateStore> AppDelegate::loadPersonalCertificateStore(bool encrypt) {
    return ::loadPersonalCertificateStore(session_.get(), optionData_.get(), encrypt);
}

bool AppDelegate::listen(const std::string& socket) {
    if (!server_) {
        server_ = new InstanceServer(
            [this](const CommandLine& request, RequestOutcome::Done done) {
                takeRequest(request, std::move(done));
            },
            this);
    }
    return server_->listen(socket);
}

void AppDelegate::pageNotOpened(const QString& path) {
    appLog(QStringLiteral("No browser opened the page %1").arg(path));
    // A job's prompts come first: the message waits until the last job has reported.
    if (opCount_.load() > 0) {
        heldPageNotes_.push_back(path);
        return;
    }
    showPageNote(path);
}

void AppDelegate::showPageNote(const QString& path) {
    auto* note = new QMessageBox(
        QMessageBox::Information, tr("Page"),
        tr("No browser could open the page. It is at:\n%1").arg(QDir::toNativeSeparators(path)),
        QMessageBox::Ok);
    note->setObjectName(QStringLiteral("pagePath"));
    // Never in the way of a window that asks something (a job started meanwhile).
    note->setWindowModality(Qt::NonModal);
    note->setTextFormat(Qt::PlainText);
    note->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    note->setAttribute(Qt::WA_DeleteOnClose);
    ++openPageNotes_;
    connect(note, &QObject::destroyed, this, [this] {
        // Held back until the jobs had reported, the message keeps the application open until
        // it is read.
        if (--openPageNotes_ == 0 && quitAfterPageNotes_ && !quitting_ && opCount_.load() == 0 &&
            !preferenceWindow_->windowVisible())
            terminate();
    });
    note->show();
}

void AppDelegate::applicationDidFinishLaunching() {
    // The first run opens the welcome page, once.
    if (!preferences_->installThankYou()) {
        openPage(kWelcomePage, [this](const QString& path) { pageNotOpened(path); });
        preferences_->setInstallThankYou(true);
    }
    // The first run makes the application the default of every archive format, once. A program
    // the desktop does not know yet (run from its build folder) has nothing to register: that
    // waits for a run after it is installed. The preferences window then shows what was done.
    if (!preferences_->installDefault()) {
        if (!DefaultHandlers::isInstalled(QString::fromLatin1(kOwnDesktopId))) {
            appLog(QStringLiteral("%1 is not installed: the archive formats keep their "
                                  "applications")
                       .arg(QString::fromLatin1(kOwnDesktopId)));
        } else {
            ArchiveFormatList formats;
            formats.enableAll();
            if (formats.update() > 0) preferences_->setInstallDefault(true);
            preferenceWindow_->reloadFormats();
        }
    }
}

void AppDelegate::showPreferences() { preferenceWindow_->showWindow(); }

void AppDelegate::showHelpURL() {
    openPage(kHelpPage, [this](const QString& path) { pageNotOpened(path); });
}

void AppDelegate::showLicenseURL() {
    openPage(kLicensePage, [this](const QString& path) { pageNotOpened(path); });
}

void AppDelegate::preferencesClosed() {
    // The window is the main window: closing it quits, unless jobs still run, which then end the
    // application when the last one has reported.
    if (opCount_.load() == 0 && !quitting_) terminate();
}

void AppDelegate::takeLaunchRequest(const CommandLine& request) {
    takeRequest(request, [this](int status) { exitStatus_ = status; });
}

void AppDelegate::takeRequest(const CommandLine& request, RequestOutcome::Done done) {
    auto outcome = std::make_shared<RequestOutcome>(std::move(done));
    if (request.verb == CommandLine::None) {
        showPreferences();
        outcome->requestTaken();
        return;
    }
    std::erase_if(requests_, [](const std::weak_ptr<RequestOutcome>& r) { return r.expired(); });
    requests_.push_back(outcome);
    // Counted while it waits for the event loop, so a job reporting meanwhile cannot end the
    // application under it.
    opCount_.fetch_add(1);
    QTimer::singleShot(0, this, [this, request, outcome] {
        // The jobs started now are this request's (a folder chooser may serve other requests in
        // between: each puts back the one before).
        std::shared_ptr<RequestOutcome> before = std::exchange(starting_, outcome);
        switch (request.verb) {
            case CommandLine::Compress: createArchive(request.paths); break;
            case CommandLine::Extract: extractArchive(request.paths); break;
            case CommandLine::Open:
                for (const std::string& path : request.paths) openFile(path);
                break;
            case CommandLine::ExtractHere:
                for (const std::string& path : request.paths) openDocument(path);
                break;
            default: break;
        }
        starting_ = std::move(before);
        outcome->requestTaken();
        checkToClose();
    });
}

void AppDelegate::createArchive(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        appLog(QStringLiteral("Error: No files to archive"));
        return;
    }
    opCount_.fetch_add(1);
    CreateRequest request;
    request.target = reserveZipTarget(paths.front());
    request.files = paths;
    // The preferences as the policy forces them, with the chosen certificates.
    const PreferenceWindowController& chosen = *preferenceWindow_;
    request.encrypt = chosen.encrypt();
    request.encryptType = chosen.encryptType();
    request.sign = chosen.sign();
    if (chosen.encryptCertificate())
        request.encryptCert = chosen.encryptCertificate()->certificate();
    if (chosen.signCertificate()) request.signCert = chosen.signCertificate()->certificate();
    newJob(JobResult::Archive)->create(std::move(request));
}

void AppDelegate::extractArchive(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        appLog(QStringLiteral("Error: No files to extract"));
        return;
    }
    // One folder for the whole request: one chooser serves every archive.
    const FolderChoice folder = extractFolder(paths);
    for (const std::string& path : paths) {
        opCount_.fetch_add(1);
        extractArchiveFile(path, folder);
    }
}

void AppDelegate::openFile(const std::string& path) {
    opCount_.fetch_add(1);
    extractArchiveFile(path, extractFolder({path}));
}

void AppDelegate::openDocument(const std::string& path) {
    opCount_.fetch_add(1);
    extractArchiveFile(path, std::nullopt);
}

void AppDelegate::extractArchiveFile(const std::string& path,
                                     const std::optional<std::string>& targetFolder) {
    newJob(JobResult::Extract)->extract(path, targetFolder);
}

void AppDelegate::extractArchiveFile(const std::string& path, const FolderChoice& choice) {
    // A Cancel in the folder chooser ends each archive's job as a cancelled one, before anything
    // is written.
    if (choice.cancelled) {
        newJob(JobResult::Extract)->endCancelled(path);
        return;
    }
    extractArchiveFile(path, choice.folder);
}

FolderChoice AppDelegate::extractFolder(const std::vector<std::string>& archives) {
    return preferenceWindow_->extractFolder(archives, folderChooser);
}

ProcessArchive* AppDelegate::newJob(JobResult::Kind kind) {
    auto self = std::make_shared<ProcessArchive*>(nullptr);
    std::shared_ptr<RequestOutcome> outcome = starting_;
    if (outcome) outcome->jobStarted();
    auto job = std::make_unique<ProcessArchive>(
        session_.get(), optionData_.get(), policyData_.get(), policyStatus_,
        [this, kind, self, outcome](const JobResult& result) {
            auto reported = [outcome](bool succeeded) {
                if (outcome) outcome->jobReported(succeeded);
            };
            if (kind == JobResult::Archive) {
                receiveArchiveNotification(result, reported);
            } else {
                receiveExtractNotification(result, reported);
            }
            ProcessArchive* job = *self;
            QTimer::singleShot(0, this, [this, job] { retire(job); });
        });
    *self = job.get();
    jobs_.push_back(std::move(job));
    return jobs_.back().get();
}

void AppDelegate::retire(ProcessArchive* job) {
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
        if (it->get() != job) continue;
        // Its thread hands the result over and then only releases its objects.
        if (!job->finished()) {
            QTimer::singleShot(10, this, [this, job] { retire(job); });
            return;
        }
        job->join();
        jobs_.erase(it);
        return;
    }
}

void AppDelegate::receiveArchiveNotification(const JobResult& result,
                                             std::function<void(bool)> reported) {
    delivered(result, reported);
}

void AppDelegate::receiveExtractNotification(const JobResult& result,
                                             std::function<void(bool)> reported) {
    delivered(result, reported);
}

void AppDelegate::delivered(const JobResult& result, const std::function<void(bool)>& reported) {
    const ResultText text = wordResult(result);
    if (onNotification) onNotification(text);
    // A job succeeded when its result says so without a warning.
    const bool succeeded = text.title == QLatin1String(kTitleSuccess);
    notifier_->notify(text, [this, reported, succeeded] {
        if (reported) reported(succeeded);
        checkToClose();
    });
}

void AppDelegate::checkToClose() {
    if (quitting_) return;
    if (opCount_.fetch_sub(1) - 1 != 0) return;
    // The messages held back while jobs ran come now, and keep the application open until they
    // are closed; so does the open preferences window (closing it quits).
    for (const QString& path : std::exchange(heldPageNotes_, {})) {
        quitAfterPageNotes_ = true;
        showPageNote(path);
    }
    if (openPageNotes_ == 0 && !preferenceWindow_->windowVisible()) terminate();
}

void AppDelegate::terminate() {
    quitting_ = true;
    // No later launch may hand its request to an instance that is going.
    if (server_) server_->close();
    emit terminating();
    QCoreApplication::quit();
}

void AppDelegate::quitNow(int signal) {
    if (quitAsked_) return;
    quitAsked_ = true;
    quitting_ = true;
    appLog(QStringLiteral("Asked to quit (signal %1): the running jobs are cancelled").arg(signal));
    // Every request still open ends with the quit, whatever its cancelled jobs report later:
    // forwarded ones hear so at once.
    const int status = signal ? exitStatusForSignal(signal) : kExitFailure;
    for (const std::weak_ptr<RequestOutcome>& request : requests_)
        if (std::shared_ptr<RequestOutcome> open = request.lock()) open->abandon(status);
    if (server_) server_->close();
    for (auto& job : jobs_) job->cancel();
    auto answerDialogs = [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(window);
            if (dialog && dialog->isVisible() && dialog->isModal()) dialog->reject();
        }
    };
    auto running = [this] {
        for (auto& job : jobs_)
            if (!job->finished()) return true;
        return false;
    };
    // The jobs are waited for on timer ticks, not in a loop of this call's own: a quit asked from
    // inside a dialog's loop (a signal while a passphrase is asked) must return for that dialog
    // to close, so that the job waiting for its answer can end and take its partial output away.
    QElapsedTimer elapsed;
    elapsed.start();
    auto* ticks = new QTimer(this);
    connect(ticks, &QTimer::timeout, this, [this, signal, status, elapsed, answerDialogs, running] {
        answerDialogs();
        if (running() && elapsed.elapsed() < kQuitGraceMs) return;
        std::fflush(stdout);
        std::fflush(stderr);
        // A job thread may still run: nothing is destroyed under it.
        ::_exit(signal ? status : exitStatus_);
    });
    ticks->start(20);
    answerDialogs();
}
