// SplitListener: the split listener of an extract job, and the name a split ZIP set is opened
// through. With a split listener on its context the engine reads a ZIP archive as a set: its
// segments ("x.z01", "x.z02" ... "x.zip") are looked for beside the file opened, in the case of the
// set's own names. A segment that is not there cannot be fetched from elsewhere (the desktop has no
// removable volumes to ask for), so the listener gives up at once and keeps the name of the file
// that was looked for, which the job's result names.
#pragma once

#include <string>

#include "api/zt_listeners.h"

// The file a split set is opened through: for a segment of a split ZIP set ("x.z01", "X.Z02"), the
// set's last segment beside it ("x.zip", in the case of the segment's own extension first) where
// that exists; any other path as it is.
std::string splitSetArchive(const std::string& path);

// For a segment of a split ZIP set opened whose set has no last segment beside it ("x.zip" in
// neither case), that last segment's path, in the case of the segment's own extension; empty for
// any other path.
std::string missingLastSegment(const std::string& path);

// The first segment of a set that is missing, given one `missing` is (its full path): the
// segments before it are looked for in the set's order ("x.z01", "x.z02" ...), in the case of
// `missing`'s extension (an upper-case set's segments in either case, as the engine looks for
// them); for a missing last segment ("x.zip"), the first numbered one missing where a later one is
// there, else the last one itself. A name that is no segment's is given back as it is.
std::string firstMissingSegment(const std::string& missing);

class SplitListener : public ZtObjectImpl<ZtSplitArchiveListener> {
public:
    SplitListener() = default;

    ZtObject* getInterface(u32 id) override;
    // Gives up (1), noting the segment's file the first time one is missing.
    u32 onNeedSegment(u32 segment, u32 mode, const wchar_t* fileName, ZtString& folder) override;

    // The full path of the first segment the engine asked for that was missing (not always the
    // set's first missing segment: firstMissingSegment); empty when none was, or when the set is
    // not named as a ZIP set is (the other formats' volumes keep their own names).
    const std::string& missing() const { return missing_; }

private:
    ~SplitListener() override = default;

    std::string missing_;
};
