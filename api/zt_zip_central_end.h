// The ZIP end records as the readers and writers hand them out: ZtZipCentralEnd (id 54), the
// values of the end-of-central-directory record and the Zip64 end record, and
// ZtZipCentralEndCompress (id 55), which adds what the version-2 Zip64 record says about a
// compressed, encrypted and hashed central directory. Both are implemented by ZipCentralDirEnd.
#pragma once

#include "core/zt_obj_base.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

class ZtZipCentralEnd : public ZtObject {
public:
    virtual u16 getVersionCreatedBy() const = 0;
    virtual u16 getVersionToExtract() const = 0;
    // The number of the disk that holds the end records.
    virtual u32 getSegment() const = 0;
    // Entries of the central directory on that disk, and in all.
    virtual u64 getSegmentItemCount() const = 0;
    virtual u64 getItemCount() const = 0;
    virtual u64 getDirectorySize() const = 0;
    // Offset of the central directory in the disk where it starts.
    virtual u64 getDirectoryOffset() const = 0;
    virtual u32 getDirectorySegment() const = 0;
    virtual const ZtString& getComment() const = 0;
};

class ZtZipCentralEndCompress : public ZtZipCentralEnd {
public:
    // Size of the stored (compressed, encrypted) central directory and of its plain form.
    virtual u64 getCompressSize() const = 0;
    virtual u64 getNormalSize() const = 0;
    // Compression method of the central directory (0: not compressed).
    virtual u16 getCompressMethodID() const = 0;
    // Encryption algorithm id (0: not encrypted), its bit length and flags.
    virtual u16 getEncryptMethod(u32* bits, u32* flags) const = 0;
    // The id of the central directory's hash (1: CRC-32).
    virtual u16 getHashAlgID() const = 0;
};
