// ztOpenDelayFile and ztOpenDelayStream: the update archive over an archive file or stream, or a
// new one (api/zt_delay_archive.h).
#include "api/zt_archive_factory.h"
#include "archive/delay_archive.h"

ZtPtr<ZtDelayArchive> ztOpenDelayFile(ZtSession* session, ZtArchiveContext* context,
                                      const wchar_t* name, ZT_ARCHIVE_TYPE type,
                                      ZtArchiveOptions* options) {
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtExtractArchiveFile> source;
    if (name) {
        source = ztOpenArchiveFile(session, context, name, type, options);
        if (!source) throw ZtFileException(ZT_E_FILE_NOT_FOUND, name, 0);
    }
    return ZtPtr<ZtDelayArchive>(DelayArchive::create(session, type, source.get(), options));
}

ZtPtr<ZtDelayArchive> ztOpenDelayStream(ZtSession* session, ZtArchiveContext* context,
                                        ZtStream* stream, ZT_ARCHIVE_TYPE type,
                                        ZtArchiveOptions* options) {
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtExtractArchive> source;
    // A stream whose GZip header is bad gives no source: the update archive starts empty.
    if (stream) source = ztOpenArchiveStream(session, context, stream, type, options);
    return ZtPtr<ZtDelayArchive>(DelayArchive::create(session, type, source.get(), options));
}
