/*
 * Checks which security reports reach a progress listener at once and which wait.
 * ztSetSecurityInformation takes an encryption and an authentication report; for the tar and
 * OpenPGP types the encryption report is parked in the context under that archive's L"/EI::", and
 * notifyProgressEnd hands it over. The fixture joins a session, a context with reporting switched
 * on and a recording listener, and the tests read what the listener was lent. TypedArchive and
 * PgpReader supply just enough archive for the type and root-folder lookups.
 */
#include "engine/security_information.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/zt_archive_type.h"
#include "certificates/authentication_information.h"
#include "certificates/encryption_information.h"
#include "engine/archive_context.h"
#include "support/fake_archive.h"
#include "support/fake_certificate.h"
#include "support/fake_session.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {

using cvtest::errorCode;

// An archive of a chosen type.
class TypedArchive : public cvtest::FakeArchive {
public:
    // The root is assigned after construction, when the archive already exists and is held;
    // building a TypedArchive directly skips that step.
    static ZtPtr<TypedArchive> make(u32 type) {
        ZtPtr<TypedArchive> archive(ztNew<TypedArchive>(type));
        archive->root().assign(archive.get());
        return archive;
    }
    explicit TypedArchive(u32 type) : FakeArchive(0x01), type_(type) {}
    ZT_ARCHIVE_TYPE getArchiveType() override { return static_cast<ZT_ARCHIVE_TYPE>(type_); }

private:
    // Kept as a plain number, because the tests also pass values such as 0x1904; the cast to the
    // enum waits until getArchiveType.
    u32 type_;
};

// An OpenPGP reader: answers 73 with itself and keeps its items under a root folder of its own,
// which it answers for interface 6 through that face.
class PgpReader : public TypedArchive {
public:
    static ZtPtr<PgpReader> make() {
        ZtPtr<PgpReader> archive(ztNew<PgpReader>());
        archive->root().assign(archive.get());
        return archive;
    }
    // The folder is an archive object of its own with the same type, so a test can tell from the
    // address whether a report names the reader or its folder.
    PgpReader()
        : TypedArchive(ZT_ARCHIVE_OPENPGP), folder_(TypedArchive::make(ZT_ARCHIVE_OPENPGP)) {}
    ZtObject* getInterface(u32 id) override {
        if (id == ZT_IID_PGP_EXTRACT_ARCHIVE) return &face_;
        return TypedArchive::getInterface(id);
    }
    ZtArchiveRootFolder* folder() { return folder_.get(); }

private:
    // The reader's OpenPGP face: asked for interface 6, it names the reader's root folder.
    class Face : public ZtSmartObject<ZtObject> {
    public:
        explicit Face(PgpReader* owner) : owner_(owner) {}
        ZtObject* getInterface(u32 id) override {
            return id == ZT_IID_ARCHIVE_ROOT_FOLDER
                       ? static_cast<ZtArchiveRootFolder*>(owner_->folder())
                       : nullptr;
        }

    private:
        // Not counted: the face is a member of its owner and so ends with it, while a counted
        // pointer would keep the reader alive for good.
        PgpReader* owner_;
    };
    ZtPtr<TypedArchive> folder_;
    Face face_{this};
};

class SecurityInformationTest : public ::testing::Test {
protected:
    // The member initialisers below have run by now, so session and listener exist; context stays
    // empty until this body creates it.
    SecurityInformationTest() {
        listener->extended = true;
        context = ArchiveContext::create(session.get());
        context->addProgressListener(listener.get());
        context->setFlags(ZT_CONTEXT_REPORT_SECURITY);
    }
    // Both overloads convert through the interface they name, so that the address compared is the
    // one that interface's own ZtObject base has.
    ZtObject* asObject(ZtEncryptionInformation* e) { return e; }
    ZtObject* asObject(ZtAuthenticationInformation* a) { return a; }

    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context;
    // Records every object lent to it (phase, interface id, the object and the archive named).
    ZtPtr<cvtest::RecordingProgressListener> listener{ztNew<cvtest::RecordingProgressListener>()};
    ZtPtr<EncryptionInformation> encryption =
        EncryptionInformation::create(0x6610, 0x41, 256, nullptr, nullptr, 0);
    ZtPtr<AuthenticationInformation> authentication = AuthenticationInformation::create();
};

TEST_F(SecurityInformationTest, ZipReportsGoToTheListenersAtOnce) {
    ZtPtr<TypedArchive> zip = TypedArchive::make(0);
    ZtArchiveItem* item = zip->add(L"dir/file.txt");
    authentication->add(cvtest::fakeCertificate("1").get(), 0x800C, 1);
    ztSetSecurityInformation(context.get(), zip.get(), item, encryption.get(), authentication.get(),
                             false);
    ASSERT_EQ(listener->lent.size(), 2u);
    EXPECT_EQ(listener->lent[0].phase, ZT_PROGRESS_SECURITY_INFORMATION);
    EXPECT_EQ(listener->lent[0].id, 78u);
    EXPECT_EQ(listener->lent[0].object, asObject(encryption.get()));
    EXPECT_EQ(listener->lent[0].root, static_cast<ZtArchiveRootFolder*>(zip.get()));
    EXPECT_EQ(listener->lent[0].item, item);
    EXPECT_EQ(listener->lent[1].id, 79u);
    EXPECT_EQ(listener->lent[1].object, asObject(authentication.get()));
    // Nothing is parked, and an End hands nothing over.
    EXPECT_FALSE(context->getArchiveObject(zip.get(), L"/EI::"));
    context->notifyProgressEnd(zip.get(), item, ZT_PROGRESS_ADD_ITEM, nullptr, 0);
    EXPECT_EQ(listener->lent.size(), 2u);
}

