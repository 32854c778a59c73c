// Hostile tar archives made by Python's tarfile (tests/fixtures/tar/make_hostile.py), extracted
// from a file and from a pipe inside a watched area: nothing may be written, linked or changed
// outside the target, and nothing unsafe (escaping links, set-id bits, devices) may be left inside
// it.
#include <iterator>
#include <memory>
#include <vector>

#include "formats/tar/tar_test_support.h"
#include "support/hostile_area.h"

namespace {

using cvtest::ForwardOnly;

class TarHostileTest : public cvtest::TarTest {
protected:
    // Makes `count` watched areas and the archives for each (one run of the script).
    void makeAreas(size_t count) {
        std::string roots;
        for (size_t i = 0; i < count; ++i) {
            areas.push_back(std::make_unique<cvtest::HostileArea>());
            roots += " " + areas.back()->root();
        }
        cvtest::RunResult made =
            cvtest::runShell("python3 " + cvtest::sourceDir() +
                             "/tests/fixtures/tar/make_hostile.py " + tmp.file("hostile") + roots);
        ASSERT_EQ(made.status, 0) << made.err;
    }
    std::string archive(size_t area, const std::string& name) {
        return tmp.file("hostile/" + std::to_string(area) + "/" + name);
    }

    // Extracts `name` into the target of area `index`; failures of single entries and the
    // warnings of a cut archive are the extraction's affair, not the test's.
    std::string extract(size_t index, const std::string& name, bool pipe) {
        const std::string path = archive(index, name);
        const cvtest::HostileArea& area = *areas[index];
        return area.run([&] {
            ZtPtr<TarExtractArchive> tar;
            const bool gz = name.size() > 3 && name.substr(name.size() - 3) == ".gz";
            if (gz) {
                tar = compressedReader(path, true, pipe);
            } else {
                ZtPtr<ZtStream> file = openFile(path);
                if (pipe) file = ZtPtr<ZtStream>(ztNew<ForwardOnly>(file.get()));
                tar = readerOver(file.get());
            }
            try {
                extractAll(tar.get(), area.target());
            } catch (const ZtException&) {
            }
        });
    }

    std::vector<std::unique_ptr<cvtest::HostileArea>> areas;
};

TEST_F(TarHostileTest, NothingLeavesTheTarget) {
    const char* archives[] = {"traversal.tar", "absolute.tar", "symlinks.tar",
                              "hardlinks.tar", "devices.tar",  "modes.tar",
                              "lying.tar",     "huge.tar",     "bomb.tar.gz"};
    makeAreas(std::size(archives) * 2);
    size_t index = 0;
    for (const char* name : archives) {
        for (bool pipe : {false, true}) {
            EXPECT_EQ(extract(index, name, pipe), "") << name << (pipe ? " from a pipe" : "");
            // The harmless entries beside the hostile ones still arrive.
            const std::string ok = areas[index]->target() + "/ok.txt";
            if (cvtest::fileExists(ok)) {
                EXPECT_EQ(cvtest::readFile(ok), "fine") << name;
            }
            ++index;
        }
    }
}

TEST_F(TarHostileTest, ClimbingNamesLandInsideAndLiesEndTheEntry) {
    makeAreas(2);
    EXPECT_EQ(extract(0, "traversal.tar", false), "");
    EXPECT_EQ(cvtest::readFile(areas[0]->target() + "/evil.txt"), "climbed");
    EXPECT_EQ(cvtest::readFile(areas[0]->target() + "/ok.txt"), "fine");
    // A size that lies: the entry fails with 1207, and no partial file is passed off as good.
    EXPECT_EQ(extract(1, "lying.tar", false), "");
    EXPECT_FALSE(cvtest::fileExists(areas[1]->target() + "/short.bin"));
    ZtPtr<TarExtractArchive> tar = reader(archive(1, "lying.tar"));
    EXPECT_EQ(tar->getLoadResult(), u32(ZT_E_TAR_SHORT_DATA));
}

}  // namespace
