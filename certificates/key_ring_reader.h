// The one seam through which certificate stores read OpenPGP key rings: the OpenPGP payload of a
// store file, the key-ring stores of the session and the key-ring fallback of the certificate
// factories all call ztReadKeyRing, which asks the session's services (api/session_services.h).
// The archive layer's services read with the OpenPGP reader (it makes its reader for the session,
// attaches the stream, refusing one that does not start like OpenPGP data with 200, loads the
// directory, failing with 1009, and hands back one key object per transferable key, in stream
// order). A session that carries no services cannot read a key ring: 102.
#pragma once

#include <vector>

#include "api/zt_certificate.h"
#include "api/zt_session.h"
#include "api/zt_stream.h"

// The keys of the key ring in `stream`. A null session or stream, or a session without services:
// 102.
std::vector<ZtPtr<ZtCertificate>> ztReadKeyRing(ZtSession* session, ZtStream* stream);
