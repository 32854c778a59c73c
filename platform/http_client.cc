/*
 * Performs a blocking transfer through libcurl functions taken from a library loaded at run time,
 * so each entry point first checks that the library is there. A send parses the URL, moves
 * credentials out of it, sets the options, runs the transfer and then sorts the outcome into the
 * result. The callbacks gather the body and record in a shared Transfer why they stopped it. The
 * reply buffer is touched only after a complete 2xx answer, and small owner structs free libcurl's
 * objects on every return path.
 */
#include "platform/http_client.h"

#include <cstring>

#include "core/zt_memory.h"
#include "platform/network_libraries.h"

namespace {

// State shared with libcurl's callbacks for one request. The flags record why a callback stopped
// the transfer, since libcurl's own code for it names only a write error or an abort.
struct Transfer {
    std::string body;
    bool tooLarge = false;
    const HttpRequest* request = nullptr;
    bool cancelled = false;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t n = size * count;
    // The check comes before the append, so the body never exceeds the limit: exactly 67108864
    // bytes pass, one more stops the transfer.
    if (transfer->body.size() + n > kHttpMaxReply) {
        transfer->tooLarge = true;
        return 0;  // makes libcurl stop with a write error
    }
    transfer->body.append(data, n);
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto& progress = transfer->request->progress;
    if (progress && !progress(static_cast<u64>(received), static_cast<u64>(sent))) {
        transfer->cancelled = true;
        return 1;
    }
    return 0;
}

// A string that is wiped before it is freed: the user name and password taken from the URL.
struct SecretText {
    char* text = nullptr;
    ~SecretText() {
        if (text) {
            ztCleanseMemory(text, std::strlen(text));
            ztCurlLibrary()->curl_free(text);
        }
    }
};

struct Handles {
    CURL* easy = nullptr;
    CURLU* url = nullptr;
    curl_slist* headers = nullptr;
    // The easy handle goes first, because it still refers to the URL handle and the header list
    // set as its options.
    ~Handles() {
        // Only ever set once libcurl is loaded.
        if (easy) ztCurlLibrary()->curl_easy_cleanup(easy);
        if (url) ztCurlLibrary()->curl_url_cleanup(url);
        if (headers) ztCurlLibrary()->curl_slist_free_all(headers);
    }
};

// Copies a libcurl string into `out` with its 0 byte (nothing for null).
void keepSecret(const SecretText& text, ZtBuffer& out) {
    out.release();
    // The length counts the 0 byte: "bob" is stored as 4 bytes. An empty string leaves the buffer
    // empty, like a missing one.
    if (text.text && *text.text)
        out.assign(text.text, static_cast<u32>(std::strlen(text.text) + 1));
}

}  // namespace

bool ztHttpAvailable() noexcept { return ztCurlLibrary() != nullptr; }

