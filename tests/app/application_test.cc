// The application's parts that need no display: the words of every result, the command line, the
// request a later launch forwards, the preferences file, and the requests served in-process (one
// folder chooser for three archives, three jobs, the count back at 0 once each has reported).

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/command_line.h"
#include "app/preferences_model.h"
#include "app/request_outcome.h"
#include "app/result_text.h"
#include "app/single_instance.h"
#include "app_test_support.h"
#include "support/test_support.h"

namespace {

JobResult make(JobResult::Kind kind, i64 status, i64 total, i64 errors, i64 warnings) {
    JobResult r;
    r.kind = kind;
    r.archive = "/d/photos.zip";
    r.target = kind == JobResult::Extract ? "/d/out" : "";
    r.status = status;
    r.cntTotal = total;
    r.cntError = errors;
    r.cntWarning = warnings;
    return r;
}

JobResult withCause(JobResult r, OutsideCause cause, const char* path) {
    r.cause = cause;
    r.causePath = path;
    return r;
}

// The extraction's result with entries grouped by what became of them: `count` entries of
// `cause` (with `code`), the first ones named (each "name" or "name>name it got").
JobResult withEntries(JobResult r, EntryCause cause, i64 count,
                      const std::vector<std::string>& first, i64 code = 0, i64 folders = 0) {
    EntryGroup group{cause, code, count, folders, {}};
    for (const std::string& named : first) {
        const size_t as = named.find('>');
        group.first.push_back({named.substr(0, as),
                               as == std::string::npos ? std::string() : named.substr(as + 1),
                               false});
    }
    r.entries.push_back(group);
    return r;
}

// A failed extraction's result with what it left on disk (in `target`), the files cut short
// among them named.
JobResult withLeft(JobResult r, const char* target, i64 files, i64 folders,
                   const std::vector<std::string>& cut, i64 cutShort = -1) {
    r.target = target;
    r.left.known = true;
    r.left.files = files;
    r.left.folders = folders;
    r.left.cutFirst = cut;
    r.left.cutShort = cutShort >= 0 ? cutShort : static_cast<i64>(cut.size());
    return r;
}

// The result of a job over the archive `path` (its name stands in the text).
JobResult of(JobResult r, const char* path) {
    r.archive = path;
    return r;
}

// The create job's result with the files it left out (each also a warning and a failed item).
JobResult withLeftOut(JobResult r, const std::vector<LeftOutFile>& files) {
    r.leftOut = files;
    return r;
}

// Of the result's items and failed items, the folders.
JobResult withFolders(JobResult r, i64 folders, i64 failedFolders) {
    r.cntFolders = folders;
    r.cntFolderError = failedFolders;
    return r;
}

// The extraction's result with the entries it wrote under another name.
JobResult withRenamed(JobResult r, const std::vector<RenamedEntry>& entries, const char* target) {
    r.renamed = entries;
    r.target = target;
    return r;
}

JobResult withMessage(JobResult r, const char* message) {
    r.message = message;
    return r;
}

struct WordingRow {
    JobResult result;
    const char* title;
    const char* text;
};

// Every kind of result the jobs report, with its title and text: a row for each branch of the
// wording.
std::vector<WordingRow> wordingRows() {
    const auto E = JobResult::Extract;
    const auto A = JobResult::Archive;
    using C = OutsideCause;
    return {
        {make(E, 0, 10, 0, 0), kTitleSuccess, "10 file(s) from photos.zip were unzipped to /d/out"},
        {make(E, 0, 10, 2, 0), kTitleWarning,
         "Only 8 of 10 file(s) from photos.zip were unzipped to /d/out with 0 warning(s)"},
        {make(E, 0, 10, 0, 3), kTitleWarning,
         "10 file(s) from photos.zip were unzipped to /d/out with 3 warning(s)"},
        {make(E, 0, 10, 0, -1), kTitleWarning,
         "Only 10 of 10 file(s) from photos.zip were unzipped to /d/out with -1 warning(s)"},
        {make(E, 0, 10, 10, 0), kTitleError, "No files were unzipped from photos.zip"},
        {make(E, 0, 0, 0, 0), kTitleError, "No files were unzipped from photos.zip"},
        {make(E, 4, 0, 0, 0), kTitleCancel, "Unzip of photos.zip was cancelled"},
        {make(E, 6, 0, 0, 0), kTitleError,
         "Incorrect passphrase or certificate not found, unable to open archive photos.zip"},
        {make(E, 7, 0, 0, 0), kTitleError,
         "Incorrect passphrase or certificate not found, unable to open archive photos.zip"},
        {make(E, 9, 0, 0, 0), kTitleError,
         "Incorrect passphrase or certificate not found, unable to open archive photos.zip"},
        {make(E, 1001, 0, 0, 0), kTitleError,
         "Unsupported or invalid archive photos.zip, status: 1001"},
        {make(E, -1, 5, 0, 0), kTitleError,
         "Unsupported or invalid archive photos.zip, status: -1"},
        // What is missing to read or write an archive, in the engine's words; 103 without them
        // reads as before.
        {make(E, ZT_E_NOT_AVAILABLE, 0, 0, 0), kTitleError,
         "Unsupported or invalid archive photos.zip, status: 103"},
        {withMessage(make(E, ZT_E_NOT_AVAILABLE, 0, 0, 0),
                     "Reading RAR archives needs the UnRAR library (libunrar.so.5), which is not "
                     "installed: install the package libunrar5 from Debian's non-free component."),
         kTitleError,
         "Unable to unzip photos.zip: Reading RAR archives needs the UnRAR library "
         "(libunrar.so.5), which is not installed: install the package libunrar5 from Debian's "
         "non-free component."},
        {withMessage(make(A, ZT_E_NOT_AVAILABLE, 0, 0, 0),
                     "The BZip2 method needs libbz2 (libbz2.so.1.0), which is not installed: "
                     "install the package libbz2-1.0."),
         kTitleError,
         "Zip photos.zip failed: The BZip2 method needs libbz2 (libbz2.so.1.0), which is not "
         "installed: install the package libbz2-1.0."},
        // A RAR reader that stopped, in the engine's words with the file it read; 1226 without
        // them is the archive's fault.
        {withMessage(make(E, ZT_E_RAR_ARCHIVE, 0, 0, 0),
                     "the RAR reader stopped while it read /d/photos.part2.rar"),
         kTitleError,
         "Unable to unzip photos.zip: the RAR reader stopped while it read /d/photos.part2.rar "
         "(status 1226)"},
        {make(E, ZT_E_RAR_ARCHIVE, 0, 0, 0), kTitleError,
         "Unsupported or invalid archive photos.zip, status: 1226"},
        // Causes outside the archive: said, with the file or folder, the status at the end.
        {withCause(make(E, 302, 0, 0, 0), C::ArchiveMissing, "/d/photos.zip"), kTitleError,
         "Unable to unzip photos.zip: the file /d/photos.zip does not exist (status 302)"},
        {withCause(make(E, 307, 0, 0, 0), C::ArchiveUnreadable, "/d/photos.zip"), kTitleError,
         "Unable to unzip photos.zip: you have no permission to read /d/photos.zip (status 307)"},
        {withCause(make(E, 307, 0, 0, 0), C::FolderReadOnly, "/d"), kTitleError,
         "Unable to unzip photos.zip: the folder /d is read-only (status 307)"},
        {withCause(make(E, 310, 0, 0, 0), C::DiskFull, "/d/out"), kTitleError,
         "Unable to unzip photos.zip: the disk holding the folder /d/out is full (status 310)"},
        // Without a cause a status keeps the archive's words.
        {make(E, 302, 0, 0, 0), kTitleError,
         "Unsupported or invalid archive photos.zip, status: 302"},
        {withEntries(make(E, 0, 2, 2, 0), EntryCause::WrongPassphrase, 2, {"a.txt", "b.txt"}),
         kTitleError,
         "No files were unzipped from photos.zip: the passphrase was wrong for 2 file(s) (a.txt, "
         "b.txt)"},
        {withCause(make(E, 0, 3, 3, 0), C::FolderReadOnly, "/d/out"), kTitleError,
         "No files were unzipped from photos.zip: the folder /d/out is read-only"},
        {withEntries(withCause(make(E, 0, 10, 3, 0), C::FolderReadOnly, "/d/out"),
                     EntryCause::WrongPassphrase, 2, {"a.txt", "b.txt"}),
         kTitleWarning,
         "Only 7 of 10 file(s) from photos.zip were unzipped to /d/out with 0 warning(s): the "
         "passphrase was wrong for 2 file(s) (a.txt, b.txt); the folder /d/out is read-only"},
        // Only passphrases failed, and every file: no file was unzipped, whatever folders were
        // made; some files: the others were.
        {withEntries(withFolders(make(E, 0, 12, 9, 0), 3, 0), EntryCause::WrongPassphrase, 9,
                     {"d/1.txt", "d/2.txt", "d/3.txt"}),
         kTitleError,
         "No files were unzipped from photos.zip: the passphrase was wrong for 9 file(s) (d/1.txt, "
         "d/2.txt, d/3.txt and 6 more)"},
        {withEntries(withFolders(make(E, 0, 12, 4, 0), 3, 0), EntryCause::WrongPassphrase, 4,
                     {"d/1.txt", "d/2.txt", "d/3.txt"}),
         kTitleWarning,
         "Only 5 of 9 file(s) and 3 folder(s) from photos.zip were unzipped to /d/out with 0 "
         "warning(s): the passphrase was wrong for 4 file(s) (d/1.txt, d/2.txt, d/3.txt and 1 "
         "more)"},
        // Failures, warnings and the names the load changed, counted apart, each with its cause,
        // how many and the first three by name: damaged entries are failures, not warnings.
        {withEntries(make(E, 0, 5, 2, 0), EntryCause::Damaged, 2, {"bad/f2.bin", "bad/f4.bin"}),
         kTitleWarning,
         "Only 3 of 5 file(s) from photos.zip were unzipped to /d/out with 0 warning(s): 2 file(s) "
         "were damaged (bad/f2.bin, bad/f4.bin)"},
        {withEntries(withEntries(make(E, 0, 4, 2, 0), EntryCause::NoPassphrase, 1, {"s.txt"},
                                 ZT_E_PASSWORD_DECLINED),
                     EntryCause::Unsafe, 1, {"up"}),
         kTitleWarning,
         "Only 2 of 4 file(s) from photos.zip were unzipped to /d/out with 0 warning(s): no "
         "passphrase was given for 1 file(s) (s.txt); 1 file(s) were refused as unsafe (up)"},
        // A folder another program moved away while its files were being unpacked.
        {withEntries(make(E, 0, 4, 2, 0), EntryCause::FolderMoved, 2, {"d/x.txt", "d/y.txt"}),
         kTitleWarning,
         "Only 2 of 4 file(s) from photos.zip were unzipped to /d/out with 0 warning(s): the "
         "folder "
         "of 2 file(s) was moved or removed while they were unzipped (d/x.txt, d/y.txt)"},
        {withEntries(make(E, 0, 3, 1, 0), EntryCause::Failed, 1, {"m.bin"}, 1106), kTitleWarning,
         "Only 2 of 3 file(s) from photos.zip were unzipped to /d/out with 0 warning(s): 1 file(s) "
         "failed (status 1106) (m.bin)"},
        // A file cut short is kept, and named.
        {withEntries(withLeft(make(E, 0, 3, 1, 0), "/d/out", 0, 0, {"big.bin"}),
                     EntryCause::Damaged, 1, {"big.bin"}),
         kTitleWarning,
         "Only 2 of 3 file(s) from photos.zip were unzipped to /d/out with 0 warning(s): 1 file(s) "
         "were damaged (big.bin); 1 file(s) cut short were kept (big.bin)"},
        // Warnings: names that led out of the folder, entries the load refused, checks that did
        // not verify.
        {withEntries(make(E, 0, 3, 0, 2), EntryCause::NameOutside, 2,
                     {"../up.txt>up.txt", "b/../../c.txt>c.txt"}),
         kTitleWarning,
         "3 file(s) from photos.zip were unzipped to /d/out with 2 warning(s): 2 name(s) leading "
         "out of the folder were written inside it (../up.txt as up.txt, b/../../c.txt as c.txt)"},
        {withEntries(withEntries(withEntries(make(E, 0, 2, 0, 3), EntryCause::Refused, 1,
                                             {"local.txt"}, ZT_E_ZIP_LOCAL_HEADER),
                                 EntryCause::Refused, 1, {"x.txt"}, ZT_E_SINGLE_ITEM),
                     EntryCause::Refused, 1, {"y.txt"}, 1016),
         kTitleWarning,
         "2 file(s) from photos.zip were unzipped to /d/out with 3 warning(s): 1 file(s) were "
         "left out, as every numbered name was taken (x.txt); 1 file(s) were refused (status "
         "1016) (y.txt); the local header of 1 file(s) gives another name (local.txt)"},
        {withEntries(make(E, 0, 4, 1, 1), EntryCause::Unverified, 1, {"s.txt"}), kTitleWarning,
         "Only 3 of 4 file(s) from photos.zip were unzipped to /d/out with 1 warning(s): the "
         "checksum or signature of 1 file(s) did not verify (s.txt)"},
        // The names the load changed: written under another name, said with why, the first three
        // as the archive names them with the name each got; not warnings.
        {withEntries(make(E, 0, 5, 0, 0), EntryCause::NameTwice, 3,
                     {"dup/a.txt>a(1).txt", "dup/a.txt>a(2).txt", "dup/b.txt>b(1).txt"}),
         kTitleSuccess,
         "5 file(s) from photos.zip were unzipped to /d/out (3 written under another name, as the "
         "archive holds the name more than once: dup/a.txt as a(1).txt; dup/a.txt as a(2).txt; "
         "dup/b.txt as b(1).txt)"},
        {withEntries(
             withRenamed(make(E, 0, 6, 0, 0), {{"/d/out/a.txt", "/d/out/a copy.txt"}}, "/d/out"),
             EntryCause::NameTwice, 4, {"a.txt>a(1).txt", "a.txt>a(2).txt", "a.txt>a(3).txt"}),
         kTitleSuccess,
         "6 file(s) from photos.zip were unzipped to /d/out (1 written under another name: "
         "/d/out/a.txt as a copy.txt) (4 written under another name, as the archive holds the "
         "name more than once: a.txt as a(1).txt; a.txt as a(2).txt; a.txt as a(3).txt; and 1 "
         "more)"},
        {withEntries(make(E, 0, 1, 0, 0), EntryCause::NoName, 1, {"d/>no_name"}), kTitleSuccess,
         "1 file(s) from photos.zip were unzipped to /d/out (1 written under another name, as the "
         "archive gives them no name: d/ as no_name)"},
        // A failed unzip says what it left on disk: the files whole or cut short, the folders;
        // or that it left nothing. A split set with a middle segment missing, with only its first
        // two segments, an upper-case set missing its last segment, a segment name that is not
        // there at all.
        {withLeft(withCause(of(make(E, 203, 0, 0, 0), "/d/p.zip"), C::ArchiveMissing, "/d/p.z03"),
                  "/d/tree", 32, 2, {"big1.bin"}),
         kTitleError,
         "Unable to unzip p.zip: the file /d/p.z03 does not exist (status 203). 32 file(s) and 2 "
         "folder(s) were left in /d/tree, 1 of them cut short (big1.bin)"},
        {withLeft(withCause(of(make(E, 203, 0, 0, 0), "/d/p.zip"), C::ArchiveMissing, "/d/p.z02"),
                  "/d", 0, 0, {}),
         kTitleError,
         "Unable to unzip p.zip: the file /d/p.z02 does not exist (status 203). Nothing was left "
         "on disk"},
        {withCause(of(make(E, 203, 0, 0, 0), "/d/UP.Z01"), C::ArchiveMissing, "/d/UP.ZIP"),
         kTitleError, "Unable to unzip UP.Z01: the file /d/UP.ZIP does not exist (status 203)"},
        {withCause(of(make(E, 302, 0, 0, 0), "/d/nothere.z01"), C::ArchiveMissing,
                   "/d/nothere.z01"),
         kTitleError,
         "Unable to unzip nothere.z01: the file /d/nothere.z01 does not exist (status 302)"},
        {withLeft(make(E, 1101, 0, 0, 0), "/d/out", 7, 0, {"a.bin", "b.bin", "c.bin"}, 5),
         kTitleError,
         "Unsupported or invalid archive photos.zip, status: 1101. 7 file(s) were left in /d/out, "
         "5 of them cut short (a.bin, b.bin, c.bin and 2 more)"},
        {withLeft(make(E, 1101, 0, 0, 0), "/d/out", 3, 1, {}), kTitleError,
         "Unsupported or invalid archive photos.zip, status: 1101. 3 file(s) and 1 folder(s) were "
         "left in /d/out"},
        // The entries written under another name: how many, the first three with the name each
        // got; the folder the archive's one folder became is the folder named.
        {withRenamed(make(E, 0, 8, 0, 0),
                     {{"/d/out/A.txt", "/d/out/A copy.txt", false},
                      {"/d/out/dir", "/d/out/dir copy", true},
                      {"/d/out/B.txt", "/d/out/B copy 2.txt", false},
                      {"/d/out/dir/C.txt", "/d/out/dir/C copy.txt", false}},
                     "/d/out"),
         kTitleSuccess,
         "8 file(s) from photos.zip were unzipped to /d/out (4 written under another name: "
         "/d/out/A.txt as A copy.txt; /d/out/dir as dir copy; /d/out/B.txt as B copy 2.txt; and 1 "
         "more)"},
        {withRenamed(withFolders(make(E, 0, 4, 0, 0), 1, 0), {{"/d/docs", "/d/docs copy", true}},
                     "/d/docs copy"),
         kTitleSuccess,
         "3 file(s) and 1 folder(s) from photos.zip were unzipped to /d/docs copy (1 written under "
         "another name: /d/docs as docs copy)"},
        {make(A, 0, 10, 0, 0), kTitleSuccess, "10 file(s) were zipped to photos.zip"},
        {make(A, 0, 10, 2, 0), kTitleWarning,
         "Only 8 of 10 file(s) were zipped to photos.zip with 0 warning(s)"},
        {make(A, 0, 10, 0, 1), kTitleWarning,
         "10 file(s) were zipped to photos.zip with 1 warning(s)"},
        {make(A, 0, 3, 3, 0), kTitleError, "No files were zipped to photos.zip"},
        // The files a zip left out: the first three named with why, the rest counted.
        {withLeftOut(make(A, 0, 3, 1, 1), {{"/d/docs/secret.txt", 307, C::ArchiveUnreadable}}),
         kTitleWarning,
         "Only 2 of 3 file(s) were zipped to photos.zip with 1 warning(s): you have no "
         "permission to read /d/docs/secret.txt"},
        {withLeftOut(make(A, 0, 8, 5, 5), {{"/d/f1", 302, C::ArchiveMissing},
                                           {"/d/f2", 307, C::None},
                                           {"/d/f3", 300, C::None},
                                           {"/d/f4", 302, C::ArchiveMissing},
                                           {"/d/f5", 302, C::ArchiveMissing}}),
         kTitleWarning,
         "Only 3 of 8 file(s) were zipped to photos.zip with 5 warning(s): the file /d/f1 "
         "does not exist; /d/f2 could not be added (status 307); /d/f3 could not be added (status "
         "300); and 2 more file(s) left out"},
        {withLeftOut(make(A, 0, 1, 1, 1), {{"/d/a b", 302, C::ArchiveMissing}}), kTitleError,
         "No files were zipped to photos.zip: the file /d/a b does not exist"},
        {withLeftOut(withFolders(make(A, 0, 3, 1, 1), 2, 0), {{"/d/a b", 302, C::ArchiveMissing}}),
         kTitleError, "No files were zipped to photos.zip: the file /d/a b does not exist"},
        // Files and folders counted apart: each kind that lost some as "N of M"; a folder whose
        // files could not be listed named with the files left out, a warning.
        {withFolders(make(A, 0, 5, 0, 0), 2, 0), kTitleSuccess,
         "3 file(s) and 2 folder(s) were zipped to photos.zip"},
        {withFolders(make(A, 0, 2, 0, 0), 2, 0), kTitleSuccess,
         "2 folder(s) were zipped to photos.zip"},
        {withLeftOut(withFolders(make(A, 0, 5, 1, 1), 2, 0),
                     {{"/d/docs/secret.txt", 307, C::ArchiveUnreadable}}),
         kTitleWarning,
         "Only 2 of 3 file(s) and 2 folder(s) were zipped to photos.zip with 1 warning(s): you "
         "have no permission to read /d/docs/secret.txt"},
        {withLeftOut(withFolders(make(A, 0, 3, 0, 1), 2, 0),
                     {{"/d/docs/locked", 307, C::ArchiveUnreadable, true}}),
         kTitleWarning,
         "1 file(s) and 2 folder(s) were zipped to photos.zip with 1 warning(s): you have no "
         "permission to read the folder /d/docs/locked, so its files were left out"},
        {withLeftOut(withFolders(make(A, 0, 6, 2, 6), 3, 0), {{"/d/f1", 300, C::None, true},
                                                              {"/d/f2", 302, C::ArchiveMissing},
                                                              {"/d/f3", 307, C::None, true},
                                                              {"/d/f4", 302, C::ArchiveMissing},
                                                              {"/d/f5", 307, C::None, true},
                                                              {"/d/f6", 307, C::None, true}}),
         kTitleWarning,
         "Only 1 of 3 file(s) and 3 folder(s) were zipped to photos.zip with 6 warning(s): the "
         "files in the folder /d/f1 could not be listed (status 300); the file /d/f2 does not "
         "exist; the files in the folder /d/f3 could not be listed (status 307); and 1 more "
         "file(s) and 2 more folder(s) left out"},
        {withLeftOut(withFolders(make(A, 0, 3, 0, 2), 3, 0), {{"/d/f1", 300, C::None, true},
                                                              {"/d/f2", 300, C::None, true},
                                                              {"/d/f3", 300, C::None, true},
                                                              {"/d/f4", 300, C::None, true}}),
         kTitleWarning,
         "3 folder(s) were zipped to photos.zip with 2 warning(s): the files in the folder /d/f1 "
         "could not be listed (status 300); the files in the folder /d/f2 could not be listed "
         "(status 300); the files in the folder /d/f3 could not be listed (status 300); and 1 "
         "more folder(s) left out"},
        {withFolders(make(E, 0, 6, 0, 0), 2, 0), kTitleSuccess,
         "4 file(s) and 2 folder(s) from photos.zip were unzipped to /d/out"},
        {withFolders(make(E, 0, 6, 0, 1), 2, 0), kTitleWarning,
         "4 file(s) and 2 folder(s) from photos.zip were unzipped to /d/out with 1 warning(s)"},
        {withFolders(make(E, 0, 6, 2, 0), 2, 1), kTitleWarning,
         "Only 3 of 4 file(s) and 1 of 2 folder(s) from photos.zip were unzipped to /d/out with 0 "
         "warning(s)"},
        {withFolders(make(E, 0, 6, 1, 0), 2, 1), kTitleWarning,
         "Only 4 file(s) and 1 of 2 folder(s) from photos.zip were unzipped to /d/out with 0 "
         "warning(s)"},
        {withFolders(make(E, 0, 3, 0, -1), 1, 0), kTitleWarning,
         "Only 2 of 2 file(s) and 1 of 1 folder(s) from photos.zip were unzipped to /d/out with -1 "
         "warning(s)"},
        {make(A, 4, 0, 0, 0), kTitleCancel, "Zip photos.zip was cancelled"},
        {make(A, 1012, 0, 0, 0), kTitleError, "Zip photos.zip failed, no files to add"},
        {make(A, 20001, 0, 0, 0), kTitleError,
         "Zip photos.zip failed, policy requires a signature but an appropriate certificate was "
         "not found"},
        {make(A, 20002, 0, 0, 0), kTitleError,
         "Zip photos.zip failed, policy requires a signature but we were unable to create one"},
        {make(A, 10000, 0, 0, 0), kTitleError, "Zip photos.zip failed, policy status 10000"},
        {make(A, 10013, 0, 0, 0), kTitleError, "Zip photos.zip failed, policy status 10013"},
        {make(A, 10029, 0, 0, 0), kTitleError, "Zip photos.zip failed, policy status 10029"},
        {make(A, 10030, 0, 0, 0), kTitleError, "Zip photos.zip failed, status 10030"},
        {make(A, 7, 0, 0, 0), kTitleError, "Zip photos.zip failed, status 7"},
        {make(A, -4, 0, 0, 0), kTitleError, "Zip photos.zip failed, status -4"},
        {withCause(make(A, 307, 0, 0, 0), C::FolderReadOnly, "/d"), kTitleError,
         "Zip photos.zip failed: the folder /d is read-only (status 307)"},
        {withCause(make(A, 315, 0, 0, 0), C::DiskFull, "/d"), kTitleError,
         "Zip photos.zip failed: the disk holding the folder /d is full (status 315)"},
    };
}

TEST(ResultWording, Table) {
    for (const WordingRow& row : wordingRows()) {
        const ResultText text = wordResult(row.result);
        EXPECT_EQ(text.title.toStdString(), row.title) << row.text;
        EXPECT_EQ(text.text.toStdString(), row.text);
    }
    // A name that looks like a placeholder stays as it is.
    JobResult odd = make(JobResult::Extract, 0, 1, 0, 0);
    odd.archive = "/d/%2 <b>.zip";
    odd.target = "/d/%1";
    EXPECT_EQ(wordResult(odd).text.toStdString(),
              "1 file(s) from %2 <b>.zip were unzipped to /d/%1");
    odd = withCause(make(JobResult::Extract, 307, 0, 0, 0), OutsideCause::FolderReadOnly, "/d/%1");
    odd.archive = "/d/%2.zip";
    EXPECT_EQ(wordResult(odd).text.toStdString(),
              "Unable to unzip %2.zip: the folder /d/%1 is read-only (status 307)");
}

// The help page's "What the notifications mean" as a pattern: placeholders (NAME, FOLDER, FILE,
// N, M, REASON and "…") stand for what fills them. In a result's form (`counts`), a count of files
// stands for files and folders counted apart, as the page says.
std::string helpPattern(std::string form, const std::string& reasons, bool counts = false) {
    form = std::regex_replace(form, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    if (counts) {
        const std::string count = "-?[0-9]+( of -?[0-9]+)?";
        form = std::regex_replace(form, std::regex(R"(\bN (of M )?file\\\(s\\\))"),
                                  "(" + count + R"( file\(s\)( and )" + count +
                                      R"( folder\(s\))?|)" + count + R"( folder\(s\)))");
        form = std::regex_replace(
            form, std::regex(R"(\bN more file\\\(s\\\))"),
            R"((N more file\(s\)( and N more folder\(s\))?|N more folder\(s\)))");
    }
    form = std::regex_replace(form, std::regex(R"(\bREASON\b)"),
                              "(" + reasons + ")(; (" + reasons + "))*");
    form = std::regex_replace(form, std::regex(R"(\b(NAME|FOLDER|FILE)\b)"), ".+");
    form = std::regex_replace(form, std::regex(R"(\b[NM]\b)"), "-?[0-9]+");
    // A list of names that goes on ("FILE, …", "FILE as NAME; …") may hold one name.
    form = std::regex_replace(form, std::regex("[,;] \xE2\x80\xA6"), ".*");
    return std::regex_replace(form, std::regex("\xE2\x80\xA6"), ".*");
}

// The texts between `open` and "</i>" in `html`, spaces made single and entities plain.
std::vector<std::string> italics(const std::string& html, const std::string& open) {
    std::vector<std::string> out;
    for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at)) {
        at += open.size();
        const size_t end = html.find("</i>", at);
        std::string text = std::regex_replace(html.substr(at, end - at), std::regex(R"(\s+)"), " ");
        text = std::regex_replace(text, std::regex("&lt;"), "<");
        text = std::regex_replace(text, std::regex("&gt;"), ">");
        out.push_back(std::regex_replace(text, std::regex("&amp;"), "&"));
    }
    return out;
}

