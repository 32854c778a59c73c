// The one seam through which certificate stores read OpenPGP key rings: the OpenPGP payload of a
// store file, the key-ring stores of the session and the key-ring fallback of the certificate
// factories all call ztReadKeyRing. The OpenPGP code installs the reader (it makes its reader for
// the session, attaches the stream, refusing one that does not start like OpenPGP data with 200,
// loads the directory, failing with 1009, and hands back one key object per transferable key, in
// stream order). Until a reader is installed, reading a key ring throws 102.
#pragma once

#include <vector>

#include "api/zt_certificate.h"
#include "api/zt_session.h"
#include "api/zt_stream.h"

// Appends the keys read from `stream` to `keys`; failures throw.
using ZtKeyRingReader = void (*)(ZtSession* session, ZtStream* stream,
                                 std::vector<ZtPtr<ZtCertificate>>& keys);

// Installs the reader (null removes it).
void ztSetKeyRingReader(ZtKeyRingReader reader) noexcept;
// The keys of the key ring in `stream`. A null session or stream, or no reader installed: 102.
std::vector<ZtPtr<ZtCertificate>> ztReadKeyRing(ZtSession* session, ZtStream* stream);
