// The runner for hostile-archive tests of every format: a watched area with an empty target folder
// and decoys beside it, and a run that extracts into the target and reports anything the
// extraction did outside it or left unsafe inside it.
//
//   cvtest::HostileArea area;
//   EXPECT_EQ(area.run([&] { extractEverything(reader.get(), context.get(), area.target()); }),
//             "");
//
// Layout: root()/target (empty) and root()/outside (the decoys "secret", "x" and the folder "dir");
// a test adds decoys of its own under root() before the run. root() sits three folders below the
// top of the watched area, so a name that climbs as many as four levels above the target still
// lands inside the area and shows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace cvtest {

class HostileArea {
public:
    HostileArea();

    // The folder that holds the target and the decoys; the target; the decoys' folder.
    const std::string& root() const { return root_; }
    const std::string& target() const { return target_; }
    const std::string& outside() const { return outside_; }

    // Runs `extract`, which extracts into target() (an exception it lets out propagates), and
    // returns a line for each thing it did wrong, or empty: every entry of the watched area
    // outside the target that was created, changed or removed, and whatever unsafeEntries finds
    // below the target afterwards.
    std::string run(const std::function<void()>& extract) const;

private:
    TempDir top_;
    std::string root_;
    std::string target_;
    std::string outside_;
};

// A line for each entry below `folder` (the folder included) that extraction must never leave: a
// symbolic link whose target is absolute, or that leads outside `folder` (resolved where it
// exists, by its text where it dangles); a set-user-id, set-group-id or sticky bit; a device node
// or a socket. Empty when there is none.
std::string unsafeEntries(const std::string& folder);

// Adds `count` watched areas to `areas` and runs the fixture script `script` (a Python file below
// the source folder) once with `folder` and the areas' roots, to make each area's files; a failed
// run fails the test.
void makeHostileAreas(std::vector<std::unique_ptr<HostileArea>>& areas, size_t count,
                      const std::string& script, const std::string& folder);

}  // namespace cvtest