// The help page explains every text a result can have, and none the program does not show: each
// text of the wording's table fits one of the page's forms, and each form and each reason on the
// page is the shape of some text.
TEST(ResultWording, TheHelpPageExplainsEveryText) {
    const std::string page = cvtest::readFile(cvtest::sourceDir() + "/app/data/pages/help.html.in");
    const size_t begin = page.find("<h2 id=\"results\">");
    const size_t end = page.find("<h2", begin + 1);
    ASSERT_NE(begin, std::string::npos);
    const std::string section = page.substr(begin, end - begin);
    const std::vector<std::string> reasons = italics(section, "<i class=\"reason\">");
    const std::vector<std::string> forms = italics(section, "<i>");
    ASSERT_GE(reasons.size(), 5u);
    ASSERT_GE(forms.size(), 20u);
    std::string anyReason;
    for (const std::string& reason : reasons)
        anyReason += (anyReason.empty() ? "" : "|") + helpPattern(reason, "");
    std::vector<std::regex> formPatterns;
    for (const std::string& form : forms)
        formPatterns.emplace_back(helpPattern(form, anyReason, true));
    std::vector<bool> formUsed(forms.size()), reasonUsed(reasons.size());
    for (const WordingRow& row : wordingRows()) {
        const std::string text = wordResult(row.result).text.toStdString();
        bool explained = false;
        for (size_t i = 0; i < forms.size(); ++i) {
            if (!std::regex_match(text, formPatterns[i])) continue;
            explained = true;
            formUsed[i] = true;
        }
        EXPECT_TRUE(explained) << "the help page does not explain: " << text;
        for (size_t i = 0; i < reasons.size(); ++i)
            if (std::regex_search(text, std::regex(": (.*; )?" + helpPattern(reasons[i], "") +
                                                   "(;| \\(status|$)")))
                reasonUsed[i] = true;
    }
    for (size_t i = 0; i < forms.size(); ++i)
        EXPECT_TRUE(formUsed[i]) << "no result has the form: " << forms[i];
    for (size_t i = 0; i < reasons.size(); ++i)
        EXPECT_TRUE(reasonUsed[i]) << "no result gives the reason: " << reasons[i];
}

