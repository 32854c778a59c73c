// SevenZipExtractArchive (class id 211): 7z archives (archive type 21), HFS images (22), ISO 9660
// images (23) and UDF images (24) as engine archives. It decodes nothing itself: the 7-Zip module
// (seven_zip_module.h) does, driven through the bridge (seven_zip_bridge.h), and reads the
// archive through the reader's stream (for "name.001" sets a SevenZipMultiStream).
//
// loadDirectory opens the archive in the module and lists its items; boot-image entries of disk
// images (paths under "[BOOT]") are not listed. The reader marks the archive solid, so the engine
// extracts item sets in one pass through extractArchive; extractStream decodes one item into a
// temporary stream (memory, then an unnamed 0600 file) and hands that out only once the module
// has checked the item, so no failed item's data is ever handed on as good.
//
// An ISO 9660 image with Rock Ridge is listed and read from its own directories instead
// (rock_ridge_directory.h): the tree its Unix extensions give, each item's data read by its
// extents; the module only recognises such an image. Damage met in those directories is
// getLoadResult's code.
//
// A UDF image (type 24) whose UDF tree the module cannot read is listed and read by the ISO 9660
// tree beside it when the image has one (genisoimage writes both), as type 23 reads it; the load
// result is then 1426, so the extraction of what that tree holds is not a plain success.
//
// Passwords: a passphrase that opened the archive's headers or an item is kept in the context's
// password cache of this archive ("zt_PwdCache" per archive) and offered before the listener is
// asked again. One pass asks once for all the items a passphrase opens, and asks again (with the
// attempt counted) after a passphrase failed.
//
// The module and this reader's handle serve one call at a time: calls from several jobs on one
// open reader wait for each other.
#pragma once

#include <memory>
#include <vector>

#include "engine/extract_archive.h"
#include "formats/sevenzip/rock_ridge_directory.h"
#include "formats/sevenzip/seven_zip_archive_item.h"
#include "formats/sevenzip/seven_zip_module.h"

// Result codes of the module's item results.
inline constexpr u32 ZT_E_SEVEN_ZIP = 1425;         // another failure of the module
inline constexpr u32 ZT_E_SEVEN_ZIP_DATA = 1426;    // broken data
inline constexpr u32 ZT_E_SEVEN_ZIP_METHOD = 1427;  // a method the module does not have

class SevenZipExtractArchive final : public ExtractArchive {
public:
    // A reader of `type` (21 to 24; else 104). The module cannot be loaded: 103.
    static ZtPtr<SevenZipExtractArchive> create(ZtSession* session, ZT_ARCHIVE_TYPE type);

    explicit SevenZipExtractArchive(ZT_ARCHIVE_TYPE type) noexcept : type_(type) {}
    ~SevenZipExtractArchive() override;

    ZtObject* getInterface(u32 id) override;
    ZT_ARCHIVE_TYPE getArchiveType() override { return type_; }
    // The base's flags, with 0x2 when the archive stream has several segments.
    u32 getArchiveFlags() override;
    u32 getSegmentCount() override;
    // A stream that only goes forward (or a stream-mode option) is refused with 206: the module
    // finds the directory by seeking (a 7z archive's lies at its end), so nothing would be listed
    // and the empty listing would pass for an empty archive.
    bool initializeStream(ZtStream* stream) override;

    // Opens the archive in the module and builds the tree. Throws 6 for a wrong or missing
    // password of encrypted headers, 1001 when the module does not take the data as an archive of
    // the type, 4 when cancelled, 510 in FIPS mode for encrypted headers, 1425 for any other
    // failure of the module; a failure of the archive stream passes on with its own code.
    void loadDirectory(ZtArchiveContext* context) override;
    // The damage the Rock Ridge directories of an ISO 9660 image showed (what it touched is not
    // listed), 1426 for a UDF image read by its ISO 9660 tree, else 0.
    u32 getLoadResult() const noexcept override { return loadResult_; }
    // Whether the archive's headers are encrypted: opening them took a passphrase.
    bool areNamesEncrypted() const noexcept override { return namesEncrypted_; }
    // One pass over every listed item through the engine's callback; the number of items reported
    // done. A pass the module ends early is thrown (4 cancel, 510 FIPS, 1425 otherwise), never a
    // partial success.
    u32 extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                       u32 extractFlags) override;
    // The item's data, checked; folders: null. The item's result is thrown (6 wrong or missing
    // password, 1002 CRC error, 1426 broken data, 1427 unsupported method, 1425 other).
    ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                  u32 extractFlags) override;

    // The listed item of the module's number `index` (its tree entry: the folder entry of a
    // folder), or null.
    ZtArchiveItem* getItemByIndex(u32 index) const noexcept;
    SevenZipArchiveItem* getOwnItem(u32 index) const noexcept;

    // The module's code for an item result, as an engine code (0 success).
    static u32 mapItemResult(int result, bool encrypted) noexcept;

    // For the callbacks: the stream the module reads.
    ZtStream* moduleStream() const noexcept { return moduleStream_.get(); }

private:
    struct Listed {
        ZtPtr<SevenZipArchiveItem> item;
        ZtPtr<ZtArchiveItem> entry;
    };

    void loadItems(ZtArchiveContext* context, u32 count);
    // Whether the image holds an ISO 9660 primary volume descriptor.
    bool hasIso9660Descriptor();
    // The items of the image's Rock Ridge tree, numbered in its order.
    void loadRockRidgeItems(ZtArchiveContext* context);
    // Puts `item` (number `index`) into the tree and, when the tree takes it, into the lists; a
    // name the tree made unique is reported to `context`. With `folder` the item's name is its
    // own name in that folder of the tree (ArchiveFolder::addChildItem), else its whole path.
    // The tree's entry (a folder's folder entry), or null when the tree refused it.
    ZtArchiveItem* addListed(ZtArchiveContext* context, u32 index, SevenZipArchiveItem* item,
                             ArchiveFolder* folder = nullptr);
    // Throws the engine code of a failed bridge call.
    [[noreturn]] void failWith(SevenZipResult result);

    ZT_ARCHIVE_TYPE type_;
    void* handle_ = nullptr;
    ZtPtr<ZtStream> moduleStream_;
    std::vector<Listed> byIndex_;
    std::vector<u32> listed_;  // the listed indices, ascending
    // An ISO 9660 image's Rock Ridge tree, when it has one: the listing and the items' data.
    std::unique_ptr<RockRidgeDirectory> rockRidge_;
    u32 loadResult_ = 0;
    bool namesEncrypted_ = false;
};
