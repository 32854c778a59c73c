#include "app/progress_listener.h"

#include <algorithm>
#include <utility>

#include "api/zt_archive_item.h"
#include "api/zt_data_link.h"
#include "app/app_log.h"
#include "app/gui_hop.h"
#include "app/progress_window_controller.h"
#include "app/string_conversion.h"
#include "core/zt_ids.h"

namespace {

// The shortest time between two updates of the window, and how much of a name it shows.
constexpr double kUpdateInterval = 0.05;
constexpr int kItemNameLength = 25;
// A directory load shows the window only from this many entries on.
constexpr u64 kLoadWindowTotal = 1001;
// The engine's last signing step (after the central directory, item and time-stamp steps).
constexpr u32 kPhaseSigningStep = 49;

bool isFolder(ZtArchiveItem* item) { return item && (item->getFlags() & ZT_ITEM_FOLDER) != 0; }

bool isByteProgress(u32 phase) {
    return phase == ZT_PROGRESS_COMPRESS || phase == ZT_PROGRESS_COPY ||
           phase == ZT_PROGRESS_EXTRACT || phase == ZT_PROGRESS_STORE;
}

}  // namespace

QString CollapseFrontofStringToLength(const QString& text, int length) {
    if (length < 0 || text.size() <= length) return text;
    qsizetype start = text.size() - length;
    if (start > 0 && text.at(start).isLowSurrogate()) ++start;
    return QStringLiteral("...") + text.mid(start);
}

ProgressListener::ProgressListener(ProgressWindowController* controller, std::string archivePath)
    : controller_(controller), archivePath_(std::move(archivePath)) {}

ZtObject* ProgressListener::getInterface(u32 id) {
    return id == ZT_IID_PROGRESS_LISTENER ? static_cast<ZtProgressListener*>(this) : nullptr;
}

bool ProgressListener::aborted() const { return controller_ && controller_->isAborted(); }

void ProgressListener::showWindow(const QString& title) {
    if (controller_) runOnGuiThread([&] { controller_->showWithTitle(title); });
    displayProgress(0, QStringLiteral(" "));
}

void ProgressListener::closeWindow(bool full) {
    if (controller_) {
        runOnGuiThread([&] {
            if (full) controller_->setBarValue(100.0);
            controller_->closeWindow();
        });
    }
    windowShown_ = false;
}

QString ProgressListener::nameOf(ZtArchiveItem* item, const wchar_t* text) const {
    if (item) return ZtCSTR2NSString(item->getName());
    return text ? ZtCSTR2NSString(text) : QStringLiteral(" ");
}

std::string ProgressListener::sourceOf(ZtArchiveItem* item, const wchar_t* text) {
    auto* link = item ? ztGetInterface<ZtDataLink>(item, ZT_IID_DATA_LINK) : nullptr;
    if (link && link->getType() == ZT_DATA_LINK_FILE) {
        ZtString linked;
        link->getName(linked);
        if (!linked.isEmpty()) return pathBytes(linked.c_str());
    }
    if (text) return pathBytes(text);
    return item && item->getName() ? pathBytes(item->getName()) : std::string();
}

double ProgressListener::percentDone() const {
    const u64 total = bytesTotal ? bytesTotal : 1;
    // A total that undercounts what the engine moves never shows more than the whole.
    return static_cast<double>((std::min(bytesDone_, total) * 100) / total);
}

void ProgressListener::restartItemShare(u64 done) {
    // The bytes of the current item counted so far are taken back down to `done`.
    const u64 back = lastDone_ - done;
    bytesDone_ = bytesDone_ >= back ? bytesDone_ - back : 0;
    lastDone_ = done;
}

