// The codec libraries the compression methods call, loaded at first use (core/library_loader.h):
// libbz2 (BZip2), liblzma (LZMA) and libwavpack (WavPack). Each accessor loads its library once
// and answers its table of functions; when the library cannot be used it throws 103 with the
// message that names it and its package, failing the job that needs the method and nothing else.
// A codec calls its library per block or buffer, through the table's pointers.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <wavpack/wavpack.h>

#include "core/library_loader.h"

// clang-format off
#define ZT_BZ2_FUNCTIONS(F) \
    F(BZ2_bzCompress)       \
    F(BZ2_bzCompressEnd)    \
    F(BZ2_bzCompressInit)   \
    F(BZ2_bzDecompress)     \
    F(BZ2_bzDecompressEnd)  \
    F(BZ2_bzDecompressInit) \
    F(BZ2_bzlibVersion)
// clang-format on
ZT_LIBRARY_TABLE(ZtBz2Library, ZT_BZ2_FUNCTIONS)

// clang-format off
#define ZT_LZMA_FUNCTIONS(F)  \
    F(lzma_code)              \
    F(lzma_end)               \
    F(lzma_lzma_preset)       \
    F(lzma_properties_decode) \
    F(lzma_properties_encode) \
    F(lzma_raw_decoder)       \
    F(lzma_raw_encoder)       \
    F(lzma_version_string)
// clang-format on
ZT_LIBRARY_TABLE(ZtLzmaLibrary, ZT_LZMA_FUNCTIONS)

// clang-format off
#define ZT_WAVPACK_FUNCTIONS(F)       \
    F(WavpackCloseFile)               \
    F(WavpackFreeWrapper)             \
    F(WavpackGetBytesPerSample)       \
    F(WavpackGetLibraryVersionString) \
    F(WavpackGetNumChannels)          \
    F(WavpackGetNumErrors)            \
    F(WavpackGetNumSamples64)         \
    F(WavpackGetWrapperBytes)         \
    F(WavpackGetWrapperData)          \
    F(WavpackOpenFileInputEx)         \
    F(WavpackUnpackSamples)
// clang-format on
ZT_LIBRARY_TABLE(ZtWavPackLibrary, ZT_WAVPACK_FUNCTIONS)

// The tables; 103 with the library's message when it cannot be used.
const ZtBz2Library& ztBz2();
const ZtLzmaLibrary& ztLzma();
const ZtWavPackLibrary& ztWavPack();
