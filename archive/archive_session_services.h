// ArchiveSessionServices: the archive layer's services for the layers below it
// (api/session_services.h), which ztCreateSession installs in every session it makes: archives
// opened by name through ztOpenArchiveFile, readers from the format table's rows, key rings read
// by the OpenPGP reader and save workers started with pthread_create. Tests derive from it to
// replace one service and keep the others.
#pragma once

#include "api/session_services.h"

class ArchiveSessionServices : public SessionServices {
public:
    // The services every session of ztCreateSession carries; they live for the whole process.
    static ArchiveSessionServices& instance() noexcept;

    ZtPtr<ZtExtractArchiveFile> openArchiveFile(ZtSession* session, ZtArchiveContext* context,
                                                const wchar_t* name, ZT_ARCHIVE_TYPE type,
                                                ZtArchiveOptions* options) override;
    // The reader of the table's row for `type`; null for a type without a row or reader.
    ZtPtr<ExtractArchive> makeReader(ZtSession* session, ZT_ARCHIVE_TYPE type) override;
    void readKeyRing(ZtSession* session, ZtStream* stream,
                     std::vector<ZtPtr<ZtCertificate>>& keys) override;
    int startSaveThread(pthread_t* thread, void* (*entry)(void*), void* argument) override;
};
