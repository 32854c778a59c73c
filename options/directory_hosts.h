// The hosts of the built-in LDAP directories, a setting of the build. The global directory is
// offered to the desktop option set and the outside authority's directory to products with
// product flag 0x20; kFormerBuiltInDirectoryHost names where the global directory used to be, and
// loading moves entries naming it to kBuiltInDirectoryHost.
//
// They ship empty: this build has no built-in directory. An empty host matches no entry (the
// former-host move never catches an entry with an empty server), and a built-in directory whose
// host is empty is not offered at all, so no search ever goes to a host nobody configured.
#pragma once

#include "core/zt_string.h"

inline constexpr const wchar_t* kBuiltInDirectoryHost = L"";
inline constexpr const wchar_t* kFormerBuiltInDirectoryHost = L"";
inline constexpr const wchar_t* kAuthorityDirectoryHost = L"";
inline constexpr const wchar_t* kBuiltInDirectoryBase = L"";

// The four values as one set, so that a configuration can be made with others (tests do).
struct DirectoryHosts {
    ZtString builtIn;
    ZtString former;
    ZtString authority;
    ZtString builtInBase;

    // The constants above.
    static DirectoryHosts configured() {
        return {kBuiltInDirectoryHost, kFormerBuiltInDirectoryHost, kAuthorityDirectoryHost,
                kBuiltInDirectoryBase};
    }
    // True when `server` names `host`; an empty host names nothing.
    static bool names(const wchar_t* server, const ZtString& host) {
        return !host.isEmpty() && server && ZtString::compare(server, host.c_str()) == 0;
    }
};
