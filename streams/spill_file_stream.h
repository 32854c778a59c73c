// SpillFileStream: the scratch file behind a TempBufferStream that outgrew its memory. The file
// is created exclusively with mode 0600 and has no name from the start (O_TMPFILE), or loses it at
// once (mkstemp and unlink), so nothing is left behind however the process ends, and nobody else
// can open it. It is used only through its descriptor.
#pragma once

#include "streams/zt_stream.h"

class SpillFileStream : public ZtObjectImpl<ZtStream> {
public:
    // Creates the file in `folder`; an empty folder means TMPDIR, else "/tmp". Failures throw
    // ZtFileException with the folder's name.
    static ZtPtr<ZtStream> create(const wchar_t* folder);

    explicit SpillFileStream(int fd) noexcept : fd_(fd) {}
    ~SpillFileStream() override;
    SpillFileStream(const SpillFileStream&) = delete;
    SpillFileStream& operator=(const SpillFileStream&) = delete;

    ZtObject* getInterface(u32 id) override;
    u32 read(void* buffer, u32 length) override;
    // Writes everything or throws.
    u32 write(const void* data, u32 length) override;
    void flush() override {}
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return fd_ >= 0; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override;
    bool setSize(u64 size) override;
    u32 getStat(ZtStat* stat) override;
    bool reserve(u32 count, u32 flags) override;
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

private:
    int descriptor() const;

    int fd_;
    bool atEnd_ = false;
};
