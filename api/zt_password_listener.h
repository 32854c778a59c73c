// ZtPasswordListener: asked for passphrases (and, when encrypting to certificates, recipients) by
// the archive readers and writers, and by the key code for private-key passphrases (the session's
// key-password listener).
#pragma once

#include "core/zt_buffer.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

class ZtArchiveRootFolder;
class ZtCertificateStore;
struct ZtStat;

// Interface id 27.
class ZtPasswordListener : public ZtObject {
public:
    // request 1 decrypt an item, 0x11 open a whole archive (cannot be skipped), 2 encrypt; method
    // describes the encryption for display; attempt counts rejected passphrases from 0. Answers:
    // 0 `passphrase` holds the passphrase (and `recipients` the chosen certificates), 1 skip the
    // item, 2 skip it and every later one, 4 cancel.
    virtual u32 onNeedPassword(ZtArchiveRootFolder* root, const ZtStat& item, u32 request,
                               u32 method, u32 attempt, ZtBuffer& passphrase,
                               ZtPtr<ZtCertificateStore>* recipients) = 0;
};
