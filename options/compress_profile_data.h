// CompressProfileData: an engine compression profile as the option layer keeps it: in the common
// set's profile list and as the XML element `compress_profile` of `compress_profile_list`. The
// record remembers the element it was last loaded from or saved to, so a later save rewrites that
// element and keeps the attributes it does not know.
//
// Element `compress_profile`: `name`, `description` (UTF-8, without value when empty), the method
// as `alg` (a word of tblCompressMethod; Deflate when absent or unknown), `level` (decimal,
// default 0) and `options` ("0x%x", default 0), and one child `compress_filter` per exception
// with the same three method attributes and `filter_ref`, the name of an item filter of usage 1
// in the owning set. An exception whose filter the set does not have is dropped on loading.
#pragma once

#include "api/zt_compress_profile.h"
#include "api/zt_option_data.h"
#include "core/compress_method.h"
#include "core/xml_attribute_text.h"
#include "core/xml_document.h"
#include "core/zt_obj_base.h"

class CompressProfileData : public ZtObjectImpl<ZtObject> {
public:
    // Rows: "store" 0, "implode" 6, "deflate" 8, "deflate64" 9, "norl_implode" 10, "bucc" 11,
    // "bzip2" 12, "x3" 13, "lzma" 14, "ppmd" 98.
    static const NAME_CODE tblCompressMethod[];

    // Wraps `profile`, or a new engine profile for null.
    static ZtPtr<CompressProfileData> create(ZtCompressProfile* profile);

    explicit CompressProfileData(ZtCompressProfile* profile) : profile_(profile) {}

    // 40: the wrapped profile; 2101: the record.
    ZtObject* getInterface(u32 id) override;

    // Remembers `element` and loads the profile from it, looking the exceptions' filters up in
    // `set`. Null element or set: 104; a record without a profile: 102.
    bool loadXML(ZtXMLElement* element, ZtCommonOptionData* set, u32 flags);
    // Remembers `element` unless flags bit 0 is set. Null element: 104; no profile: 102.
    void saveXML(ZtXMLElement* element, u32 flags);

    // The three method attributes. Null element: 104.
    static void loadMethod(ZtXMLElement* element, ZtCompressMethod& method);
    static void saveMethod(ZtXMLElement* element, const ZtCompressMethod& method);

    ZtCompressProfile* getProfile() const noexcept { return profile_.get(); }
    ZtXMLElement* getElement() const noexcept { return element_.get(); }
    void setElement(ZtXMLElement* element) { element_ = element; }

private:
    ZtPtr<ZtCompressProfile> profile_;
    ZtPtr<ZtXMLElement> element_;
};