// Text with its runs of white space made single spaces, and without them at either end.
std::string oneLine(const std::string& text) {
    return std::regex_replace(std::regex_replace(text, std::regex(R"(\s+)"), " "),
                              std::regex("^ | $"), "");
}

// The exit statuses --help lists (and the manual page made from it), each with its meaning.
std::map<std::string, std::string> helpExitStatuses() {
    const std::string help = commandLineHelp();
    const size_t begin = help.find("\nExit status:\n");
    EXPECT_NE(begin, std::string::npos) << help;
    if (begin == std::string::npos) return {};
    const size_t end = help.find("\n\n", begin + 1);
    const std::string section = help.substr(begin, end - begin);
    std::map<std::string, std::string> out;
    std::string status;
    std::istringstream lines(section.substr(section.find(":\n") + 2));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex(R"(  (\S+)\s+(.*))"))) {
            status = m[1];
            out[status] = oneLine(m[2]);
        } else if (!status.empty()) {
            out[status] = oneLine(out[status] + " " + line);
        }
    }
    return out;
}

// The help page lists the same exit statuses as --help, each with the same meaning.
TEST(CommandLineHelp, TheHelpPageListsEveryExitStatus) {
    const std::map<std::string, std::string> help = helpExitStatuses();
    EXPECT_EQ(help.size(), 4u);
    for (const char* status : {"0", "1", "2", "128+N"}) EXPECT_EQ(help.count(status), 1u) << status;
    const std::string page = cvtest::readFile(cvtest::sourceDir() + "/app/data/pages/help.html.in");
    const size_t begin = page.find("<dl id=\"exit-status\">");
    ASSERT_NE(begin, std::string::npos) << "the help page lists no exit statuses";
    const std::string list = page.substr(begin, page.find("</dl>", begin) - begin);
    std::map<std::string, std::string> listed;
    const std::regex item(R"(<dt>(.*?)</dt>\s*<dd>([^<]*)</dd>)");
    for (std::sregex_iterator it(list.begin(), list.end(), item), none; it != none; ++it)
        listed[(*it)[1]] = oneLine((*it)[2]);
    EXPECT_EQ(listed, help);
}

