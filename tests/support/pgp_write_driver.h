// The OpenPGP writer as a user of the engine reaches it: one item written with the options of a
// table row (passphrase, recipients, cipher, armour and comment, signer, content type, name) into
// a temporary file beside the target, which is renamed over the target only when the message is
// complete. Any failure leaves neither the target nor the temporary file.
#pragma once

#include <string>
#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_certificate.h"
#include "api/zt_content_type.h"
#include "api/zt_session.h"
#include "support/recording_listener.h"

namespace cvtest {

struct PgpWriteRow {
    u32 cipher = 0;  // engine cipher id (0x6610 AES-256 ...); 0: not encrypted
    u32 encryptFlags = 3;
    std::string passphrase;  // given by the password listener
    std::vector<ZtPtr<ZtCertificate>> recipients;
    u32 listenerAnswer = 0;  // the password listener's answer
    bool noPasswordListener = false;
    bool armour = false;
    std::wstring comment;
    ZtPtr<ZtCertificate> signer;
    u16 hashAlg = 0x800C;
    ZT_CONTENT_TYPE content = ZT_CONTENT_BINARY;
    std::wstring itemName = L"data.bin";
    bool reportSecurity = false;  // the context asks for security reports
};

struct PgpWriteResult {
    u32 code = 0;  // 0 when the message was written
    // The recipient notices (ZT_PROGRESS_RECIPIENT) the writer sent, one name each.
    std::vector<std::string> refusedRecipients;
};

// Writes `data` as one message to `target`. `progress` (optional) also listens.
PgpWriteResult writePgpMessage(ZtSession* session, const PgpWriteRow& row, const std::string& data,
                               const std::string& target, ZtProgressListener* progress = nullptr);

}  // namespace cvtest
