// Free functions that frame OpenPGP packets (RFC 4880, section 4.2): packet headers and body
// lengths in the new format, including the partial body lengths that the segmented stream writes
// and follows. They keep no state.
#pragma once

#include "api/zt_stream.h"
#include "core/zt_types.h"

// Writes a definite new-format body length (1, 2 or 5 octets, by the limits 191 and 8383) and
// returns the number of octets. Never writes the partial form. Null buf 102; too short a buffer
// 104.
unsigned int ztMakePGPNewPacketSize(unsigned char* buf, unsigned int bufLen, unsigned int bodyLen);

// Reads one new-format body length from `stream` into `buf` (which needs room for 5 octets).
// `final` is false only for a partial length (224..254), where `bodyLen` is 1 << (first & 0x1F).
// Returns false when the stream ends before the length is complete. Null stream or buf 102;
// bufLen below 5: 104.
bool ztGetPGPNewPacketSize(ZtStream* stream, unsigned char* buf, unsigned int bufLen,
                           unsigned int& bodyLen, bool& final);