TEST(CommandLineParse, Table) {
    const struct {
        std::vector<std::string> args;
        CommandLine::Verb verb;
        std::vector<std::string> paths;
        const char* error;
    } rows[] = {
        {{}, CommandLine::None, {}, ""},
        {{"--compress", "a", "/b/c/"}, CommandLine::Compress, {"/w/a", "/b/c"}, ""},
        {{"--compress"}, CommandLine::Invalid, {}, "Error: No files to archive"},
        {{"--extract"}, CommandLine::Invalid, {}, "Error: No files to extract"},
        {{"--extract-here"}, CommandLine::Invalid, {}, "Error: No files to extract"},
        {{"--extract", "x.zip", "./y.zip"}, CommandLine::Extract, {"/w/x.zip", "/w/y.zip"}, ""},
        {{"--extract-here", "x.zip"}, CommandLine::ExtractHere, {"/w/x.zip"}, ""},
        {{"x.zip", "sub//y.zip"}, CommandLine::Open, {"/w/x.zip", "/w/sub/y.zip"}, ""},
        {{"--", "-odd.zip"}, CommandLine::Open, {"/w/-odd.zip"}, ""},
        {{"--compress", "--", "--x"}, CommandLine::Compress, {"/w/--x"}, ""},
        {{"--bogus"}, CommandLine::Invalid, {}, "Unknown option --bogus"},
        {{"--help"}, CommandLine::Help, {}, ""},
        {{"--version", "x.zip"}, CommandLine::Version, {}, ""},
        {{"--compress", "caf\xE9"}, CommandLine::Compress, {"/w/caf\xE9"}, ""},
    };
    for (const auto& row : rows) {
        const CommandLine line = parseCommandLine(row.args, "/w");
        EXPECT_EQ(line.verb, row.verb) << ::testing::PrintToString(row.args);
        EXPECT_EQ(line.paths, row.paths) << ::testing::PrintToString(row.args);
        EXPECT_EQ(line.error, row.error) << ::testing::PrintToString(row.args);
    }
    EXPECT_EQ(absolutePath(".", "/w/x"), "/w/x");
    EXPECT_EQ(absolutePath("/", "/w"), "/");
}

