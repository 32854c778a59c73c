#include "app/progress_listener.h"

#include <algorithm>
#include <utility>

#include "api/zt_archive_item.h"
#include "api/zt_data_link.h"
#include "app/app_log.h"
#include "app/entry_groups.h"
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

// A failure's cause, for the log.
QString failureWords(EntryCause cause) {
    switch (cause) {
        case EntryCause::WrongPassphrase: return QStringLiteral("the passphrase was wrong");
        case EntryCause::NoPassphrase: return QStringLiteral("no passphrase was given");
        case EntryCause::Damaged: return QStringLiteral("it is damaged");
        case EntryCause::Unsafe: return QStringLiteral("it was refused as unsafe");
        case EntryCause::FolderMoved:
            return QStringLiteral("the folder it was going into was moved or removed");
        default: return QStringLiteral("it failed");
    }
}

// Why the load changed a name, for the log.
QString renameWords(EntryCause cause) {
    switch (cause) {
        case EntryCause::NameOutside: return QStringLiteral("its name leads out of the folder");
        case EntryCause::NoName: return QStringLiteral("it has no name");
        default: return QStringLiteral("the archive holds the name more than once");
    }
}

// The name the load gave an entry: its own name beside the others of its folder, or, for a name
// that led out of the folder, its whole path in the archive's tree.
std::string givenName(ZtArchiveItem* item, EntryCause cause) {
    if (!item) return std::string();
    if (cause == EntryCause::NameOutside) {
        ZtString full;
        if (item->getFullName(full, nullptr, true) && !full.isEmpty())
            return pathBytes(full.c_str());
    }
    return item->getName() ? pathBytes(item->getName()) : std::string();
}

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

