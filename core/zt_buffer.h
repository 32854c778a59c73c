// ZtBuffer: the engine's owned block of bytes. It is the storage under ZtString and the carrier of
// every binary value (keys, digests, records, downloaded bodies). Blocks grow to exactly the size
// needed. ZtSimpleSecureBuffer wipes every block it gives up: on destruction, reassignment and
// growth alike, so secrets never linger in freed memory.
#pragma once

#include "core/zt_types.h"

class ZtBuffer {
public:
    ZtBuffer() noexcept = default;
    ZtBuffer(const ZtBuffer& other);
    ZtBuffer(ZtBuffer&& other) noexcept;
    ZtBuffer& operator=(const ZtBuffer& other);
    ZtBuffer& operator=(ZtBuffer&& other) noexcept;
    ~ZtBuffer();

    u32 getLength() const noexcept { return length_; }
    void* getData() noexcept { return data_; }
    const void* getData() const noexcept { return data_; }
    u8* bytes() noexcept { return static_cast<u8*>(data_); }
    const u8* bytes() const noexcept { return static_cast<const u8*>(data_); }
    bool isEmpty() const noexcept { return data_ == nullptr; }

    // Frees the current block and allocates `size` bytes (zeroed when `zero`).
    // Size 0 throws 104; allocation failure throws 101 and leaves the buffer empty.
    void* allocate(u32 size, bool zero);
    void zeroMemory() noexcept;
    // Null `bytes` empties the buffer and returns null; size 0 with bytes throws 104.
    // `bytes` must not point into the current block.
    void* assign(const void* bytes, u32 size);
    // Without `copy` the buffer takes ownership of `block` (from ztBlockAlloc) as it is.
    void* assign(void* block, u32 size, bool copy);
    // Hands the block to the caller (free it with ztBlockFree); the buffer becomes empty.
    void* detach() noexcept;
    // Frees the block; the buffer becomes empty.
    void release() noexcept;
    // Appends `count` bytes of `text` (ZT_ALL: up to its 0 byte) to the NUL-terminated text held
    // in the buffer; returns the new text length plus 1.
    u32 append(const char* text, u32 count);
    // Appends raw bytes; returns the new length.
    u32 appendData(const void* bytes, u32 count);

protected:
    // Secure buffers wipe every block before it is freed.
    explicit ZtBuffer(bool wipe) noexcept : wipe_(wipe) {}
    void freeBlock(void* block, u32 size) const noexcept;
    // Replaces the block without freeing the old one through the normal path; used by subclasses.
    void setBlock(void* block, u32 size) noexcept {
        data_ = block;
        length_ = size;
    }

    u32 length_ = 0;
    void* data_ = nullptr;
    bool wipe_ = false;
};

class ZtSimpleSecureBuffer : public ZtBuffer {
public:
    ZtSimpleSecureBuffer() noexcept : ZtBuffer(true) {}
    ZtSimpleSecureBuffer(const void* bytes, u32 size) : ZtBuffer(true) { assign(bytes, size); }
    ZtSimpleSecureBuffer(const ZtSimpleSecureBuffer& other) : ZtBuffer(true) {
        if (!other.isEmpty()) assign(other.getData(), other.getLength());
    }
    ZtSimpleSecureBuffer& operator=(const ZtSimpleSecureBuffer& other) {
        if (this != &other) {
            if (other.isEmpty())
                release();
            else
                assign(other.getData(), other.getLength());
        }
        return *this;
    }
};

// Static signature search over byte blocks.
class BufferUtil {
public:
    // First (last) position where the four bytes of `signature` occur, or null. With
    // `littleEndian` the least significant byte comes first (0x04034B50 finds 50 4B 03 04).
    static const u8* findSignature(const u8* data, u32 length, u32 signature, bool littleEndian);
    static const u8* findLastSignature(const u8* data, u32 length, u32 signature,
                                       bool littleEndian);
};
