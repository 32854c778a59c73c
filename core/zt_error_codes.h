// The program-wide error codes carried by ZtException. The code is the whole error contract:
// callers switch on it, the application shows it as a job status, and the extraction drivers
// decide from it whether to go on with the next item.
#pragma once

#include "core/zt_types.h"

enum ZT_ERROR : u32 {
    // 1..99: results and status values.
    ZT_E_CANCEL = 4,
    ZT_E_NOT_AVAILABLE_HERE = 5,
    ZT_E_ITEM_HANDLED = 6,
    // Results of the search for a decryption key (strong encryption).
    ZT_E_PASSWORD_WRONG = 6,         // the listener declined again after a wrong passphrase
    ZT_E_NO_RECIPIENT_KEY = 7,       // none of the user's keys opens a certificate setting
    ZT_E_NO_PASSWORD_LISTENER = 8,   // a passphrase is needed and nobody can be asked
    ZT_E_PASSWORD_WRONG_EITHER = 9,  // as 6, for a setting that certificates could open too
    ZT_E_PASSWORD_DECLINED = 11,     // the listener declined the first request
    ZT_E_KEY_KIND_NOT_ALLOWED = 54,  // the setting asks for a kind of key it does not allow
    ZT_E_TARGET_EXISTS = 13,

    // 100..199: general.
    ZT_E_NOT_SUPPORTED = 100,
    ZT_E_OUT_OF_MEMORY = 101,
    ZT_E_NO_OBJECT = 102,
    ZT_E_NOT_AVAILABLE = 103,
    ZT_E_BAD_ARGUMENT = 104,
    ZT_E_BAD_COMBINATION = 105,
    ZT_E_CONVERSION = 107,
    ZT_E_OTHER = 109,

    // 200..299: streams.
    ZT_E_NO_STREAM = 200,
    ZT_E_STREAM_CLOSED = 201,
    ZT_E_SHORT_WRITE = 202,
    ZT_E_SEGMENT_OPEN = 203,
    ZT_E_EOL_WRITE_TOO_LARGE = 204,
    ZT_E_SEEK = 206,
    ZT_E_NOT_READABLE = 207,
    ZT_E_NOT_WRITABLE = 208,
    ZT_E_SIZE_NOT_SUPPORTED = 209,

    // 300..399: file system (mostly mapped from system errors).
    ZT_E_FILE = 300,
    ZT_E_FILE_EXISTS = 301,
    ZT_E_FILE_NOT_FOUND = 302,
    ZT_E_TARGET_CHANGED = 304,  // a folder of the target is no longer where extraction found it
    ZT_E_FILE_WRITE = 306,
    ZT_E_ACCESS_DENIED = 307,
    ZT_E_DISK_FULL = 310,
    ZT_E_QUOTA = 315,
    ZT_E_CANNOT_REMOVE = 317,
    ZT_E_DESCRIPTOR_TIMEOUT = 323,

    // 400..499: compression codecs.
    ZT_E_CODEC_START = 401,
    ZT_E_CODEC_RUN = 402,
    ZT_E_CODEC_END = 403,
    ZT_E_BAD_DATA = 404,
    ZT_E_TRUNCATED = 405,

    // 500..599: cryptography.
    ZT_E_CRYPTO = 500,
    ZT_E_HASH = 501,
    ZT_E_DECRYPT_SETUP = 502,
    ZT_E_KEY_DERIVATION = 504,
    ZT_E_KEY_EXPORT = 505,
    ZT_E_KEY_IMPORT = 506,
    ZT_E_BAD_STRONG_RECORD = 507,
    ZT_E_TRANSFORM = 508,
    ZT_E_ALG_NOT_SUPPORTED = 509,
    ZT_E_FIPS_REFUSED = 510,

