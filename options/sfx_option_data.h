// SfxOptionData: the self-extractor settings of the common option set (see
// api/zt_sfx_option_data.h), with their XML element `sfx_option`: attributes `engine_id` and
// `flags` ("0x%x") and `ui_type` (UTF-8), and the child elements `destination`, `program_group`,
// `register_extension`, `title` and `run_after` holding their text. The UI type, program groups
// and the program to run afterwards are carried for the self-extractor stub; nothing here acts on
// them. The block inside archives is the ZIP code's; load, save and getPlatform of a stream do
// nothing here.
#pragma once

#include "api/zt_option_data.h"
#include "api/zt_sfx_option_data.h"
#include "core/xml_document.h"
#include "core/zt_obj_base.h"
#include "core/zt_string.h"

class SfxOptionData : public ZtObjectImpl<ZtSfxOptionData> {
public:
    // The UI type after reset.
    static constexpr const wchar_t* kDefaultUIType = L"{01D04DD2-61E7-11d1-8807-0000E8C9F421}";
    // The engine id the common set gives: this ORed with 1 for the desktop set.
    static constexpr u32 kEngineIdBase = 0x4000000;

    // A new object in its reset state (flags 1 for the desktop type, else 0).
    static ZtPtr<SfxOptionData> create(u32 defaultEngineId, ZT_OPTION_TYPE type);

    SfxOptionData(u32 defaultEngineId, ZT_OPTION_TYPE type);

    // 47, 48, 2010 and 2112: the object.
    ZtObject* getInterface(u32 id) override;

    bool load(ZtStream*) override { return false; }
    void save(ZtStream*) override {}
    u32 getPlatform(ZtStream*, u32) override { return 0; }
    u16 getFlags() override { return flags_; }
    void setFlags(u16 flags) override;
    const wchar_t* getDestination() override { return text(destination_); }
    void setDestination(const wchar_t* destination) override;
    const wchar_t* getProgramGroups() override { return text(programGroups_); }
    const wchar_t* getProgramGroupName() override { return nullptr; }
    const wchar_t* getProgramGroupItems() override { return nullptr; }
    void setProgramGroups(const wchar_t* groups) override;
    const wchar_t* getRegisterExtensions() override { return text(registerExtensions_); }
    const wchar_t* getRegisterExtensionsDisplay() override { return nullptr; }
    void setRegisterExtensions(const wchar_t* extensions) override;
    const wchar_t* getTitle() override { return text(title_); }
    void setTitle(const wchar_t* title) override;
    const wchar_t* getRunAfter() override { return text(runAfter_); }
    void setRunAfter(const wchar_t* command) override;
    const wchar_t* getUIType() override { return text(uiType_); }
    void setUIType(const wchar_t* type) override;
    u32 getSize() override { return 0; }
    u32 getEngineID() override { return engineId_; }
    void setEngineID(u32 id) override;
    u32 getDefaultEngineID() override { return defaultEngineId_; }
    void reset() override;
    bool isDirty() override { return dirty_; }
    void setDirty(bool dirty) override { dirty_ = dirty; }

    // Resets, remembers `element` and loads from it; clears dirty. Null: 104.
    bool loadXML(ZtXMLElement* element, u32 flags);
    // Remembers `element` and writes into it; clears dirty. Null: 104.
    void saveXML(ZtXMLElement* element, u32 flags);

    ZtXMLElement* getElement() const noexcept { return element_.get(); }

private:
    // The getters answer null for an empty text.
    static const wchar_t* text(const ZtString& value) noexcept {
        return value.isEmpty() ? nullptr : value.c_str();
    }
    void replace(ZtString& field, const wchar_t* value);

    bool dirty_ = false;
    u16 flags_ = 0;
    ZtString destination_;
    ZtString programGroups_;
    ZtString registerExtensions_;
    ZtString title_;
    ZtString runAfter_;
    ZtString uiType_;
    u32 engineId_ = 0;
    u32 defaultEngineId_;
    ZT_OPTION_TYPE optionType_;
    ZtPtr<ZtXMLElement> element_;
};
