// ProgressListener: the progress listener of one job, registered on its archive context. The
// engine calls it on the job's worker thread. It decides whether the job's progress window is shown
// (only for work of some size), keeps the bar, the percentage and the item's name current at a
// limited rate, counts finished items, failed items and warnings for the job's result (and groups
// an extraction's entries by what became of them: entry_groups.h), watches the signing steps for
// the policy's signature requirement, and answers every call with "cancel" once the job's own
// window has been cancelled.
//
// Everything that touches the window hops to the GUI thread and waits (gui_hop.h); the throttle is
// decided on the worker first, so most calls never hop. The counts and fields belong to the job's
// thread: the job sets bytesTotal, signRequired and warningCount and reads the counts at its end.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/zt_listeners.h"
#include "app/process_archive.h"
#include "core/zt_string.h"

class ProgressWindowController;

// "..." followed by the last `length` characters of a text longer than that, otherwise the text.
// A character pair (outside the basic plane) is never split.
QString CollapseFrontofStringToLength(const QString& text, int length);

class ProgressListener : public ZtObjectImpl<ZtProgressListener> {
public:
    using Clock = std::chrono::steady_clock;

    // `controller` is the job's window (it outlives the listener's use of it); `archivePath` names
    // the archive in archive-level warnings.
    ProgressListener(ProgressWindowController* controller, std::string archivePath);

    ZtObject* getInterface(u32 id) override;
    u32 onProgressBegin(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                        const wchar_t* text, u64 total) override;
    u32 onProgress(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                   const wchar_t* text, u64 done, u64 total) override;
    u32 onProgressEnd(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                      const wchar_t* text, u32 result) override;

    // Updates the window at most once per 0.05 seconds; the percentage text only when the whole
    // percentage changes; the item's name cut to its last 25 characters.
    void displayProgress(double percent, const QString& text);

    i64 errorCount = 0;  // items whose end was reported with a non-zero result
    i64 totalCount = 0;  // items whose end was reported
    // Of those, the folders (the results count files and folders apart).
    i64 folderErrorCount = 0;
    i64 folderCount = 0;
    // The failed items by their result, which tells what the job's result names as their cause.
    std::map<u32, i64> errorCodes;
    // What a zip left out, in the order it failed, each with its result (the cause is left for
    // the job to find): the files a save could not read (the file each came from, the entry's
    // name when it came from none), the files adding could not read (also counted as failed
    // items), and the folders whose files could not be listed (their entries are kept).
    std::vector<LeftOutFile> leftOut;
    // Checksum, signature, refused-entry and (without a requirement) signing warnings; a check
    // that failed on an item that then failed is that item's failure, not a warning.
    i64 warningCount = 0;
    // An extraction's entries that failed, that a warning concerns or that the load renamed, by
    // cause: each failed item, each entry the load refused or renamed, each item written though
    // a check of it failed.
    std::vector<EntryGroup> entries;
    // An extraction's files that failed once they were begun (their target paths, and the size
    // each was to have): what such a file got may have been kept.
    struct BegunFailure {
        std::string path;
        u64 size = 0;
    };
    std::vector<BegunFailure> begunFailures;
    // An extraction's folders that were made (their target paths).
    std::vector<std::string> foldersDone;
    bool signRequired = false;
    bool signFailed = false;
    u64 bytesTotal = 1;  // never 0
    // The time source of the throttle (tests replace it).
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    // An extraction forgets the warnings of opening its archive, except the entries the load
    // refused or whose names led out of the folder (and it keeps the names the load changed).
    void forgetOpeningWarnings();

    // For tests: whether the window is shown and updated.
    bool isWindowShown() const { return windowShown_; }

private:
    ~ProgressListener() override = default;

    void showWindow(const QString& title);
    void closeWindow(bool full);
    QString nameOf(ZtArchiveItem* item, const wchar_t* text) const;
    // The path of the item a report concerns: the extraction's item at work, else the report's
    // text, else the item's name.
    std::string shownPath(ZtArchiveItem* item, const wchar_t* text) const;
    // displayProgress with the item's name (nameOf), made only when the window is updated: an
    // item's path may be as long as a deep tree's, and most calls are throttled away.
    void displayProgressOf(double percent, ZtArchiveItem* item, const wchar_t* text);
    void display(double percent, const std::function<QString()>& text);
    // The file an item of a save comes from, else its name in the archive.
    static std::string sourceOf(ZtArchiveItem* item, const wchar_t* text);
    double percentDone() const;
    void restartItemShare(u64 done);
    bool aborted() const;

    ProgressWindowController* controller_;
    std::string archivePath_;
    bool windowShown_ = false;
    std::optional<int> lastPercent_;
    std::optional<Clock::time_point> lastUpdate_;
    u64 lastDone_ = 0;
    u64 itemSize_ = 0;
    u64 bytesDone_ = 0;
    ZtString itemName_;
    // The extraction item begun and not yet ended, and whether a check of it failed.
    bool itemBegun_ = false;
    bool itemCheckFailed_ = false;
    // The warnings the load's reports on entries made (kept by forgetOpeningWarnings).
    i64 refusedCount_ = 0;
};
