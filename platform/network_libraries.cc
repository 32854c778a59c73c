#include "platform/network_libraries.h"

#include <dlfcn.h>

#include <initializer_list>

namespace {

// The first of `sonames` that loads, kept for the life of the process (never closed: the
// functions taken from it stay in use).
void* load(std::initializer_list<const char*> sonames) {
    for (const char* soname : sonames) {
        // RTLD_LOCAL: the symbols serve only the pointers taken here, never other lookups.
        if (void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) return handle;
    }
    return nullptr;
}

// Sets `function` to `name` from `handle`; false when it is missing.
template <class F>
bool take(void* handle, F& function, const char* name) {
    function = reinterpret_cast<F>(::dlsym(handle, name));
    return function != nullptr;
}

ZtCurlLibrary* loadCurl() {
    void* handle = load({"libcurl.so.4"});
    if (!handle) return nullptr;
    static ZtCurlLibrary curl;
    bool ok =
        take(handle, curl.global_init, "curl_global_init") &&
        take(handle, curl.easy_init, "curl_easy_init") &&
        take(handle, curl.easy_setopt, "curl_easy_setopt") &&
        take(handle, curl.easy_perform, "curl_easy_perform") &&
        take(handle, curl.easy_getinfo, "curl_easy_getinfo") &&
        take(handle, curl.easy_cleanup, "curl_easy_cleanup") &&
        take(handle, curl.easy_strerror, "curl_easy_strerror") &&
        take(handle, curl.free, "curl_free") &&
        take(handle, curl.slist_append, "curl_slist_append") &&
        take(handle, curl.slist_free_all, "curl_slist_free_all") &&
        take(handle, curl.url, "curl_url") && take(handle, curl.url_cleanup, "curl_url_cleanup") &&
        take(handle, curl.url_get, "curl_url_get") && take(handle, curl.url_set, "curl_url_set");
    if (!ok) return nullptr;
    // Once per process, before any handle is made (libcurl asks for it that way).
    if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &curl;
}

ZtLdapLibrary* loadLdap() {
    void* lber = load({"liblber-2.5.so.0", "liblber.so.2"});
    void* handle = load({"libldap-2.5.so.0", "libldap.so.2"});
    if (!lber || !handle) return nullptr;
    static ZtLdapLibrary ldap;
    bool ok = take(handle, ldap.initialize, "ldap_initialize") &&
              take(handle, ldap.set_option, "ldap_set_option") &&
              take(handle, ldap.start_tls_s, "ldap_start_tls_s") &&
              take(handle, ldap.sasl_bind_s, "ldap_sasl_bind_s") &&
              take(handle, ldap.unbind_ext_s, "ldap_unbind_ext_s") &&
              take(handle, ldap.search_ext_s, "ldap_search_ext_s") &&
              take(handle, ldap.first_entry, "ldap_first_entry") &&
              take(handle, ldap.next_entry, "ldap_next_entry") &&
              take(handle, ldap.first_attribute, "ldap_first_attribute") &&
              take(handle, ldap.next_attribute, "ldap_next_attribute") &&
              take(handle, ldap.get_values_len, "ldap_get_values_len") &&
              take(handle, ldap.value_free_len, "ldap_value_free_len") &&
              take(handle, ldap.memfree, "ldap_memfree") &&
              take(handle, ldap.msgfree, "ldap_msgfree") &&
              take(handle, ldap.bv2escaped_filter_value, "ldap_bv2escaped_filter_value") &&
              take(lber, ldap.ber_free, "ber_free") && take(lber, ldap.ber_memfree, "ber_memfree");
    return ok ? &ldap : nullptr;
}

}  // namespace

const ZtCurlLibrary* ztCurlLibrary() noexcept {
    // A function-local static: loaded by the first caller, once, whichever thread.
    static const ZtCurlLibrary* curl = loadCurl();
    return curl;
}

const ZtLdapLibrary* ztLdapLibrary() noexcept {
    static const ZtLdapLibrary* ldap = loadLdap();
    return ldap;
}
