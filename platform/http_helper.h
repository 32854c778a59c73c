// The HTTP helper: one blocking GET or POST whose reply body is appended to a buffer. The OpenPGP
// key-server look-up and the RFC 3161 time-stamp request are its users. Network and server
// failures are no exceptions: the result is false and `errorText` says why (never with the
// credentials of the URL). An answer outside 2xx is a failure.
#pragma once

#include "core/zt_buffer.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

// The user, password and path arguments (`text2`, `text3`, `text5`) are accepted and not used;
// credentials go in the URL. `timeout` is the whole request's time-out in seconds (0: 60 s).
// With `flags` bit 0x1 a 0 byte is appended after a non-empty reply, for reading it as text.
bool ztHTTPGet(const wchar_t* url, const wchar_t* text2, const wchar_t* text3,
               const wchar_t* headers, const wchar_t* text5, ZtBuffer& reply, ZtString& errorText,
               u32 flags, u32 timeout = 0);
// A POST of `body`; an empty body sends a GET.
bool ztHTTPPost(const wchar_t* url, const wchar_t* text2, const wchar_t* text3,
                const wchar_t* headers, const wchar_t* text5, const ZtBuffer& body, ZtBuffer& reply,
                ZtString& errorText, u32 flags, u32 timeout = 0);
// The request itself. `headers` holds "Name: value" lines separated by CR LF. A non-empty body is
// POSTed with its "Content-Length". True when a 2xx answer brought at least one byte; the bytes
// are appended to `reply`. `number10` is the time-out in seconds (0: 60 s); `number9` is unused.
bool SendHTTP(const wchar_t* url, const wchar_t* text2, const wchar_t* text3,
              const wchar_t* headers, const wchar_t* text5, const ZtBuffer& body, ZtBuffer& reply,
              ZtString& errorText, u32 number9, u32 number10);
