// ztOpenDelayFile: the update archive over an archive file, or a new one (api/zt_delay_archive.h).
#include "api/zt_archive_file_opener.h"
#include "archive/delay_archive.h"

ZtPtr<ZtDelayArchive> ztOpenDelayFile(ZtSession* session, ZtArchiveContext* context,
                                      const wchar_t* name, ZT_ARCHIVE_TYPE type,
                                      ZtArchiveOptions* options) {
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtExtractArchiveFile> source;
    if (name) {
        // The archive layer's opener (detection and the readers) opens the file.
        ZtArchiveFileOpener opener = ztGetArchiveFileOpener();
        if (!opener) throw ZtException(ZT_E_NOT_AVAILABLE);
        source = opener(session, context, name, type, options);
        if (!source) throw ZtFileException(ZT_E_FILE_NOT_FOUND, name, 0);
    }
    return ZtPtr<ZtDelayArchive>(DelayArchive::create(session, type, source.get(), options));
}
