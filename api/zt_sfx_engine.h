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
