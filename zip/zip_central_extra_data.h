// ZipCentralExtraData: the archive extra data record ("PK\x06\x08") in front of a central
// directory, an extra-field block with 4-byte sizes. It carries the central-directory signature,
// certificate and recipient fields and the strong-encryption field of an encrypted directory. The
// reader fills it from the archive, the writer by adding fields or by taking over the block of a
// rewritten archive; the signature services read it. Embedded in its owner: addRef and release do
// nothing.
#pragma once

#include "api/zt_zip_central_extra_data.h"
#include "core/zt_buffer.h"
#include "core/zt_persist.h"

class ZtStream;

class ZipCentralExtraData final : public ZtZipCentralExtraData, public ZtPersistMemory {
public:
    static constexpr u32 kSignature = 0x08064B50;

    u32 addRef() override { return 0; }
    u32 release() override { return 0; }
    ZtObject* getInterface(u32 id) override;

    // Reads up to `size` bytes of fields at the stream's position (the caller consumed the
    // signature and the size word); the block size becomes the count actually read. Memory grows
    // with the bytes that arrive, never with the size the record claims. A null stream or a size
    // of 0 throws 104.
    u32 read(ZtStream* stream, u32 size);
    // Writes the signature, the size and the block with two writes; returns the sum of what they
    // returned. Nothing (0) for an empty block. A null stream throws 104.
    u32 write(ZtStream* stream);

    const u8* getExtraData() const override { return size_ ? block_.bytes() : nullptr; }
    u32 getExtraSize() const override { return size_; }
    const u8* parseExtraField(const u8* p, u16& id, u32& size, u32& remaining) const override;
    void addExtraField(u16 id, const u8* data, u32 length) override;
    void appendExtraField(u16 id, const u8* data, u32 length) override;
    void delExtraField(u16 id) override;

    // ZtPersistMemory: the record's block as it stands.
    u32 sizeMax(u32 form) const override;
    u32 load(const void* record, u32 size, u32 form) override;
    u32 save(void* out, u32 size, u32 form) const override;

private:
    void take(u8* block, u32 length);

    ZtBuffer block_;
    u32 size_ = 0;
};
