// MultiStream: the abstract base of streams whose data is spread over numbered segment files
// (split and spanned ZIP sets, multi-volume ARJ and LHA archives, numbered 7z volumes). It shows
// the segments as one stream with segment-relative positions: reads run on into the next segment
// when one is exhausted, writes move on to a new segment when the current one reaches the segment
// size or its medium is full, and reserve keeps a record from straddling two segments.
//
// What a segment is (which file, how it is named, whether the user must be asked for the next
// disk) is the subclass's business, in openSegment.
#pragma once

#include <map>

#include "api/zt_listeners.h"
#include "api/zt_stream.h"
#include "core/zt_stat.h"
#include "core/zt_string.h"

class ZtArchiveContext;

// Interface id 58.
class ZtMultiStream : public ZtStream {
public:
    // Makes `segment` current, opening (or, when writing, creating) it and raising the segment
    // count to at least segment + 1. ZT_SEGMENT_CURRENT: the current one (nothing to do when open);
    // ZT_SEGMENT_LAST: the last one. False when the segment cannot be had.
    virtual bool openSegment(u32 segment) = 0;
    virtual u64 getSegmentSize() = 0;
    virtual void setSegmentCount(u32 count) = 0;
    virtual const wchar_t* getStreamName() = 0;
    virtual const wchar_t* getSegmentName(u32 segment) = 0;
    virtual void setSegmentName(u32 segment, const wchar_t* name) = 0;
    virtual void clearSegmentNames() = 0;
};

// Interface id 66: a plain interface, neither counted nor queried. Reach it through
// ztGetSpecifyContext.
class ZtSpecifyContext {
public:
    virtual void specifyContext(ZtArchiveContext* context) = 0;

protected:
    ~ZtSpecifyContext() = default;
};

// The ZtSpecifyContext part that `object` answers for id 66, or null.
inline ZtSpecifyContext* ztGetSpecifyContext(ZtObject* object) noexcept {
    return object
               ? reinterpret_cast<ZtSpecifyContext*>(object->getInterface(ZT_IID_SPECIFY_CONTEXT))
               : nullptr;
}

class MultiStream : public ZtObjectImpl<ZtMultiStream>, public ZtSpecifyContext {
public:
    // Flag bits read by the base; the others belong to the subclasses.
    enum : u16 {
        FLAG_WRITING = 0x01,          // the set is being written
        FLAG_READ_PAST_COUNT = 0x20,  // reading may go on past the last counted segment
        FLAG_ONE_TRANSFER = 0x40,  // each read or write makes one transfer on the current segment
        FLAG_NO_SHARING = 0x80,    // segment files are opened without sharing
    };

    MultiStream() = default;
    ~MultiStream() override;

    ZtObject* getInterface(u32 id) override;

    u32 read(void* buffer, u32 length) override;
    u32 write(const void* data, u32 length) override;
    void flush() override;
    // Makes `segment` current (203 when it cannot be opened) and seeks within it.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override { return currentSegment_; }
    u32 getSegmentCount() override { return segmentCount_; }
    bool isOpen() override { return static_cast<bool>(current_); }
    void close() override;
    bool setSize(u64 size) override;
    u32 getStat(ZtStat* stat) override;
    // With flags bit 0 a record that would reach the end of the segment goes to the next one;
    // without it such a reservation fails. Above the segment size: 104.
    bool reserve(u32 count, u32 flags) override;
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

    u64 getSegmentSize() override { return segmentSize_; }
    void setSegmentCount(u32 count) override { segmentCount_ = count; }
    const wchar_t* getStreamName() override { return streamName_.c_str(); }
    const wchar_t* getSegmentName(u32 segment) override;
    void setSegmentName(u32 segment, const wchar_t* name) override;
    void clearSegmentNames() override { segmentNames_.clear(); }

    ZtPtr<ZtSplitArchiveListener> getListener() const { return listener_; }
    // Null: 104.
    void setListener(ZtSplitArchiveListener* listener);

    // The context's split listener becomes the stream's; a null context or one without a split
    // listener: 104.
    virtual void specifyContext(ZtArchiveContext* context) override;
    virtual u16 getFlags() { return flags_; }

protected:
    // Opens folder + baseName + extension (each may be null) for reading as the segment path; null
    // on any failure, with the file system's code in `error` when given.
    ZtPtr<ZtStream> openFile(const wchar_t* folder, const wchar_t* baseName,
                             const wchar_t* extension, u32* error = nullptr);
    // The current segment stream; 102 when openSegment reported success but left none.
    ZtStream* segmentStream() const;

    ZtPtr<ZtStream> current_;
    u32 currentSegment_ = 0;
    u64 segmentSize_ = ~u64(0);
    u32 segmentCount_ = 1;
    ZtString streamName_;
    ZtString segmentPath_;
    u16 flags_ = 0;
    ZtPtr<ZtSplitArchiveListener> listener_;
    ZtStat stat_;
    std::map<u32, ZtString> segmentNames_;
};
