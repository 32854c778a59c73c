/*
 * Creates and fills a growable list of counted objects, turning a null object or a failed
 * allocation into ZtException codes.
 */
#include "zip/object_vector.h"

#include <new>

ZtPtr<ObjectVector> ObjectVector::create() { return ZtPtr<ObjectVector>(ztNew<ObjectVector>()); }

ZtObject* ObjectVector::getInterface(u32 id) {
    return id == ZT_CID_OBJECT_VECTOR ? static_cast<ZtObject*>(this) : nullptr;
}

void ObjectVector::push_back(ZtObject* object) {
    if (!object) throw ZtException(ZT_E_BAD_ARGUMENT);
    try {
        items_.emplace_back(object);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}
