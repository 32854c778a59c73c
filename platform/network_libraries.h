// The network libraries, loaded at first use: libcurl (HTTP: time stamps, key servers) and
// OpenLDAP's libldap and liblber (the directory client). A program that links the engine maps
// neither until a job needs one, so a job that needs none (extraction, listing, creation without
// a time stamp) never pays for them or for what they pull in (TLS stacks, Kerberos, SASL ...).
//
// Each is loaded once, by its Debian soname, with every function the engine calls; a library that
// is missing or lacks one of them is not available (null), and the feature that needs it fails
// with 103. The declarations come from the libraries' own headers.
#pragma once

#include <curl/curl.h>
#include <ldap.h>

struct ZtCurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_free) free;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_set) url_set;
};

// libcurl, or null when it cannot be loaded.
const ZtCurlLibrary* ztCurlLibrary() noexcept;

struct ZtLdapLibrary {
    decltype(&::ldap_initialize) initialize;
    decltype(&::ldap_set_option) set_option;
    decltype(&::ldap_start_tls_s) start_tls_s;
    decltype(&::ldap_sasl_bind_s) sasl_bind_s;
    decltype(&::ldap_unbind_ext_s) unbind_ext_s;
    decltype(&::ldap_search_ext_s) search_ext_s;
    decltype(&::ldap_first_entry) first_entry;
    decltype(&::ldap_next_entry) next_entry;
    decltype(&::ldap_first_attribute) first_attribute;
    decltype(&::ldap_next_attribute) next_attribute;
    decltype(&::ldap_get_values_len) get_values_len;
    decltype(&::ldap_value_free_len) value_free_len;
    decltype(&::ldap_memfree) memfree;
    decltype(&::ldap_msgfree) msgfree;
    decltype(&::ldap_bv2escaped_filter_value) bv2escaped_filter_value;
    decltype(&::ber_free) ber_free;
    decltype(&::ber_memfree) ber_memfree;
};

// libldap with liblber, or null when they cannot be loaded.
const ZtLdapLibrary* ztLdapLibrary() noexcept;
