// ItemArena: the small blocks a loaded archive's entries keep for as long as they live (their
// names, a ZIP entry's extra fields). A hundred thousand entries would otherwise pay the
// allocator's header and its rounding to the next size class on every name and every block; the
// arena hands out pieces from 64 KiB blocks instead, one after the other, rounded to 8 bytes.
//
// A piece is given back with release (or made shorter with shrink); the newest piece of the
// block being filled gives its room back at once, the others when their whole block empties,
// which is then freed. An entry put into the tree trades its path for the path's last component
// right after it was made, so its name shrinks in place and the tail goes back. Pieces larger
// than kMaxPiece are refused: such blocks belong on the heap.
//
// Any thread may allocate and release; a mutex guards the blocks.
#pragma once

#include <cstddef>
#include <mutex>

class ItemArena {
public:
    // The bytes of one block, and its alignment: a piece finds its block by masking its address.
    static constexpr size_t kBlockSize = 64 * 1024;
    // The largest piece handed out.
    static constexpr size_t kMaxPiece = 1024;

    ItemArena() noexcept = default;
    ItemArena(const ItemArena&) = delete;
    ItemArena& operator=(const ItemArena&) = delete;
    // Frees the block being filled when it holds no piece; pieces still in use must not be
    // released afterwards.
    ~ItemArena();

    // The arena every item class shares (never destroyed: items released late in the process
    // still find it).
    static ItemArena& shared();

    // A piece of `bytes` bytes, aligned to 8; null for 0 bytes, more than kMaxPiece or when no
    // block can be had.
    void* allocate(size_t bytes) noexcept;
    // Gives back a piece of `bytes` bytes (the size it was allocated or last shrunk to). Null:
    // nothing.
    void release(void* piece, size_t bytes) noexcept;
    // The piece of `oldBytes` keeps only its first `newBytes` (at least 1, at most `oldBytes`).
    void shrink(void* piece, size_t oldBytes, size_t newBytes) noexcept;

    // The blocks held and the pieces in use.
    size_t blockCount() const;
    size_t piecesInUse() const;

    struct Block;

private:
    Block* newBlock() noexcept;
    void freeBlock(Block* block) noexcept;

    mutable std::mutex mutex_;
    Block* current_ = nullptr;  // the block pieces are cut from
    size_t blocks_ = 0;
    size_t inUse_ = 0;
};
