// The item names of the single-file containers that store none, as one table: BZip2 cuts ".bz2",
// ".bz" and ".bzip2" and makes ".tbz2" and ".tbz" ".tar"; Unix compress cuts ".Z" and ".z"; both
// add ".out" to any other name and fall back on "data" for an empty one. Only the last component
// of the archive's path counts.
#include <string>

#include "formats/bzip2/bzip2_archive_item.h"
#include "formats/compress/compress_lzw_archive_item.h"
#include "support/test_support.h"

namespace {

TEST(ContainerNaming, OneTableForBZip2AndCompress) {
    struct Case {
        const wchar_t* archive;
        const char* bzip2;
        const char* compress;
    } cases[] = {
        {L"data.tar.bz2", "data.tar", "data.tar.bz2.out"},
        {L"backup.tar.bz2", "backup.tar", "backup.tar.bz2.out"},
        {L"x.BZ", "x", "x.BZ.out"},
        {L"x.bzip2", "x", "x.bzip2.out"},
        {L"backup.tbz2", "backup.tar", "backup.tbz2.out"},
        {L"src.TBZ", "src.tar", "src.TBZ.out"},
        {L"report.txt.Z", "report.txt.Z.out", "report.txt"},
        {L"backup.tar.z", "backup.tar.z.out", "backup.tar"},
        {L"archive.Zip", "archive.Zip.out", "archive.Zip.out"},
        {L"image.iso.gz", "image.iso.gz.out", "image.iso.gz.out"},
        {L"photo.raw", "photo.raw.out", "photo.raw.out"},
        {L"readme", "readme.out", "readme.out"},
        {L"notes", "notes.out", "notes.out"},
        {L"dir/sub/x.bz2", "x", "x.bz2.out"},
        {L"/abs/dir/y.Z", "y.Z.out", "y"},
        // An empty result is "data".
        {L".bz2", "data", ".bz2.out"},
        {L".Z", ".Z.out", "data"},
        {L"", "data", "data"},
        {nullptr, "data", "data"},
        // Names that are dots only come out as they stand; the tree's trimming takes care of them.
        {L"...bz2", "..", "...bz2.out"},
        {L"..Z", "..Z.out", "."},
    };
    for (const Case& c : cases) {
        const std::string shown = c.archive ? ZtString(c.archive).toUtf8() : "(null)";
        EXPECT_EQ(BZip2ArchiveItem::itemName(c.archive).toUtf8(), c.bzip2) << shown;
        EXPECT_EQ(CompressLZWArchiveItem::itemName(c.archive).toUtf8(), c.compress) << shown;
    }
}

}  // namespace
