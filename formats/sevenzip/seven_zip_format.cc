#include "formats/sevenzip/seven_zip_format.h"

#include <cwchar>

#include "formats/sevenzip/seven_zip_extract_archive.h"
#include "formats/sevenzip/seven_zip_multi_stream.h"

namespace {

ZtPtr<ExtractArchive> sevenZipReader(ZtSession* session, ZT_ARCHIVE_TYPE type) {
    return SevenZipExtractArchive::create(session, type);
}

bool sevenZipLoad(ExtractArchive* reader, ZtArchiveContext* context) {
    reader->loadDirectory(context);
    return true;
}

// A file named "*.001" is the first volume of a set: read through the volume stream, with the
// context's split listener asked for missing volumes. Any other name is one plain file.
ZtPtr<ZtStream> sevenZipVolumes(ZtArchiveContext* context, bool create, const wchar_t* name,
                                const ZtStat*, ZtArchiveOptions*) {
    if (create || !name) return nullptr;
    const size_t length = std::wcslen(name);
    if (length < 5 || std::wcscmp(name + length - 4, L".001") != 0) return nullptr;
    ZtPtr<ZtSplitArchiveListener> listener = context ? context->getSplitListener() : nullptr;
    return ZtPtr<ZtStream>(SevenZipMultiStream::create(listener.get(), name, 0).get());
}

}  // namespace

// type, reader, unrecognised, missing reader, writer, missing writer, loader, volume streams
constinit const ArchiveFormat kSevenZipFormat = {
    ZT_ARCHIVE_7Z, sevenZipReader,    ZT_E_UNKNOWN_ARCHIVE, ZT_E_NOT_AVAILABLE,
    nullptr,       ZT_E_BAD_ARGUMENT, sevenZipLoad,         sevenZipVolumes};
constinit const ArchiveFormat kHfsFormat = {
    ZT_ARCHIVE_HFS, sevenZipReader,    ZT_E_UNKNOWN_ARCHIVE, ZT_E_NOT_AVAILABLE,
    nullptr,        ZT_E_BAD_ARGUMENT, sevenZipLoad};
constinit const ArchiveFormat kIso9660Format = {
    ZT_ARCHIVE_ISO9660, sevenZipReader, ZT_E_UNKNOWN_ARCHIVE, ZT_E_NOT_AVAILABLE, nullptr,
    ZT_E_BAD_ARGUMENT,  sevenZipLoad};
constinit const ArchiveFormat kUdfFormat = {
    ZT_ARCHIVE_UDF, sevenZipReader,    ZT_E_UNKNOWN_ARCHIVE, ZT_E_NOT_AVAILABLE,
    nullptr,        ZT_E_BAD_ARGUMENT, sevenZipLoad};
