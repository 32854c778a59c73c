// What the common set puts on real archive and item options for each caller flag (0x01 create,
// 0x02 extract, 0x100 force encryption, 0x200 force signing, 0x400 OpenPGP output): every option
// field is read before and after, and exactly the expected fields change. Then the session flags
// that setSessionFlags sets.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "api/zt_certificate_factories.h"
#include "support/common_option_set.h"
#include "support/fake_pgp_key.h"
#include "support/test_pki.h"

namespace {

using Fields = std::map<std::string, std::string>;

// Turns a signature list into text that can be compared: the count first, then one
// hash:serial-length pair for each entry. One signer with hash 0x8004 and a 20-byte serial gives
// "1 32772:20", and an empty list gives "0". Only the length of the serial goes in, so two
// certificates with serials of equal length look the same here.
std::string signers(ZtSignatureList* list) {
    std::string text = std::to_string(list->getSignatureCount());
    for (u32 i = 0; i < list->getSignatureCount(); ++i) {
        // Declared inside the loop, so a hash read for one entry cannot carry over to the next.
        u16 hash = 0;
        ZtPtr<ZtCertificate> certificate = list->getSignature(i, &hash, nullptr);
        ZtBuffer serial;
        certificate->getBlob(serial, ZT_CERT_SERIAL);
        text += " " + std::to_string(hash) + ":" + std::to_string(serial.getLength());
    }
    return text;
}

// Joins three numbers that one getter returns together, so that they change as one field: method
// 26128, length 256 and flags 16643 become "26128/256/16643".
std::string triple(u32 a, u32 b, u32 c) {
    return std::to_string(a) + "/" + std::to_string(b) + "/" + std::to_string(c);
}

// Every field of the two option objects that the option layer may set.
Fields fieldsOf(ZtArchiveOptions3* archive, ZtItemOptions* item) {
    // The same keys are filled on each call, whatever the values are; changed() depends on that
    // when it looks up a key of one snapshot in the other.
    Fields f;
    f["archive.date"] = std::to_string(archive->getArchiveDate());
    f["archive.auth"] = std::to_string(archive->getAuthMethod());
    f["archive.extra"] = std::to_string(archive->getExtraData());
    f["archive.itemLimit"] = std::to_string(archive->getItemLimit());
    f["archive.itemSizeLimit"] = std::to_string(archive->getItemSizeLimit());
    f["archive.segment"] = std::to_string(archive->getSegmentSize());
    f["archive.format"] = std::to_string(archive->getFormatOption());
    f["archive.flags"] = std::to_string(archive->getFlags());
    u16 level = 0, options = 0;
    u32 length = 0, flags = 0;
    // The getter runs in a statement of its own because C++ leaves the order of evaluating
    // arguments open. Inside the call to triple, level and options could be copied before the
    // getter had filled them.
    const u32 cdMethod = archive->getCompressMethodID(&level, &options);
    f["archive.cdCompress"] = triple(cdMethod, level, options);
    const u32 cdEncrypt = archive->getEncryptMethod(&length, &flags);
    f["archive.cdEncrypt"] = triple(cdEncrypt, length, flags);
    f["archive.hash"] = std::to_string(archive->getHashAlg());
    f["archive.url"] = ZtString(archive->getTimestampURL()).toUtf8();
    f["archive.signers"] = signers(archive);

    f["item.auth"] = std::to_string(item->getAuthMethod());
    f["item.attributeMask"] = std::to_string(item->getAttributeMask());
    f["item.attributeAdd"] = std::to_string(item->getAttributeAdd());
    const u32 method = item->getCompressMethodID(&level, &options);
    f["item.compress"] = triple(method, level, options);
    ZtPtr<ZtCompressProfile> profile = item->getCompressProfile();
    // The profile is recorded apart from the method triple. The create test expects item.profile
    // to change but not item.compress, so initOptions hands over a profile and leaves the method
    // values alone.
    f["item.profile"] = profile ? ZtString(profile->getName()).toUtf8() : "none";
    f["item.content"] = std::to_string(item->getContentType());
    const u32 encrypt = item->getEncryptMethod(&length, &flags);
    f["item.encrypt"] = triple(encrypt, length, flags);
    f["item.eol"] = std::to_string(item->getEOLMode());
    f["item.nameConvert"] = std::to_string(item->getNameConvert());
    f["item.optionFlags"] = std::to_string(item->getOptionFlags());
    f["item.overwrite"] = std::to_string(item->getOverwrite());
    f["item.process"] = std::to_string(item->getProcessMode());
    f["item.saveActions"] = std::to_string(item->getSaveActions());
    f["item.timeMask"] = std::to_string(item->getTimeMask());
    f["item.path"] = std::to_string(item->getPathStorage());
    ZtPtr<ZtCertificateStore> recipients = item->getRecipientList();
    // Records only whether there is a recipient store, not what is in it.
    f["item.recipients"] = recipients ? "store" : "none";
    f["item.signers"] = signers(item);
    return f;
}

// The fields whose values differ, each with its new value.
Fields changed(const Fields& before, const Fields& after) {
    Fields out;
    // The loop runs over the keys of the later snapshot, and at() throws for a key the earlier one
    // lacks. Both must therefore come from fieldsOf.
    for (const auto& [key, value] : after)
        if (before.at(key) != value) out[key] = value;
    return out;
}

// Gives every field a value that no profile writes, so that a write of the default shows too.
void poison(ZtArchiveOptions3* archive, ZtItemOptions* item) {
    // The hash, timestamp URL, signer lists, compression profile and recipients are not set here,
    // so those fields start with what freshly created options hold.
    archive->setArchiveDate(ZT_ARCHIVE_DATE(2));
    archive->setAuthMethod(0x80);
    archive->setExtraData(0x80);
    archive->setItemLimit(77);
    archive->setItemSizeLimit(88);
    archive->setSegmentSize(12345);
    archive->setFormatOption(ZT_DISK_FMT(3));
    // This bit is still there in the results: the create profile is expected to give 48, which is
    // 0x20 + 0x10, and the OpenPGP test expects 0x20 | 0x40.
    archive->setFlags(0x20);
    archive->setCompressMethodID(ZT_COMPRESS_BZIP2, 9, 0);
    // Each part differs from what the tests expect to be written: 0x660E is 26126 and not 26128,
    // the length is 128 and not 256, and the flags are 257 and not 16640 to 16643.
    archive->setEncryptMethod(ZT_ENCRYPT_METHOD(0x660E), 128, 0x101);
    item->setAuthMethod(0x80);
    item->setAttributeMask(0x77);
    item->setAttributeAdd(0x99);
    item->setCompressMethod(ZT_COMPRESS_BZIP2, 9, 0);
    item->setContentType(ZT_CONTENT_TYPE(1));
    item->setEncryptMethod(ZT_ENCRYPT_METHOD(0x660E), 128, 0x101);
    item->setEOLMode(ZT_EOL(3));
    item->setNameConvert(ZT_NAME_CONVERT(2));
    item->setOptionFlags(0x100);
    item->setOverwrite(ZT_OVERWRITE(0));
    // Neither the create profile's 0 nor the 2 of the extract test, so a write by either one shows
    // up.
    item->setProcessMode(ZT_PROCESS_MODE(1));
    // 0x17 is 0x10 + 0x07. The create profile is expected to leave 16, so the low three bits must
    // go.
    item->setSaveActions(0x17);
    item->setTimeMask(0x5);
    item->setPathStorage(ZT_PATH_STORE(2));
}

// Adds to the shared fixture a way to see what initOptions writes, and a loader for test
// certificates. Tests change the set through its numbered options and then compare the map that
// apply returns.
class CommonOptionInitTest : public cvtest::CommonOptionSetTest {
protected:
    // The fields initOptions changes on ZIP options whose every field was given an odd value.
    Fields apply(CommonOptionData* set, u32 flags) {
        // New option objects for each call, so a test can call apply on one set many times and a
        // result never holds traces of an earlier one.
        ZtPtr<ZtArchiveOptions3> archive = ztCreateArchiveOptions(ZT_ARCHIVE_TYPE(0));
        ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_TYPE(0));
        poison(archive.get(), item.get());
        // Taken after poison, since otherwise the values written by poison itself would count as
        // changes.
        const Fields before = fieldsOf(archive.get(), item.get());
        set->initOptions(archive.get(), item.get(), flags);
        return changed(before, fieldsOf(archive.get(), item.get()));
    }

