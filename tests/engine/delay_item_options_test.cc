/*
 * Tests the options an item carries inside an archive update: a few small settings held by the
 * item itself, and the rest read through a full options object that several items may share. The
 * first test drives getters and setters from a table and compares one rendered text. The later
 * ones record a full options object into one or two items, change one of them and look at both
 * sides. The state that matters is whether the item still shares its full options: recording
 * leaves them shared, and changing a shared setting gives the item a copy of its own first.
 */
#include "engine/delay_item_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/item_options.h"
#include "engine/option_table.h"
#include "support/fake_certificate.h"
#include "support/test_support.h"

namespace {

using cvtest::errorCode;
using cvtest::fakeCertificate;
using cvtest::OptionRow;
using cvtest::pack3;

TEST(DelayItemOptions, DefaultsAndSettersTable) {
    using O = DelayItemOptions;
    // A row holds the name, the getter, the setter, the values to be accepted, the values to be
    // refused and, for packed values, a function that prints them. An accepted value shows up in
    // the expected text as value->value read back, a refused one as value:error code followed by
    // "kept".
    const std::vector<OptionRow<O>> rows = {
        {"authMethod",
         [](O& o) { return o.getAuthMethod(); },
         [](O& o, u64 v) { o.setAuthMethod(static_cast<u16>(v)); },
         {2, 7},
         {}},
        {"saveActions",
         [](O& o) { return o.getSaveActions(); },
         [](O& o, u64 v) { o.setSaveActions(static_cast<u16>(v)); },
         {4, 9},
         {}},
        {"encryption",
         [](O& o) {
             u32 k = 0, f = 0;
             // The getter fills key length and flags through pointers, so the three results are
             // packed into the single u64 a row can carry.
             u64 m = o.getEncryptMethod(&k, &f);
             return pack3(m, k, f);
         },
         [](O& o, u64 v) {
             // Takes the packed value apart again: the method from bit 32 up, the key length in
             // bits 16 to 31, the flags in the low 16. So 0x680100280009 becomes method 0x6801,
             // length 40 and flags 9. pack3 and these shifts must agree, or the row would test
             // other values than it names.
             o.setEncryptMethod(ZT_ENCRYPT_METHOD(v >> 32), (v >> 16) & 0xFFFF, v & 0xFFFF);
         },
         {pack3(0x660E, 0, 0), pack3(3, 192, 0), pack3(0x6801, 40, 9)},
         {pack3(2, 100, 0), pack3(0x6611, 0, 0)},
         cvtest::showPacked3},
        {"optionFlags",
         [](O& o) { return o.getOptionFlags(); },
         [](O& o, u64 v) { o.setOptionFlags(static_cast<u16>(v)); },
         {0x1010},
         {}},
        {"compression",
         [](O& o) {
             // Level and option are 16 bits wide here, unlike the u32 pair of the encryption
             // getter; the types must match the pointers the getter takes.
             u16 l = 0, opt = 0;
             u64 m = o.getCompressMethodID(&l, &opt);
             return pack3(m, l, opt);
         },
         [](O& o, u64 v) {
             o.setCompressMethod(ZT_COMPRESS_METHOD(v >> 32), (v >> 16) & 0xFFFF, v & 0xFFFF);
         },
         {pack3(12, 0, 0)},
         {},
         cvtest::showPacked3},
        // Shared settings: a change gives the item full options of its own first.
        {"contentType",
         [](O& o) { return o.getContentType(); },
         [](O& o, u64 v) { o.setContentType(ZT_CONTENT_TYPE(v)); },
         {0},
         {3}},
        {"eolMode",
         [](O& o) { return o.getEOLMode(); },
         [](O& o, u64 v) { o.setEOLMode(ZT_EOL(v)); },
         {3},
         {11}},
        // Without full options these have nowhere to go.
        {"attributeMask",
         [](O& o) { return o.getAttributeMask(); },
         [](O& o, u64 v) { o.setAttributeMask(static_cast<u32>(v)); },
         {0},
         {}},
        {"attributeAdd",
         [](O& o) { return o.getAttributeAdd(); },
         [](O& o, u64 v) { o.setAttributeAdd(static_cast<u32>(v)); },
         {0x20},
         {}},
        // Fixed answers: the update archive never uses these per item.
        {"nameConvert",
         [](O& o) { return o.getNameConvert(); },
         [](O& o, u64 v) { o.setNameConvert(ZT_NAME_CONVERT(v)); },
         {2},
         {}},
        {"overwrite",
         [](O& o) { return o.getOverwrite(); },
         [](O& o, u64 v) { o.setOverwrite(ZT_OVERWRITE(v)); },
         {0},
         {}},
        {"processMode",
         [](O& o) { return o.getProcessMode(); },
         [](O& o, u64 v) { o.setProcessMode(ZT_PROCESS_MODE(v)); },
         {2},
         {}},
        {"timeMask",
         [](O& o) { return o.getTimeMask(); },
         [](O& o, u64 v) { o.setTimeMask(static_cast<u16>(v)); },
         {1},
         {}},
        {"pathStorage",
         [](O& o) { return o.getPathStorage(); },
         [](O& o, u64 v) { o.setPathStorage(static_cast<u32>(v)); },
         {0},
         {}},
    };
    // After the name comes the default. Narrow fields drop high bits: authMethod 7 reads back as 7
    // & 3 = 3, saveActions 9 as 9 & 7 = 1. A length of 0 is filled in from the method, so 0x660e/0
    // reads back as 128, and level 0 for method 12 becomes 9. The attribute rows read back their
    // defaults because a new item has no full options to store them in.
    const std::string expected =
        "authMethod 0x0 | 0x2->0x2 0x7->0x3 |\n"
        "saveActions 0x0 | 0x4->0x4 0x9->0x1 |\n"
        "encryption 0x0/0/0x0 | 0x660e/0/0x0->0x660e/128/0x1 0x3/192/0x0->0x3/192/0x1"
        " 0x6801/40/0x9->0x6801/40/0x9 | 0x2/100/0x0:104 kept 0x6611/0/0x0:104 kept\n"
        "optionFlags 0x3 | 0x1010->0x1010 |\n"
        "compression 0x8/5/0x0 | 0xc/0/0x0->0xc/9/0x0 |\n"
        "contentType 0x2 | 0x0->0x0 | 0x3:104 kept\n"
        "eolMode 0x0 | 0x3->0x3 | 0xb:104 kept\n"
        "attributeMask 0xffffffff | 0x0->0xffffffff |\n"
        "attributeAdd 0x0 | 0x20->0x0 |\n"
        "nameConvert 0x0 | 0x2->0x0 |\n"
        "overwrite 0x3 | 0x0->0x3 |\n"
        "processMode 0x0 | 0x2->0x0 |\n"
        "timeMask 0x7 | 0x1->0x7 |\n"
        "pathStorage 0x3 | 0x0->0x3 |\n";
    // The renderer gets a factory, not an object, so it can start from untouched defaults.
    // Comparing the whole table as one string shows all differing rows in a single failure.
    EXPECT_EQ(cvtest::renderOptionTable(rows, [] { return std::make_unique<DelayItemOptions>(); }),
              expected);
}

TEST(DelayItemOptions, FreshObjectAnswersLikeTheUpdateArchiveExpects) {
    DelayItemOptions o;
    // Both reference calls answer 0 and the object stays usable afterwards: its lifetime belongs
    // to whoever declared it, here the stack frame, not to a count.
    EXPECT_EQ(o.addRef(), 0u);
    EXPECT_EQ(o.release(), 0u);
    // An item without any full options counts as shared too. The flag says that the item owns no
    // copy, not that there is an object to share.
    EXPECT_TRUE(o.isShared());
    EXPECT_EQ(o.getFullOptions(), nullptr);
    EXPECT_EQ(o.getRelativePath(), nullptr);
    EXPECT_FALSE(o.getRecipientList());
    EXPECT_FALSE(o.getCompressProfile());
    EXPECT_EQ(o.getSignatureCount(), 0u);
    // An index past the end gives false, with null accepted for both results.
    EXPECT_FALSE(o.getSignature(0, nullptr, nullptr));
    EXPECT_EQ(o.getCompressMethod().getMethodID(), ZT_COMPRESS_DEFLATE);
    // These ids are answered with the item itself, so the very same pointer has to come back.
    for (u32 id : {25u, 35u, 44u}) EXPECT_EQ(o.getInterface(id), &o) << id;
    EXPECT_EQ(o.getInterface(145), nullptr);  // not a full ItemOptions
    u8 buffer[64];
    // errorCode runs the call and returns the code it threw. Saving, loading and asking for the
    // saved size all end in code 5, so an item's options cannot be written out or read in
    // directly.
    EXPECT_EQ(errorCode([&] { o.save(buffer, sizeof buffer, 0); }), 5u);
    EXPECT_EQ(errorCode([&] { o.load(buffer, sizeof buffer, 0); }), 5u);
    EXPECT_EQ(errorCode([&] { o.sizeMax(0); }), 5u);
}

TEST(DelayItemOptions, ResetByArchiveTypeKeepsTheSaveActions) {
    DelayItemOptions o;
    auto full = ItemOptions::create(ZT_ARCHIVE_ZIP);
    // Recorded first so that the reset has a full options object to let go of; the reference count
    // at the end depends on it.
    o.record(full.get());
    o.setAuthMethod(3);
    o.setSaveActions(2);
    o.setEncryptMethod(ZT_ENCRYPT_TRADITIONAL, 0, 0);
    // The default is 3, so storing 0 makes the return to 3 visible after the reset.
    o.setOptionFlags(0);
    struct Case {
        ZT_ARCHIVE_TYPE type;
        ZT_COMPRESS_METHOD method;
        u16 level;
    };
    // The same item is reset three times in a row, so each type must replace the method and level
    // the previous one left behind.
    for (Case c : {Case{ZT_ARCHIVE_BZIP2, ZT_COMPRESS_BZIP2, 9},
                   Case{ZT_ARCHIVE_GZIP, ZT_COMPRESS_DEFLATE, 5},
                   Case{ZT_ARCHIVE_TAR_USTAR, ZT_COMPRESS_STORE, 0}}) {
        o.reset(c.type);
        // None of the cases expects 99, so a level that was not written would be noticed.
        u16 level = 99;
        EXPECT_EQ(o.getCompressMethodID(&level, nullptr), c.method);
        EXPECT_EQ(level, c.level);
    }
    EXPECT_EQ(o.getAuthMethod(), 0u);
    // The one setting that outlives the reset: still the 2 stored above, while the sign-in method,
    // the encryption and the flags are back at their defaults.
    EXPECT_EQ(o.getSaveActions(), 2u);
    EXPECT_EQ(o.getEncryptMethod(nullptr, nullptr), 0u);
    EXPECT_EQ(o.getOptionFlags(), 3u);
    EXPECT_TRUE(o.isShared());
    EXPECT_EQ(o.getFullOptions(), nullptr);
    // Back to the test's own reference. A count of 2 here would mean that the reset forgot to
    // release the recorded object.
    EXPECT_EQ(full->getRefCount(), 1);
}

TEST(DelayItemOptions, RecordingTakesTheItemFieldsAndSharesTheRest) {
    auto given = ItemOptions::create(ZT_ARCHIVE_ZIP);
    // No key length is given; the full options fill in 256 and flags of their own, and the item
    // must take over those stored results rather than the zeros passed here.
    given->setEncryptMethod(ZT_ENCRYPT_METHOD(0x6610), 0, 0);
    given->setCompressMethod(ZT_COMPRESS_BZIP2, 3, 0);
    given->setAuthMethod(0x0E);
    given->setOptionFlags(0x2001);
    given->setSaveActions(0x0C);
    given->setEOLMode(ZT_EOL_LF);
    DelayItemOptions o;
    o.record(given.get());
    u32 keyLength = 0, flags = 0;
    EXPECT_EQ(o.getEncryptMethod(&keyLength, &flags), 0x6610u);
    EXPECT_EQ(keyLength, 256u);
    EXPECT_EQ(flags, 0x4101u);  // as the full options stored them
    u16 level = 0;
    EXPECT_EQ(o.getCompressMethodID(&level, nullptr), ZT_COMPRESS_BZIP2);
    EXPECT_EQ(level, 3);
    // 0x0E is binary 1110, and its low two bits are 10, which is 2.
    EXPECT_EQ(o.getAuthMethod(), 2u);   // two bits
    // 0x0C is binary 1100, and its low three bits are 100, which is 4.
    EXPECT_EQ(o.getSaveActions(), 4u);  // three bits
    EXPECT_EQ(o.getOptionFlags(), 0x2001u);
    EXPECT_EQ(o.getEOLMode(), ZT_EOL_LF);  // read from the shared object
    // The same pointer, not an equal copy: recording alone must not duplicate the options.
    EXPECT_EQ(o.getFullOptions(), given.get());
    EXPECT_TRUE(o.isShared());
    // One reference is held by the test and one by the item, which keeps the options alive even if
    // the caller lets go.
    EXPECT_EQ(given->getRefCount(), 2);
}

// Which operations give an item its own copy before they change anything, and that nothing an
// item changes shows in the shared object or in another item that shares it.
TEST(DelayItemOptions, CopyOnWriteTable) {
    auto store = cvtest::fakeCertificateStore();
    auto signer = fakeCertificate("signer");
    // The change is made through the item, while the reader takes the common interface, so the
    // same function can look at the shared object and at both items.
    struct Case {
        const char* operation;
        std::function<void(DelayItemOptions&)> change;
        std::function<std::string(ZtItemOptions&)> read;
    };
    auto sigs = [](ZtItemOptions& o) { return std::to_string(o.getSignatureCount()); };
    // Each change has to alter what its reader returns, because the loop ends by checking that the
    // first item reads differently. The signature count, for example, goes from 1 to 2 on adding
    // and from 1 to 0 on removing or clearing.
    const Case cases[] = {
        {"setContentType", [](DelayItemOptions& o) { o.setContentType(ZT_CONTENT_BINARY); },
         [](ZtItemOptions& o) { return std::to_string(o.getContentType()); }},
        {"setEOLMode", [](DelayItemOptions& o) { o.setEOLMode(ZT_EOL_CR); },
         [](ZtItemOptions& o) { return std::to_string(o.getEOLMode()); }},
        {"setRecipientList", [&](DelayItemOptions& o) { o.setRecipientList(nullptr); },
         [](ZtItemOptions& o) { return std::to_string(o.getRecipientList().get() != nullptr); }},
        {"addSignature",
         [&](DelayItemOptions& o) { o.addSignature(signer.get(), ZT_HASH_SHA256, nullptr, 0); },
         sigs},
        {"removeSignature", [](DelayItemOptions& o) { o.removeSignature(0); }, sigs},
        {"clearSignatureList", [](DelayItemOptions& o) { o.clearSignatureList(); }, sigs},
        {"setAttributeMask", [](DelayItemOptions& o) { o.setAttributeMask(0x10); },
         [](ZtItemOptions& o) { return std::to_string(o.getAttributeMask()); }},
        {"setAttributeAdd", [](DelayItemOptions& o) { o.setAttributeAdd(0x10); },
         [](ZtItemOptions& o) { return std::to_string(o.getAttributeAdd()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        auto shared = ItemOptions::create(ZT_ARCHIVE_ZIP);
        // The store and the one signature give the rows that clear the list or remove a signature
        // something to take away; on empty options they would change nothing that could be seen.
        shared->setRecipientList(store.get());
        shared->addSignature(fakeCertificate("first").get(), ZT_HASH_SHA1, nullptr, 0);
        DelayItemOptions first, second;
        first.record(shared.get());
        second.record(shared.get());
        // Read before the change, as the value that the shared object and the second item must
        // still show afterwards.
        const std::string before = c.read(*shared);
        c.change(first);
        EXPECT_FALSE(first.isShared());
        // Stops this test at once if no copy was made, since the comparisons after it rest on two
        // separate objects.
        ASSERT_NE(first.getFullOptions(), shared.get());
        EXPECT_EQ(c.read(*shared), before);
        EXPECT_EQ(c.read(second), before);
        EXPECT_TRUE(second.isShared());
        EXPECT_EQ(second.getFullOptions(), shared.get());
        // Shows that the change did reach the first item; without this check an operation that
        // copied and then did nothing would pass.
        EXPECT_NE(c.read(first), before);
    }
}

// addRecipient copies the options, but a copy shares the recipient store itself (as every
// options copy does), so the certificate lands in the one store all those items encrypt to.
TEST(DelayItemOptions, AddRecipientCopiesTheOptionsButSharesTheStore) {
    auto store = cvtest::fakeCertificateStore();
    auto shared = ItemOptions::create(ZT_ARCHIVE_ZIP);
    shared->setRecipientList(store.get());
    DelayItemOptions first, second;
    first.record(shared.get());
    second.record(shared.get());
    first.addRecipient(fakeCertificate("r").get(), 3);
    EXPECT_FALSE(first.isShared());
    EXPECT_TRUE(second.isShared());
    // The first item now has its own options, yet these point to the same store as before. Code
    // that needs separate recipients must therefore set a separate list.
    EXPECT_EQ(first.getRecipientList().get(), store.get());
    EXPECT_EQ(store->added.size(), 1u);
}

TEST(DelayItemOptions, CopyOnWriteOfAbsentOptionsStartsFromTheZipDefaults) {
    DelayItemOptions o;
    // There is nothing to copy yet, so the setter has to create the full options before it can
    // store the value.
    o.setContentType(ZT_CONTENT_TEXT);
    ASSERT_NE(o.getFullOptions(), nullptr);
    EXPECT_FALSE(o.isShared());
    EXPECT_EQ(o.getContentType(), ZT_CONTENT_TEXT);
    // Asked of the full options and not of the item, whose own getOverwrite gives a fixed answer
    // whatever was set.
    EXPECT_EQ(o.getFullOptions()->getOverwrite(), ZT_OVERWRITE_ASK);
    EXPECT_EQ(o.getFullOptions()->getCompressMethod().getMethodID(), ZT_COMPRESS_DEFLATE);
    // Owned from now on: a second change needs no new copy.
    ZtItemOptions* owned = o.getFullOptions();
    o.setEOLMode(ZT_EOL_LF);
    EXPECT_EQ(o.getFullOptions(), owned);
}

TEST(DelayItemOptions, SigningMarksTheItemAndRefusalsKeepTheCopy) {
    DelayItemOptions o;
    EXPECT_EQ(o.getAuthMethod(), 0u);
    o.addSignature(fakeCertificate("a").get(), ZT_HASH_SHA1, nullptr, 0);
    // Adding a signature also changes the item's own field, from 0 to 2, so the mark and the
    // signature list stay in step.
    EXPECT_EQ(o.getAuthMethod(), 2u);
    EXPECT_EQ(o.getSignatureCount(), 1u);

    auto shared = ItemOptions::create(ZT_ARCHIVE_ZIP);
    DelayItemOptions refused;
    refused.record(shared.get());
    // The copy is made first and the value judged afterwards, so a refused value still costs the
    // item its sharing.
    EXPECT_EQ(errorCode([&] { refused.setEOLMode(ZT_EOL(11)); }), 104u);
    EXPECT_FALSE(refused.isShared());  // the copy made before the refusal stays
    EXPECT_EQ(refused.getEOLMode(), ZT_EOL_NONE);
    EXPECT_EQ(errorCode([&] { refused.addRecipient(nullptr, 0); }), 104u);
    // With the same flags of 0, a null certificate gives 104 and a real one 103, so the
    // certificate is judged before whatever leads to 103.
    EXPECT_EQ(errorCode([&] { refused.addRecipient(fakeCertificate("b").get(), 0); }), 103u);
}

// Recording another item's options never leaves one item holding the other's lifetime.
TEST(DelayItemOptions, RecordingAnotherItemsOptions) {
    auto given = ItemOptions::create(ZT_ARCHIVE_ZIP);
    auto first = std::make_unique<DelayItemOptions>();
    first->record(given.get());
    DelayItemOptions fromShared;
    // The source is itself an item that merely shares. What gets recorded is the full object
    // behind it, not the item, so the two items do not depend on each other.
    fromShared.record(first.get());
    EXPECT_EQ(fromShared.getFullOptions(), given.get());

    first->setEOLMode(ZT_EOL_CRLF);  // now owns a copy
    DelayItemOptions fromOwned;
    // The source now owns its options, and they end with it, so the recording item needs a copy
    // instead of the pointer.
    fromOwned.record(first.get());
    EXPECT_NE(fromOwned.getFullOptions(), first->getFullOptions());
    EXPECT_EQ(fromOwned.getEOLMode(), ZT_EOL_CRLF);
    // Destroys the source together with the options it owned. The read that follows works because
    // fromOwned holds its own copy with the same value.
    first.reset();
    EXPECT_EQ(fromOwned.getEOLMode(), ZT_EOL_CRLF);
}

}  // namespace