std::string ProgressListener::shownPath(ZtArchiveItem* item, const wchar_t* text) const {
    if (!itemName_.isEmpty()) return pathBytes(itemName_.c_str());
    if (text) return pathBytes(text);
    return item && item->getName() ? pathBytes(item->getName()) : std::string();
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
            // The engine begins an item once its file is made (an item that fails before it
            // ends without a beginning).
            itemBegun_ = true;
            itemCheckFailed_ = false;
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
        displayProgressOf(percentDone(), item, text);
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
    // Made only for a warning: an item's path may be as long as a deep tree's.
    const auto shownName = [&] {
        return !itemName_.isEmpty() ? ZtCSTR2NSString(itemName_.c_str()) : nameOf(item, text);
    };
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
        case ZT_PROGRESS_SAVE_ITEM: {
            const bool extracting = p != ZT_PROGRESS_SAVE_ITEM;
            const bool begun = extracting && itemBegun_;
            const bool checkFailed = extracting && itemCheckFailed_;
            if (extracting) {
                itemName_ = L"";
                itemBegun_ = itemCheckFailed_ = false;
            }
            if (windowShown_) {
                if (itemSize_ >= lastDone_) bytesDone_ += itemSize_ - lastDone_;
                lastDone_ = itemSize_;
                displayProgressOf(percentDone(), item, text);
            }
            const bool folder = isFolder(item);
            const std::string path = text                      ? pathBytes(text)
                                     : item && item->getName() ? pathBytes(item->getName())
                                                               : std::string();
            if (result != 0) {
                ++errorCount;
                ++errorCodes[result];
                if (folder) ++folderErrorCount;
                if (!extracting) {
                    leftOut.push_back({sourceOf(item, text), result, OutsideCause::None, false});
                } else {
                    const EntryCause cause = failureCause(result);
                    addToGroup(entries, cause, result, folder, path);
                    appLog(QStringLiteral("Not unzipped: %1, %2 (code %3)")
                               .arg(displayPath(path), failureWords(cause))
                               .arg(result));
                    if (begun && !folder && !path.empty())
                        begunFailures.push_back({path, item ? item->getSize() : 0});
                }
            } else if (extracting) {
                // A check that failed on an item the engine still wrote is a warning; on one
                // that failed it was the failure.
                if (checkFailed) {
                    ++warningCount;
                    addToGroup(entries, EntryCause::Unverified, 0, folder, path);
                }
                if (folder && begun && !path.empty()) foldersDone.push_back(path);
            }
            ++totalCount;
            if (folder) ++folderCount;
            break;
        }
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
                if (item || text || !itemName_.isEmpty()) {
                    appLog(QStringLiteral("Warning: CRC32 error on file %1").arg(shownName()));
                } else {
                    // Without an item: the archive as a whole (a directory that loaded only in
                    // part, a split set with a segment missing or cut short).
                    appLog(QStringLiteral("Warning: %1 is damaged or incomplete, code %2")
                               .arg(displayPath(archivePath_))
                               .arg(result));
                }
                // Within an item, its end decides (above); elsewhere it is a warning at once.
                if (itemBegun_) {
                    itemCheckFailed_ = true;
                } else {
                    ++warningCount;
                    if (item || text)
                        addToGroup(entries, EntryCause::Unverified, 0, isFolder(item),
                                   shownPath(item, text));
                }
            }
            break;
        case ZT_PROGRESS_SIGNATURE:
        case ZT_PROGRESS_SIGNATURE_STATUS:
            if (result != 0) {
                if (item) {
                    appLog(QStringLiteral("Warning: Invalid signature on file %1 code %2")
                               .arg(shownName())
                               .arg(result));
                } else {
                    appLog(QStringLiteral("Warning: Invalid signature on archive %1 code %2")
                               .arg(displayPath(archivePath_))
                               .arg(result));
                }
                ++warningCount;
                addToGroup(entries, EntryCause::Unverified, 0, isFolder(item),
                           item ? shownPath(item, text) : lastPathComponent(archivePath_));
            }
            break;
        case ZT_PROGRESS_ENTRY_REFUSED:
            // The load's report on an entry it would not take as it stands, by its stored name:
            // 1010, a name it changed (one the archive holds twice, none at all, or one that led
            // out of the folder, which is a warning too); any other code, an entry it refused (a
            // local header that names another entry, a name every number of which was taken),
            // a warning.
            if (result != 0) {
                const std::wstring stored = text                      ? std::wstring(text)
                                            : item && item->getName() ? item->getName()
                                                                      : std::wstring();
                const EntryCause cause = loadReportCause(result, stored);
                const std::string from = pathBytes(stored.c_str());
                if (cause == EntryCause::Refused) {
                    appLog(QStringLiteral("Warning: Refused entry %1 in %2 code %3")
                               .arg(displayPath(from), displayPath(archivePath_))
                               .arg(result));
                    addToGroup(entries, cause, result, isFolder(item), from);
                } else {
                    const std::string to = givenName(item, cause);
                    appLog(QStringLiteral("Renamed entry %1 of %2 to %3: %4")
                               .arg(displayPath(from), displayPath(archivePath_), displayPath(to),
                                    renameWords(cause)));
                    addToGroup(entries, cause, 0, isFolder(item), from, to);
                }
                if (kindOf(cause) == EntryKind::Warning) {
                    ++warningCount;
                    ++refusedCount_;
                }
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

void ProgressListener::forgetOpeningWarnings() {
    warningCount = refusedCount_;
    entries.erase(
        std::remove_if(entries.begin(), entries.end(),
                       [](const EntryGroup& g) { return g.cause == EntryCause::Unverified; }),
        entries.end());
}

void ProgressListener::displayProgress(double percent, const QString& text) {
    display(percent, [&] { return text; });
}

void ProgressListener::displayProgressOf(double percent, ZtArchiveItem* item, const wchar_t* text) {
    display(percent, [&] { return nameOf(item, text); });
}

void ProgressListener::display(double percent, const std::function<QString()>& text) {
    const Clock::time_point at = now();
    if (lastUpdate_ && std::chrono::duration<double>(at - *lastUpdate_).count() < kUpdateInterval)
        return;
    const int whole = static_cast<int>(percent);
    const bool percentChanged = !lastPercent_ || *lastPercent_ != whole;
    if (percentChanged) lastPercent_ = whole;
    const QString item = CollapseFrontofStringToLength(text(), kItemNameLength);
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