    // Loads a PEM file of the test PKI into a store and returns the first certificate the iterator
    // yields, or null when the store gives no iterator.
    ZtPtr<ZtCertificate> pem(const std::string& name) {
        const std::string bytes = cvtest::testPkiBytes(name + ".pem");
        ZtPtr<ZtCertificateStore> store =
            ztCreateCertificate(session.get(), reinterpret_cast<const u8*>(bytes.data()),
                                static_cast<u32>(bytes.size()), nullptr, 0);
        ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
        return it ? it->next() : nullptr;
    }
};

// Compares in both directions. The first loop rejects a changed field that is not listed or has
// another value, and the second finds listed fields that did not change. Fields missing from the
// list, such as archive.itemLimit with its 77, must therefore keep their poisoned value.
TEST_F(CommonOptionInitTest, CreateAppliesTheCreateProfileOnly) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    const Fields got = apply(set.get(), 0x01);
    // The create profile's settings; encryption and signing stay off (set to none).
    const Fields expected = {
        {"archive.date", "0"},
        {"archive.auth", "0"},
        {"archive.extra", "5"},
        {"archive.segment", std::to_string(~0ull)},
        {"archive.format", "0"},
        {"archive.flags", "48"},  // UTF-8 names
        {"archive.cdEncrypt", "0/0/0"},
        {"item.auth", "0"},
        {"item.attributeMask", std::to_string(0xFFFFFFFFu)},
        {"item.attributeAdd", "0"},
        {"item.content", "2"},
        {"item.encrypt", "0/0/0"},
        {"item.eol", "0"},
        {"item.nameConvert", "0"},
        {"item.optionFlags", "448"},
        {"item.overwrite", "4"},
        {"item.process", "0"},
        {"item.saveActions", "16"},
        {"item.path", "1"},
        {"item.profile", "{1520-normal}"},
    };
    for (const auto& [key, value] : got) {
        SCOPED_TRACE(key);
        auto it = expected.find(key);
        // Must be an ASSERT: the next check reads it->second, which is not allowed on the end
        // iterator.
        ASSERT_NE(it, expected.end()) << "unexpected change to " << value;
        EXPECT_EQ(value, it->second);
    }
    for (const auto& [key, value] : expected)
        EXPECT_TRUE(got.count(key)) << key << " unchanged at " << value;
}

