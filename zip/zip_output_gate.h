// ZipOutputGate: the last link of a ZIP entry's write chain, right above the output or temporary
// buffer. It counts the bytes that reach the target (the entry's stored size, whatever the codec
// and cipher above it added), and it can be cut: once an entry fails, nothing the streams above it
// still hold (a codec's last block, a cipher's trailer) may land in an output that was just cut
// back, so the writer cuts the gate before it lets go of them. Used by ZipCreateArchive only.
#pragma once

#include "streams/filtered_stream.h"

class ZipOutputGate final : public FilteredStream {
public:
    static ZtPtr<ZipOutputGate> create(ZtStream* target);

    explicit ZipOutputGate(ZtStream* target) : FilteredStream(target) {}

    // Not readable (207).
    u32 read(void* buffer, u32 length) override;
    // Passes the bytes on and counts what the target took; after cut they are dropped.
    u32 write(const void* data, u32 length) override;
    void flush() override;
    ZtPtr<ZtStream> clone() override { return nullptr; }

    // Lets go of the target; later writes and flushes do nothing.
    void cut() noexcept;
    bool isCut() const noexcept { return cut_; }
    u64 getCount() const noexcept { return count_; }

private:
    u64 count_ = 0;
    bool cut_ = false;
};