u32 ProgressListener::onProgressBegin(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase,
                                      const wchar_t* text, u64 total) {
    switch (static_cast<u32>(phase)) {
        case ZT_PROGRESS_LOAD_DIRECTORY:
            if (total >= kLoadWindowTotal) windowShown_ = true;
            if (windowShown_) showWindow(QObject::tr("Loading archive"));
            break;
        case ZT_PROGRESS_EXTRACT_SET:
        case ZT_PROGRESS_EXTRACT_SET | ZT_PROGRESS_EXTRACT_FLAG:
            windowShown_ = true;
            showWindow(QObject::tr("Extracting archive"));
            break;
        case ZT_PROGRESS_SAVE:
            windowShown_ = true;
            showWindow(QObject::tr("Creating archive"));
            break;
        case ZT_PROGRESS_EXTRACT_ITEM:
        case ZT_PROGRESS_EXTRACT_ITEM | ZT_PROGRESS_EXTRACT_FLAG:
            lastDone_ = 0;
            itemSize_ = total;
            itemName_ = text ? text : L"";
            break;
        case ZT_PROGRESS_SAVE_ITEM:
            lastDone_ = 0;
            itemSize_ = total;
            break;
        case ZT_PROGRESS_EXTRACT_TOTAL:
            bytesDone_ = 0;
            bytesTotal = total ? total : 1;
            break;
        default:
            // A pass over the item's data that begins again (the writer stores a file whose
            // compressed form came out larger, reading it a second time) starts its share anew.
            if (isByteProgress(phase)) restartItemShare(0);
            break;
    }
    return aborted() ? ZT_ANSWER_CANCEL : ZT_ANSWER_CONTINUE;
}

u32 ProgressListener::onProgress(ZtArchiveRootFolder*, ZtArchiveItem* item, ZT_PROGRESS phase,
                                 const wchar_t* text, u64 done, u64 total) {
    if (aborted()) return ZT_ANSWER_CANCEL;
    if (!windowShown_) return ZT_ANSWER_CONTINUE;
    if (isByteProgress(phase)) {
        // A report that goes back (a retried read) takes the item's share back with it, so no
        // byte is counted twice.
        if (done >= lastDone_) {
            bytesDone_ += done - lastDone_;
            lastDone_ = done;
        } else {
            restartItemShare(done);
        }
        displayProgress(percentDone(), nameOf(item, text));
    } else if (phase == ZT_PROGRESS_LOAD_DIRECTORY) {
        // A load that reports no total counts as one of one.
        const u64 of = total ? total : 1;
        displayProgress(static_cast<double>((done * 100) / of), QStringLiteral(" "));
    }
    return aborted() ? ZT_ANSWER_CANCEL : ZT_ANSWER_CONTINUE;
}

