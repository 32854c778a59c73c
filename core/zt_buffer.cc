/*
 * Holds one heap block and its length, and copies, grows, hands over or frees it. data_ and
 * length_ change together, and a null data_ means empty. A block being dropped passes through
 * freeBlock, where wipe_ decides whether it is cleansed first, so new code that drops a block must
 * go there too. When assign, append or appendData need a new block, they fill it before the old
 * one is freed, whereas allocate frees first. The BufferUtil searches keep no state and work on
 * the caller's bytes.
 */
#include "core/zt_buffer.h"

#include <cstring>
#include <utility>

#include "core/zt_exception.h"
#include "core/zt_memory.h"

// wipe_ is taken over before any bytes are, so a copy of a secure buffer wipes its blocks too.
ZtBuffer::ZtBuffer(const ZtBuffer& other) : wipe_(other.wipe_) {
    if (!other.isEmpty()) assign(other.data_, other.length_);
}

ZtBuffer::ZtBuffer(ZtBuffer&& other) noexcept
    : length_(std::exchange(other.length_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      wipe_(other.wipe_) {}

ZtBuffer& ZtBuffer::operator=(const ZtBuffer& other) {
    if (this == &other) return *this;
    if (other.isEmpty()) {
        release();
    } else {
        assign(other.data_, other.length_);
    }
    return *this;
}

ZtBuffer& ZtBuffer::operator=(ZtBuffer&& other) noexcept {
    if (this == &other) return *this;
    // Runs before wipe_ is merged below, so the old block is dropped under this buffer's own
    // setting.
    release();
    length_ = std::exchange(other.length_, 0);
    data_ = std::exchange(other.data_, nullptr);
    // A secure buffer stays secure whatever it takes over.
    wipe_ = wipe_ || other.wipe_;
    return *this;
}

ZtBuffer::~ZtBuffer() { release(); }

void ZtBuffer::freeBlock(void* block, u32 size) const noexcept {
    if (!block) return;
    // Must come before the free, after which the block is no longer ours to write.
    if (wipe_) ztCleanseMemory(block, size);
    ztBlockFree(block, size);
}

void* ZtBuffer::allocate(u32 size, bool zero) {
    if (size == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    release();
    void* block = ztBlockAlloc(size, zero);
    if (!block) throw ZtException(ZT_E_OUT_OF_MEMORY);
    setBlock(block, size);
    return block;
}

void ZtBuffer::zeroMemory() noexcept {
    if (data_) std::memset(data_, 0, length_);
}

void* ZtBuffer::assign(const void* bytes, u32 size) {
    if (!bytes) {
        release();
        return nullptr;
    }
    if (size == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    void* block = ztBlockAlloc(size, false);
    if (!block) throw ZtException(ZT_E_OUT_OF_MEMORY);
    std::memcpy(block, bytes, size);
    // Only now is the old block given up: if the allocation above throws, the buffer still holds
    // its former contents.
    release();
    setBlock(block, size);
    return block;
}

void* ZtBuffer::assign(void* block, u32 size, bool copy) {
    if (copy) return assign(static_cast<const void*>(block), size);
    // Checked before release(), so a refused call changes nothing. A null block is accepted with
    // any size and just empties the buffer.
    if (block && size == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    release();
    if (block) setBlock(block, size);
    return block;
}

// The block leaves unwiped even from a secure buffer, and length_ is reset, so read getLength()
// first if the size is needed for ztBlockFree.
void* ZtBuffer::detach() noexcept {
    void* block = data_;
    data_ = nullptr;
    length_ = 0;
    return block;
}

void ZtBuffer::release() noexcept {
    freeBlock(data_, length_);
    data_ = nullptr;
    length_ = 0;
}

u32 ZtBuffer::append(const char* text, u32 count) {
    if (!text) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (count == ZT_ALL) count = static_cast<u32>(std::strlen(text));
    u32 cur = 0;
    if (data_) {
        // Text ends at the first 0 byte, or at the block's end if there is none. With "abc" in a
        // 10-byte block, appending "de" gives cur 3 and needed 6: it is written in place, 6 is
        // returned and length_ stays 10.
        const void* end = std::memchr(data_, 0, length_);
        cur = end ? static_cast<u32>(static_cast<const char*>(end) - static_cast<char*>(data_))
                  : length_;
    }
    // Summed in 64 bits, because a u32 sum could wrap and pass the size check.
    u64 needed = u64(cur) + count + 1;
    if (needed > 0xFFFFFFFFull) throw ZtException(ZT_E_OUT_OF_MEMORY);
    if (!data_ || length_ < needed) {
        void* block = ztBlockAlloc(static_cast<size_t>(needed), true);
        if (!block) throw ZtException(ZT_E_OUT_OF_MEMORY);
        if (cur) std::memcpy(block, data_, cur);
        freeBlock(data_, length_);
        setBlock(block, static_cast<u32>(needed));
    }
    char* out = static_cast<char*>(data_);
    std::memcpy(out + cur, text, count);
    out[cur + count] = 0;
    return cur + count + 1;
}

u32 ZtBuffer::appendData(const void* bytes, u32 count) {
    if (count == 0) return length_;
    if (!bytes) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data_) {
        assign(bytes, count);
        return length_;
    }
    // Keeps the u32 sum below from wrapping; the total can reach at most 0xFFFFFFFE.
    if (count >= 0xFFFFFFFFu - length_) throw ZtException(ZT_E_OUT_OF_MEMORY);
    u32 total = length_ + count;
    void* block = ztBlockAlloc(total, false);
    if (!block) throw ZtException(ZT_E_OUT_OF_MEMORY);
    std::memcpy(block, data_, length_);
    std::memcpy(static_cast<u8*>(block) + length_, bytes, count);
    // Freed after both copies, so `bytes` may point into this buffer.
    freeBlock(data_, length_);
    setBlock(block, total);
    return length_;
}

namespace {
u8 signatureByte(u32 signature, int i, bool littleEndian) {
    int shift = littleEndian ? 8 * i : 8 * (3 - i);
    return static_cast<u8>(signature >> shift);
}
}  // namespace

const u8* BufferUtil::findSignature(const u8* data, u32 length, u32 signature, bool littleEndian) {
    if (!data || length < 4) return nullptr;
    u8 pattern[4];
    for (int i = 0; i < 4; ++i) pattern[i] = signatureByte(signature, i, littleEndian);
    // One past the last start where four bytes still fit, so memcmp stays inside the data; a
    // length of 4 leaves one start.
    const u8* end = data + length - 3;
    for (const u8* p = data; p < end;) {
        const void* hit = std::memchr(p, pattern[0], static_cast<size_t>(end - p));
        if (!hit) return nullptr;
        p = static_cast<const u8*>(hit);
        if (std::memcmp(p, pattern, 4) == 0) return p;
        ++p;
    }
    return nullptr;
}

const u8* BufferUtil::findLastSignature(const u8* data, u32 length, u32 signature,
                                        bool littleEndian) {
    if (!data || length < 4) return nullptr;
    u8 pattern[4];
    for (int i = 0; i < 4; ++i) pattern[i] = signatureByte(signature, i, littleEndian);
    // Tests before decrementing, so the unsigned index visits length - 4 down to 0 without
    // wrapping.
    for (u32 i = length - 4 + 1; i-- > 0;) {
        if (data[i] == pattern[0] && std::memcmp(data + i, pattern, 4) == 0) return data + i;
    }
    return nullptr;
}
