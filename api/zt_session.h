// ZtSession: the first engine object a program creates and the root every archive context holds.
// It is the engine's crypto provider (ask it for class id 123), keeps five configurable paths, a
// flag word and the listener asked for private-key passphrases, caches certificate stores, and
// offers the table of compression methods. Several jobs may share one session.
#pragma once

#include "api/zt_crypto_provider.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

class ZtCompressMethod;
class ZtPasswordListener;

// The paths of getPath and setPath.
enum ZT_SESSION_PATH : u32 {
    ZT_SESSION_PATH_FILE_SYSTEM = 0,  // normalised when set; read by nothing yet
    ZT_SESSION_PATH_PGP_SECRET_RING = 1,
    ZT_SESSION_PATH_PGP_PUBLIC_RING = 2,
    ZT_SESSION_PATH_7Z_PLUGIN = 3,  // the archive-handler module (p7zip's 7z.so)
    ZT_SESSION_PATH_HTTP = 4,       // handed to the HTTP helper, which does not use it
};

// Session flag bits.
enum ZT_SESSION_FLAGS : u32 {
    ZT_SESSION_FLAG_DEFAULT = 0x0001,
    ZT_SESSION_FLAG_PGP_STORES = 0x2000,  // OpenPGP key rings may serve as certificate stores
};

// Interface id 30.
class ZtSession : public ZtObject {
public:
    // The locale text given at creation (empty when none); never null.
    virtual const wchar_t* getLocale() const = 0;
    // The offered compression methods whose capability bits share a bit with `capabilities`
    // (all of them for 0). The records live for the whole process.
    virtual ZtPtr<ZtObjectIterator<const ZtCompressMethod*>> getCompressMethodIterator(
        u32 capabilities) = 0;
    // Enables every algorithm, then the provider's iterator for `flags`.
    virtual ZtPtr<ZtCryptoAlgIterator> getCryptoAlgIterator(u32 flags) = 0;
    // Paths 0..4 (null when never set); other indexes throw 104.
    virtual const wchar_t* getPath(u32 index) const = 0;
    virtual void setPath(const wchar_t* path, u32 index) = 0;
    virtual u32 getFlags() const = 0;
    virtual void setFlags(u32 value, u32 mask) = 0;
    virtual void setKeyPasswordListener(ZtPasswordListener* listener) = 0;
    // 8: a new empty certificate store; 50: a directory client; any other id: null.
    virtual ZtPtr<ZtObject> createObject(u32 interfaceId, void* parameter) = 0;
    // The listener asked for private-key passphrases (read under the session's lock), or null.
    // No reference is added: the caller holds the session while it uses the listener.
    virtual ZtPasswordListener* getKeyPasswordListener() const = 0;
};

// Creates a session (the first argument is not used; the application passes null for both) that
// carries the archive layer's services (api/session_services.h), which defines this function.
ZtPtr<ZtSession> ztCreateSession(const wchar_t* unused, const wchar_t* locale);
// The build banner.
const char* ztGetBuildStringKestrum();
