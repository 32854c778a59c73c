// What the desktop application's tests share: waiting while the GUI thread processes events (jobs
// hop to it), running a job to its result, work on a thread of its own, and the accessibility
// check every window passes.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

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

// One line per thing a user of the keyboard or of assistive technology cannot do with `window`
// (shown for the check): a focusable control without an accessible name, one that Tab never
// reaches, and Escape that neither closes the window nor does what `escaped` looks for (a
// cancel). Empty when there is nothing.
std::string accessibilityProblems(QWidget* window, const std::function<bool()>& escaped);

}  // namespace apptest
