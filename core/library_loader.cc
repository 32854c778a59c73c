/*
 * Holds the table of libraries opened at run time and the loaders that open them. A loader opens
 * its library when handle is first called and remembers the outcome, good or bad, until loadBy
 * resets it. symbol looks functions up and notes the first one missing; missingMessage turns that
 * state into a sentence for the user, and fail throws it. lock_ guards the state and is not
 * recursive, so a method must release it before calling another that locks.
 */
#include "core/library_loader.h"

#include <dlfcn.h>
#include <syslog.h>

#include "core/text_convert.h"
#include "core/zt_exception.h"
#include "core/zt_string.h"

#ifndef CINDERVOX_7Z_MODULE
// Debian's p7zip-full installs the module here.
#define CINDERVOX_7Z_MODULE "/usr/lib/p7zip/7z.so"
#endif

namespace {

// The Debian sonames of the versions the engine is built against (the later names of the same
// ABI where Debian renamed a library).
const std::vector<ZtLoadedLibrary>& libraries() {
    // Rows stand in the order of ZtLibraryId, because ztLoadedLibrary uses the id as the index; a
    // misplaced row would give a library another one's sonames.
    static const std::vector<ZtLoadedLibrary> list = {
        {ZtLibraryId::crypto,
         "OpenSSL's libcrypto",
         "Encryption, signing and certificates",
         {"libcrypto.so.3"},
         "libssl3 or libssl3t64",
         "main"},
        {ZtLibraryId::lzma, "liblzma", "The LZMA method", {"liblzma.so.5"}, "liblzma5", "main"},
        {ZtLibraryId::wavpack,
         "libwavpack",
         "The WavPack method",
         {"libwavpack.so.1"},
         "libwavpack1",
         "main"},
        {ZtLibraryId::bz2, "libbz2", "The BZip2 method", {"libbz2.so.1.0"}, "libbz2-1.0", "main"},
        {ZtLibraryId::gcrypt,
         "libgcrypt",
         "The IDEA cipher",
         {"libgcrypt.so.20"},
         "libgcrypt20",
         "main"},
        {ZtLibraryId::unrar,
         "the UnRAR library",
         "Reading RAR archives",
         {"libunrar.so.5"},
         "libunrar5",
         "non-free"},
        {ZtLibraryId::curl,
         "libcurl",
         "HTTP (time stamps, key servers)",
         {"libcurl.so.4"},
         "libcurl4 or libcurl4t64",
         "main"},
        {ZtLibraryId::ldap,
         "OpenLDAP's libldap",
         "The LDAP directory client",
         {"libldap-2.5.so.0", "libldap.so.2"},
         "libldap-2.5-0 or libldap2",
         "main"},
        {ZtLibraryId::lber,
         "OpenLDAP's liblber",
         "The LDAP directory client",
         {"liblber-2.5.so.0", "liblber.so.2"},
         "libldap-2.5-0 or libldap2",
         "main"},
        {ZtLibraryId::sevenZip,
         "the 7-Zip module",
         "Reading archives through the 7-Zip module",
         {CINDERVOX_7Z_MODULE},
         "p7zip-full",
         "main"},
    };
    return list;
}

// The separator goes between names only: libldap's two give "libldap-2.5.so.0 or libldap.so.2" in
// the message.
std::string joined(const std::vector<std::string>& names, const char* between) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += between;
        out += name;
    }
    return out;
}

}  // namespace

const std::vector<ZtLoadedLibrary>& ztLoadedLibraries() { return libraries(); }

const ZtLoadedLibrary& ztLoadedLibrary(ZtLibraryId id) {
    // at throws std::out_of_range for an id without a row, such as ZtLibraryId::count.
    return libraries().at(static_cast<size_t>(id));
}

ZtLibraryLoader& ZtLibraryLoader::of(ZtLibraryId id) {
    // A new library changes count and stops the build here. The array below is indexed by id
    // without a check, so it needs an entry at the matching place.
    static_assert(static_cast<size_t>(ZtLibraryId::count) == 10);
    // Never destroyed: tables bound from them may be used while the process ends.
    static ZtLibraryLoader* loaders[] = {
        new ZtLibraryLoader(ZtLibraryId::crypto),  new ZtLibraryLoader(ZtLibraryId::lzma),
        new ZtLibraryLoader(ZtLibraryId::wavpack), new ZtLibraryLoader(ZtLibraryId::bz2),
        new ZtLibraryLoader(ZtLibraryId::gcrypt),  new ZtLibraryLoader(ZtLibraryId::unrar),
        new ZtLibraryLoader(ZtLibraryId::curl),    new ZtLibraryLoader(ZtLibraryId::ldap),
        new ZtLibraryLoader(ZtLibraryId::lber),    new ZtLibraryLoader(ZtLibraryId::sevenZip),
    };
    return *loaders[static_cast<size_t>(id)];
}

