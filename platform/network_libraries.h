// The network libraries, loaded at first use (core/library_loader.h): libcurl (HTTP: time
// stamps, key servers) and OpenLDAP's libldap and liblber (the directory client). A program that
// links the engine maps neither until a job needs one, so a job that needs none (extraction,
// listing, creation without a time stamp) never pays for them or for what they pull in (TLS
// stacks, Kerberos, SASL ...).
//
// Each is loaded once, by its Debian soname, with every function the engine calls; a library that
// is missing or lacks one of them is not available, and the feature that needs it fails with 103
// and the message that names the library (ZtLibraryLoader::missingMessage). The declarations come
// from the libraries' own headers.
#pragma once

#include <curl/curl.h>
#include <ldap.h>

#include "core/library_loader.h"

// clang-format off
#define ZT_CURL_FUNCTIONS(F) \
    F(curl_global_init)      \
    F(curl_easy_init)        \
    F(curl_easy_setopt)      \
    F(curl_easy_perform)     \
    F(curl_easy_getinfo)     \
    F(curl_easy_cleanup)     \
    F(curl_easy_strerror)    \
    F(curl_free)             \
    F(curl_slist_append)     \
    F(curl_slist_free_all)   \
    F(curl_url)              \
    F(curl_url_cleanup)      \
    F(curl_url_get)          \
    F(curl_url_set)
// clang-format on

struct ZtCurlLibrary {
    ZT_LIBRARY_FUNCTIONS(ZtCurlLibrary, ZT_CURL_FUNCTIONS)
    // Once per process, before any handle is made (libcurl asks for it that way).
    static bool start(const ZtCurlLibrary& curl) noexcept {
        return curl.curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }
};

// clang-format off
#define ZT_LDAP_FUNCTIONS(F)        \
    F(ldap_initialize)              \
    F(ldap_set_option)              \
    F(ldap_start_tls_s)             \
    F(ldap_sasl_bind_s)             \
    F(ldap_unbind_ext_s)            \
    F(ldap_search_ext_s)            \
    F(ldap_first_entry)             \
    F(ldap_next_entry)              \
    F(ldap_first_attribute)         \
    F(ldap_next_attribute)          \
    F(ldap_get_values_len)          \
    F(ldap_value_free_len)          \
    F(ldap_memfree)                 \
    F(ldap_msgfree)                 \
    F(ldap_bv2escaped_filter_value)
// clang-format on
ZT_LIBRARY_TABLE(ZtLdapLibrary, ZT_LDAP_FUNCTIONS)

#define ZT_LBER_FUNCTIONS(F) F(ber_free) F(ber_memfree)
ZT_LIBRARY_TABLE(ZtLberLibrary, ZT_LBER_FUNCTIONS)

// libcurl, or null when it cannot be used.
const ZtCurlLibrary* ztCurlLibrary() noexcept;

// libldap and liblber; 103 with the message that names the one that cannot be used.
const ZtLdapLibrary& ztLdapLibrary();
const ZtLberLibrary& ztLberLibrary();