// 0x100 comes without 0x01, so the create profile stays out and a single field may change. The
// default method depends on the set: the GUI set with product flag 0x04 gives 0x6610 with 256 bits
// and flags 0x4103, the plain CLI set gives method 1 with 96 bits and flags 0x4100.
TEST_F(CommonOptionInitTest, ForcedEncryptionSetsOnlyTheItemMethod) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI, 0, 0x04);
    EXPECT_EQ(apply(set.get(), 0x100), (Fields{{"item.encrypt", "26128/256/16643"}}));
    set = makeSet(ZT_OPTION_TYPE_CLI);
    EXPECT_EQ(apply(set.get(), 0x100), (Fields{{"item.encrypt", "1/96/16640"}}));
}

TEST_F(CommonOptionInitTest, ForcedSigningSetsSignerListsAndMethods) {
    REQUIRE_PEER("openssl");
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    // Without a signer nothing is signed.
    EXPECT_EQ(apply(set.get(), 0x200), (Fields{{"archive.auth", "0"}, {"item.auth", "0"}}));
    ZtPtr<ZtCertificate> alice = pem("alice");
    ASSERT_EQ(set->setObject(50, alice.get()), 0u);
    ZtBuffer serial;
    alice->getBlob(serial, ZT_CERT_SERIAL);
    // One signature, hash 0x8004 (32772) and the length of this certificate's serial, in the
    // format that signers() builds.
    const std::string list = "1 32772:" + std::to_string(serial.getLength());
    EXPECT_EQ(apply(set.get(), 0x200), (Fields{{"archive.auth", "6"},
                                               {"archive.signers", list},
                                               {"item.auth", "6"},
                                               {"item.signers", list}}));
    set->setString(178, L"https://tsa.example/");
    // 0xE is the 6 seen above plus 0x8, and both auth fields must follow it to 14. The URL set
    // just before goes to the archive options only; no item field carries it.
    set->setInt32(48, 0xE);
    EXPECT_EQ(apply(set.get(), 0x200), (Fields{{"archive.auth", "14"},
                                               {"archive.signers", list},
                                               {"archive.url", "https://tsa.example/"},
                                               {"item.auth", "14"},
                                               {"item.signers", list}}));
    // Signing on in the create profile does the same with 0x01.
    set->setStatus(162, ZT_OPTION_ON, 0);
    // The create profile changes many other fields too, so single fields are checked here instead
    // of the whole map. If one had not changed, at() would throw and fail the test.
    const Fields created = apply(set.get(), 0x01);
    EXPECT_EQ(created.at("archive.signers"), list);
    EXPECT_EQ(created.at("item.auth"), "14");
}

