#include "platform/network_libraries.h"

const ZtCurlLibrary* ztCurlLibrary() noexcept {
    static ZtLibraryTable<ZtCurlLibrary> curl(ZtLibraryId::curl);
    return curl.find();
}

const ZtLberLibrary& ztLberLibrary() {
    static ZtLibraryTable<ZtLberLibrary> lber(ZtLibraryId::lber);
    return lber.get();
}

const ZtLdapLibrary& ztLdapLibrary() {
    // liblber first: libldap needs it, and a missing one is named as itself.
    ztLberLibrary();
    static ZtLibraryTable<ZtLdapLibrary> ldap(ZtLibraryId::ldap);
    return ldap.get();
}
