#include "app/result_text.h"

#include <QStringList>
#include <algorithm>

#include "app/entry_groups.h"
#include "app/string_conversion.h"
#include "core/zt_error_codes.h"

namespace {

// The policy statuses of the option layer.
constexpr u64 kPolicyStatusFirst = 10000;
constexpr u64 kPolicyStatusLast = 10029;

// How many of the files a create job left out, or of the entries an extraction wrote under another
// name, its text names; the log names every one.
constexpr size_t kLeftOutNamed = 3;
constexpr size_t kRenamedNamed = 3;

QString number(i64 value) { return QString::number(value); }

// A cause outside the archive, in words that name its file or folder; empty without one.
QString causeWords(OutsideCause cause, const std::string& file) {
    const QString path = displayPath(file);
    switch (cause) {
        case OutsideCause::ArchiveMissing:
            return QStringLiteral("the file %1 does not exist").arg(path);
        case OutsideCause::ArchiveUnreadable:
            return QStringLiteral("you have no permission to read %1").arg(path);
        case OutsideCause::FolderReadOnly:
            return QStringLiteral("the folder %1 is read-only").arg(path);
        case OutsideCause::DiskFull:
            return QStringLiteral("the disk holding the folder %1 is full").arg(path);
        default: return QString();
    }
}

QString causeWords(const JobResult& r) { return causeWords(r.cause, r.causePath); }

// What the entries of a group are: files, folders, or both.
QString noun(const EntryGroup& g) {
    if (g.folders == 0) return QStringLiteral("file(s)");
    if (g.folders == g.count) return QStringLiteral("folder(s)");
    return QStringLiteral("item(s)");
}

// An entry of a group as the text names it: its name, and the one it got where it got another.
QString entryWords(const RenamedEntry& entry) {
    if (entry.to.empty()) return displayPath(entry.from);
    return QStringLiteral("%1 as %2").arg(displayPath(entry.from), displayPath(entry.to));
}

// " (A, B, C and N more)": the first of `count` entries, shown, and how many more there are;
// empty when none is shown.
QString firstNamed(const QStringList& shown, i64 count) {
    if (shown.isEmpty()) return QString();
    QString list = shown.join(QStringLiteral(", "));
    if (count > shown.size())
        list += QStringLiteral(" and %1 more").arg(number(count - shown.size()));
    return QStringLiteral(" (%1)").arg(list);
}

QString firstNamed(const std::vector<std::string>& names, i64 count) {
    QStringList shown;
    for (const std::string& name : names) shown << displayPath(name);
    return firstNamed(shown, count);
}

QString firstNamed(const EntryGroup& g) {
    QStringList shown;
    for (const RenamedEntry& entry : g.first) shown << entryWords(entry);
    return firstNamed(shown, g.count);
}

// The groups of `kind` in the order the text gives them: by cause, then by code.
std::vector<const EntryGroup*> groupsOf(const JobResult& r, EntryKind kind) {
    std::vector<const EntryGroup*> out;
    for (const EntryGroup& g : r.entries)
        if (kindOf(g.cause) == kind) out.push_back(&g);
    std::stable_sort(out.begin(), out.end(), [](const EntryGroup* a, const EntryGroup* b) {
        return a->cause != b->cause ? a->cause < b->cause : a->code < b->code;
    });
    return out;
}

// A group of failed entries, or of warnings, in words: its cause, how many and the first names.
QString groupWords(const EntryGroup& g) {
    const QString n = number(g.count);
    QString words;
    switch (g.cause) {
        case EntryCause::WrongPassphrase:
            words = QStringLiteral("the passphrase was wrong for %1 %2").arg(n, noun(g));
            break;
        case EntryCause::NoPassphrase:
            words = QStringLiteral("no passphrase was given for %1 %2").arg(n, noun(g));
            break;
        case EntryCause::Damaged:
            words = QStringLiteral("%1 %2 were damaged").arg(n, noun(g));
            break;
        case EntryCause::Unsafe:
            words = QStringLiteral("%1 %2 were refused as unsafe").arg(n, noun(g));
            break;
        case EntryCause::FolderMoved:
            words = QStringLiteral(
                        "the folder of %1 %2 was moved or removed while they were "
                        "unzipped")
                        .arg(n, noun(g));
            break;
        case EntryCause::NameOutside:
            words = QStringLiteral("%1 name(s) leading out of the folder were written inside it")
                        .arg(n);
            break;
        case EntryCause::Refused:
            if (g.code == ZT_E_ZIP_LOCAL_HEADER)
                words =
                    QStringLiteral("the local header of %1 %2 gives another name").arg(n, noun(g));
            else if (g.code == ZT_E_SINGLE_ITEM)
                words = QStringLiteral("%1 %2 were left out, as every numbered name was taken")
                            .arg(n, noun(g));
            else
                words = QStringLiteral("%1 %2 were refused (status %3)")
                            .arg(n, noun(g), number(g.code));
            break;
        case EntryCause::Unverified:
            words =
                QStringLiteral("the checksum or signature of %1 %2 did not verify").arg(n, noun(g));
            break;
        default:
            words = QStringLiteral("%1 %2 failed (status %3)").arg(n, noun(g), number(g.code));
            break;
    }
    return words + firstNamed(g);
}

// "N file(s)", "N folder(s)" or "N file(s) and N folder(s)" (files where there are neither).
QString filesAndFolders(i64 files, i64 folders) {
    QStringList kinds;
    if (files != 0 || folders == 0) kinds << QStringLiteral("%1 file(s)").arg(number(files));
    if (folders != 0) kinds << QStringLiteral("%1 folder(s)").arg(number(folders));
    return kinds.join(QStringLiteral(" and "));
}

// What the entries say of their causes, for a job that ended without a status: the failures by
// cause (and a cause outside the archive), the files cut short that were kept, the warnings by
// cause.
QString itemCauses(const JobResult& r) {
    QStringList causes;
    for (const EntryGroup* g : groupsOf(r, EntryKind::Failure)) causes << groupWords(*g);
    const QString words = causeWords(r);
    if (!words.isEmpty()) causes << words;
    if (r.left.cutShort > 0)
        causes << QStringLiteral("%1 file(s) cut short were kept%2")
                      .arg(number(r.left.cutShort), firstNamed(r.left.cutFirst, r.left.cutShort));
    for (const EntryGroup* g : groupsOf(r, EntryKind::Warning)) causes << groupWords(*g);
    return causes.join(QStringLiteral("; "));
}

// `text` followed by the failed items' causes, when there are some.
QString withItemCauses(const QString& text, const JobResult& r) {
    const QString causes = itemCauses(r);
    return causes.isEmpty() ? text : text + QStringLiteral(": ") + causes;
}

// What a job did, files and folders apart: "N file(s)", "N folder(s)" (only folders), or
// "N file(s) and N folder(s)". In a text that says only some were done (`partial`), each kind
// that lost some is "N of M"; so are the files when none was lost (a negative warning count).
QString counted(const JobResult& r, bool partial) {
    const i64 files = r.cntTotal - r.cntFolders;
    const i64 failedFiles = r.cntError - r.cntFolderError;
    auto count = [&](i64 total, i64 failed, const QString& kind) {
        if (partial && (failed != 0 || r.cntError == 0))
            return QStringLiteral("%1 of %2 %3").arg(number(total - failed), number(total), kind);
        return QStringLiteral("%1 %2").arg(number(total), kind);
    };
    QStringList kinds;
    if (files != 0 || r.cntFolders == 0)
        kinds << count(files, failedFiles, QStringLiteral("file(s)"));
    if (r.cntFolders != 0)
        kinds << count(r.cntFolders, r.cntFolderError, QStringLiteral("folder(s)"));
    return kinds.join(QStringLiteral(" and "));
}

// `text` followed by what a create job left out, the first few named with why and the rest
// counted by kind, when there is some.
QString withLeftOut(const QString& text, const JobResult& r) {
    if (r.leftOut.empty()) return text;
    QStringList named;
    i64 moreFiles = 0;
    i64 moreFolders = 0;
    for (size_t i = 0; i < r.leftOut.size(); ++i) {
        if (i < kLeftOutNamed) {
            named << leftOutWords(r.leftOut[i]);
        } else {
            ++(r.leftOut[i].folder ? moreFolders : moreFiles);
        }
    }
    QStringList more;
    if (moreFiles != 0) more << QStringLiteral("%1 more file(s)").arg(number(moreFiles));
    if (moreFolders != 0) more << QStringLiteral("%1 more folder(s)").arg(number(moreFolders));
    if (!more.isEmpty())
        named << QStringLiteral("and %1 left out").arg(more.join(QStringLiteral(" and ")));
    return text + QStringLiteral(": ") + named.join(QStringLiteral("; "));
}

// What a job did: the files done where it had files, else the items (folders) done. A job whose
// every file failed did nothing, whatever folders it made.
i64 doneCount(const JobResult& r) {
    const i64 files = r.cntTotal - r.cntFolders;
    if (files > 0) return files - (r.cntError - r.cntFolderError);
    return r.cntTotal - r.cntError;
}

// `text` followed by the entries an extraction wrote under another name, how many and the first
// few with the name each got, when there are some: those whose names were taken in the target,
// then those whose names the load changed, with why.
QString withRenamed(QString text, const JobResult& r) {
    if (!r.renamed.empty()) {
        QStringList named;
        for (size_t i = 0; i < r.renamed.size() && i < kRenamedNamed; ++i)
            named << QStringLiteral("%1 as %2")
                         .arg(displayPath(r.renamed[i].from),
                              displayPath(lastPathComponent(r.renamed[i].to)));
        if (r.renamed.size() > kRenamedNamed)
            named << QStringLiteral("and %1 more")
                         .arg(number(static_cast<i64>(r.renamed.size() - kRenamedNamed)));
        text = QStringLiteral("%1 (%2 written under another name: %3)")
                   .arg(text, number(static_cast<i64>(r.renamed.size())),
                        named.join(QStringLiteral("; ")));
    }
    for (const EntryGroup* g : groupsOf(r, EntryKind::Rename)) {
        QStringList named;
        for (const RenamedEntry& entry : g->first) named << entryWords(entry);
        if (g->count > static_cast<i64>(g->first.size()))
            named << QStringLiteral("and %1 more")
                         .arg(number(g->count - static_cast<i64>(g->first.size())));
        const QString why = g->cause == EntryCause::NoName
                                ? QStringLiteral("as the archive gives them no name")
                                : QStringLiteral("as the archive holds the name more than once");
        text = QStringLiteral("%1 (%2 written under another name, %3: %4)")
                   .arg(text, number(g->count), why, named.join(QStringLiteral("; ")));
    }
    return text;
}

// What a failed extraction left on disk, after its failure's words; nothing when it had not
// begun to write.
QString withLeft(const QString& text, const JobResult& r) {
    const LeftOnDisk& left = r.left;
    if (!left.known) return text;
    if (left.files == 0 && left.folders == 0)
        return QStringLiteral("%1. Nothing was left on disk").arg(text);
    QString out = QStringLiteral("%1. %2 were left in %3")
                      .arg(text, filesAndFolders(left.files, left.folders), displayPath(r.target));
    if (left.cutShort > 0)
        out += QStringLiteral(", %1 of them cut short%2")
                   .arg(number(left.cutShort), firstNamed(left.cutFirst, left.cutShort));
    return out;
}

// A failure whose cause lies outside the archive: `lead` (what failed), the cause, and the status
// for a report.
QString outsideFailure(const QString& lead, const JobResult& r) {
    return QStringLiteral("%1: %2 (status %3)").arg(lead, causeWords(r), number(r.status));
}

// The words of an extraction by its status, before what a failed one left on disk.
ResultText wordExtractStatus(const JobResult& r, const QString& name) {
    const QString target = displayPath(r.target);
    const i64 done = doneCount(r);
    // Statuses compare as unsigned values: a negative one is an unknown status.
    switch (static_cast<u64>(r.status)) {
        case 0:
            if (done <= 0)
                return {
                    kTitleError,
                    withItemCauses(QStringLiteral("No files were unzipped from %1").arg(name), r)};
            if (r.cntError == 0 && r.cntWarning == 0)
                return {kTitleSuccess, withRenamed(QStringLiteral("%1 from %2 were unzipped to %3")
                                                       .arg(counted(r, false), name, target),
                                                   r)};
            if (r.cntError != 0 || r.cntWarning < 0)
                return {
                    kTitleWarning,
                    withRenamed(withItemCauses(
                                    QStringLiteral("Only %1 from %2 were unzipped to %3 with "
                                                   "%4 warning(s)")
                                        .arg(counted(r, true), name, target, number(r.cntWarning)),
                                    r),
                                r)};
            return {kTitleWarning,
                    withRenamed(withItemCauses(
                                    QStringLiteral("%1 from %2 were unzipped to %3 with %4 "
                                                   "warning(s)")
                                        .arg(counted(r, false), name, target, number(r.cntWarning)),
                                    r),
                                r)};
        case ZT_E_CANCEL:
            return {kTitleCancel, QStringLiteral("Unzip of %1 was cancelled").arg(name)};
        case ZT_E_PASSWORD_WRONG:
        case ZT_E_NO_RECIPIENT_KEY:
        case ZT_E_PASSWORD_WRONG_EITHER:
            return {kTitleError, QStringLiteral("Incorrect passphrase or certificate not found, "
                                                "unable to open archive %1")
                                     .arg(name)};
        case ZT_E_RAR_ARCHIVE:
            // The RAR reader stopped (its process ended or stopped answering), in the engine's
            // words, which name the file it read: no damage the archive was found to have.
            if (!r.message.empty())
                return {kTitleError,
                        QStringLiteral("Unable to unzip %1: %2 (status %3)")
                            .arg(name, QString::fromStdString(r.message), number(r.status))};
            [[fallthrough]];
        case ZT_E_NOT_AVAILABLE:
            // What is missing to read it, in the engine's words (a library to install).
            if (!r.message.empty())
                return {kTitleError, QStringLiteral("Unable to unzip %1: %2")
                                         .arg(name, QString::fromStdString(r.message))};
            [[fallthrough]];
        default:
            if (r.cause != OutsideCause::None)
                return {kTitleError,
                        outsideFailure(QStringLiteral("Unable to unzip %1").arg(name), r)};
            return {kTitleError, QStringLiteral("Unsupported or invalid archive %1, status: %2")
                                     .arg(name, number(r.status))};
    }
}

ResultText wordExtract(const JobResult& r, const QString& name) {
    ResultText words = wordExtractStatus(r, name);
    if (r.status != 0 && r.status != ZT_E_CANCEL) {
        words.text = withLeft(words.text, r);
        // What was left holds the entries the load renamed: said as a whole job says it.
        if (r.left.files != 0 || r.left.folders != 0) words.text = withRenamed(words.text, r);
    }
    return words;
}

ResultText wordArchive(const JobResult& r, const QString& name) {
    const i64 done = doneCount(r);
    const u64 status = static_cast<u64>(r.status);
    if (status == 0) {
        if (done <= 0)
            return {kTitleError,
                    withLeftOut(QStringLiteral("No files were zipped to %1").arg(name), r)};
        if (r.cntError == 0 && r.cntWarning == 0)
            return {kTitleSuccess,
                    QStringLiteral("%1 were zipped to %2").arg(counted(r, false), name)};
        if (r.cntError != 0 || r.cntWarning < 0)
            return {kTitleWarning,
                    withLeftOut(QStringLiteral("Only %1 were zipped to %2 with %3 warning(s)")
                                    .arg(counted(r, true), name, number(r.cntWarning)),
                                r)};
        // Everything counted was zipped; a folder whose files could not be listed is named.
        return {kTitleWarning, withLeftOut(QStringLiteral("%1 were zipped to %2 with %3 warning(s)")
                                               .arg(counted(r, false), name, number(r.cntWarning)),
                                           r)};
    }
    if (status == ZT_E_CANCEL)
        return {kTitleCancel, QStringLiteral("Zip %1 was cancelled").arg(name)};
    if (status == ZT_E_NOT_AVAILABLE && !r.message.empty())
        return {kTitleError,
                QStringLiteral("Zip %1 failed: %2").arg(name, QString::fromStdString(r.message))};
    if (status == ZT_E_WRITER_SAVE)
        return {kTitleError, QStringLiteral("Zip %1 failed, no files to add").arg(name)};
    if (status == kStatusSignerMissing)
        return {kTitleError, QStringLiteral("Zip %1 failed, policy requires a signature but an "
                                            "appropriate certificate was not found")
                                 .arg(name)};
    if (status == kStatusSignFailed)
        return {kTitleError, QStringLiteral("Zip %1 failed, policy requires a signature but we "
                                            "were unable to create one")
                                 .arg(name)};
    if (status >= kPolicyStatusFirst && status <= kPolicyStatusLast)
        return {kTitleError,
                QStringLiteral("Zip %1 failed, policy status %2").arg(name, number(r.status))};
    if (r.cause != OutsideCause::None)
        return {kTitleError, outsideFailure(QStringLiteral("Zip %1 failed").arg(name), r)};
    return {kTitleError, QStringLiteral("Zip %1 failed, status %2").arg(name, number(r.status))};
}

}  // namespace

QString leftOutWords(const LeftOutFile& file) {
    if (file.folder) {
        const QString path = displayPath(file.path);
        if (file.cause == OutsideCause::ArchiveUnreadable)
            return QStringLiteral(
                       "you have no permission to read the folder %1, so its files "
                       "were left out")
                .arg(path);
        return QStringLiteral("the files in the folder %1 could not be listed (status %2)")
            .arg(path, number(file.code));
    }
    const QString words = causeWords(file.cause, file.path);
    if (!words.isEmpty()) return words;
    return QStringLiteral("%1 could not be added (status %2)")
        .arg(displayPath(file.path), number(file.code));
}

ResultText wordResult(const JobResult& result) {
    const QString name = displayPath(lastPathComponent(result.archive));
    return result.kind == JobResult::Extract ? wordExtract(result, name)
                                             : wordArchive(result, name);
}