TEST_F(CommonOptionInitTest, OpenPGPOutput) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI, 0, 0x40);
    // Only the items take the OpenPGP encryption profile.
    EXPECT_EQ(apply(set.get(), 0x400), (Fields{{"item.encrypt", "26128/256/16641"}}));
    // The create profile is not applied on this road, whatever 0x01 says.
    EXPECT_EQ(apply(set.get(), 0x401), (Fields{{"item.encrypt", "26128/256/16641"}}));

    // Encryption, signing and armour switched on in the create profile.
    ZtPtr<cvtest::FakePgpKey> key = cvtest::FakePgpKey::make("K1");
    key->privateKey = true;
    ASSERT_EQ(set->setObject(186, key.get()), 0u);
    // 0x800C is 32780, the hash that comes back in the signer text "1 32780:2"; the 2 is the
    // length of the fake key's serial.
    set->setInt32(185, 0x800C);
    set->setStatus(161, ZT_OPTION_ON, 0);
    set->setStatus(162, ZT_OPTION_ON, 0);
    set->setInt32(190, 1);
    const u32 flags = 0x20 | 0x40;  // the flags given before, and armour
    // Although 0x01 is not given, the switches of the create profile count here. The signer goes
    // to the archive only, as item.signers is not among the changes, and both auth fields keep the
    // poisoned 0x80.
    EXPECT_EQ(apply(set.get(), 0x400), (Fields{{"archive.cdEncrypt", "26128/256/16641"},
                                               {"archive.flags", std::to_string(flags)},
                                               {"archive.signers", "1 32780:2"},
                                               {"item.encrypt", "26128/256/16641"}}));
}

TEST_F(CommonOptionInitTest, ExtractAppliesTheExtractProfile) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_CLI);
    set->setInt32(56, 1);
    set->setInt32(64, 3);
    set->setInt32(58, 2);
    const Fields got = apply(set.get(), 0x02);
    // Poison left 5 in the time mask and 1 in the process mode, so 3 and 2 can only come from the
    // options set above.
    EXPECT_EQ(got.at("item.timeMask"), "3");
    EXPECT_EQ(got.at("item.process"), "2");
    // Extraction may write item fields, but of the archive fields only the extra data and the
    // flags. A changed archive.segment, for example, would fail here. rfind with position 0 is a
    // test for the prefix.
    for (const auto& [key, value] : got)
        EXPECT_TRUE(key.rfind("item.", 0) == 0 || key == "archive.extra" || key == "archive.flags")
            << key;
}

