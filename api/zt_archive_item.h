// ZtArchiveItem (id 3) and ZtArchiveItemUpdate (id 4): one entry of an archive's directory as the
// rest of the engine sees it. Listings, sorting, filtering and extraction read an entry through
// ZtArchiveItem; readers loading a directory and writers adding an entry fill it through
// ZtArchiveItemUpdate. Every format's entry class derives from BaseArchiveItem
// (engine/base_archive_item.h); the update archive's entries and the folder entries of the tree
// implement the same interfaces on their own.
//
// Lifetime of tree pointers (the one rule for every getter of the item tree):
//   The results of getArchive, getParentFolder, ZtItemCollection::getItem and findItem, and of
//   ZtIterator::next are BORROWED: no reference is added. They stay valid while the tree that
//   holds them (or the archive that owns the tree) is alive and the entry is not removed from it.
//   A caller that keeps such a pointer beyond that stores it in a ZtPtr (which adds a reference).
//   A folder holds one reference to each entry it contains; parent pointers hold none.
#pragma once

#include "core/zt_date.h"
#include "core/zt_obj_base.h"
#include "core/zt_stat.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

class ZtArchiveFolder;
class ZtArchiveRootFolder;
class ZtItemOptions;
enum ZT_COMPRESS_METHOD : u32;
enum ZT_ENCRYPT_METHOD : u32;

// ---- Item flag word (getFlags), shared by every item class
// --------------------------------------- The low four bits are the edit state.
inline constexpr u32 ZT_ITEM_UNCHANGED = 0x01;  // unchanged since loading (initial state)
inline constexpr u32 ZT_ITEM_ADDED = 0x02;
inline constexpr u32 ZT_ITEM_REPLACED = 0x04;  // data replaced (clears 0x01)
inline constexpr u32 ZT_ITEM_REMOVED = 0x08;   // stays in the tree, left out of saves
inline constexpr u32 ZT_ITEM_STATE_MASK = 0x0F;
inline constexpr u32 ZT_ITEM_FOLDER = 0x10;
inline constexpr u32 ZT_ITEM_VIRTUAL = 0x20;         // folder without an entry of its own
inline constexpr u32 ZT_ITEM_HAS_SUBFOLDERS = 0x40;  // computed by folder entries
inline constexpr u32 ZT_ITEM_FILE = 0x80;            // not a folder
inline constexpr u32 ZT_ITEM_COMPRESSED = 0x100;
inline constexpr u32 ZT_ITEM_ENCRYPTED = 0x200;
inline constexpr u32 ZT_ITEM_SIGNED = 0x400;
inline constexpr u32 ZT_ITEM_TEXT = 0x800;
inline constexpr u32 ZT_ITEM_NAME_CHANGED = 0x2000;  // renamed, or stored header data changed
inline constexpr u32 ZT_ITEM_LINK = 0x4000;          // symbolic or hard link (ZtSHLink)
inline constexpr u32 ZT_ITEM_LINK_TARGET = 0x8000;   // some link of the archive names this entry
inline constexpr u32 ZT_ITEM_CLEAR_ARCHIVE_BIT = 0x10000;  // update entries, after a save
inline constexpr u32 ZT_ITEM_DELETE_SOURCE = 0x20000;      // update entries, after a save
inline constexpr u32 ZT_ITEM_ALT_STREAM = 0x40000;         // an alternate stream of another entry
inline constexpr u32 ZT_ITEM_HAS_ALT_STREAMS = 0x80000;
inline constexpr u32 ZT_ITEM_CALLER_BITS = 0xF0000000;  // free for the caller, passed through
// Edit-state and change bits that make a tree dirty.
inline constexpr u32 ZT_ITEM_DIRTY_MASK = 0x200E;

// ---- Item usage mask (getUsageMask): which values an entry knows
// --------------------------------- The low 16 bits are the ZtStat usage bits (ZtStat::USE_NAME
// ...); above them:
inline constexpr u32 ZT_ITEM_USE_CHECKSUM = 0x010000;
inline constexpr u32 ZT_ITEM_USE_METHOD = 0x020000;
inline constexpr u32 ZT_ITEM_USE_COMPRESS_SIZE = 0x040000;
inline constexpr u32 ZT_ITEM_USE_ENCRYPT_METHOD = 0x080000;
inline constexpr u32 ZT_ITEM_USE_POSITION = 0x100000;  // stream offset and segment
inline constexpr u32 ZT_ITEM_USE_ZIP = 0x200000;       // a meaning of the ZIP format

