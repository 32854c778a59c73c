#include "options/option_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streams/xml_attribute_base64.h"
#include "support/test_support.h"
#include "support/xml_text.h"

namespace {
namespace option_helpers_test {
namespace {

using cvtest::errorCode;

// The scrambler as an independent reader of its description would write it: UTF-32LE or UTF-16LE
// bytes, byte i XOR (n - i), Base64. One input line per text: the form, a blank, the UTF-8 in hex.
constexpr const char* kOracle = R"(import sys, base64
for line in sys.stdin.read().splitlines():
    form, text = line.split(' ', 1)
    b = bytes.fromhex(text).decode('utf-8').encode('utf-32-le' if form == '32' else 'utf-16-le')
    print(base64.b64encode(bytes(c ^ ((len(b) - i) & 0xFF) for i, c in enumerate(b))).decode())
)";

// The oracle's answer for each text, in the form given.
std::vector<std::string> oracle(const char* form, const std::vector<std::wstring>& texts) {
    std::string input;
    for (const std::wstring& text : texts)
        input += std::string(form) + " " + cvtest::toHex(ZtString(text.c_str()).toUtf8()) + "\n";
    cvtest::RunResult r = cvtest::run({"python3", "-c", kOracle}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t end; (end = r.out.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(r.out.substr(from, end - from));
    EXPECT_EQ(lines.size(), texts.size());
    lines.resize(texts.size());
    return lines;
}

std::string scrambled(const wchar_t* text) {
    ZtBuffer out;
    ztScrambleString(out, text);
    return out.isEmpty() ? "" : reinterpret_cast<const char*>(out.bytes());
}

std::vector<u8> bytesOf(const std::string& base64) {
    ZtBuffer out;
    u32 n = ztDecodeBase64(out, base64.c_str(), ZT_ALL);
    return std::vector<u8>(out.bytes(), out.bytes() + n);
}

std::wstring descrambled(const std::string& base64, u32 flags) {
    ZtSimpleSecureString out;
    ztDescrambleString(out, base64.c_str(), flags);
    return out.toWString();
}

const std::vector<std::wstring> kTexts = {
    L"a",
    L"secret password",
    L"Gr\u00fc\u00dfe aus K\u00f6ln",
    L"\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8",
    L"\U0001F600 smile \U00010348 gothic",
    std::wstring(64, L'x'),  // 256 bytes: the first byte is XORed with 0
    std::wstring(70, L'\u00e9') + L"\U0001F4A9",
};

TEST(OptionHelpers, ScramblerEqualsThePythonOracle) {
    REQUIRE_PEER("python3");
    std::vector<std::string> wide = oracle("32", kTexts), narrow = oracle("16", kTexts);
    for (size_t i = 0; i < kTexts.size(); ++i) {
        SCOPED_TRACE(ZtString(kTexts[i].c_str()).toUtf8());
        EXPECT_EQ(scrambled(kTexts[i].c_str()), wide[i]);
        EXPECT_EQ(descrambled(wide[i], 0), kTexts[i]);
        // Values an older writer scrambled from UTF-16LE, pairs included.
        EXPECT_EQ(descrambled(narrow[i], ZT_SCRAMBLE_UTF16), kTexts[i]);
    }
}

TEST(OptionHelpers, ScramblerExamples) {
    // Three characters: 12 bytes; the first is the first character's low byte XOR 12, the last
    // the last character's high byte XOR 1.
    std::vector<u8> bytes = bytesOf(scrambled(L"A\u00e9\U0001F600"));
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(bytes[0], 'A' ^ 12);
    EXPECT_EQ(bytes[11], 0x00 ^ 1);
    EXPECT_EQ(bytes[10], 0x01 ^ 2);
    // 256 bytes: the first byte is XORed with 0, the second with 255.
    bytes = bytesOf(scrambled(std::wstring(64, L'x').c_str()));
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(bytes[0], 'x');
    EXPECT_EQ(bytes[1], 0 ^ 255);
    EXPECT_EQ(scrambled(L""), "");
    EXPECT_EQ(scrambled(nullptr), "");
}

TEST(OptionHelpers, XorBuffIsItsOwnInverse) {
    std::vector<u8> data = cvtest::randomBytes(300, 7), once(300), twice(300);
    xor_buff(data.data(), once.data(), 300);
    xor_buff(once.data(), twice.data(), 300);
    EXPECT_EQ(twice, data);
    EXPECT_EQ(once[0], data[0] ^ u8(300 & 0xFF));
    xor_buff(once.data(), once.data(), 300);
    EXPECT_EQ(once, data);
}

TEST(OptionHelpers, DescrambleAppendsAndToleratesWrongForms) {
    ZtSimpleSecureString out(L"user:");
    ztDescrambleString(out, scrambled(L"pw").c_str(), 0);
    EXPECT_STREQ(out.c_str(), L"user:pw");
    // The 4-byte form read as UTF-16 is misread: the high half of "A" is a 0 that ends the text.
    EXPECT_EQ(descrambled(scrambled(L"AB"), ZT_SCRAMBLE_UTF16), L"A");
    EXPECT_EQ(descrambled(scrambled(L"\u4e2d\u6587"), ZT_SCRAMBLE_UTF16), L"\u4e2d");
    struct Case {
        const char* base64;
        u32 flags;
        std::wstring expected;
    } cases[] = {
        {"", 0, L""},
        {"Q", 0, L""},     // cut inside a group
        {"@@@@", 0, L""},  // nothing decodes
        {"QQ==", 0, L""},  // one byte: no character
        {"QUJD", 0, L""},  // three bytes: no 4-byte character
        // "ABC" XOR (3, 2, 1) is 42 40 42: one UTF-16 unit, the odd byte dropped.
        {"QUJD", ZT_SCRAMBLE_UTF16, L"\u4042"},
    };
    for (const Case& c : cases) EXPECT_EQ(descrambled(c.base64, c.flags), c.expected) << c.base64;
    ZtString untouched(L"keep");
    ztDescrambleString(untouched, nullptr, 0);
    ztDescrambleString(untouched, "Q", 0);
    EXPECT_STREQ(untouched.c_str(), L"keep");
}

// A lone surrogate in the UTF-16 form becomes "?"; a pair becomes its character.
TEST(OptionHelpers, DescrambleUtf16SurrogatePairsAndLoneHalves) {
    struct Case {
        std::vector<u16> units;
        std::wstring expected;
    } cases[] = {
        {{0xD83D, 0xDE00}, L"\U0001F600"},
        {{0xD83D, 0x0041}, L"?A"},
        {{0xDE00, 0xD83D}, L"??"},
        {{0x0041, 0xD800}, L"A?"},
        {{0xD800, 0xD800, 0xDC00}, L"?\U00010000"},
    };
    for (const Case& c : cases) {
        std::vector<u8> bytes;
        for (u16 u : c.units) {
            bytes.push_back(u8(u));
            bytes.push_back(u8(u >> 8));
        }
        xor_buff(bytes.data(), bytes.data(), static_cast<unsigned>(bytes.size()));
        ZtBuffer text;
        ztEncodeBase64(text, bytes.data(), static_cast<u32>(bytes.size()));
        EXPECT_EQ(descrambled(reinterpret_cast<const char*>(text.bytes()), ZT_SCRAMBLE_UTF16),
                  c.expected);
    }
}

// ---- Certificate ids as attributes
// ---------------------------------------------------------------

struct Element {
    explicit Element(const std::string& text)
        : document(cvtest::parseXml(text)), element(document ? document->getElement(0) : nullptr) {}
    ZtPtr<ZtXMLElement> document;
    ZtPtr<ZtXMLElement> element;
};

std::string hex(const ZtBuffer& b) { return cvtest::toHex(b.bytes(), b.getLength()); }

TEST(OptionHelpers, LoadCertificateIdNeedsBothAttributes) {
    struct Case {
        const char* attributes;
        bool result;
        const char* issuer;
        const char* serial;
    } cases[] = {
        {"issuer=\"MAsxCTAHBgNVBAMMAA==\" serial=\"AQID\"", true, "300b3109300706035504030c00",
         "010203"},
        {"issuer=\"AQID\"", false, "010203", ""},
        {"serial=\"AQID\"", false, "", "010203"},
        {"", false, "", ""},
        {"issuer=\"\" serial=\"Q\"", true, "", ""},
        {"issuer=\"@@@\" serial=\"AQID\"", true, "", "010203"},
    };
    for (const Case& c : cases) {
        Element e(std::string("<cert_id ") + c.attributes + "/>");
        ZtBuffer issuer, serial;
        issuer.assign("x", 1);
        serial.assign("y", 1);
        EXPECT_EQ(ztLoadCertificateID(e.element.get(), issuer, serial), c.result) << c.attributes;
        EXPECT_EQ(hex(issuer), c.issuer) << c.attributes;
        EXPECT_EQ(hex(serial), c.serial) << c.attributes;
    }
}

TEST(OptionHelpers, SaveCertificateIdWritesBothOrNeither) {
    Element e("<cert_id issuer=\"old\" serial=\"old\" unknown=\"1\"/>");
    ZtBuffer issuer, serial, empty;
    issuer.assign("\x30\x00", 2);
    serial.assign("\x80\x00", 2);
    ztSaveCertificateID(e.element.get(), issuer, serial);
    EXPECT_EQ(cvtest::xmlAttributes(e.element.get()), "issuer=MAA=\nserial=gAA=\nunknown=1\n");
    ZtBuffer readIssuer, readSerial;
    EXPECT_TRUE(ztLoadCertificateID(e.element.get(), readIssuer, readSerial));
    EXPECT_EQ(hex(readIssuer), "3000");
    EXPECT_EQ(hex(readSerial), "8000");
    ztSaveCertificateID(e.element.get(), issuer, empty);
    EXPECT_EQ(cvtest::xmlAttributes(e.element.get()), "unknown=1\n");
    EXPECT_EQ(errorCode([&] { ztSaveCertificateID(nullptr, issuer, serial); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(errorCode([&] { ztLoadCertificateID(nullptr, issuer, serial); }), ZT_E_BAD_ARGUMENT);
}

TEST(OptionHelpers, ConstantAnswers) {
    EXPECT_FALSE(ztGetDefaultFIPS());
    EXPECT_FALSE(ztIsEnabledAV());
}

}  // namespace

}  // namespace option_helpers_test
}  // namespace