// The central directory takes over the item's encryption triple, together with the compression
// method of the current profile, as long as the encryption is not the traditional one.
TEST_F(CommonOptionInitTest, EncryptedCentralDirectory) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI, 0, 0x04);
    set->setStatus(161, ZT_OPTION_ON, 0);
    set->setInt32(6, 1);
    Fields got = apply(set.get(), 0x01);
    EXPECT_EQ(got.at("archive.cdEncrypt"), "26128/256/16643");
    EXPECT_EQ(got.at("archive.cdCompress"), "8/5/0");  // the normal profile's method
    EXPECT_EQ(got.at("item.encrypt"), "26128/256/16643");

    // Another compression profile gives its method; traditional encryption no central one.
    set->setObject(20, set->findCompressProfile(L"{1526-maximum}").get());
    got = apply(set.get(), 0x01);
    EXPECT_EQ(got.at("archive.cdCompress"), "8/9/0");
    set->setInt32(26, 1);
    // A length of 0 leaves the choice to the set: with method 1 the item ends up with 96.
    set->setInt32(27, 0);
    set->setInt32(28, 0x4100);
    got = apply(set.get(), 0x01);
    EXPECT_EQ(got.at("archive.cdEncrypt"), "0/0/0");
    // A count of 0 means the field still has its poisoned bzip2 value: without central directory
    // encryption initOptions does not touch this method, while the encryption triple is actively
    // set to zeros.
    EXPECT_EQ(got.count("archive.cdCompress"), 0u);
    EXPECT_EQ(got.at("item.encrypt"), "1/96/16640");
}

TEST_F(CommonOptionInitTest, EitherOptionsObjectMayBeMissing) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    set->setStatus(161, ZT_OPTION_ON, 0);
    set->setStatus(162, ZT_OPTION_ON, 0);
    // The flags mix the roads: 0x103 is create, extract and forced encryption, 0x203 has forced
    // signing instead, and 0x403 combines OpenPGP output with both profiles. Nothing is compared;
    // the test passes when no call crashes or throws.
    for (u32 flags : {0x01u, 0x02u, 0x103u, 0x203u, 0x400u, 0x403u}) {
        set->initOptions(nullptr, nullptr, flags);
        ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_TYPE(0));
        set->initOptions(nullptr, item.get(), flags);
        ZtPtr<ZtArchiveOptions3> archive = ztCreateArchiveOptions(ZT_ARCHIVE_TYPE(0));
        set->initOptions(archive.get(), nullptr, flags);
    }
}

TEST_F(CommonOptionInitTest, SessionFlags) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    const u32 start = session->getFlags();
    // 0x1A is 0x10 + 0x08 + 0x02, the three bits under test. They are switched on first so that
    // the set has something to clear.
    session->setFlags(0x1A, 0);
    set->setSessionFlags();
    EXPECT_EQ(session->getFlags() & 0x1A, 0u);
    EXPECT_EQ(session->getFlags() & ~0x1Au, start & ~0x1Au);

    // One option is switched on and option 197 supplies the bits. What arrives is that value cut
    // down to 0x1A: 0xFF gives 0x1A, and 0x05, which has none of the three bits, gives 0.
    struct Case {
        u32 id;
        u32 crl;
        u32 expected;
    } cases[] = {{33, 0x0A, 0x0A}, {52, 0xFF, 0x1A}, {57, 0x12, 0x12}, {33, 0x05, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ZtPtr<CommonOptionData> s = makeSet(ZT_OPTION_TYPE_GUI);
        s->setInt32(c.id, 1);
        s->setInt32(197, c.crl);
        // Asks for the opposite of the expected bits. For 0x0A the session is given 0x10, so two
        // bits have to be set and one has to be cleared.
        session->setFlags(0x1A & ~c.expected, 0);
        s->setSessionFlags();
        EXPECT_EQ(session->getFlags() & 0x1A, c.expected);
        EXPECT_EQ(session->getFlags() & ~0x1Au, start & ~0x1Au);
    }
    // FIPS mode asks the session for its FIPS flag (which it keeps as 0x200).
    EXPECT_EQ(session->getFlags() & 0x200, 0u);
    // Uses the first set again, which has had no other option changed, so the new session flag
    // comes from this option.
    set->setInt32(135, 1);
    set->setSessionFlags();
    EXPECT_EQ(session->getFlags() & 0x200, 0x200u);
}

}  // namespace
