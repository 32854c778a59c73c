// ZtStringObject (interface id 52): a reference-counted ZtString, for text that has to live in
// object maps and named-object dictionaries. The hard-link maps of adding and extraction keep the
// name under which a file's first link went into the archive as one.
#pragma once

#include "core/zt_obj_base.h"
#include "core/zt_string.h"

class ZtStringObject final : public ZtObject, public ZtString, public ZtObjBaseMT {
public:
    // A new string object holding `text` (null: empty). Out of memory: 101.
    static ZtPtr<ZtStringObject> create(const wchar_t* text = nullptr) {
        ZtPtr<ZtStringObject> object(ztNew<ZtStringObject>());
        if (text) static_cast<ZtString&>(*object) = text;
        return object;
    }

    u32 addRef() override { return doAddRef(); }
    u32 release() override { return doRelease(); }
    // Answers only 52.
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_STRING_OBJECT ? static_cast<ZtObject*>(this) : nullptr;
    }
};
