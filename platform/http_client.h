// One blocking HTTP or HTTPS request through libcurl: the URL loading under the HTTP helper that
// the key-server look-up and the time-stamp request use. TLS certificates are always verified
// (system CA bundle), only http and https are spoken (also after redirects), and a request ends at
// its connect or total time-out or when the progress callback asks to cancel. A user name and
// password in the URL are taken out of it and handed to libcurl separately, so they never appear
// in a URL that libcurl reports, and no error text carries them.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/zt_buffer.h"
#include "core/zt_types.h"

struct HttpRequest {
    std::string url;  // UTF-8
    // Request header fields, each name and value without line ends.
    std::vector<std::pair<std::string, std::string>> headers;
    // A POST of these bytes when `bodySize` is not 0, else a GET.
    const u8* body = nullptr;
    u32 bodySize = 0;
    // Credentials handed to libcurl apart from the URL (not owned; the caller keeps them in wiped
    // buffers). When set they replace any user name and password in the URL.
    const char* user = nullptr;
    const char* password = nullptr;
    u32 connectTimeoutMs = 30000;
    u32 totalTimeoutMs = 60000;
    // Called repeatedly while the request runs with the bytes received and sent so far; false
    // cancels the request.
    std::function<bool(u64 received, u64 sent)> progress;
};

struct HttpResult {
    bool ok = false;           // a 2xx answer arrived in full
    bool cancelled = false;    // the progress callback ended the request
    bool unavailable = false;  // libcurl cannot be loaded: HTTP is not available here
    long status = 0;           // the HTTP status, 0 when none arrived
    std::string error;         // UTF-8 description of the failure, empty on success
};

// The most a reply may hold; a longer reply is a failure.
inline constexpr u32 kHttpMaxReply = 64u << 20;

// Asked repeatedly while a request runs: true stops it. The callers that can be cancelled take one
// and turn a stopped request into their cancel error (4).
using HttpCancelCheck = std::function<bool()>;

// Whether HTTP can be spoken here (libcurl loads; it is loaded at first use).
bool ztHttpAvailable() noexcept;

// Splits `url` (UTF-8) into the URL without user name and password (`bare`), its scheme in lower
// case, and the user name and password (URL-decoded, 0-terminated; pass ZtSimpleSecureBuffers,
// which are wiped; left empty when absent). False when the URL does not parse or HTTP is not
// available.
bool ztHttpSplitUrl(const char* url, std::string& bare, std::string& scheme, ZtBuffer& user,
                    ZtBuffer& password);

// Performs the request. On success the reply body is appended to `reply`; on failure `reply` is
// left as it was. Never throws for network or server failures.
HttpResult ztHttpSend(const HttpRequest& request, ZtBuffer& reply);
