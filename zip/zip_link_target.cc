/*
 * Turns a link entry's raw bytes into a path, settling what the entry's values can rule out before
 * touching the stream.
 */
#include "zip/zip_link_target.h"

#include <climits>
#include <cstring>

#include "api/zt_stream.h"
#include "core/text_convert.h"
#include "core/zt_exception.h"
#include "zip/zip_general_flags.h"

ZT_ZIP_LINK_TARGET ZipLinkTarget::read(ZtStream* stream, u32 method, u16 generalFlags,
                                       u64 compressedSize, u64 size, ZtString& target) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (generalFlags & kZipFlagEncrypted) return ZT_ZIP_LINK_ENCRYPTED;
    if (method != 0 || compressedSize != size) return ZT_ZIP_LINK_NOT_STORED;
    if (size == 0 || size >= PATH_MAX) return ZT_ZIP_LINK_TOO_LONG;
    char bytes[PATH_MAX];
    // The size test above keeps this cast lossless and the read inside `bytes`, which gets no
    // terminator; the string is therefore built from an explicit length.
    const u32 length = static_cast<u32>(size);
    if (ztStreamReadFully(stream, bytes, length) != length) return ZT_ZIP_LINK_TRUNCATED;
    if (std::memchr(bytes, 0, length)) return ZT_ZIP_LINK_INVALID;
    target = ZtString(bytes, length, ZT_CP_FILESYSTEM);
    return ZT_ZIP_LINK_OK;
}
