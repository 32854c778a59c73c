// TarArchiveItem (class id 159): one entry of a tar archive, and the header blocks that describe
// it. The tar reader fills it from a header sequence (readHeader: GNU long names and link
// targets, pax extended headers, then the standard block); the tar writer writes its header
// sequence in one of the engine's forms (writeHeader); type detection checks a first block with
// verifyCheckSum.
//
// Forms (archive types): 4 old tar (version 7), 5 POSIX ustar, 6 GNU tar, 7 pax. Nothing is cut
// when it is written: a name, link target, size, owner or id that a form cannot hold goes into pax
// records (form 7) or GNU long-name headers and base-256 numbers (form 6), and the ustar form
// refuses it (1203). Pax header entries are named relatively ("PaxHeaders.9951/..."), so that a
// reader that does not know them never writes outside its target.
//
// Attributes hold the Unix mode in their high 16 bits; bit 0x10 marks a folder; the value 8 alone
// a volume label.
#pragma once

#include <string>

#include "api/zt_archive_type.h"
#include "engine/linkable_archive_item.h"

class ZtStream;

class TarArchiveItem : public LinkableArchiveItem {
public:
    // The size of a tar header block.
    static constexpr u32 kBlockSize = 512;
    // The largest extension data (long name, long link target, pax records) read: a header that
    // announces more is refused (1206) rather than held in memory.
    static constexpr u32 kMaxExtension = 1u << 20;
    // The first size that the ustar form cannot hold (8 GiB).
    static constexpr u64 kUstarSizeLimit = 0x200000000ull;

    // Out of memory: 101.
    static ZtPtr<TarArchiveItem> create();
    // A copy of every field of `other`, marked as copied (item flag 0x1000).
    static ZtPtr<TarArchiveItem> create(const TarArchiveItem& other);

    // 159 the entry, 51 its link face, then the base's answers.
    ZtObject* getInterface(u32 id) override;
    void getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) override;
    void setAttributes(u32 attributes) override;
    void setStat(const ZtStat& st, u16 flags) override;
    void setSize(u64 size) override;

    // 0 no link, 1 symbolic (mode type 0xA000), 2 hard; getLinkInfo copies the target too.
    u32 isLink() override;
    u32 getLinkInfo(ZtString& target) override;

    // Reads the next entry's header sequence at the stream's position: false at the end of the
    // archive (no more data, or the two zero blocks that end it). Throws 104 for a null stream,
    // 1202 (checksum), 1204 (mode), 1205 (short block or size), 1206 (extension header). The
    // stream is left on the entry's first data byte, which becomes its stream offset.
    bool readHeader(ZtStream* stream);
    // After readHeader answered false: whether the data ended with the archive's end blocks (a
    // zero block at least), rather than where a member ended. A tar cut at a member's end looks
    // like the second, and any number of members may have followed.
    bool endBlocksRead() const noexcept { return endBlocksRead_; }
    // Fills the entry from one standard header block of the given form (4 to 7); values that
    // extension headers set stay.
    void readStdHeader(const u8* block, u32 form);
    // Writes the entry's header sequence in form 5, 6 or 7 (4 is written as 7); `serial` counts
    // the entries written before (it names pax header entries). Returns the bytes written.
    // Throws 104 for a null stream, 1203 when the ustar form cannot hold the entry.
    u32 writeHeader(ZtStream* stream, u32 form, u32 serial);
    // Builds and writes one header block from the arguments and the entry's mode, ids, date,
    // owner names and device numbers. Returns 512.
    u32 writeHeaderBlock(ZtStream* stream, u32 form, u8 typeflag, const std::string& prefix,
                         const std::string& name, const std::string& linkName, const char* magic,
                         u64 size);

    // True when the 512 bytes at `block` are a tar header whose checksum field (8 bytes at offset
    // 148: octal digits, optionally led by blanks and ended by a NUL or a blank) equals the sum of
    // the block's bytes taken as unsigned, with the checksum field itself counted as eight blanks.
    // `length` is the number of bytes readable at `block`; fewer than 512 give false, and
    // (u32)-1 means the caller vouches for a whole block. A block of zeros (an archive's end
    // marker) has no digits in its field and gives false.
    static bool verifyCheckSum(const u8* block, u32 length) noexcept;

    u32 getUserID() const noexcept { return uid_; }
    u32 getGroupID() const noexcept { return gid_; }
    const std::string& getUserName() const noexcept { return userName_; }
    const std::string& getGroupName() const noexcept { return groupName_; }
    void setUserName(const std::string& name) { userName_ = name; }
    void setGroupName(const std::string& name) { groupName_ = name; }
    u32 getDeviceMajor() const noexcept { return devMajor_; }
    u32 getDeviceMinor() const noexcept { return devMinor_; }
    const ZtString& getLinkName() const noexcept { return linkName_; }
    void setLinkName(const wchar_t* name) { linkName_ = name ? name : L""; }
    // The header form the entry was read in (4 to 7; 0 for an entry made for writing).
    u32 getForm() const noexcept { return form_; }
    // A GNU sparse entry: its stored data is packed and cannot be extracted as it stands.
    bool isSparse() const noexcept { return sparse_; }
    // The pax global header that stood in front of the entry, skipped.
    bool hadGlobalHeader() const noexcept { return globalHeader_; }

private:
    // The pax records of an extended header (`data`, `length` bytes). A record whose length
    // runs past the data, or that is no "<length> <key>=<value>\n" record: 1206.
    void takePaxRecords(const u8* data, u32 length);
    u32 modeType() noexcept { return (getAttributes() >> 16) & 0xF000; }

    u32 devMajor_ = 0;
    u32 devMinor_ = 0;
    u32 uid_ = 0;
    u32 gid_ = 0;
    std::string userName_;
    std::string groupName_;
    ZtString linkName_;
    u32 form_ = 0;
    bool sizeSet_ = false;  // an extension header gave the size
    bool idsSet_ = false;   // ... the user and group ids
    bool sparse_ = false;
    bool globalHeader_ = false;
    bool endBlocksRead_ = false;
};
