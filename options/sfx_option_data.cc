/*
 * Holds the self-extractor settings in memory and moves them to and from one XML element. Each
 * setter here stores its value and raises dirty_, the text setters through replace; loadXML and
 * saveXML lower it once all values have been moved. reset supplies the starting values for both
 * the constructor and loadXML, so nothing from an earlier element survives a load. Both XML
 * methods keep the element they were given in element_.
 */
#include "options/sfx_option_data.h"

#include "core/zt_exception.h"
#include "options/option_xml.h"

namespace {

// Pairs a child element name with the text field it fills, so loadXML can read the texts in one
// loop.
struct ChildField {
    const char* name;
    ZtString SfxOptionData::*field;
};

}  // namespace

ZtPtr<SfxOptionData> SfxOptionData::create(u32 defaultEngineId, ZT_OPTION_TYPE type) {
    return ZtPtr<SfxOptionData>(ztNew<SfxOptionData>(defaultEngineId, type));
}

SfxOptionData::SfxOptionData(u32 defaultEngineId, ZT_OPTION_TYPE type)
    : defaultEngineId_(defaultEngineId), optionType_(type) {
    // reset reads defaultEngineId_ and optionType_, so the initializer list has to set both first.
    reset();
}

ZtObject* SfxOptionData::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_SFX_OPTIONS:
        case ZT_IID_ZIP_SFX_OPTIONS:
        case ZT_IID_SFX_OPTION_DATA:
        case ZT_CID_SFX_OPTION_DATA: return this;
        default: return nullptr;
    }
}

// Null is stored as an empty text, which the getters answer as null again.
void SfxOptionData::replace(ZtString& field, const wchar_t* value) {
    field = ZtString(value ? value : L"");
    dirty_ = true;
}

void SfxOptionData::setFlags(u16 flags) {
    flags_ = flags;
    dirty_ = true;
}
void SfxOptionData::setDestination(const wchar_t* destination) {
    replace(destination_, destination);
}
void SfxOptionData::setProgramGroups(const wchar_t* groups) { replace(programGroups_, groups); }
void SfxOptionData::setRegisterExtensions(const wchar_t* extensions) {
    replace(registerExtensions_, extensions);
}
void SfxOptionData::setTitle(const wchar_t* title) { replace(title_, title); }
void SfxOptionData::setRunAfter(const wchar_t* command) { replace(runAfter_, command); }
void SfxOptionData::setUIType(const wchar_t* type) { replace(uiType_, type); }
void SfxOptionData::setEngineID(u32 id) {
    engineId_ = id;
    dirty_ = true;
}

// Leaves dirty_ and element_ as they were.
void SfxOptionData::reset() {
    flags_ = optionType_ == ZT_OPTION_TYPE_GUI ? 1 : 0;
    destination_.truncate(0);
    programGroups_.truncate(0);
    registerExtensions_.truncate(0);
    title_.truncate(0);
    runAfter_.truncate(0);
    // The one text with a non-empty default, so getUIType answers a text after a reset.
    uiType_ = ZtString(kDefaultUIType);
    engineId_ = defaultEngineId_;
}

bool SfxOptionData::loadXML(ZtXMLElement* element, u32 /*flags*/) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    reset();
    element_ = element;
    OptionXML::readU32(element, "engine_id", engineId_);
    OptionXML::readU16(element, "flags", flags_);
    OptionXML::readText(element, "ui_type", uiType_);
    // The table sits inside the member function because it names private fields.
    static const ChildField children[] = {
        {"destination", &SfxOptionData::destination_},
        {"program_group", &SfxOptionData::programGroups_},
        {"register_extension", &SfxOptionData::registerExtensions_},
        {"title", &SfxOptionData::title_},
        {"run_after", &SfxOptionData::runAfter_},
    };
    for (const ChildField& child : children)
        OptionXML::readChildText(element, child.name, this->*child.field);
    dirty_ = false;
    return true;
}

void SfxOptionData::saveXML(ZtXMLElement* element, u32 /*flags*/) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    element_ = element;
    // The names must match those loadXML reads, or a saved value would not come back.
    OptionXML::writeHex(element, "engine_id", engineId_);
    OptionXML::writeHex(element, "flags", flags_);
    OptionXML::writeText(element, "ui_type", uiType_.c_str());
    OptionXML::writeChildText(element, "destination", destination_.c_str());
    OptionXML::writeChildText(element, "program_group", programGroups_.c_str());
    OptionXML::writeChildText(element, "register_extension", registerExtensions_.c_str());
    OptionXML::writeChildText(element, "title", title_.c_str());
    OptionXML::writeChildText(element, "run_after", runAfter_.c_str());
    dirty_ = false;
}
