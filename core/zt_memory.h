// Raw block allocation for the engine's owned buffers, and the memory-wiping routine that secure
// buffers and strings call before they free a block.
#pragma once

#include "core/zt_types.h"

// Allocates `size` bytes (zero-filled when `zero`); null on failure. Never throws.
void* ztBlockAlloc(size_t size, bool zero) noexcept;
// Frees a block from ztBlockAlloc; `size` is the block's length (the free observer sees it).
void ztBlockFree(void* block, size_t size) noexcept;

// Test hook: called with every block right before ztBlockFree releases it. Null removes it.
using ZtFreeObserver = void (*)(const void* block, size_t size);
void ztSetFreeObserver(ZtFreeObserver observer) noexcept;

// Overwrites `count` bytes with a varying pattern that the compiler cannot elide.
// Nothing for a null buffer or a count of 0.
void ztCleanseMemory(void* buffer, u64 count) noexcept;
