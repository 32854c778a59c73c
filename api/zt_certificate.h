// ZtCertificate: one certificate (an X.509 certificate or an OpenPGP key). Signer lists and the
// recipient stores of item options hold certificates by reference; so far they only need to tell
// whether two of them are the same certificate. The certificate layer implements it.
#pragma once

#include "core/zt_obj_base.h"

// Interface id 7.
class ZtCertificate : public ZtObject {
public:
    // True for the same object, false for null, otherwise whether both are the same certificate.
    virtual bool isEqual(ZtCertificate* other) = 0;
};
