/*
 * Cuts pieces from aligned blocks by moving one offset forward, and counts the live pieces of each
 * block instead of keeping free lists. Allocation works on the current block alone; release and
 * shrink find a piece's block from its address, so older blocks need no list. Room not handed out
 * stays poisoned, and the mutex covers the counters and the poisoning alike.
 */
#include "engine/item_arena.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "engine/memory_poison.h"

// The head of a block; the pieces follow it. `used` is where the next piece starts (from the
// block's start), `live` the pieces not yet released.
struct ItemArena::Block {
    size_t used = 0;
    size_t live = 0;

    static constexpr size_t kHead = 16;

    unsigned char* base() noexcept { return reinterpret_cast<unsigned char*>(this); }
    unsigned char* end() noexcept { return base() + used; }
};
static_assert(sizeof(ItemArena::Block) <= ItemArena::Block::kHead);

ItemArena::~ItemArena() {
    // A block with live pieces is left allocated, because their owners still point into it.
    if (current_ && current_->live == 0) freeBlock(current_);
}

ItemArena& ItemArena::shared() {
    static ItemArena* arena = new ItemArena();
    return *arena;
}

ItemArena::Block* ItemArena::newBlock() noexcept {
    // The alignment is what lets release and shrink reach the block head by clearing the low 16
    // bits of a piece's address.
    void* memory = std::aligned_alloc(kBlockSize, kBlockSize);
    if (!memory) return nullptr;
    ++blocks_;
    Block* block = new (memory) Block();
    block->used = Block::kHead;
    ZT_MEMORY_POISON(block->base() + Block::kHead, kBlockSize - Block::kHead);
    return block;
}

void ItemArena::freeBlock(Block* block) noexcept {
    // Lifted before the memory goes back to the heap, which may hand it to code that knows nothing
    // of the poisoning.
    ZT_MEMORY_UNPOISON(block->base() + Block::kHead, kBlockSize - Block::kHead);
    --blocks_;
    block->~Block();
    std::free(block);
}

void* ItemArena::allocate(size_t bytes) noexcept {
    if (bytes == 0 || bytes > kMaxPiece) return nullptr;
    const size_t size = ztPieceSize(bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!current_ || current_->used + size > kBlockSize) {
        if (current_ && current_->live == 0) {
            current_->used = Block::kHead;
        } else {
            // The full block stays until its last piece goes.
            Block* block = newBlock();
            // The current block stays in place on failure, so a smaller piece may still fit there
            // later.
            if (!block) return nullptr;
            current_ = block;
        }
    }
    unsigned char* piece = current_->end();
    current_->used += size;
    ++current_->live;
    ++inUse_;
    ZT_MEMORY_UNPOISON(piece, size);
    return piece;
}

void ItemArena::release(void* piece, size_t bytes) noexcept {
    if (!piece) return;
    const size_t size = ztPieceSize(bytes);
    auto* at = static_cast<unsigned char*>(piece);
    // A piece at 0x12340, for example, lies in the block at 0x10000.
    auto* block =
        reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(piece) & ~uintptr_t(kBlockSize - 1));
    std::lock_guard<std::mutex> lock(mutex_);
    ZT_MEMORY_POISON(at, size);
    --inUse_;
    if (--block->live == 0) {
        if (block == current_) {
            block->used = Block::kHead;
        } else {
            freeBlock(block);
        }
    } else if (block == current_ && at + size == block->end()) {
        // With pieces at 16 to 40 and 40 to 56, releasing the second moves the offset from 56 back
        // to 40.
        block->used -= size;
    }
}

void ItemArena::shrink(void* piece, size_t oldBytes, size_t newBytes) noexcept {
    if (!piece || newBytes == 0 || newBytes > oldBytes) return;
    const size_t oldSize = ztPieceSize(oldBytes);
    const size_t newSize = ztPieceSize(newBytes);
    if (newSize == oldSize) return;
    auto* at = static_cast<unsigned char*>(piece);
    auto* block =
        reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(piece) & ~uintptr_t(kBlockSize - 1));
    std::lock_guard<std::mutex> lock(mutex_);
    ZT_MEMORY_POISON(at + newSize, oldSize - newSize);
    // The piece itself never moves, so pointers to it stay valid.
    if (block == current_ && at + oldSize == block->end()) block->used -= oldSize - newSize;
}

size_t ItemArena::blockCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
}

size_t ItemArena::piecesInUse() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inUse_;
}
