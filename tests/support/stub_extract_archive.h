// StubExtractArchive: the smallest reader for tests of writer code that only passes a reader on
// (the source of addExistingItem, the result of save): it reports a fixed archive type and holds
// nothing.
#pragma once

#include "api/zt_extract_archive.h"
#include "core/zt_stat.h"

namespace cvtest {

class StubExtractArchive : public ZtObjectImpl<ZtExtractArchive> {
public:
    explicit StubExtractArchive(ZT_ARCHIVE_TYPE type) : type_(type) {}
    static ZtPtr<StubExtractArchive> create(ZT_ARCHIVE_TYPE type) {
        return ZtPtr<StubExtractArchive>(ztNew<StubExtractArchive>(type));
    }

    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_EXTRACT_ARCHIVE || id == ZT_IID_ARCHIVE_ROOT_FOLDER ? this : nullptr;
    }
    ZtPtr<ZtIterator> itemIterator(u32, bool, ZT_ITEM_SORT, u32) override { return nullptr; }
    u32 itemCount(u32, bool) override { return 0; }
    ZtArchiveItem* getItem(u32, u32) override { return nullptr; }
    ZtArchiveItem* findItem(const wchar_t*, u32) override { return nullptr; }
    u32 getArchiveFlags() override { return 0; }
    void setArchiveFlags(u32) override {}
    ZtArchiveOptions* getArchiveOptions() override { return nullptr; }
    ZT_ARCHIVE_TYPE getArchiveType() override { return type_; }
    const wchar_t* getComment() override { return L""; }
    u64 getCompressSize() override { return 0; }
    ZtItemOptions* getItemOptions() override { return nullptr; }
    u32 getSegmentCount() override { return 1; }
    ZtSession* getSession() override { return nullptr; }
    u64 getSize() override { return 0; }
    u32 getStat(ZtStat* stat) override {
        if (stat) stat->setUsageMask(0);
        return 0;
    }

private:
    ZT_ARCHIVE_TYPE type_;
};

}  // namespace cvtest