TEST_F(SecurityInformationTest, NothingWithoutTheContextFlag) {
    context->setFlags(0);
    // One type that reports at once and two that park, so the cleared flag is checked on both
    // ways.
    for (u32 type : {0u, 5u, 25u}) {
        ZtPtr<TypedArchive> archive = TypedArchive::make(type);
        ztSetSecurityInformation(context.get(), archive.get(), nullptr, encryption.get(),
                                 authentication.get(), true);
        context->notifyProgressEnd(archive.get(), nullptr, ZT_PROGRESS_ADD_ITEM, nullptr, 0);
        EXPECT_FALSE(context->getArchiveObject(archive.get(), L"/EI::"));
    }
    EXPECT_TRUE(listener->lent.empty());
}

TEST_F(SecurityInformationTest, TarAndOpenPgpParkTheirEncryptionUntilAnEnd) {
    for (u32 type : {4u, 5u, 6u, 7u, 25u, 0x1904u}) {
        SCOPED_TRACE(type);
        // The listener serves every round, so both of its records are emptied or the counts below
        // would add up over the types.
        listener->lent.clear();
        listener->lines.clear();
        ZtPtr<TypedArchive> archive = TypedArchive::make(type);
        // Stored with a null item; the reports further down carry the item named by the End
        // instead.
        ztSetSecurityInformation(context.get(), archive.get(), nullptr, encryption.get(), nullptr,
                                 false);
        EXPECT_TRUE(listener->lent.empty());
        EXPECT_EQ(context->getArchiveObject(archive.get(), L"/EI::").get(),
                  asObject(encryption.get()));

        // Phases other than 5, 9 and 10 hand nothing over.
        for (ZT_PROGRESS phase : {ZT_PROGRESS_COMPRESS, ZT_PROGRESS_EXTRACT_ITEM,
                                  static_cast<ZT_PROGRESS>(ZT_PROGRESS_ADD_ITEM | 0x10000)}) {
            // The third phase is a wanted one with a high bit added; comparing only the low 16
            // bits would wrongly let it through.
            context->notifyProgressEnd(archive.get(), nullptr, phase, nullptr, 0);
        }
        EXPECT_TRUE(listener->lent.empty());
        ZtArchiveItem* item = archive->add(L"a.txt");
        for (ZT_PROGRESS phase :
             {ZT_PROGRESS_EXTRACT, ZT_PROGRESS_ADD_ITEM, ZT_PROGRESS_LOAD_DIRECTORY}) {
            // Handing over does not use the report up: each of the three Ends lends the same
            // object again.
            context->notifyProgressEnd(archive.get(), item, phase, nullptr, 0);
        }
        ASSERT_EQ(listener->lent.size(), 3u);
        for (const auto& l : listener->lent) {
            EXPECT_EQ(l.id, 78u);
            EXPECT_EQ(l.phase, ZT_PROGRESS_SECURITY_INFORMATION);
            EXPECT_EQ(l.object, asObject(encryption.get()));
            EXPECT_EQ(l.item, item);
        }
        // The report comes before the End it rides on: three lent, then the End of phase 10.
        const std::vector<std::string>& lines = listener->lines;
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines.back().rfind("E10 ", 0), 0u) << lines.back();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end() - 1,
                                [](const std::string& l) { return l[0] == 'S'; }),
                  3);

        // Storing nothing removes the parked report.
        ztSetSecurityInformation(context.get(), archive.get(), nullptr, nullptr, nullptr, true);
        EXPECT_FALSE(context->getArchiveObject(archive.get(), L"/EI::"));
    }
}

TEST_F(SecurityInformationTest, AuthenticationIsNeverParked) {
    ZtPtr<TypedArchive> tar = TypedArchive::make(5);
    // Sent through a type that would park encryption, and without a certificate added, yet the
    // report arrives with no End.
    ztSetSecurityInformation(context.get(), tar.get(), nullptr, nullptr, authentication.get(),
                             false);
    ASSERT_EQ(listener->lent.size(), 1u);
    EXPECT_EQ(listener->lent[0].id, 79u);
}

TEST_F(SecurityInformationTest, OpenPgpReaderParksUnderItsRootFolder) {
    ZtPtr<PgpReader> reader = PgpReader::make();
    context->setArchiveObject(reader->folder(), L"/EI::", encryption.get());
    // The End names the reader while the report is parked under the folder, so the lookup has to
    // go from the reader's face to the folder; the report still names the reader.
    context->notifyProgressEnd(reader.get(), nullptr, ZT_PROGRESS_EXTRACT, nullptr, 0);
    ASSERT_EQ(listener->lent.size(), 1u);
    EXPECT_EQ(listener->lent[0].root, static_cast<ZtArchiveRootFolder*>(reader.get()));
}

TEST_F(SecurityInformationTest, NullContextOrRootIs102) {
    ZtPtr<TypedArchive> zip = TypedArchive::make(0);
    EXPECT_EQ(errorCode([&] {
                  ztSetSecurityInformation(nullptr, zip.get(), nullptr, nullptr, nullptr, false);
              }),
              102u);
    EXPECT_EQ(errorCode([&] {
                  ztSetSecurityInformation(context.get(), nullptr, nullptr, nullptr, nullptr,
                                           false);
              }),
              102u);
    // Called outside errorCode, so these two must return quietly on null; an exception would fail
    // the test.
    reportSecurityInformation(nullptr, zip.get(), nullptr, ZT_PROGRESS_EXTRACT);
    reportSecurityInformation(context.get(), nullptr, nullptr, ZT_PROGRESS_EXTRACT);
}

}  // namespace