TEST(ForwardedRequest, RoundTripAndRefusals) {
    CommandLine line;
    line.verb = CommandLine::Extract;
    line.paths = {"/a/x.zip", std::string("/b/caf\xE9\n.zip")};
    const QByteArray bytes = encodeRequest(line);
    CommandLine back;
    size_t used = 0;
    ASSERT_TRUE(decodeRequest(bytes, back, used));
    EXPECT_EQ(used, size_t(bytes.size()));
    EXPECT_EQ(back.verb, CommandLine::Extract);
    EXPECT_EQ(back.paths, line.paths);
    // Every cut is incomplete, never wrong.
    for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
        EXPECT_FALSE(decodeRequest(bytes.left(cut), back, used));
        EXPECT_EQ(used, 0u) << cut;
    }
    const char* bad[] = {
        "GET / HTTP/1.0\n",
        "cindervox-request 1\nrm\n0\n",
        "cindervox-request 1\nopen\n1\n3\nabc",                     // not absolute
        "cindervox-request 1\nopen\n999999999\n",                   // too many
        "cindervox-request 1\nopen\n1\n99999999999999999999999\n",  // a length past every limit
        "cindervox-request 1\nopen\nx\n",
    };
    for (const char* b : bad) {
        EXPECT_FALSE(decodeRequest(QByteArray(b), back, used)) << b;
        EXPECT_EQ(used, size_t(-1)) << b;
    }
    const QByteArray zero = QByteArray("cindervox-request 1\nopen\n1\n3\n/a") + '\0';
    EXPECT_FALSE(decodeRequest(zero, back, used));
}

