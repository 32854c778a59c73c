// Stored bytes as an evidence record: decode (bounded: every element within its parent and the
// input), then verification of the chain against the first token's own imprint, and encoding.
// Malformed bytes fail with 104 (a token that is no time-stamp token with 1121) and leave the
// record as it was.
#include <cstdlib>

#include "api/zt_session.h"
#include "certificates/zip_evidence_record.h"

namespace {
ZtSession* g_session = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    g_session = session.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    ZtBuffer bytes;
    bytes.assign(data, static_cast<u32>(size));
    ZtPtr<ZipEvidenceRecord> record(ztNew<ZipEvidenceRecord>(g_session));
    try {
        record->decode(bytes);
    } catch (const ZtException& e) {
        if (e.code != ZT_E_BAD_ARGUMENT && e.code != ZT_E_ZIP_TIMESTAMP) std::abort();
        if (record->getTimestampCount() != 0 || record->getVersion() != 0) std::abort();
        return 0;
    }
    if (record->getTimestampCount() > 0) {
        ZtPtr<ZtZipTimestamp> first = record->getTimestamp(0);
        const ZtBuffer& imprint = static_cast<ZipTimestamp*>(first.get())->getImprint();
        if (imprint.getLength()) record->verify(first->getHashAlgID(), imprint, first->getTime());
    }
    try {
        const ZtBuffer& encoded = record->encode();
        // A decoded record encodes as the bytes it came from.
        if (encoded.getLength() != size) std::abort();
    } catch (const ZtException& e) {
        if (e.code != ZT_E_BAD_ARGUMENT || record->getVersion() == 1) std::abort();
    }
    return 0;
}
