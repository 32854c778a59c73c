// Key rings as certificates: loading the keys of an OpenPGP key ring (a stream, a memory block or
// a file) through the OpenPGP reader, saving certificates as one key-ring payload, and the reader
// the certificate stores' key-ring seam calls (ztReadPGPKeyRing).
#pragma once

#include <vector>

#include "api/zt_certificate.h"
#include "api/zt_session.h"
#include "api/zt_stream.h"
#include "certificates/base_cert.h"

// Appends the certificates of the key ring in `stream` and returns how many. Null session or
// stream 102; a stream that does not start like OpenPGP data 200; a ring that cannot be loaded
// 1009. `flags` is not used.
u32 ztLoadKeyRing(std::vector<ZtPtr<BaseCert>>& certs, ZtSession* session, ZtStream* stream,
                  u32 flags);
u32 ztLoadKeyRing(std::vector<ZtPtr<BaseCert>>& certs, ZtSession* session, const u8* data,
                  u32 length, u32 flags);
u32 ztLoadKeyRing(std::vector<ZtPtr<BaseCert>>& certs, ZtSession* session, const wchar_t* path,
                  u32 flags);
// Writes the saved forms (form 0) of `certs` one after the other into `out`; returns the length.
// A null entry 102; nothing to write 104.
u32 ztSavePayload(const std::vector<ZtPtr<BaseCert>>& certs, ZtBuffer& out);

// The certificate stores' key-ring reader (certificates/key_ring_reader.h).
void ztReadPGPKeyRing(ZtSession* session, ZtStream* stream,
                      std::vector<ZtPtr<ZtCertificate>>& keys);
