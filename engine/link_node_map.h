// LinkNodeMap (class id 188): the files of one device that have more than one hard link, by serial
// number (inode), each with the archive name of the link that went in first. Adding from disk
// (CreateArchive::performAddFile) stores a file's later links as links to that name; extraction
// keeps one per device to link later entries to files it already made.
#pragma once

#include <map>

#include "core/zt_obj_base.h"
#include "core/zt_string_object.h"

class LinkNodeMap final : public ZtObjectImpl<ZtObject> {
public:
    // Out of memory: 101.
    static ZtPtr<LinkNodeMap> create();

    // Answers only 188.
    ZtObject* getInterface(u32 id) override;

    // The name stored for `serial`, or null. Borrowed.
    ZtStringObject* find(u64 serial) const;
    // Stores `name` (a reference is taken) unless `serial` is present: the first entry stays.
    // Returns whether it was stored. Null name: 104; out of memory: 101.
    bool insert(u64 serial, ZtStringObject* name);
    size_t size() const noexcept { return nodes_.size(); }

private:
    std::map<u64, ZtPtr<ZtStringObject>> nodes_;
};
