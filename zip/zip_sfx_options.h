// ZipSfxOptions: the options block of a ZIP self-extractor, the record that sits right behind the
// self-extractor program and tells it where to unpack, which program groups and file-type
// registrations to make, what title to show, what to run afterwards and which kind of interface
// to use. The ZIP writer validates it against the engine and saves it behind the program; readers
// of an existing self-extractor find and load it; getPlatform tells which executable format a
// program is. ztCreateZipSfxOptions hands out empty objects for clients.
//
// The block is found in steps of 12 bytes from where the search starts (a block always starts at
// a multiple of 12), at most kMaxSearchGroups steps, and is read only as far as the stream holds
// it: a block whose length runs past the end of the stream throws 104 and nothing is read beyond
// that end.
#pragma once

#include "api/zt_sfx_engine.h"
#include "core/zt_obj_base.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

class ZipSfxOptions final : public ZtObjectImpl<ZtZipSfxOptions> {
public:
    static constexpr u32 kSignature = 0x0A094B50;  // "PK\x09\x0A"
    static constexpr u32 kVersion = 0x00150015;
    static constexpr u32 kHeaderSize = 12;
    static constexpr u32 kMaxSearchGroups = 100000;
    // Added to the low byte of a byte's stream position to give its scrambling key; the
    // self-extractor programs that read the block use the same value.
    static constexpr u8 kScrambleOffset = 0x5C;
    // Record tags.
    enum : u16 {
        TAG_END = 0,
        TAG_DESTINATION = 1,
        TAG_RUN_AFTER = 2,
        TAG_PROGRAM_GROUPS = 3,
        TAG_REGISTER_EXTENSIONS = 4,
        TAG_TITLE = 5,
        TAG_UI_TYPE = 6,
    };

    // A new object with the default settings. Out of memory: 101.
    static ZtPtr<ZipSfxOptions> create();

    // 47, 48 and 186.
    ZtObject* getInterface(u32 id) override;

    // Reads the block from the stream's position: true when a valid block was read; otherwise
    // the object holds the defaults. Null stream, or a format, flags or record tag cut short:
    // 104; a block longer than what is left of the stream: 104.
    bool load(ZtStream* stream) override;
    // Writes zero bytes up to the next multiple of 12 of the stream's position, then the block,
    // in one write. Null stream: 104; a short write: 202.
    void save(ZtStream* stream) override;
    u32 getPlatform(ZtStream* stream, u32 signature) override;
    u16 getFlags() override { return flags_; }
    void setFlags(u16 flags) override { flags_ = flags; }
    const wchar_t* getDestination() override { return destination_.text.c_str(); }
    void setDestination(const wchar_t* text) override { destination_.text = text ? text : L""; }
    const wchar_t* getProgramGroups() override { return groups_.text.c_str(); }
    const wchar_t* getProgramGroupName() override;
    const wchar_t* getProgramGroupItems() override;
    void setProgramGroups(const wchar_t* text) override { groups_.text = text ? text : L""; }
    const wchar_t* getRegisterExtensions() override { return extensions_.text.c_str(); }
    const wchar_t* getRegisterExtensionsDisplay() override;
    void setRegisterExtensions(const wchar_t* text) override {
        extensions_.text = text ? text : L"";
    }
    const wchar_t* getTitle() override { return title_.text.c_str(); }
    void setTitle(const wchar_t* text) override { title_.text = text ? text : L""; }
    const wchar_t* getRunAfter() override { return runAfter_.text.c_str(); }
    void setRunAfter(const wchar_t* text) override { runAfter_.text = text ? text : L""; }
    const wchar_t* getUIType() override { return uiType_.c_str(); }
    void setUIType(const wchar_t* text) override { uiType_ = text ? text : L""; }
    u32 getSize() override;

    // Back to the defaults: flags 0x0200, format 2, every text, recorded length and the
    // terminator value 0.
    void clear();
    // Drops the settings the engine's program cannot take (getSupportedOptions). Null: 104.
    void validate(ZtZipSfxEngine* engine);
    // Searches from the stream's position, 12 bytes at a time, for a block header of a version
    // it knows; returns the block's length field (0 when none was found) with the stream right
    // after the header, and the version class (0 before version 0x150000, else 1).
    u32 findSignVer(ZtStream* stream, u32 signature, u32& versionClass);
    // Whether the loaded settings are consistent for the version class.
    bool test(u32 versionClass) const;

    // What load found: 0 when the record list ended properly, else the text length of the last
    // record read (the data length when there was none).
    u32 getTerminator() const noexcept { return terminator_; }
    u16 getFormat() const noexcept { return format_; }
    // The length fields of the records load took each text from (text bytes + 2; 0 when none).
    u32 getDestinationLength() const noexcept { return destination_.recorded; }
    u32 getProgramGroupsLength() const noexcept { return groups_.recorded; }
    u32 getRegisterExtensionsLength() const noexcept { return extensions_.recorded; }
    u32 getTitleLength() const noexcept { return title_.recorded; }
    u32 getRunAfterLength() const noexcept { return runAfter_.recorded; }
    u32 getUITypeLength() const noexcept { return uiTypeRecorded_; }

    // Scrambles (or, applied again, restores) `length` bytes whose first byte lies at stream
    // position `position`.
    static void scramble(u8* data, u32 length, u64 position) noexcept;

private:
    struct Text {
        ZtString text;
        u32 recorded = 0;
    };
    u32 codePage() const noexcept;
    // The records save writes, in their order: tag and text.
    template <class F>
    void forEachRecord(F&& f);
    void readRecords(const u8* data, u32 length, u32 versionClass);

    u16 flags_ = 0x0200;
    u16 format_ = 2;
    Text destination_;
    Text groups_;
    Text extensions_;
    Text title_;
    Text runAfter_;
    ZtString uiType_;
    u32 uiTypeRecorded_ = 0;
    u32 terminator_ = 0;
    ZtString groupName_;
    ZtString groupItems_;
    ZtString extensionsDisplay_;
};