// The status line an instance sends back: every exit status from 0 to 255, nothing else.
TEST(ForwardedRequest, StatusLine) {
    for (int status : {0, 1, 130, 143, 255}) {
        int back = -1;
        EXPECT_TRUE(decodeStatus(encodeStatus(status), back)) << status;
        EXPECT_EQ(back, status);
    }
    const char* bad[] = {"status 256\n", "status -1\n", "status \n",  "status 1",
                         "status 1\nx",  "ok\n",        "status 1x\n"};
    for (const char* b : bad) {
        int back = -1;
        EXPECT_FALSE(decodeStatus(QByteArray(b), back)) << b;
    }
}

// A request's exit status: 0 when all its jobs succeeded (or it started none), 1 when one did
// not, the quit's status when the application ends first; settled once, when the last of its
// jobs has reported after it started them all.
TEST(RequestOutcomeStatus, Table) {
    const struct {
        const char* what;
        std::string steps;  // s a job started, + one succeeded, - one failed, t taken, q quit 143
        int status;         // -1: not settled
    } rows[] = {
        {"no jobs", "t", 0},
        {"two that succeed", "sst++", 0},
        {"one of two fails", "sst+-", 1},
        {"jobs report before the request is taken", "s+s-t", 1},
        {"not settled while a job runs", "sst+", -1},
        {"a quit settles an open request", "sst+q", 143},
        {"a quit after settling changes nothing", "st+q", 0},
        {"reports after a quit change nothing", "stq-", 143},
    };
    for (const auto& row : rows) {
        int calls = 0;
        int status = -1;
        RequestOutcome outcome([&](int s) {
            ++calls;
            status = s;
        });
        for (char step : row.steps) {
            if (step == 's') outcome.jobStarted();
            if (step == '+') outcome.jobReported(true);
            if (step == '-') outcome.jobReported(false);
            if (step == 't') outcome.requestTaken();
            if (step == 'q') outcome.abandon(exitStatusForSignal(15));
        }
        EXPECT_EQ(status, row.status) << row.what;
        EXPECT_EQ(calls, row.status < 0 ? 0 : 1) << row.what;
    }
}

