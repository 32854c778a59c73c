/*
 * Turns wide-string arguments into an HttpRequest and runs it through ztHttpSend. A GET goes
 * through ztHTTPPost with an empty body, and both end in SendHTTP, which decides between the two
 * by the body's length. SendHTTP appends to the error text, so ztHTTPPost empties it first; a
 * direct caller gets its text added to whatever is there.
 */
#include "platform/http_helper.h"

#include <algorithm>
#include <string>

#include "platform/http_client.h"

namespace {

constexpr u32 kDefaultTimeoutSeconds = 60;
constexpr u32 kConnectTimeoutSeconds = 30;

// The "Name: value" pairs of CR LF separated lines; lines without ": " and fields holding a lone
// CR or LF are left out, so that no text can add lines of its own to the request.
std::vector<std::pair<std::string, std::string>> parseHeaders(const wchar_t* headers) {
    std::vector<std::pair<std::string, std::string>> fields;
    if (!headers) return fields;
    std::string text = ZtString(headers).toUtf8();
    size_t start = 0;
    // For "A: 1", CR LF, "B: 2" the first line ends at 4 and the next starts at 6; the last finds
    // no CR LF, ends at 10 and sets start to 12, past the text, which ends the loop.
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t colon = line.find(": ");
        if (colon != std::string::npos && colon > 0 &&
            line.find_first_of("\r\n") == std::string::npos) {
            fields.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
        start = end + 2;
    }
    return fields;
}

}  // namespace

bool SendHTTP(const wchar_t* url, const wchar_t*, const wchar_t*, const wchar_t* headers,
              const wchar_t*, const ZtBuffer& body, ZtBuffer& reply, ZtString& errorText, u32,
              u32 number10) {
    HttpRequest request;
    request.url = ZtString(url ? url : L"").toUtf8();
    request.headers = parseHeaders(headers);
    if (body.getLength()) {
        request.body = body.bytes();
        request.bodySize = body.getLength();
        request.headers.emplace_back("Content-Length", std::to_string(body.getLength()));
    }
    u32 seconds = number10 ? number10 : kDefaultTimeoutSeconds;
    // Multiplied in 64 bits so large values cannot wrap, then capped to fit a signed 32-bit
    // integer. With 0 the limits are 60000 ms in total and 30000 ms to connect; with 5 both are
    // 5000 ms.
    request.totalTimeoutMs = static_cast<u32>(std::min<u64>(u64(seconds) * 1000, 0x7FFFFFFF));
    request.connectTimeoutMs = std::min(request.totalTimeoutMs, kConnectTimeoutSeconds * 1000);

    ZtBuffer received;
    HttpResult result = ztHttpSend(request, received);
    // ztHttpSend calls an empty 2xx answer ok and gives no text, so the reason is set here.
    if (result.ok && received.getLength() == 0) result.error = "the reply is empty";
    if (!result.ok || received.getLength() == 0) {
        errorText.append(result.error.c_str(), ZT_ALL, 0);
        return false;
    }
    reply.appendData(received.getData(), received.getLength());
    return true;
}

bool ztHTTPPost(const wchar_t* url, const wchar_t* text2, const wchar_t* text3,
                const wchar_t* headers, const wchar_t* text5, const ZtBuffer& body, ZtBuffer& reply,
                ZtString& errorText, u32 flags, u32 timeout) {
    errorText.truncate(0);
    bool ok = SendHTTP(url, text2, text3, headers, text5, body, reply, errorText, 0, timeout);
    if (ok && reply.getLength() && (flags & 0x1)) {
        const u8 zero = 0;
        reply.appendData(&zero, 1);
    }
    return ok;
}

bool ztHTTPGet(const wchar_t* url, const wchar_t* text2, const wchar_t* text3,
               const wchar_t* headers, const wchar_t* text5, ZtBuffer& reply, ZtString& errorText,
               u32 flags, u32 timeout) {
    return ztHTTPPost(url, text2, text3, headers, text5, ZtBuffer(), reply, errorText, flags,
                      timeout);
}
