// RarExtractArchive (class id 155): the RAR reader (archive type 8). It owns no RAR decoder: every
// read goes through a back end (formats/rar/rar_backend.h; the UnRAR library in a helper process,
// RarHelperBackend, unless one is given),
// which opens the archive by its file name and finds the further volumes of a set itself. The
// reader lists the archive once (loadDirectory), extracts item sets in one pass in archive order
// (extractArchive; archive flag 0x4 makes the engine go that way) and single items through a
// stream (extractStream). Each of the three opens its own back-end handle.
//
// The back end calls back (callback below, a plain function) with the number of the handle's
// RarContext: the callback answers password requests from the context's password listener
// (request 0x11 while listing, 1 for an item; the password given while listing is remembered for
// the reader's later handles until cleanup), and requests for volumes from the split listener,
// remembering the names it leads to for later handles.
//
// Item data reaches the engine's copy only once the back end has checked it whole (the library's
// back end keeps it in memory or an unnamed temporary file meanwhile). A data stream stops at the
// size the header gives: more data, or less, is an error (1002), never a longer or shorter file.
//
// Failures: a back end's codes become engine codes in reportError (its table below); a wrong or
// missing password is 6 for that item (or the load, for encrypted headers), the rest goes on. A
// listing that ends on a damaged header after some items keeps them and answers the code in
// getLoadResult, which extraction reports.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/zt_buffer.h"
#include "engine/extract_archive.h"
#include "formats/rar/rar_archive_item.h"
#include "formats/rar/rar_backend.h"

class RarContext;

// The archive stream has no file name, and the back end can read only a named file.
inline constexpr u32 ZT_E_RAR_NO_FILE_NAME = 1228;

class RarExtractArchive final : public ExtractArchive {
public:
    // Reads through `backend`; null: the UnRAR library's. Out of memory: 101.
    static ZtPtr<RarExtractArchive> create(std::shared_ptr<RarBackend> backend = nullptr);

    explicit RarExtractArchive(std::shared_ptr<RarBackend> backend);
    ~RarExtractArchive() override;

    // 155 with itself, then the base's answers.
    ZtObject* getInterface(u32 id) override;
    ZT_ARCHIVE_TYPE getArchiveType() override { return ZT_ARCHIVE_RAR; }

    // The base's, then the archive's file name: a file stream's path (made absolute), else the
    // name in the stream's status. No name: 1228.
    bool initializeStream(ZtStream* stream) override;
    // Lists the archive: the items, the comment, progress phase 10. Encrypted headers ask the
    // password listener (0x11); a wrong password is 6, a refused one 11, none to ask 8, FIPS mode
    // 510. A back end that cannot decrypt gives 1106. An archive that ends on a damaged header
    // before any item throws the code of the damage; after some items, see getLoadResult.
    void loadDirectory(ZtArchiveContext* context) override;
    u32 getLoadResult() const noexcept override { return loadResult_; }
    // Whether the listing asked for a password: the archive's headers are encrypted.
    bool areNamesEncrypted() const noexcept override { return namesEncrypted_; }
    // One pass in archive order with the engine's per-item callback; the number of items handled.
    // An item that fails gets its code as its result and the pass goes on (with a new handle when
    // the back end cannot go on after it). The remembered password is wiped at the end.
    u32 extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                       u32 extractFlags) override;
    // The data of one item, read from a handle of its own that lives as long as the stream.
    // Null for a folder; without an item, the archive stream with flags 1, else 104.
    ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                  u32 extractFlags) override;

    // Wipes the remembered password, bytes and length, and forgets a "skip all": the next handle
    // asks again.
    void cleanup() noexcept;

    // Throws the engine's form of a back end's code (never returns): 11 out of memory 101, 12 bad
    // data 1002, 13 and 14 bad or unknown archive 1226, 15 and 16 302, 17 300, 18 305 and 19 306
    // (file errors naming `name`), RAR_ENCRYPTION_UNSUPPORTED 1106, RAR_LIBRARY_FAILED 1226 with
    // the words "the RAR reader stopped while it read `name`" (its process ended or stopped
    // answering: no damage found in the archive), any other code 1226.
    [[noreturn]] static void reportError(int code, const wchar_t* name);
    // reportError naming the file the failure is about: the volume asked for when one is missing,
    // the volume the library read last when its process ended, else the archive. A context whose
    // job was cancelled throws the cancel (4) instead, whatever the code.
    [[noreturn]] void fail(const RarContext& context, int code) const;
    // The code reportError throws for `code`.
    static u32 engineCodeOf(int code) noexcept;

    // The back end's callback; `userData` is the id of a RarContext in g_RarContextMap.
    static int callback(u32 message, intptr_t userData, intptr_t p1, intptr_t p2);
    // Whether the job of the handle whose RarContext has the id `id` still wants the back end's
    // work (RarOpenData::decoding): the progress listeners are asked (phase 10 while `listing`,
    // else 13 for the context's item); a cancel, or a listener's exception, becomes the context's
    // error and the answer false.
    static bool stillWanted(u32 id, bool listing) noexcept;

    const ZtString& getArchiveName() const noexcept { return archiveName_; }
    // The file name known for volume `index` (0 the archive itself), empty when none is known.
    ZtString getVolumeName(u32 index);
    bool hasRememberedPassword();