class Preferences : public cvtest::TempDirTest {
protected:
    cvtest::ScopedEnv config{"XDG_CONFIG_HOME", tmp.file("config")};
    cvtest::ScopedEnv home{"HOME", tmp.path()};
};

TEST_F(Preferences, DefaultsAndThePrivateFile) {
    PreferencesModel prefs;
    EXPECT_EQ(prefs.path().toStdString(), tmp.file("config/cindervox/cindervox.conf"));
    EXPECT_TRUE(prefs.encrypt());
    EXPECT_EQ(prefs.encryptType(), 4);
    EXPECT_FALSE(prefs.sign());
    EXPECT_EQ(prefs.extractFolderTag(), 0);
    EXPECT_FALSE(prefs.installThankYou());
    EXPECT_FALSE(prefs.installDefault());
    EXPECT_EQ(prefs.extractFolder({}, [](const auto&) { return FolderChoice("/chosen"); }).folder,
              std::nullopt);
    EXPECT_FALSE(cvtest::fileExists(prefs.path().toStdString()));

    prefs.setEncrypt(false);
    prefs.setEncryptType(1);
    struct stat st;
    ASSERT_EQ(::stat(tmp.file("config/cindervox").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(prefs.path().toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the file is there (and the lock the settings take while writing), nothing half-written.
    const cvtest::RunResult listing =
        cvtest::runShell("ls -A '" + tmp.file("config/cindervox") + "'");
    EXPECT_EQ(listing.out.find("cindervox.conf\n"), 0u) << listing.out;
    EXPECT_EQ(listing.out.find(".tmp"), std::string::npos) << listing.out;

    PreferencesModel again;
    EXPECT_FALSE(again.encrypt());
    EXPECT_EQ(again.encryptType(), 1);
    const std::string text = cvtest::readFile(prefs.path().toStdString());
    EXPECT_NE(text.find("encrypt=false"), std::string::npos) << text;
}

TEST_F(Preferences, ExtractFolderByTag) {
    PreferencesModel prefs;
    int asked = 0;
    auto chooser = [&](const std::vector<std::string>&) {
        ++asked;
        return FolderChoice("/chosen");
    };
    prefs.setExtractFolderTag(kExtractToDesktop);
    EXPECT_EQ(prefs.extractFolder({}, chooser).folder, tmp.file("Desktop"));
    prefs.setExtractFolderTag(kExtractAskEachTime);
    EXPECT_EQ(prefs.extractFolder({}, chooser).folder, "/chosen");
    EXPECT_EQ(prefs.extractFolder({}, [](const auto&) { return FolderChoice(); }).folder,
              std::nullopt);
    prefs.setExtractFolderTag(kExtractToStoredFolder);
    EXPECT_EQ(prefs.extractFolder({}, chooser).folder, std::nullopt);
    prefs.setStoredExtractFolder(std::string("/stored/caf\xC3\xA9"));
    EXPECT_EQ(prefs.extractFolder({}, chooser).folder, "/stored/caf\xC3\xA9");
    prefs.setStoredExtractFolder(std::nullopt);
    EXPECT_FALSE(prefs.value(PREFERENCE_EXTRACT_FOLDER).isValid());
    prefs.setExtractFolderTag(7);
    EXPECT_EQ(prefs.extractFolder({}, chooser).folder, std::nullopt);
    EXPECT_EQ(asked, 1);
}

// The unzip request asks for its folder once, whatever the number of archives, and starts one job
// per archive; the count falls back to 0 once every job's notification has been dealt with.
TEST_F(Preferences, OneChooserForThreeArchives) {
    REQUIRE_PEER("zip");
    cvtest::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const std::string src = tmp.file("src");
    const std::string out = tmp.file("out");
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + src + "' '" + out + "'").status, 0);
    std::vector<std::string> archives;
    for (const char* name : {"one", "two", "three"}) {
        cvtest::writeFile(src + "/" + name + ".txt", name);
        archives.push_back(tmp.file(std::string(name) + ".zip"));
        ASSERT_EQ(
            cvtest::run({"zip", "-q", "-j", archives.back(), src + "/" + name + ".txt"}).status, 0);
    }
    AppDelegate app;
    // Identities in the key store ask for their passphrases through the session.
    EXPECT_NE(app.session()->getKeyPasswordListener(), nullptr);
    app.preferences().setExtractFolderTag(kExtractAskEachTime);
    int asked = 0;
    app.folderChooser = [&](const std::vector<std::string>& asking) {
        ++asked;
        EXPECT_EQ(asking, archives);
        return FolderChoice(out);
    };
    std::vector<std::string> texts;
    app.onNotification = [&](const ResultText& t) { texts.push_back(t.text.toStdString()); };
    bool terminated = false;
    QObject::connect(&app, &AppDelegate::terminating, [&] { terminated = true; });
    app.extractArchive(archives);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(app.runningJobs(), 3);
    EXPECT_TRUE(apptest::waitFor([&] { return app.runningJobs() == 0; }));
    EXPECT_TRUE(terminated);
    EXPECT_EQ(texts.size(), 3u);
    for (const char* name : {"one", "two", "three"}) {
        EXPECT_EQ(cvtest::readFile(out + "/" + name + ".txt"), name);
        const std::string text =
            std::string("1 file(s) from ") + name + ".zip were unzipped to " + out;
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    }
    // An empty request starts nothing and counts nothing.
    app.createArchive({});
    app.extractArchive({});
    EXPECT_EQ(app.runningJobs(), 0);
}

// Cancel in the folder chooser of "ask each time" ends every archive of the request as a cancelled
// job: nothing is written, each says so, and the launch's status is 1 as for other cancels. A
// chooser that gives no folder otherwise keeps "next to the archive".
TEST_F(Preferences, CancelInTheFolderChooserExtractsNothing) {
    REQUIRE_PEER("zip");
    cvtest::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const std::string d = tmp.file("d");
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    cvtest::writeFile(tmp.file("x.txt"), "x");
    for (const char* zip : {"/one.zip", "/two.zip"})
        ASSERT_EQ(cvtest::run({"zip", "-q", "-j", d + zip, tmp.file("x.txt")}).status, 0);
    const std::vector<std::string> archives = {d + "/one.zip", d + "/two.zip"};
    const struct {
        const char* what;
        FolderChoice answer;
        int status;
        std::vector<std::string> texts;
        std::string listing;
    } rows[] = {
        {"cancelled",
         FolderChoice(std::nullopt, true),
         1,
         {"Unzip of one.zip was cancelled", "Unzip of two.zip was cancelled"},
         "one.zip\ntwo.zip\n"},
        {"no folder",
         FolderChoice(),
         0,
         {"1 file(s) from one.zip were unzipped to " + d,
          "1 file(s) from two.zip were unzipped to " + d},
         "one.zip\ntwo.zip\nx copy.txt\nx.txt\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        AppDelegate app;
        app.preferences().setExtractFolderTag(kExtractAskEachTime);
        int asked = 0;
        app.folderChooser = [&](const std::vector<std::string>& asking) {
            ++asked;
            EXPECT_EQ(asking, archives);
            return row.answer;
        };
        std::vector<std::string> texts;
        app.onNotification = [&](const ResultText& t) { texts.push_back(t.text.toStdString()); };
        bool terminated = false;
        QObject::connect(&app, &AppDelegate::terminating, [&] { terminated = true; });
        CommandLine request;
        request.verb = CommandLine::Extract;
        request.paths = archives;
        app.takeLaunchRequest(request);
        EXPECT_TRUE(apptest::waitFor([&] { return terminated; }));
        EXPECT_EQ(asked, 1);
        // Whichever job came second wrote its x.txt as "x copy.txt", and its result says so.
        const std::string renamed =
            " (1 written under another name: " + d + "/x.txt as x copy.txt)";
        int renamedTexts = 0;
        for (std::string& text : texts) {
            if (text.size() > renamed.size() &&
                text.compare(text.size() - renamed.size(), renamed.size(), renamed) == 0) {
                text.resize(text.size() - renamed.size());
                ++renamedTexts;
            }
        }
        EXPECT_EQ(renamedTexts, row.status == 0 ? 1 : 0);
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(texts, row.texts);
        EXPECT_EQ(app.exitStatus(), row.status);
        EXPECT_EQ(cvtest::runShell("ls '" + d + "'").out, row.listing);
    }
}

// The chooser itself: titled with the archives' names, opened at the first archive's folder;
// Cancel is the user's refusal, a folder chosen is the answer.
TEST_F(Preferences, TheFolderChooserNamesTheArchiveAndOpensBesideIt) {
    const std::string d = tmp.file("d");
    const std::string out = tmp.file("out");
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + d + "' '" + out + "'").status, 0);
    QString title;
    QString folder;
    auto look = [&](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        folder = dialog->directory().absolutePath();
    };
    {
        apptest::ModalScript script({[&](QWidget* window) {
            look(window);
            static_cast<QDialog*>(window)->reject();
        }});
        const FolderChoice choice = PreferencesModel::chooseRequestFolder({d + "/a.zip"});
        EXPECT_TRUE(choice.cancelled);
        EXPECT_EQ(choice.folder, std::nullopt);
        EXPECT_EQ(title.toStdString(), "Extract a.zip to");
        EXPECT_EQ(folder.toStdString(), d);
    }
    {
        apptest::ModalScript script({[&](QWidget* window) {
            look(window);
            auto* dialog = static_cast<QFileDialog*>(window);
            dialog->setDirectory(QString::fromStdString(out));
            static_cast<QDialog*>(dialog)->accept();
        }});
        const FolderChoice choice =
            PreferencesModel::chooseRequestFolder({d + "/a.zip", d + "/b c.tar.gz"});
        EXPECT_FALSE(choice.cancelled);
        EXPECT_EQ(choice.folder, out);
        EXPECT_EQ(title.toStdString(), "Extract a.zip, b c.tar.gz to");
    }
}

