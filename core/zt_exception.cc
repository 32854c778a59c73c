/*
 * Builds the exception objects that carry a numeric code through the engine and turns such a code
 * into English text for logs. The code takes priority over the text: the base constructor and
 * setSource absorb a failed string copy, so that reporting one error cannot raise another.
 * ZtFileException gives that up for its file name, whose copy may throw. ztErrorText is
 * independent of the objects and works from the bare number.
 */
#include "core/zt_exception.h"

// The code is stored before any text is copied, so it survives whatever happens below. A null text
// leaves message empty and messageSet false.
ZtException::ZtException(u32 code, const wchar_t* text) noexcept : code(code) {
    if (!text) return;
    try {
        message = ZtString(text);
        // Reached once the copy has succeeded, so the flag tells an empty text that was passed in
        // from no text at all.
        messageSet = true;
    } catch (...) {
        // Puts the object back to the state a null text gives. An exception leaving this handler
        // would end the program, because the constructor is noexcept.
        message = ZtString();
        messageSet = false;
    }
}

void ZtException::setSource(const char* file, long line) noexcept {
    try {
        // The conversion goes into a local first, so that a throw leaves the earlier file and line
        // together as they were. A null or empty file skips the conversion, which clears the
        // stored name but still records the line.
        ZtString converted;
        if (file && *file) converted = ZtString(file, ZT_ALL, 0);
        sourceFile = std::move(converted);
        sourceLine = static_cast<u32>(line);
    } catch (...) {
    }
}

// The base gets the code alone: handing it the file name would set messageSet and swallow a failed
// copy. A null name leaves message empty, and systemError is kept exactly as given.
ZtFileException::ZtFileException(u32 code, const wchar_t* fileName, u32 systemError)
    : ZtException(code), systemError(systemError) {
    if (fileName) message = ZtString(fileName);
}

// Each result is a string literal, so callers may keep the pointer and must not free it.
const char* ztErrorText(u32 code) noexcept {
    switch (code) {
        case 0: return "success";
        case ZT_E_CANCEL: return "cancelled";
        // Code 6 has no case and ends as "error". Two enumerators share that value,
        // ZT_E_ITEM_HANDLED and ZT_E_PASSWORD_WRONG, so one text could not fit both, and a case
        // for each would not compile.
        case ZT_E_NOT_AVAILABLE_HERE: return "operation not available for this object";
        case ZT_E_NOT_SUPPORTED: return "not supported";
        case ZT_E_OUT_OF_MEMORY: return "out of memory";
        case ZT_E_NO_OBJECT: return "missing object or bad state";
        case ZT_E_NOT_AVAILABLE: return "not available";
        case ZT_E_BAD_ARGUMENT: return "bad argument";
        case ZT_E_BAD_COMBINATION: return "bad combination of settings";
        case ZT_E_CONVERSION: return "text conversion failed";
        case ZT_E_OTHER: return "failure";
        case ZT_E_NO_STREAM: return "no stream";
        case ZT_E_STREAM_CLOSED: return "stream closed";
        case ZT_E_SHORT_WRITE: return "not all bytes could be written";
        case ZT_E_SEGMENT_OPEN: return "segment cannot be opened";
        case ZT_E_SEEK: return "seek not possible";
        case ZT_E_NOT_READABLE: return "stream cannot be read";
        case ZT_E_NOT_WRITABLE: return "stream cannot be written";
        case ZT_E_SIZE_NOT_SUPPORTED: return "size change not supported";
        case ZT_E_FILE: return "file error";
        case ZT_E_FILE_EXISTS: return "file exists";
        case ZT_E_FILE_NOT_FOUND: return "file not found";
        case ZT_E_TARGET_CHANGED: return "target folder moved or removed during extraction";
        case ZT_E_ACCESS_DENIED: return "access denied";
        case ZT_E_DISK_FULL: return "disk full";
        case ZT_E_QUOTA: return "quota exceeded";
        case ZT_E_BAD_DATA: return "bad compressed data";
        case ZT_E_TRUNCATED: return "unexpected end of compressed data";
        case ZT_E_CRYPTO: return "cryptographic operation failed";
        case ZT_E_ALG_NOT_SUPPORTED: return "algorithm not supported";
        case ZT_E_BAD_STRONG_RECORD: return "invalid decryption header";
        case ZT_E_TRANSFORM: return "cipher step failed (wrong key or damaged data)";
        case ZT_E_FIPS_REFUSED: return "refused in FIPS mode";
        case ZT_E_UNKNOWN_ARCHIVE: return "archive type not recognised";
        case ZT_E_DATA_CHECK: return "data check failed";
        case ZT_E_CANNOT_SAVE: return "archive cannot be saved this way";
        case ZT_E_ITEM_LIMIT: return "item limit exceeded";
        case ZT_E_PATH_TOO_DEEP: return "item path nested too deeply";
        case ZT_E_ARCHIVE_CHANGED: return "archive file changed since it was loaded";
        case ZT_E_PATH_TOO_LONG: return "item path longer than the archive's reader can give";
        case ZT_E_ZIP_LOCAL_HEADER: return "bad local header";
        case ZT_E_ZIP_CENTRAL_HEADER: return "bad central header";
        case ZT_E_ZIP_END_RECORD: return "bad end record";
        case ZT_E_ZIP_METHOD: return "unsupported compression method";
        case ZT_E_ZIP_DIRECTORY_LOAD: return "version needed to extract too high";
        case ZT_E_ZIP_ENTRY_SKIP: return "the rest of an entry could not be read";
        case ZT_E_ZIP_MASKED_LOCAL: return "masked local header in a sequential read";
        case ZT_E_STRONG_RECORD_FORM: return "unknown strong-encryption record format";
        case ZT_E_STRONG_RECORD_TRUNCATED: return "truncated or malformed strong-encryption record";
        case ZT_E_ZIP_NEXT_HEADER: return "next header not found after a data descriptor";
        // The other tar codes have no case of their own; 1202, for example, falls through to
        // "archive format error".
        case ZT_E_TAR_HEADER: return "not a tar archive";
        case ZT_E_RAR_ARCHIVE: return "not a RAR archive";
        case ZT_E_ARJ_ARCHIVE: return "not an ARJ archive";
        case ZT_E_LHA_ARCHIVE: return "not an LHA archive";
        case ZT_E_GZIP_HEADER: return "not a GZip file";
        case ZT_E_GZIP_METHOD: return "unsupported GZip compression method";
        case ZT_E_BINHEX_HEADER: return "BinHex header check failed";
        case ZT_E_BINHEX_ARCHIVE: return "not a BinHex file";
        // Codes without a case get a text by their hundreds: 306 gives "file system error", while
        // 310 was already answered above with "disk full". Codes outside these ranges, such as
        // 204, 1003 or 1600, give plain "error".
        default:
            if (code >= 300 && code < 400) return "file system error";
            if (code >= 400 && code < 500) return "compression error";
            if (code >= 500 && code < 600) return "cryptography error";
            if (code >= 1100 && code < 1200) return "ZIP format error";
            if (code >= 1200 && code < 1500) return "archive format error";
            return "error";
    }
}