u32 ProgressListener::onProgressEnd(ZtArchiveRootFolder*, ZtArchiveItem* item, ZT_PROGRESS phase,
                                    const wchar_t* text, u32 result) {
    u32 answer = ZT_ANSWER_CONTINUE;
    const u32 p = phase;
    const QString shownName =
        !itemName_.isEmpty() ? ZtCSTR2NSString(itemName_.c_str()) : nameOf(item, text);
    switch (p) {
        case ZT_PROGRESS_LOAD_DIRECTORY:
            if (windowShown_) closeWindow(false);
            break;
        case ZT_PROGRESS_EXTRACT_SET:
        case ZT_PROGRESS_EXTRACT_SET | ZT_PROGRESS_EXTRACT_FLAG:
        case ZT_PROGRESS_SAVE:
            if (windowShown_) closeWindow(true);
            break;
        case ZT_PROGRESS_EXTRACT_ITEM:
        case ZT_PROGRESS_EXTRACT_ITEM | ZT_PROGRESS_EXTRACT_FLAG:
        case ZT_PROGRESS_SAVE_ITEM:
            if (p != ZT_PROGRESS_SAVE_ITEM) itemName_ = L"";
            if (windowShown_) {
                if (itemSize_ >= lastDone_) bytesDone_ += itemSize_ - lastDone_;
                lastDone_ = itemSize_;
                displayProgress(percentDone(), nameOf(item, text));
            }
            if (result != 0) {
                ++errorCount;
                ++errorCodes[result];
                if (isFolder(item)) ++folderErrorCount;
                if (p == ZT_PROGRESS_SAVE_ITEM)
                    leftOut.push_back({sourceOf(item, text), result, OutsideCause::None, false});
            }
            ++totalCount;
            if (isFolder(item)) ++folderCount;
            break;
        case ZT_PROGRESS_ADD_FILE:
            // What adding from disk left out: a file it could not read, a failed file like one
            // a save could not read, or a folder whose files it could not list (reported with
            // the folder's entry, which is kept and saved).
            if (result != 0) {
                const bool folder = isFolder(item);
                leftOut.push_back({sourceOf(nullptr, text), result, OutsideCause::None, folder});
                if (!folder) {
                    ++errorCount;
                    ++errorCodes[result];
                    ++totalCount;
                }
            }
            break;
        case ZT_PROGRESS_VERIFY_CRC:
        case ZT_PROGRESS_AUTHENTICATION:
            if (result != 0) {
                appLog(QStringLiteral("Warning: CRC32 error on file %1").arg(shownName));
                ++warningCount;
            }
            break;
        case ZT_PROGRESS_SIGNATURE:
        case ZT_PROGRESS_SIGNATURE_STATUS:
            if (result != 0) {
                if (item) {
                    appLog(QStringLiteral("Warning: Invalid signature on file %1 code %2")
                               .arg(shownName)
                               .arg(result));
                } else {
                    appLog(QStringLiteral("Warning: Invalid signature on archive %1 code %2")
                               .arg(displayPath(archivePath_))
                               .arg(result));
                }
                ++warningCount;
            }
            break;
        case ZT_PROGRESS_ENTRY_REFUSED:
            // An entry the engine would not take as it stands (a name that climbs out or is
            // empty, a local header that names another entry): the result says so.
            if (result != 0) {
                appLog(QStringLiteral("Warning: Refused entry %1 in %2 code %3")
                           .arg(text ? ZtCSTR2NSString(text) : nameOf(item, nullptr),
                                displayPath(archivePath_))
                           .arg(result));
                ++warningCount;
                ++refusedCount;
            }
            break;
        case ZT_PROGRESS_SIGN_CENTRAL:
        case ZT_PROGRESS_SIGN:
        case ZT_PROGRESS_TIMESTAMP_REQUEST:
        case kPhaseSigningStep:
            if (result != 0) {
                const bool first = !signFailed;
                signFailed = true;
                if (signRequired) {
                    answer = ZT_ANSWER_CANCEL;
                } else {
                    // The archive is written without that signature: the user hears of it as
                    // one warning for the job, however many steps failed.
                    appLog(QStringLiteral("Warning: Unable to sign archive %1 code %2")
                               .arg(displayPath(archivePath_))
                               .arg(result));
                    if (first) ++warningCount;
                }
            }
            break;
        default: break;
    }
    return aborted() ? ZT_ANSWER_CANCEL : answer;
}

void ProgressListener::displayProgress(double percent, const QString& text) {
    const Clock::time_point at = now();
    if (lastUpdate_ && std::chrono::duration<double>(at - *lastUpdate_).count() < kUpdateInterval)
        return;
    const int whole = static_cast<int>(percent);
    const bool percentChanged = !lastPercent_ || *lastPercent_ != whole;
    if (percentChanged) lastPercent_ = whole;
    const QString item = CollapseFrontofStringToLength(text, kItemNameLength);
    const QString percentText = QString::asprintf("%.0f%%", percent);
    if (controller_) {
        runOnGuiThread([&] {
            if (percentChanged) {
                controller_->setBarValue(whole);
                controller_->setPercentText(percentText);
            }
            controller_->setItemText(item);
        });
    }
    lastUpdate_ = at;
}
