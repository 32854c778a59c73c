// ZtDataTransform: a block transform that the cipher stream filters push data through. The ZIP
// strong-encryption streams and the OpenPGP message code get theirs from the crypto provider
// (CryptoProvider::createTransform); the transform streams size their buffers by its block sizes.
#pragma once

#include "core/zt_obj_base.h"
#include "core/zt_types.h"

// Interface id 17.
class ZtDataTransform : public ZtObject {
public:
    // Capability bits; 4 means the transform holds back its last block until the final call.
    virtual u32 capabilities() = 0;
    virtual u32 inputBlockSize() = 0;
    virtual u32 outputBlockSize() = 0;
    // Transforms `inLength` bytes into `out` and returns the bytes written. The call with `final`
    // set finishes the data (padding); a transform serves one data stream.
    virtual u32 transform(const void* in, u32 inLength, void* out, u32 outLength, bool final) = 0;
};

// Capability bit: the last block is only delivered by the final call.
inline constexpr u32 ZT_TRANSFORM_HOLDS_LAST_BLOCK = 4;