// getStat flags: bit 0 asks for the full name (relative to `relativeTo`) instead of the own name.
inline constexpr u16 ZT_STAT_FULL_NAME = 0x1;

class ZtArchiveItem : public ZtObject {
public:
    // The archive (reader, writer or update archive) that holds the tree; null for an entry that is
    // in no tree, or in a tree not attached to an archive. Borrowed.
    virtual ZtArchiveRootFolder* getArchive() = 0;
    // External attributes in the ZIP convention: Unix mode in the high 16 bits, DOS bits below.
    virtual u32 getAttributes() = 0;
    virtual u32 getCheckSum() = 0;
    // Null when the entry has no comment.
    virtual const wchar_t* getComment() = 0;
    virtual ZT_COMPRESS_METHOD getCompressMethodID() = 0;
    // Fills `out` and returns its text.
    virtual const wchar_t* getCompressMethodName(ZtString& out, u32 reserved) = 0;
    // Percent saved: (size - compressed) / size x 100; 0 for an empty entry, negative if it grew.
    virtual float getCompressRatio() = 0;
    virtual u64 getCompressSize() = 0;
    virtual ZtDate getDate(ZT_DATE_TYPE type) = 0;
    // Stores the key length and the method's flags through the non-null pointers.
    virtual ZT_ENCRYPT_METHOD getEncryptMethod(u32* keyLength, u32* flags) = 0;
    virtual const wchar_t* getEncryptMethodName(ZtString& out, u32 reserved) = 0;
    virtual u32 getFlags() = 0;
    // The path joined with '/', a folder's ending with '/'. Written relative to `relativeTo` when
    // that folder lies above the entry (result false); otherwise from the top of the tree (true).
    // With `clear` the output is emptied first, else the name is appended.
    virtual bool getFullName(ZtString& out, ZtArchiveFolder* relativeTo, bool clear) = 0;
    // The entry's own name: the last component of its path, without '/'. Never null.
    virtual const wchar_t* getName() = 0;
    // The folder that holds the entry, or null. Borrowed.
    virtual ZtArchiveFolder* getParentFolder() = 0;
    virtual u64 getSize() = 0;
    // `st`'s usage mask on entry says which values are wanted; on return it says which were
    // filled. The name is always filled (the full name with ZT_STAT_FULL_NAME in `flags`).
    virtual void getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) = 0;
    // `which` chooses between two positions in formats that keep two (ZIP); others ignore it.
    virtual u64 getStreamOffset(u16 which) = 0;
    virtual u32 getStreamSegment(u16 which) = 0;
    virtual u32 getUsageMask() = 0;
};

class ZtArchiveItemUpdate : public ZtArchiveItem {
public:
    virtual void setAttributes(u32 attributes) = 0;
    virtual void setCompressMethodID(ZT_COMPRESS_METHOD method) = 0;
    virtual void setCompressSize(u64 size) = 0;
    virtual void setComment(const wchar_t* comment) = 0;
    virtual void setDate(const ZtDate& date, ZT_DATE_TYPE type) = 0;
    virtual void setEncryptMethod(ZT_ENCRYPT_METHOD method, u32 keyLength, u32 flags) = 0;
    // flags = value | (flags & ~mask); returns the new flags. Bits of `value` outside `mask` are
    // set as well, so setFlags(bits, 0) adds bits and setFlags(0, bits) clears them.
    virtual u32 setFlags(u32 value, u32 mask) = 0;
    virtual void setName(const wchar_t* name) = 0;
    virtual void setOptions(ZtItemOptions* options) = 0;
    // Called by the folder tree when it inserts or removes the entry; holds no reference.
    virtual void setParentFolder(ZtArchiveFolder* folder) = 0;
    virtual void setSize(u64 size) = 0;
    virtual void setStat(const ZtStat& st, u16 flags) = 0;
    virtual void setStreamPosition(u64 offset, u32 segment, u16 which) = 0;
};