void* ZtLibraryLoader::handle() noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    // After a failure, later calls return null at once, without another search or log entry. The
    // lock is held across dlopen, so threads that arrive together wait for one result.
    if (tried_) return handle_;
    tried_ = true;
    const std::vector<std::string>& sonames =
        override_.empty() ? ztLoadedLibrary(id_).sonames : override_;
    // libcrypto is global, as a library linked at start would be: what is loaded later and needs
    // it binds to this copy.
    const int scope = id_ == ZtLibraryId::crypto ? RTLD_GLOBAL : RTLD_LOCAL;
    // The first name that opens wins, so the order in the table is the order of preference. If
    // none opens, dlerror below describes the last attempt.
    for (const std::string& soname : sonames) {
        if ((handle_ = ::dlopen(soname.c_str(), RTLD_NOW | scope))) return handle_;
    }
    const char* why = ::dlerror();
    ::syslog(LOG_USER | LOG_WARNING, "cindervox: %s not loaded: %s", ztLoadedLibrary(id_).name,
             why ? why : "no soname to try");
    return nullptr;
}

void* ZtLibraryLoader::symbol(const char* name) noexcept {
    void* library = handle();
    void* function = library ? ::dlsym(library, name) : nullptr;
    if (library && !function) {
        std::lock_guard<std::mutex> guard(lock_);
        try {
            // Copying the name can run out of memory, and that exception must not leave a noexcept
            // function; the null result still reports the failure.
            if (missingFunction_.empty()) missingFunction_ = name;
        } catch (...) {
        }
    }
    return function;
}

std::wstring ZtLibraryLoader::missingMessage() const {
    const ZtLoadedLibrary& library = ztLoadedLibrary(id_);
    // With liblzma absent the text reads "The LZMA method needs liblzma (liblzma.so.5), which is
    // not installed: install the package liblzma5."
    std::string text = std::string(library.purpose) + " needs " + library.name + " (" +
                       joined(library.sonames, " or ") + "), ";
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!handle_) {
            text += "which is not installed";
        } else if (!missingFunction_.empty()) {
            text += "but the one installed lacks its function " + missingFunction_;
        } else {
            // The library opened and no function was noted as missing, so the failure came after
            // binding.
            text += "but the one installed could not be started";
        }
    }
    text += std::string(": install the package ") + library.package;
    // Only a component other than main is named, as for libunrar5 from non-free.
    if (std::string(library.component) != "main")
        text += std::string(" from Debian's ") + library.component + " component";
    text += ".";
    return ZtString(text.c_str(), ZT_ALL, ZT_CP_UTF8).toWString();
}

void ZtLibraryLoader::fail() const {
    std::wstring message;
    // Building the text may itself throw. The caller then still gets ZT_E_NOT_AVAILABLE, only
    // without a message.
    try {
        message = missingMessage();
    } catch (...) {
    }
    throw ZtException(ZT_E_NOT_AVAILABLE, message.empty() ? nullptr : message.c_str());
}

std::vector<std::string> ZtLibraryLoader::sonames() const {
    // The list is copied out under the lock, since loadBy may replace override_ at any time.
    std::lock_guard<std::mutex> guard(lock_);
    return override_.empty() ? ztLoadedLibrary(id_).sonames : override_;
}

// An empty list removes the override, and the table's sonames apply again.
void ZtLibraryLoader::setSonamesForTests(std::initializer_list<const char*> sonames) {
    loadBy(std::vector<std::string>(sonames.begin(), sonames.end()));
}

void ZtLibraryLoader::loadBy(std::vector<std::string> sonames) {
    std::lock_guard<std::mutex> guard(lock_);
    override_ = std::move(sonames);
    tried_ = false;
    // The old library is not closed, so function addresses already taken from it stay valid. With
    // tried_ cleared, the next handle call searches again.
    handle_ = nullptr;
    missingFunction_.clear();
    generation_.fetch_add(1, std::memory_order_acq_rel);
}