    // 1000..1099: archive engine.
    ZT_E_UNKNOWN_ARCHIVE = 1001,
    ZT_E_DATA_CHECK = 1002,
    ZT_E_WRITER_STATE = 1003,
    ZT_E_SINGLE_ITEM = 1005,
    ZT_E_LINK_NOT_FOUND = 1007,
    ZT_E_CANNOT_SAVE = 1008,
    ZT_E_WRONG_STREAM = 1009,
    ZT_E_CANNOT_EDIT = 1010,
    ZT_E_ITEM_LIMIT = 1011,
    ZT_E_WRITER_SAVE = 1012,
    ZT_E_REPLACE_ARCHIVE = 1013,
    ZT_E_OUTPUT_STOPPED = 1014,   // the multi-threaded writer's output ended with code 6
    ZT_E_OUTPUT_REFUSED = 1015,   // the multi-threaded writer's output ended with code 7
    ZT_E_PATH_TOO_DEEP = 1016,    // an item's path has more components than the tree takes
    ZT_E_ARCHIVE_CHANGED = 1017,  // the archive file changed on disk since it was loaded
    ZT_E_PATH_TOO_LONG = 1018,    // an item's path is longer than its reader can give

    // 1100..1199: ZIP.
    ZT_E_ZIP_CENTRAL = 1100,
    ZT_E_ZIP_LOCAL_HEADER = 1101,
    ZT_E_ZIP_CENTRAL_HEADER = 1102,
    ZT_E_ZIP_END_RECORD = 1103,
    ZT_E_ZIP_NO_SIGNATURE = 1105,  // no signature record, signer not found, or it did not verify
    ZT_E_ZIP_METHOD = 1106,
    ZT_E_ZIP_AES_AUTH = 1107,
    ZT_E_ZIP_DIRECTORY_LOAD = 1108,
    ZT_E_ZIP_EXTRA_TOO_LARGE = 1109,
    ZT_E_ZIP_HASH_UNSUPPORTED = 1110,  // a signature's hash algorithm is not offered
    ZT_E_ZIP_SIGNATURE_VERSION = 1111,
    ZT_E_ZIP_ENTRY_SKIP = 1112,           // the rest of an entry could not be stepped over
    ZT_E_ZIP_MASKED_LOCAL = 1113,         // a masked local header met while reading sequentially
    ZT_E_STRONG_RECORD_FORM = 1114,       // a strong-encryption record of an unknown Format
    ZT_E_STRONG_RECORD_TRUNCATED = 1115,  // a strong-encryption record truncated or malformed
    ZT_E_ZIP_SIGNATURE_DAMAGED = 1117,    // a signature record damaged or cut short
    ZT_E_ZIP_NEXT_HEADER = 1118,          // the next header cannot be found after a data descriptor
    ZT_E_ZIP_TIMESTAMP_TIME = 1119,       // verified outside the time-stamp authority's validity
    ZT_E_ZIP_HASH_MISMATCH = 1120,
    ZT_E_ZIP_TIMESTAMP = 1121,

    // 1200..1499: the other archive formats (the factories throw these when a reader does not
    // recognise its data).
    ZT_E_TAR_CHECKSUM = 1202,    // a tar header's checksum field is not octal or does not match
    ZT_E_TAR_TOO_LARGE = 1203,   // an entry the chosen tar form cannot hold
    ZT_E_TAR_MODE = 1204,        // a tar header's mode field is not octal
    ZT_E_TAR_HEADER = 1205,      // a short tar block or an unreadable size field
    ZT_E_TAR_EXTENSION = 1206,   // a long-name or pax extension header is damaged
    ZT_E_TAR_SHORT_DATA = 1207,  // a tar entry's data ends before its size
    ZT_E_RAR_ARCHIVE = 1226,
    ZT_E_ARJ_ARCHIVE = 1251,
    ZT_E_LHA_ARCHIVE = 1276,
    ZT_E_LHA_METHOD = 1277,  // an LHA method that is listed but not decoded; the message names it
    ZT_E_GZIP_HEADER = 1301,
    ZT_E_GZIP_METHOD = 1302,
    ZT_E_BINHEX_HEADER = 1401,  // the BinHex header CRC does not match
    ZT_E_BINHEX_ARCHIVE = 1402,

    // 1600..1601: certificate stores.
    ZT_E_STORE_LOAD = 1600,
    ZT_E_STORE_SAVE = 1601,

    // 20001..20002: the application's signature failures.
    ZT_E_SIGNATURE_REQUIRED = 20001,
    ZT_E_SIGNATURE_FAILED = 20002,
};

// A short English description of a code, for logs and messages; never null.
const char* ztErrorText(u32 code) noexcept;