// Help, the legal information and the welcome page go to xdg-open; where it is missing or no
// browser takes the page (xdg-open fails), a message gives the page's path.
TEST_F(Preferences, APageNoBrowserOpensShowsItsPath) {
    cvtest::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const std::string bin = tmp.file("bin");
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    const std::string pages =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/cindervox/pages")
            .toStdString();
    ASSERT_TRUE(cvtest::fileExists(pages + "/help.html")) << pages;
    const struct {
        const char* what;
        const char* opener;  // the xdg-open script; null: none on the path
        bool shown;
    } rows[] = {
        {"no xdg-open", nullptr, true},
        {"no browser", "#!/bin/sh\nexit 3\n", true},
        {"a browser", "#!/bin/sh\nexit 0\n", false},
    };
    cvtest::ScopedEnv path("PATH", bin);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink((bin + "/xdg-open").c_str());
        if (row.opener) {
            cvtest::writeFile(bin + "/xdg-open", row.opener);
            ::chmod((bin + "/xdg-open").c_str(), 0755);
        }
        AppDelegate app;
        app.showHelpURL();
        auto note = [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "pagePath" && w->isVisible())
                    return qobject_cast<QMessageBox*>(w);
            return static_cast<QMessageBox*>(nullptr);
        };
        // The opener has ended once its process object is gone.
        apptest::waitFor([&] { return note() != nullptr; }, row.shown ? 20000 : 1500);
        QMessageBox* shown = note();
        EXPECT_EQ(shown != nullptr, row.shown);
        if (shown) {
            EXPECT_NE(shown->text().toStdString().find(pages + "/help.html"), std::string::npos)
                << shown->text().toStdString();
            shown->close();
            apptest::waitFor([&] { return note() == nullptr; }, 2000);
        }
    }
}

TEST(DesktopFile, Validates) {
    REQUIRE_PEER("desktop-file-validate");
    const cvtest::RunResult r =
        cvtest::run({"desktop-file-validate", cvtest::sourceDir() + "/app/data/cindervox.desktop"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace
