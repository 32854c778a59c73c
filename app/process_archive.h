// ProcessArchive: one job of the desktop application, a create job (a new ZIP archive from files
// the user selected) or an extract job (one archive of any format the engine reads, unpacked into a
// folder). The job is set up on the GUI thread and runs on a thread of its own; its progress window
// (progress_window_controller.h) belongs to it. Its outcome reaches the GUI thread exactly once, as
// a JobResult handed to the result handler through a synchronous hop, whatever happened: success,
// failure, cancel, or an exception of any kind.
//
// Targets are never shared between jobs. A create request reserves its archive's name by creating
// it exclusively (reserveZipTarget) before the job starts; the job writes the archive through a
// temporary file beside it that replaces the reserved name at the end, and a job that is
// cancelled or fails leaves neither behind. An extract job that unpacks into a new folder reserves
// the folder with mkdir, taking the next " copy" name while one exists.
//
// Also the two naming rules the jobs share: incrementFileName and incrementFolderName.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/zt_certificate.h"
#include "api/zt_crypto_provider.h"
#include "api/zt_gui_option_data.h"
#include "api/zt_password_listener.h"
#include "api/zt_policy_data.h"
#include "api/zt_session.h"

class ProgressWindowController;

// Why a job, or items of it, failed when the fault is not the archive's: what the user can mend,
// which the result names with the file or folder concerned.
enum class OutsideCause {
    None,
    ArchiveMissing,     // the archive (or a file of it, or a file to add) does not exist
    ArchiveUnreadable,  // the user may not read it
    FolderReadOnly,     // the folder written to takes no new files
    DiskFull,           // the disk (or the user's quota) of the folder written to is full
};

// A file a create job left out of its archive: its full path, the code it failed with, and why,
// when the reason lies outside the archive (the file gone, or not the user's to read). With
// `folder`, the path is a folder whose files could not be listed: they are all left out, while
// the folder's own entry is in the archive.
struct LeftOutFile {
    std::string path;
    i64 code = 0;
    OutsideCause cause = OutsideCause::None;
    bool folder = false;
};

// An entry an extraction wrote under another name, because its own was taken in the target: the
// path it would have had and the one it got (full paths).
struct RenamedEntry {
    std::string from;
    std::string to;
    bool folder = false;
};

// Why entries of an extraction did not come out as the archive holds them, in three kinds: the
// failures (not written, or kept only as far as they were written), the warnings (written, though
// not as the archive asked) and the names the load changed (written under another name).
enum class EntryCause {
    // Failures.
    WrongPassphrase,  // every passphrase tried was wrong
    NoPassphrase,     // no passphrase was given (the prompt was skipped)
    Damaged,          // its data or headers are damaged (or cut short)
    Unsafe,           // refused as unsafe: a link out of the folder, a device file, a socket
    FolderMoved,      // the folder it was going into was moved or removed while it was unpacked
    Failed,           // another failure, with its code
    // Warnings.
    NameOutside,  // its name led out of the folder: written inside it, under the name it got
    Refused,      // the load would not take it as it stands (its code says why)
    Unverified,   // a checksum or signature that did not verify, though it was written
    // Names the load changed.
    NameTwice,  // the archive holds its name more than once
    NoName,     // the archive gives it no name
};

// How many entries were met for one cause (and code), the folders among them, and the first few:
// `from` the entry's name (an archive's name for what the load reported, a target path for what
// the extraction did), `to` the name it got where it got another.
struct EntryGroup {
    EntryCause cause = EntryCause::Failed;
    i64 code = 0;  // Failed and Refused: the engine's code; 0 for the others
    i64 count = 0;
    i64 folders = 0;
    std::vector<RenamedEntry> first;
};

// What a failed extraction left on disk once it had begun: the files written whole or cut short,
// and the folders it made that still hold something. Files cut short are kept as far as they were
// written (named in any result); a file no byte reached is taken away.
struct LeftOnDisk {
    bool known = false;  // the extraction had begun to write (a failed one says what it left)
    i64 files = 0;       // files whole or cut short
    i64 folders = 0;
    i64 cutShort = 0;                   // of files, those cut short
    std::vector<std::string> cutFirst;  // the first few of those
};

// The job's outcome (the "Archive" and "Extract" results).
struct JobResult {
    enum Kind { Archive, Extract };
    Kind kind = Archive;
    std::string archive;  // the new archive's, or the extracted archive's, full path
    // extraction: the folder extracted into (the one folder the archive holds, under the name it
    // got, when the archive holds only that and it went beside the archive); "" when it was
    // never settled
    std::string target;
    i64 cntError = 0;        // the items (files and folders) that failed
    i64 cntTotal = 0;        // the items done or failed
    i64 cntFolderError = 0;  // of cntError, the folders
    i64 cntFolders = 0;      // of cntTotal, the folders
    i64 cntWarning = 0;
    i64 status = 0;       // 0, a policy status, 20001, 20002 or the code that ended the job
    std::string message;  // what the engine said with that code, when it said something (UTF-8)
    OutsideCause cause = OutsideCause::None;  // of the status, or of failed items
    std::string causePath;                    // the file or folder `cause` concerns
    // create: the files, and folders whose files, it left out, in the order they failed
    std::vector<LeftOutFile> leftOut;
    // extraction: the entries written under another name because theirs was taken in the target,
    // in the order they were written
    std::vector<RenamedEntry> renamed;
    // extraction: the entries that failed, that a warning concerns, or that the load renamed, by
    // cause (a wrong passphrase among them: each asked three times)
    std::vector<EntryGroup> entries;
    // extraction: the files it kept cut short; a failed one, what it left on disk
    LeftOnDisk left;
};

// The job statuses of the signing requirement.
inline constexpr i64 kStatusSignerMissing = 20001;  // required, and no signing certificate
inline constexpr i64 kStatusSignFailed = 20002;     // required, and a signing step failed

// A reserved name for a new archive: an empty file this request created exclusively.
struct ZipTarget {
    std::string path;  // the name; also set when the reservation failed
    dev_t device = 0;
    ino_t inode = 0;
    u32 status = 0;  // 0 reserved, else the engine code of the failure
};

// Reserves "<base>.zip", else "<base> copy.zip", then "<base> copy 2.zip", 3 and so on, where base
// is `firstPath` without its last extension (a folder's whole name: "release-1.2" gives
// "release-1.2.zip"). A name that exists in any form, a dangling symbolic link included, is taken.
ZipTarget reserveZipTarget(const std::string& firstPath);

// What a create job is asked to do.
struct CreateRequest {
    ZipTarget target;
    std::vector<std::string> files;  // full paths, in the order given
    bool encrypt = false;
    int encryptType = 4;
    ZtPtr<ZtCertificate> encryptCert;
    bool sign = false;
    ZtPtr<ZtCertificate> signCert;
};

// The engine's encryption setting for an encryption method tag of the preferences.
struct EncryptSetting {
    ZT_ENCRYPT_METHOD method;
    u32 keyBits;
    u32 flags;
};
EncryptSetting encryptSettingForTag(int tag);

class ProcessArchive {
public:
    // Runs on the GUI thread with the job's outcome, once per job.
    using ResultHandler = std::function<void(const JobResult&)>;

    // Made on the GUI thread. `optionData` and `policy` may be null; `policyStatus` is the status
    // of loading the policy (create jobs refuse to write while it is not 0).
    ProcessArchive(ZtSession* session, ZtGUIOptionData* optionData, ZtPolicyData3* policy,
                   u32 policyStatus, ResultHandler onResult);
    // Waits for the job's thread; call it on the GUI thread once the result has arrived (the
    // thread then only releases its objects).
    ~ProcessArchive();
    ProcessArchive(const ProcessArchive&) = delete;
    ProcessArchive& operator=(const ProcessArchive&) = delete;

    // Starts the job; returns at once. One job per object.
    void create(CreateRequest request);
    // Unpacks `archivePath` into `targetFolder`, or next to it when none is given.
    void extract(const std::string& archivePath, const std::optional<std::string>& targetFolder);
    // An extract job of `archivePath` that the user cancelled before it began: its result says so
    // and nothing is read or written.
    void endCancelled(const std::string& archivePath);

    // Answers the job's passphrase and recipient requests with `listener` instead of the
    // application's own; called before create or extract (tests script the answers).
    void usePasswordListener(ZtPasswordListener* listener) { passwordOverride_ = listener; }

    // Cancels the job (as its window's Cancel button does). Any thread.
    void cancel();
    // True once the result has been handed over.
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // Waits for the job's thread to end (GUI thread, after the result).
    void join();

    ProgressWindowController* progressController() const { return progressController_.get(); }

    // The " copy" names: a.txt -> a copy.txt -> a copy 2.txt -> a copy 3.txt; a 5.txt ->
    // a 5 copy.txt; photo copy 9.jpg -> photo copy 10.jpg. Works on a bare name or a full path; the
    // folder form has no extension: a -> a copy -> a copy 2; a.b -> a.b copy.
    static std::string incrementFileName(const std::string& name);
    static std::wstring incrementFileName(const std::wstring& name);
    static std::string incrementFolderName(const std::string& name);
    static std::wstring incrementFolderName(const std::wstring& name);

    // The folder an archive is extracted into when no target is given, before any reservation:
    // next to the archive when its top level holds one entry, else the archive's path without its
    // last extension.
    static std::string defaultExtractTarget(const std::string& archivePath, u32 topLevelEntries);

private:
    void runCreate(const CreateRequest& request);
    void runExtract(const std::string& archivePath, const std::optional<std::string>& targetFolder);
    void post(const JobResult& result);
    // Hands an extract job's result over without running it (from a thread, like every result).
    void postExtractStatus(const std::string& archivePath, i64 status, std::string message = {});

    ZtPtr<ZtSession> session_;
    ZtPtr<ZtGUIOptionData> optionData_;
    ZtPtr<ZtPolicyData3> policy_;
    u32 policyStatus_;
    ResultHandler onResult_;
    ZtPtr<ZtPasswordListener> passwordOverride_;
    std::unique_ptr<ProgressWindowController> progressController_;
    std::thread worker_;
    std::atomic<bool> finished_{false};
    // The extract job's context and listeners, made on the GUI thread, used by the worker.
    struct ExtractSetup;
    std::unique_ptr<ExtractSetup> extractSetup_;
};
