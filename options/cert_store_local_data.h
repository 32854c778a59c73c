// CertStoreLocalData: the local-store entry of the certificate-store configuration
// (cert_config_data.h), and its element `local_store`: `name`, `description` (UTF-8), `flags`
// ("0x%x", read default 1), `open_flags` ("0x%x", read default 0) and `location` (UTF-8). Open
// flags 0 without a location mean the session's own stores.
#pragma once

#include "api/zt_cert_config_data.h"
#include "core/xml_document.h"
#include "core/zt_obj_base.h"
#include "core/zt_string.h"

class CertStoreLocalData : public ZtObjectImpl<ZtCertStoreLocalData> {
public:
    static ZtPtr<CertStoreLocalData> create();

    // 2015, 2016 and 2115: the entry.
    ZtObject* getInterface(u32 id) override;

    const wchar_t* getName() override { return name_.c_str(); }
    void setName(const wchar_t* name) override { name_ = ZtString(name ? name : L""); }
    const wchar_t* getDescription() override { return description_.c_str(); }
    void setDescription(const wchar_t* description) override {
        description_ = ZtString(description ? description : L"");
    }
    u32 getFlags() override { return flags_; }
    void setFlags(u32 flags) override { flags_ = flags; }
    ZT_CERT_STORE_ENTRY_TYPE getType() override { return ZT_CERT_STORE_ENTRY_LOCAL; }
    u32 getOpenFlags() override { return openFlags_; }
    void setOpenFlags(u32 flags) override { openFlags_ = flags; }
    const wchar_t* getLocation() override { return location_.c_str(); }
    void setLocation(const wchar_t* location) override {
        location_ = ZtString(location ? location : L"");
    }

    // Back to the defaults: empty texts, flags 1, open flags 0.
    void clear();
    // Clears, then reads the element. Null: 104.
    void loadXML(ZtXMLElement* element, u32 form);
    // Writes any local-store entry into `element`. Null arguments: 104.
    static void saveXML(ZtXMLElement* element, ZtCertStoreLocalData* entry);

private:
    ZtString name_;
    ZtString description_;
    u32 flags_ = ZT_CERT_STORE_ENTRY_SEARCHED;
    u32 openFlags_ = 0;
    ZtString location_;
};
