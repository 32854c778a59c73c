// AppDelegate: the application's frame. It owns what lives as long as the process (the engine
// session, the file-system object, the security policy and its desktop option set, the personal
// certificate stores, the preferences), serves the desktop's requests (the command line, here or
// forwarded by a later launch), starts one job per archive, words each job's result as a user
// notification, and keeps the count of running jobs: when the last one has reported (the
// notification server has answered), the application quits. SIGTERM and SIGINT quit at once.
// A page no browser opened is reported in a message that never stands in a job's way: it is not
// modal, and one that comes while jobs run waits until the last has reported (the application
// then stays until it is closed).
//
// Everything here runs on the GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/zt_certificate_store.h"
#include "api/zt_gui_option_data.h"
#include "api/zt_policy_data.h"
#include "api/zt_session.h"
#include "app/command_line.h"
#include "app/preference_window_controller.h"
#include "app/preferences_model.h"
#include "app/process_archive.h"
#include "app/request_outcome.h"
#include "app/result_text.h"
#include "fs/file_system.h"

class InstanceServer;
class Notifier;

class AppDelegate : public QObject {
    Q_OBJECT

public:
    // The start-up: session, file system, policy, personal stores, preferences.
    AppDelegate();
    // Waits for the threads of jobs that have reported (none is left running on a normal quit).
    ~AppDelegate() override;

    // The application's session (its key-password listener asks for identities' passphrases).
    ZtSession* session() const { return session_.get(); }

    // When launching has finished: the first-run steps. The instance's socket is opened by
    // listen before.
    void applicationDidFinishLaunching();
    // Serves the requests forwarded by later launches at `socket`; false when it cannot listen.
    bool listen(const std::string& socket);

    // A request from the command line (this launch's own or a forwarded one): taken at once and
    // counted until it has started its jobs. `done` gets the request's exit status once its jobs
    // have all reported, or the quit's when the application ends first (request_outcome.h).
    void takeRequest(const CommandLine& request, RequestOutcome::Done done = {});
    // This launch's own request; its status becomes the launch's exit status.
    void takeLaunchRequest(const CommandLine& request);
    // The exit status of this launch: its own request's (0 until that has settled).
    int exitStatus() const { return exitStatus_; }

    // The requests.
    void createArchive(const std::vector<std::string>& paths);   // the zip request
    void extractArchive(const std::vector<std::string>& paths);  // the unzip request
    void openFile(const std::string& path);                      // opening a file
    void openDocument(const std::string& path);                  // next to itself
    void extractArchiveFile(const std::string& path,
                            const std::optional<std::string>& targetFolder);
    void extractArchiveFile(const std::string& path, const FolderChoice& choice);
    // The folder of one extract request of `archives` (the preferences' choice), or none: next to
    // the archive; or the user's Cancel in the chooser.
    FolderChoice extractFolder(const std::vector<std::string>& archives);

    // The result handlers: word the notification, then (once it was delivered) run `reported`
    // with whether the job succeeded and lower the count.
    void receiveArchiveNotification(const JobResult& result,
                                    std::function<void(bool succeeded)> reported = {});
    void receiveExtractNotification(const JobResult& result,
                                    std::function<void(bool succeeded)> reported = {});
    // One job has reported: lowers the count and quits at 0.
    void checkToClose();
    // The quit event (`signal` the signal that asked for it, or 0): jobs are cancelled, dialogs
    // answer Cancel, partial output has about two seconds to go, every open request gets its
    // status (128 + signal, or 1 for jobs that could not finish), then the process ends without
    // running destructors under a live job thread, with that status. It returns at once and the
    // event loop it was called from runs the wait; a second quit adds nothing.
    void quitNow(int signal = 0);

    // Without a request: the preferences window, in front. It is the application's main window:
    // closing it quits once no job is running.
    void showPreferences();
    // The maker's online help and legal-information pages, in the desktop's browser.
    void showHelpURL();
    void showLicenseURL();

    int runningJobs() const { return opCount_.load(); }
    u32 policyStatus() const { return policyStatus_; }
    PreferencesModel& preferences() { return *preferences_; }
    PreferenceWindowController& preferenceWindow() { return *preferenceWindow_; }

    // For tests: the folder chooser of the "ask each time" setting, and what each notification
    // said (called before it is delivered).
    PreferencesModel::RequestFolderChooser folderChooser = PreferencesModel::chooseRequestFolder;
    std::function<void(const ResultText&)> onNotification;

signals:
    // The count reached 0 and the application is quitting.
    void terminating();

private:
    u32 loadPolicy();
    ZtPtr<ZtCertificateStore> loadPersonalCertificateStore(bool encrypt);
    ProcessArchive* newJob(JobResult::Kind kind);
    void delivered(const JobResult& result, const std::function<void(bool)>& reported);
    void retire(ProcessArchive* job);
    void terminate();
    void preferencesClosed();
    // A page no browser took: the message that gives its path, at once or, while jobs run, once
    // the last one has reported.
    void pageNotOpened(const QString& path);
    void showPageNote(const QString& path);

    std::atomic<int> opCount_{0};
    std::unique_ptr<PreferencesModel> preferences_;
    ZtPtr<ZtSession> session_;
    ZtPtr<ZtFileSystem2> fileSystem_;
    u32 policyStatus_ = 0;
    ZtPtr<ZtCertificateStore> personalEncryptStore_;
    ZtPtr<ZtCertificateStore> personalSignStore_;
    ZtPtr<ZtPolicyData3> policyData_;
    ZtPtr<ZtGUIOptionData> optionData_;
    std::unique_ptr<PreferenceWindowController> preferenceWindow_;
    Notifier* notifier_;
    InstanceServer* server_ = nullptr;
    std::vector<std::unique_ptr<ProcessArchive>> jobs_;
    bool quitting_ = false;
    bool quitAsked_ = false;              // quitNow ran
    std::vector<QString> heldPageNotes_;  // the paths of pages no browser took, while jobs run
    int openPageNotes_ = 0;
    bool quitAfterPageNotes_ = false;  // the jobs are done: closing the last message quits
    // The request whose jobs are being started now, and every request not settled yet.
    std::shared_ptr<RequestOutcome> starting_;
    std::vector<std::weak_ptr<RequestOutcome>> requests_;
    int exitStatus_ = kExitSuccess;
};
