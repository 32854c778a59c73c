#include "options/sfx_option_data.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "support/xml_text.h"

namespace {
namespace sfx_option_data_test {
namespace {

using cvtest::errorCode;

struct Element {
    explicit Element(const std::string& text)
        : document(cvtest::parseXml(text)), element(document ? document->getElement(0) : nullptr) {}
    ZtPtr<ZtXMLElement> document;
    ZtPtr<ZtXMLElement> element;
};

TEST(SfxOptionData, ResetValuesByOptionType) {
    ZtPtr<SfxOptionData> gui = SfxOptionData::create(0x4000001, ZT_OPTION_TYPE_GUI);
    ZtPtr<SfxOptionData> cli = SfxOptionData::create(0x4000000, ZT_OPTION_TYPE_CLI);
    EXPECT_EQ(gui->getFlags(), 1);
    EXPECT_EQ(cli->getFlags(), 0);
    EXPECT_EQ(gui->getEngineID(), 0x4000001u);
    EXPECT_EQ(gui->getDefaultEngineID(), 0x4000001u);
    EXPECT_STREQ(gui->getUIType(), L"{01D04DD2-61E7-11d1-8807-0000E8C9F421}");
    EXPECT_EQ(gui->getDestination(), nullptr);
    EXPECT_EQ(gui->getTitle(), nullptr);
    EXPECT_FALSE(gui->isDirty());
}

TEST(SfxOptionData, AnswersTheSelfExtractorInterfaces) {
    ZtPtr<SfxOptionData> sfx = SfxOptionData::create(1, ZT_OPTION_TYPE_GUI);
    for (u32 id : {u32(ZT_IID_SFX_OPTIONS), u32(ZT_IID_ZIP_SFX_OPTIONS),
                   u32(ZT_IID_SFX_OPTION_DATA), u32(ZT_CID_SFX_OPTION_DATA)})
        EXPECT_EQ(sfx->getInterface(id), static_cast<ZtObject*>(sfx.get())) << id;
    EXPECT_EQ(sfx->getInterface(ZT_CID_ZIP_SFX_OPTIONS), nullptr);
    EXPECT_EQ(ztGetInterface<ZtZipSfxOptions>(sfx.get(), ZT_IID_ZIP_SFX_OPTIONS)->getFlags(), 1);
}

TEST(SfxOptionData, StreamOperationsDoNothing) {
    ZtPtr<SfxOptionData> sfx = SfxOptionData::create(1, ZT_OPTION_TYPE_GUI);
    sfx->setTitle(L"t");
    sfx->setDirty(false);
    EXPECT_FALSE(sfx->load(nullptr));
    sfx->save(nullptr);
    EXPECT_EQ(sfx->getPlatform(nullptr, 0x5A4D), 0u);
    EXPECT_EQ(sfx->getSize(), 0u);
    EXPECT_STREQ(sfx->getTitle(), L"t");
    EXPECT_FALSE(sfx->isDirty());
    EXPECT_EQ(sfx->getProgramGroupName(), nullptr);
    EXPECT_EQ(sfx->getProgramGroupItems(), nullptr);
    EXPECT_EQ(sfx->getRegisterExtensionsDisplay(), nullptr);
}

TEST(SfxOptionData, SettersMarkDirtyAndResetKeepsTheMark) {
    ZtPtr<SfxOptionData> sfx = SfxOptionData::create(7, ZT_OPTION_TYPE_CLI);
    sfx->setTitle(L"Setup");
    EXPECT_TRUE(sfx->isDirty());
    sfx->reset();
    EXPECT_EQ(sfx->getTitle(), nullptr);
    EXPECT_TRUE(sfx->isDirty());
    sfx->setDirty(false);
    sfx->setEngineID(9);
    EXPECT_TRUE(sfx->isDirty());
    sfx->setDirty(false);
    sfx->setDestination(nullptr);
    EXPECT_TRUE(sfx->isDirty());
    EXPECT_EQ(sfx->getDestination(), nullptr);
}

TEST(SfxOptionData, LoadStartsFromTheResetValues) {
    ZtPtr<SfxOptionData> sfx = SfxOptionData::create(0x4000001, ZT_OPTION_TYPE_GUI);
    sfx->setDestination(L"/old");
    sfx->setTitle(L"old");
    sfx->setEngineID(5);
    Element e("<sfx_option engine_id=\"zz\" flags=\"on\"><title></title><run_after/></sfx_option>");
    EXPECT_TRUE(sfx->loadXML(e.element.get(), 0));
    EXPECT_EQ(sfx->getDestination(), nullptr);
    EXPECT_EQ(sfx->getTitle(), nullptr);
    EXPECT_EQ(sfx->getEngineID(), 0x4000001u);
    EXPECT_EQ(sfx->getFlags(), 1);
    EXPECT_FALSE(sfx->isDirty());
    EXPECT_EQ(sfx->getElement(), e.element.get());
}

TEST(SfxOptionData, FreshDesktopSettingsAreWrittenWithEmptyChildren) {
    ZtPtr<SfxOptionData> sfx = SfxOptionData::create(0x4000001, ZT_OPTION_TYPE_GUI);
    sfx->setTitle(L"x");
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> e = document->addElement("sfx_option", false);
    sfx->setTitle(nullptr);
    sfx->saveXML(e.get(), 0);
    EXPECT_FALSE(sfx->isDirty());
    EXPECT_EQ(cvtest::xmlText(e.get()),
              "<sfx_option engine_id=\"0x4000001\" flags=\"0x1\" "
              "ui_type=\"{01D04DD2-61E7-11d1-8807-0000E8C9F421}\"><destination/>"
              "<program_group/><register_extension/><title/><run_after/></sfx_option>");
    EXPECT_EQ(errorCode([&] { sfx->saveXML(nullptr, 0); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(errorCode([&] { sfx->loadXML(nullptr, 0); }), ZT_E_BAD_ARGUMENT);
}

TEST(SfxOptionData, TextsRoundTripAsUtf8) {
    ZtPtr<SfxOptionData> sfx = SfxOptionData::create(1, ZT_OPTION_TYPE_CLI);
    sfx->setTitle(L"Entpacken \u00e4 \U0001F600 <&>");
    sfx->setRunAfter(L"a \"b\"");
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> e = document->addElement("sfx_option", false);
    sfx->saveXML(e.get(), 0);
    Element back(cvtest::xmlText(document.get()));
    ZtPtr<SfxOptionData> other = SfxOptionData::create(1, ZT_OPTION_TYPE_CLI);
    other->loadXML(back.element.get(), 0);
    EXPECT_STREQ(other->getTitle(), sfx->getTitle());
    EXPECT_STREQ(other->getRunAfter(), sfx->getRunAfter());
}

}  // namespace

}  // namespace sfx_option_data_test
}  // namespace
