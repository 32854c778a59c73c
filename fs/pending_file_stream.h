// PendingFileStream: the data of a new small file, held in memory until it is known to be good.
// Extraction makes the file empty under its name first (the name is taken, nothing else is there
// yet) and writes the data into it in one step only once the item's checks have passed (writeTo),
// so unchecked data never appears under the item's name and a small file costs no temporary name
// and no rename. Data that grows past the limit (a size the header did not tell, line ends that
// grow) goes on into a temporary file beside the name, which then takes the name's place as any
// replacement does (spilled, tempName). Anything but plain writes (a seek, a new size) moves the
// data there too, so the stream answers what a file stream open for writing answers.
#pragma once

#include <vector>

#include "api/zt_stream.h"
#include "core/zt_string.h"
#include "core/zt_string_object.h"
#include "fs/contained_root.h"

class PendingFileStream final : public ZtObjectImpl<ZtStream> {
public:
    // `path` names the new file in errors; its text from `nameAt` on is the file's name under
    // `root`, where the temporary file goes beside it (the path is shared, not copied: a deep
    // tree's paths are long); `limit`: the bytes held in memory at most.
    PendingFileStream(ZtPtr<ContainedRoot> root, ZtPtr<ZtStringObject> path, u32 nameAt, u32 limit);
    ~PendingFileStream() override;

    ZtObject* getInterface(u32 id) override;
    u32 read(void*, u32) override;
    u32 write(const void* data, u32 length) override;
    void flush() override;
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return !closed_; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    // Closes the temporary file when there is one; the held data stays for writeTo.
    void close() override;
    bool setSize(u64 size) override;
    u32 getStat(ZtStat* stat) override;
    bool reserve(u32 count, u32 flags) override;
    void copyTo(ZtStream*, u64, u64*, u64*) override;

    // The data went on into a temporary file beside the name (its name under the root).
    bool spilled() const noexcept { return spill_ != nullptr; }
    const ZtString& tempName() const noexcept { return tempName_; }
    // Writes the held data into `fd` (the file made for it) in one step. Throws the write's code.
    void writeTo(int fd) const;

private:
    // Makes the temporary file and moves the held data into it.
    void spill();

    ZtPtr<ContainedRoot> root_;
    ZtPtr<ZtStringObject> path_;
    u32 nameAt_;
    u32 limit_;
    std::vector<u8> data_;
    ZtPtr<FileStream> spill_;
    ZtString tempName_;
    bool closed_ = false;
};
