// ZtSfxEngine and ZtSfxOptions: the self-extractor program put in front of an archive and its
// options block. Archive options carry one of each by reference for the writers; the ZIP writer
// asks the engine to write the program at the start of a new archive before any item.
// CurrentSfxEngine (engine/current_sfx_engine.h) replays the program of an existing archive.
// ZtZipSfxOptions is the options block of a ZIP self-extractor: the ZIP code writes and reads it,
// the option layer keeps the same settings (options/sfx_option_data.h) and hands them to archive
// options through this interface.
#pragma once

#include "api/zt_stream.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

// Interface id 31.
class ZtSfxEngine : public ZtObject {
public:
    // The program's length in bytes.
    virtual u64 getSize() = 0;
    // Writes the whole program at the current position of `target`. Null target: 104.
    virtual void save(ZtStream* target) = 0;
};

// Interface id 49: the part of an engine that makes ZIP self-extractors.
class ZtZipSfxEngine : public ZtObject {
public:
    // The options block settings the engine's program understands (ZT_SFX_SUPPORTS_* bits);
    // ZtZipSfxOptions drops the others before the block is written.
    virtual u32 getSupportedOptions() = 0;

protected:
    ~ZtZipSfxEngine() override = default;
};

// getSupportedOptions bits.
inline constexpr u32 ZT_SFX_SUPPORTS_UI_TYPE = 0x0040;
inline constexpr u32 ZT_SFX_SUPPORTS_TITLE = 0x0080;
inline constexpr u32 ZT_SFX_SUPPORTS_DESTINATION = 0x0100;
inline constexpr u32 ZT_SFX_SUPPORTS_RUN_AFTER = 0x0200;
inline constexpr u32 ZT_SFX_SUPPORTS_BEHAVIOUR =
    0x0400;  // flags 0x0002 0x0004 0x0008 0x1000 0x2000
inline constexpr u32 ZT_SFX_SUPPORTS_FLAG_10 = 0x0800;
inline constexpr u32 ZT_SFX_SUPPORTS_FLAG_20 = 0x1000;
inline constexpr u32 ZT_SFX_SUPPORTS_FLAG_01 = 0x2000;
inline constexpr u32 ZT_SFX_SUPPORTS_PROGRAM_GROUPS = 0x4000;
inline constexpr u32 ZT_SFX_SUPPORTS_REGISTER_EXTENSIONS = 0x8000;
inline constexpr u32 ZT_SFX_SUPPORTS_UTF8 = 0x10000;

// Interface id 47.
class ZtSfxOptions : public ZtObject {};

// Interface id 48. String getters return the object's own text; the setters replace it (null
// empties it).
class ZtZipSfxOptions : public ZtSfxOptions {
public:
    // Reads the block at the stream's position; true when a valid block was read.
    virtual bool load(ZtStream* stream) = 0;
    // Writes the block at the stream's position.
    virtual void save(ZtStream* stream) = 0;
    // The executable format of a stub whose first two bytes (little-endian) are `signature`.
    virtual u32 getPlatform(ZtStream* stream, u32 signature) = 0;
    virtual u16 getFlags() = 0;
    virtual void setFlags(u16 flags) = 0;
    virtual const wchar_t* getDestination() = 0;
    virtual void setDestination(const wchar_t* destination) = 0;
    virtual const wchar_t* getProgramGroups() = 0;
    // Display forms of the program-group text: the group name, and the items one a line.
    virtual const wchar_t* getProgramGroupName() = 0;
    virtual const wchar_t* getProgramGroupItems() = 0;
    virtual void setProgramGroups(const wchar_t* groups) = 0;
    virtual const wchar_t* getRegisterExtensions() = 0;
    // Display form of the registrations: the extensions joined by ", ".
    virtual const wchar_t* getRegisterExtensionsDisplay() = 0;
    virtual void setRegisterExtensions(const wchar_t* extensions) = 0;
    virtual const wchar_t* getTitle() = 0;
    virtual void setTitle(const wchar_t* title) = 0;
    virtual const wchar_t* getRunAfter() = 0;
    virtual void setRunAfter(const wchar_t* command) = 0;
    virtual const wchar_t* getUIType() = 0;
    virtual void setUIType(const wchar_t* type) = 0;
    // The size of the block save writes.
    virtual u32 getSize() = 0;

protected:
    ~ZtZipSfxOptions() override = default;
};

// Flag bits of ZtZipSfxOptions with a meaning to the ZIP code; the others are the program's.
inline constexpr u16 ZT_SFX_RUN_AFTER = 0x0040;
inline constexpr u16 ZT_SFX_PROGRAM_GROUPS = 0x0100;
inline constexpr u16 ZT_SFX_UTF8 = 0x0200;
inline constexpr u16 ZT_SFX_REGISTER_EXTENSIONS = 0x0400;

// Executable formats getPlatform answers.
enum ZT_SFX_PLATFORM : u32 {
    ZT_SFX_PLATFORM_UNKNOWN = 0,
    ZT_SFX_PLATFORM_PE = 1,
    ZT_SFX_PLATFORM_NE = 4,
    ZT_SFX_PLATFORM_MZ = 8,
    ZT_SFX_PLATFORM_XCOFF = 16,
    ZT_SFX_PLATFORM_ELF_X86_FREEBSD = 32,
    ZT_SFX_PLATFORM_SOM = 64,
    ZT_SFX_PLATFORM_ELF_X86 = 128,
    ZT_SFX_PLATFORM_ELF_ALPHA = 256,
    ZT_SFX_PLATFORM_ELF_POWERPC = 512,
    ZT_SFX_PLATFORM_MACH_O = 1024,
    ZT_SFX_PLATFORM_ELF_X86_SOLARIS = 2048,
    ZT_SFX_PLATFORM_ELF_SPARC = 4096,
    ZT_SFX_PLATFORM_ELF_S390 = 8192,
    ZT_SFX_PLATFORM_ELF_IA64 = 0x4000,
    ZT_SFX_PLATFORM_OTHER = 0x7FF0,  // recognised, but of no listed kind
};

// A new empty ZIP self-extractor options object (flags 0x0200). Out of memory: 101.
ZtPtr<ZtZipSfxOptions> ztCreateZipSfxOptions();