bool ztHttpSplitUrl(const char* url, std::string& bare, std::string& scheme, ZtBuffer& user,
                    ZtBuffer& password) {
    user.release();
    password.release();
    const ZtCurlLibrary* curl = ztCurlLibrary();
    if (!curl) return false;
    CURLU* h = curl->curl_url();
    if (!h) return false;
    struct Free {
        CURLU* h;
        ~Free() { ztCurlLibrary()->curl_url_cleanup(h); }
    } free{h};
    // CURLU_NON_SUPPORT_SCHEME lets a URL parse even when libcurl cannot transfer its scheme, so
    // the caller can look at the scheme itself.
    if (!url || curl->curl_url_set(h, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return false;
    }
    SecretText name;
    SecretText secret;
    // An absent part leaves its pointer null, which keepSecret turns into an empty buffer, so the
    // return codes are not needed for that case.
    curl->curl_url_get(h, CURLUPART_USER, &name.text, CURLU_URLDECODE);
    curl->curl_url_get(h, CURLUPART_PASSWORD, &secret.text, CURLU_URLDECODE);
    keepSecret(name, user);
    keepSecret(secret, password);
    // Setting a part to null removes it, so the URL read back below has no credentials.
    curl->curl_url_set(h, CURLUPART_USER, nullptr, 0);
    curl->curl_url_set(h, CURLUPART_PASSWORD, nullptr, 0);
    char* text = nullptr;
    if (curl->curl_url_get(h, CURLUPART_SCHEME, &text, 0) != CURLUE_OK || !text) return false;
    scheme = text;
    curl->curl_free(text);
    for (char& c : scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    text = nullptr;
    if (curl->curl_url_get(h, CURLUPART_URL, &text, 0) != CURLUE_OK || !text) return false;
    bare = text;
    curl->curl_free(text);
    return true;
}

HttpResult ztHttpSend(const HttpRequest& request, ZtBuffer& reply) {
    HttpResult result;
    const ZtCurlLibrary* curl = ztCurlLibrary();
    if (!curl) {
        result.unavailable = true;
        // Building the message may throw, for example on allocation; the fixed text then stands
        // in.
        try {
            result.error =
                ZtString(ZtLibraryLoader::of(ZtLibraryId::curl).missingMessage().c_str()).toUtf8();
        } catch (...) {
            result.error = "HTTP is not available (libcurl cannot be loaded)";
        }
        return result;
    }
    Handles h;
    h.easy = curl->curl_easy_init();
    h.url = curl->curl_url();
    if (!h.easy || !h.url) {
        result.error = "the request could not be made (out of memory)";
        return result;
    }
    if (curl->curl_url_set(h.url, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
        result.error = "the URL is not valid";
        return result;
    }
    // Credentials leave the URL and travel through libcurl's own options.
    SecretText user;
    SecretText password;
    curl->curl_url_get(h.url, CURLUPART_USER, &user.text, CURLU_URLDECODE);
    curl->curl_url_get(h.url, CURLUPART_PASSWORD, &password.text, CURLU_URLDECODE);
    curl->curl_url_set(h.url, CURLUPART_USER, nullptr, 0);
    curl->curl_url_set(h.url, CURLUPART_PASSWORD, nullptr, 0);

    char errorBuffer[CURL_ERROR_SIZE] = {0};
    Transfer transfer;
    transfer.request = &request;
    CURL* e = h.easy;
    curl->curl_easy_setopt(e, CURLOPT_CURLU, h.url);
    const char* userName = request.user ? request.user : user.text;
    // The request's credentials replace the URL's as a pair: with a user but no password in the
    // request, the URL's password is not used. A password alone still goes with the URL's user
    // name.
    const char* secret = request.user || request.password ? request.password : password.text;
    if (userName) curl->curl_easy_setopt(e, CURLOPT_USERNAME, userName);
    if (secret) curl->curl_easy_setopt(e, CURLOPT_PASSWORD, secret);
    curl->curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl->curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl->curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl->curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl->curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl->curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for time-outs, which would disturb a process with threads.
    curl->curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl->curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(request.connectTimeoutMs));
    curl->curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeoutMs));
    curl->curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    curl->curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onData);
    curl->curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl->curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl->curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl->curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);

    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        curl_slist* next = curl->curl_slist_append(h.headers, line.c_str());
        // On failure the old list stays valid and is still owned by h, which frees it.
        if (!next) {
            result.error = "the request could not be made (out of memory)";
            return result;
        }
        h.headers = next;
    }
    if (request.bodySize) {
        curl->curl_easy_setopt(e, CURLOPT_POST, 1L);
        // libcurl does not copy these bytes: the caller's body must stay valid until
        // curl_easy_perform returns.
        curl->curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body);
        curl->curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(request.bodySize));
        // No "Expect: 100-continue" round trip: servers that ignore it cost a second each.
        curl_slist* next = curl->curl_slist_append(h.headers, "Expect:");
        if (next) h.headers = next;
    }
    if (h.headers) curl->curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);

    CURLcode code = curl->curl_easy_perform(e);
    // Read before the code is checked, so a transfer that broke off after the header still reports
    // its status.
    curl->curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.status);
    if (code != CURLE_OK) {
        if (code == CURLE_ABORTED_BY_CALLBACK || transfer.cancelled) {
            result.cancelled = true;
            result.error = "the request was cancelled";
        } else if (transfer.tooLarge) {
            result.error = "the reply is too large";
        } else {
            result.error = errorBuffer[0] ? errorBuffer : curl->curl_easy_strerror(code);
        }
        return result;
    }
    if (result.status < 200 || result.status > 299) {
        result.error = "the server answered with HTTP status " + std::to_string(result.status);
        return result;
    }
    if (!transfer.body.empty()) {
        // The cast keeps the value, as onData holds the body to 64 MiB.
        reply.appendData(transfer.body.data(), static_cast<u32>(transfer.body.size()));
    }
    result.ok = true;
    return result;
}
