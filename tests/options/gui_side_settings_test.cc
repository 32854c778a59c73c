// The desktop set's side records: the mail-attachment settings (pattern lists without empty
// entries, the domain lists that reset keeps, product defaults, loading attributes with and
// without values), the list view (default columns, column children, getColumns bounds) and the
// virus-scanner record, each loaded and saved through its XML element.
#include <gtest/gtest.h>

#include <string>

#include "options/mail_attach_data.h"
#include "options/view_option_data.h"
#include "options/virus_scan_data.h"
#include "support/xml_text.h"

namespace {
namespace gui_side_settings_test {
namespace {

using cvtest::parseXml;
using cvtest::xmlAttributes;

// Shows a null pointer as "(null)", since a std::wstring must not be built from null. It also
// keeps a null list distinguishable from an empty string in the comparisons.
std::wstring text(const wchar_t* s) { return s ? s : L"(null)"; }

// The first child of the document named `name`.
ZtPtr<ZtXMLElement> element(ZtXMLElement* document, const char* name) {
    return document->findElement(name);
}

// The same inputs run through both pattern setters and both domain filters, which must all store
// the same result. In ";;*.zip;;*.gif;" the empty entries go and the rest is joined by single
// semicolons. A list with nothing left is stored as null, not as an empty string. Entries are not
// trimmed, so " ; " stays as two entries of one space each.
TEST(MailAttachDataTest, PatternListsDropEmptyEntries) {
    struct Case {
        const wchar_t* in;
        const wchar_t* stored;
    } cases[] = {
        {L";;*.zip;;*.gif;", L"*.zip;*.gif"},
        {L"*.zip", L"*.zip"},
        {L";", L"(null)"},
        {L"", L"(null)"},
        {nullptr, L"(null)"},
        {L"a;b;c", L"a;b;c"},
        {L";;;a;;;;b;;;;", L"a;b"},
        {L" ; ", L" ; "},
    };
    for (const Case& c : cases) {
        // A new record starts with the default skip list, so the inputs that end as "(null)" also
        // show that the setter clears a list that was there.
        ZtPtr<MailAttachData> mail = MailAttachData::create(0, 0);
        mail->setSkipPattern(c.in);
        EXPECT_EQ(text(mail->getSkipPattern()), c.stored) << text(c.in);
        mail->setCompressPattern(c.in);
        EXPECT_EQ(text(mail->getCompressPattern()), c.stored) << text(c.in);
        mail->setFilter(ZT_MAIL_FILTER_SKIP_DOMAINS, c.in);
        EXPECT_EQ(text(mail->getFilter(ZT_MAIL_FILTER_SKIP_DOMAINS)), c.stored);
        mail->setFilter(ZT_MAIL_FILTER_COMPRESS_DOMAINS, c.in);
        EXPECT_EQ(text(mail->getFilter(ZT_MAIL_FILTER_COMPRESS_DOMAINS)), c.stored);
    }
}

TEST(MailAttachDataTest, DefaultsResetAndUnknownFilterKinds) {
    ZtPtr<MailAttachData> mail = MailAttachData::create(0, 0);
    EXPECT_EQ(mail->getFlags(), 0xE084Fu);
    EXPECT_EQ(mail->getMinSize(), 0u);
    EXPECT_EQ(text(mail->getSkipPattern()), L"*.zip;*.gif;*.jpeg;*.jpg;*.png");
    EXPECT_EQ(mail->getCompressPattern(), nullptr);
    EXPECT_EQ(text(mail->getName()), L"Cindervox Attachments");
    EXPECT_EQ(text(mail->getExtension()), L"zip");
    EXPECT_FALSE(mail->isDirty());
    // Product flag 0x04 adds the bits 0x90 to the default: 0xE084F | 0x90 = 0xE08DF.
    EXPECT_EQ(MailAttachData::create(0, 0x04)->getFlags(), 0xE08DFu);

    // An unknown kind is ignored on writing and reads as null. This runs before the other setters
    // because the check needs a record that is not dirty yet.
    mail->setFilter(static_cast<ZT_MAIL_FILTER>(7), L"x");
    EXPECT_FALSE(mail->isDirty());
    EXPECT_EQ(mail->getFilter(static_cast<ZT_MAIL_FILTER>(7)), nullptr);

    mail->setFilter(ZT_MAIL_FILTER_SKIP_DOMAINS, L"a.test");
    mail->setFilter(ZT_MAIL_FILTER_COMPRESS_DOMAINS, L"b.test");
    // The second argument names the bits to clear and the first the bits to set afterwards, even
    // outside the cleared ones: 0xE084F without 0xF is 0xE0840, and with 0x10 it is 0xE0850.
    mail->setFlags(0x10, 0xF);
    EXPECT_EQ(mail->getFlags(), 0xE0850u);
    mail->setMinSize(5);
    mail->setSkipPattern(L"*.x");
    EXPECT_TRUE(mail->isDirty());
    // Flags, size and skip pattern return to their defaults, but the two domain lists stay, so a
    // caller that wants them gone has to clear them separately.
    mail->reset();
    EXPECT_EQ(mail->getFlags(), 0xE084Fu);
    EXPECT_EQ(mail->getMinSize(), 0u);
    EXPECT_EQ(text(mail->getSkipPattern()), L"*.zip;*.gif;*.jpeg;*.jpg;*.png");
    EXPECT_EQ(text(mail->getFilter(ZT_MAIL_FILTER_SKIP_DOMAINS)), L"a.test");
    EXPECT_EQ(text(mail->getFilter(ZT_MAIL_FILTER_COMPRESS_DOMAINS)), L"b.test");
    EXPECT_TRUE(mail->isDirty());  // reset keeps the dirty flag

    // The record answers three interface ids with the same object and an id it does not serve with
    // null. The cast brings both sides to the ZtObject base before the addresses are compared.
    EXPECT_EQ(mail->getInterface(2017), static_cast<ZtObject*>(mail.get()));
    EXPECT_EQ(mail->getInterface(2122), static_cast<ZtObject*>(mail.get()));
    EXPECT_EQ(mail->getInterface(2116), static_cast<ZtObject*>(mail.get()));
    EXPECT_EQ(mail->getInterface(2009), nullptr);
}

TEST(MailAttachDataTest, LoadsPresentAttributesAndSavesAllOfThem) {
    // An absent attribute gives the default, while one that is present but empty or without a
    // value clears the list to null. Numbers follow their prefix: "017" is octal, 1*8 + 7 = 15,
    // "12" is decimal, and "0x100000000" is 2^32, which needs the 64-bit size. Flags that are no
    // number leave the default.
    struct Case {
        const char* xml;
        const wchar_t* skip;
        u32 flags;
        u64 minSize;
    } cases[] = {
        {"<mail_attach/>", L"*.zip;*.gif;*.jpeg;*.jpg;*.png", 0xE084F, 0},
        {"<mail_attach skip/>", L"(null)", 0xE084F, 0},
        {"<mail_attach skip=\"\"/>", L"(null)", 0xE084F, 0},
        // Loaded lists stand as written.
        {"<mail_attach skip=\";a;;b\" flags=\"0x10\" min_size=\"017\"/>", L";a;;b", 0x10, 15},
        {"<mail_attach flags=\"12\" min_size=\"0x100000000\"/>", L"*.zip;*.gif;*.jpeg;*.jpg;*.png",
         12, 0x100000000ull},
        {"<mail_attach flags=\"junk\"/>", L"*.zip;*.gif;*.jpeg;*.jpg;*.png", 0xE084F, 0},
    };
    for (const Case& c : cases) {
        ZtPtr<ZtXMLElement> document = parseXml(c.xml);
        ZtPtr<MailAttachData> mail = MailAttachData::create(0, 0);
        // Puts in a foreign list and makes the record dirty, so the checks show that loading
        // resets what the element leaves out and clears the dirty flag.
        mail->setSkipPattern(L"dirty");
        EXPECT_TRUE(mail->loadXML(element(document.get(), "mail_attach").get(), 0));
        EXPECT_FALSE(mail->isDirty()) << c.xml;
        EXPECT_EQ(text(mail->getSkipPattern()), c.skip) << c.xml;
        EXPECT_EQ(mail->getFlags(), c.flags) << c.xml;
        EXPECT_EQ(mail->getMinSize(), c.minSize) << c.xml;
    }

    ZtPtr<MailAttachData> mail = MailAttachData::create(0, 0);
    mail->setFilter(ZT_MAIL_FILTER_COMPRESS_DOMAINS, L"b.test;c.test");
    mail->setName(L"Anhänge");
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> out = document->addElement("mail_attach", false);
    mail->saveXML(out.get(), 0);
    // Lists that are null are still written, as empty attributes. That matters for the skip list,
    // since leaving the attribute out would bring the default patterns back on the next load. The
    // ä of the name is saved as the two UTF-8 bytes c3 a4.
    EXPECT_EQ(xmlAttributes(out.get()),
              "flags=0xe084f\nmin_size=0\nskip=*.zip;*.gif;*.jpeg;*.jpg;*.png\ncompress=\n"
              "skip_domain=\ncompress_domain=b.test;c.test\nname=Anh\xc3\xa4nge\nextension=zip\n");
    EXPECT_THROW(mail->loadXML(nullptr, 0), ZtException);
    EXPECT_THROW(mail->saveXML(nullptr, 0), ZtException);
}

using Column = ZtViewOptionData::ColumnInfo;

// Writes each column as id:flags:width followed by a space, so a whole list, order included, can
// be compared as one string. "2:1:80 " is column 2 with flag 1 and width 80.
std::string columns(ViewOptionData* view) {
    std::vector<Column> list(view->getColumnCount());
    view->getColumns(static_cast<u32>(list.size()), list.data());
    std::string out;
    for (const Column& c : list)
        out += std::to_string(c.id) + ":" + std::to_string(c.flags) + ":" +
               std::to_string(c.width) + " ";
    return out;
}

// Order matters here: the six columns with flag 1 come first, then the eleven without it, 17 in
// all. The trailing space matches what columns() appends.
constexpr const char* kDefaultColumns =
    "0:1:0 1:1:0 2:1:0 4:1:0 5:1:0 12:1:0 3:0:0 16:0:0 6:0:0 7:0:0 8:0:0 9:0:0 10:0:0 11:0:0 "
    "13:0:0 14:0:0 15:0:0 ";

// A column without attributes counts as a column with all values 0, and children of other names
// are skipped. A missing mode attribute gives the default 0x80001.
TEST(ViewOptionDataTest, ColumnsFromElements) {
    struct Case {
        const char* xml;
        const char* columns;
        u32 mode;
    } cases[] = {
        {"<view/>", kDefaultColumns, 0x80001},
        {"<view mode=\"0x5\"><column id=\"3\"/></view>", "3:0:0 ", 5},
        {"<view><other/><column id=\"2\" flags=\"0x1\" width=\"80\"/><column/></view>",
         "2:1:80 0:0:0 ", 0x80001},
        // Children that are no columns still replace the defaults with nothing.
        {"<view><other/></view>", "", 0x80001},
    };
    for (const Case& c : cases) {
        ZtPtr<ZtXMLElement> document = parseXml(c.xml);
        ZtPtr<ViewOptionData> view = ViewOptionData::create();
        // Set beforehand so that the sort of 0 after loading can be told from a value that was
        // simply left alone.
        view->setSort(4);
        EXPECT_TRUE(view->loadXML(element(document.get(), "view").get(), 0));
        EXPECT_EQ(columns(view.get()), c.columns) << c.xml;
        EXPECT_EQ(view->getViewMode(), c.mode) << c.xml;
        EXPECT_EQ(view->getSort(), 0u);
        EXPECT_FALSE(view->isDirty());
    }
}

TEST(ViewOptionDataTest, GettersSettersAndSaving) {
    ZtPtr<ViewOptionData> view = ViewOptionData::create();
    EXPECT_EQ(columns(view.get()), kDefaultColumns);
    EXPECT_FALSE(view->isDirty());
    Column two[2] = {};
    view->getColumns(2, two);
    EXPECT_EQ(two[1].id, 1u);
    // A null array is accepted when the count is 0. For setColumns below, null with a count of 1
    // throws.
    view->getColumns(0, nullptr);
    // The fields are initialised in the order flags, id, width: the first entry is column 7 with
    // flag 1 and width 120, as the saved XML below confirms.
    Column own[] = {{1, 7, 120}, {0, 9, 0}};
    view->setColumns(2, own);
    EXPECT_TRUE(view->isDirty());
    // Zeroed first, so the entries past the two existing columns still read 0 when getColumns
    // leaves them untouched.
    Column many[5] = {};
    view->getColumns(5, many);  // only the two there are
    EXPECT_EQ(many[1].id, 9u);
    EXPECT_EQ(many[2].id, 0u);
    EXPECT_THROW(view->setColumns(1, nullptr), ZtException);
    view->setContextMenuFlags(0xF);
    // Clears 0x3 from 0xF, which leaves 0xC, then sets 0x10, giving 0x1C.
    view->setContextMenuFlags(0x10, 0x3);
    EXPECT_EQ(view->getContextMenuFlags(), 0x1Cu);
    view->setSplitPos(300);

    // Saving replaces the column children but keeps the others: column 99 disappears, `keep`
    // stays, and the new columns are appended after it.
    ZtPtr<ZtXMLElement> document = parseXml("<view><column id=\"99\"/><keep/></view>");
    ZtPtr<ZtXMLElement> out = element(document.get(), "view");
    view->saveXML(out.get(), 0);
    EXPECT_FALSE(view->isDirty());
    EXPECT_EQ(cvtest::xmlText(out.get()),
              "<view context_menu_flags=\"0x1c\" sort=\"0\" split_pos=\"300\" mode=\"0x80001\">"
              "<keep/><column id=\"7\" flags=\"0x1\" width=\"120\"/>"
              "<column id=\"9\" flags=\"0x0\" width=\"0\"/></view>");
    view->reset();
    EXPECT_EQ(columns(view.get()), kDefaultColumns);
    EXPECT_EQ(view->getInterface(2009), static_cast<ZtObject*>(view.get()));
    EXPECT_EQ(view->getInterface(2111), static_cast<ZtObject*>(view.get()));
    EXPECT_EQ(view->getInterface(2017), nullptr);
}

TEST(ViewOptionDataTest, HostileColumnCountsAreBounded) {
    std::string xml = "<view>";
    // Ten elements more than the limit. The surplus is dropped, and the list stops at exactly
    // kMaxColumns.
    for (u32 i = 0; i < ViewOptionData::kMaxColumns + 10; ++i) xml += "<column id=\"1\"/>";
    xml += "</view>";
    ZtPtr<ZtXMLElement> document = parseXml(xml);
    ZtPtr<ViewOptionData> view = ViewOptionData::create();
    view->loadXML(element(document.get(), "view").get(), 0);
    EXPECT_EQ(view->getColumnCount(), ViewOptionData::kMaxColumns);
}

TEST(VirusScanDataTest, LoadsChildTextsAndSavesThem) {
    ZtPtr<ZtXMLElement> document = parseXml(
        "<virus_scan flags=\"0x3\"><program>/usr/bin/scan</program><program_args>-q "
        "%1</program_args><description/></virus_scan>");
    // A plain local, not held by a ZtPtr. addRef and release both answer 0 below, so references do
    // not govern its lifetime; whoever declares the record owns it.
    VirusScanData scan;
    // The old text has to give way to the empty description element, which shows that an empty
    // child clears the field.
    scan.description = L"old";
    EXPECT_TRUE(scan.loadXML(element(document.get(), "virus_scan").get(), 0));
    EXPECT_EQ(scan.flags, 3u);
    EXPECT_EQ(scan.program.toWString(), L"/usr/bin/scan");
    EXPECT_EQ(scan.arguments.toWString(), L"-q %1");
    EXPECT_TRUE(scan.description.isEmpty());
    EXPECT_EQ(scan.addRef(), 0u);
    EXPECT_EQ(scan.release(), 0u);
    EXPECT_EQ(scan.getInterface(2110), &scan);

    scan.description = L"Scanner";
    ZtPtr<ZtXMLElement> fresh = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> out = fresh->addElement("virus_scan", false);
    // The new element starts without children, so saving has to create all three texts itself, in
    // the order program, program_args, description.
    scan.saveXML(out.get(), 0);
    EXPECT_EQ(cvtest::xmlText(out.get()),
              "<virus_scan flags=\"0x3\"><program>/usr/bin/scan</program><program_args>-q "
              "%1</program_args><description>Scanner</description></virus_scan>");
    EXPECT_THROW(scan.loadXML(nullptr, 0), ZtException);
}

}  // namespace

}  // namespace gui_side_settings_test
}  // namespace