private:
    class OpenArchive;
    class DataStream;

    // A handle of the back end in `mode`, with a registered context for `context` and `item`.
    std::shared_ptr<OpenArchive> openArchive(ZtArchiveContext* context, ZtArchiveItem* item,
                                             u32 mode, char* comment, u32 commentSize);
    // Makes the item of a header, puts it into the tree (a path taken by an earlier header gets a
    // name of its own, reported to `context`) and under this header's index; null when the tree
    // refused it.
    ZtArchiveItem* createItem(ZtArchiveContext* context, const RarHeaderData& header, u32 index);
    ZtArchiveItem* findItemByOffset(u64 index);
    // A new handle that has stepped over the first `headers` headers, or null when it could not;
    // a cancel met on the way throws 4.
    std::shared_ptr<OpenArchive> reopenAt(ZtArchiveContext* context, u32 headers);
    // After the back end said the archive ended: false when a volume it read was cut (it stops
    // inside a block, an entry's data runs past its end, or a format 5 one stops before its
    // end-of-archive block), which the library cannot tell (rarEndBlockOf).
    bool endBlockRead(const RarContext& context) const;
    // False when the archive file or a later volume of its set beside it (in either naming the
    // library may follow) has a main header the library would crash on; checked once per reader.
    // The volumes the library opens are checked again as it opens them (onVolume).
    bool volumesReadable();
    // What an item's failure at RAR_EXTRACT or while reading becomes: the callback's error, 6 for
    // bad data of an encrypted item, else the back end's code in the engine's form.
    static u32 itemFailure(const RarContext& context, int code, ZtArchiveItem* item);

    int onPassword(RarContext& context, char* buffer, u32 size);
    int onVolume(RarContext& context, char* name, intptr_t mode);
    // Hands the back end `path` for the volume it asked for, in `name`: -1, and 1226 for the
    // context, when that volume's main header is one the library would crash on.
    int offerVolume(RarContext& context, const ZtString& path, char* name);

    std::shared_ptr<RarBackend> backend_;
    std::mutex stateLock_;           // the password, the volume names
    ZtSimpleSecureBuffer password_;  // given while listing
    bool skipAllPasswords_ = false;  // the listener said "skip all" in this pass
    std::vector<ZtString> volumeNames_;
    bool volumesChecked_ = false;  // volumesReadable found them readable
    ZtString archiveName_;
    ZtString openName_;  // what the library opens: the first volume of a set when it is there
    // The items of the listing by header index (null where the tree refused a header's item).
    std::vector<ZtPtr<ZtArchiveItem>> byIndex_;
    u32 loadResult_ = 0;
    bool namesEncrypted_ = false;
    u32 linkCount_ = 0;
};
