// The archive tree takes every entry name and link target from archives. Builds a tree from the
// input (names, kinds, add flags, link targets from a small alphabet of the characters that
// matter), then looks paths up, resolves every link, walks the tree in every sort order, prunes it
// and counts an item set over it. Checks that nothing crashes, that no entry's full path leaves
// the root, and that every walk sees every entry once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/zt_archive_item_set.h"
#include "core/zt_exception.h"
#include "engine/archive_folder_item.h"
#include "engine/archive_root_folder.h"
#include "engine/linkable_archive_item.h"

namespace {

// An item whose link kind and target are plain fields, filled straight from the input. A type of 0
// means it is no link, and the target passed in is then left untouched.
class Entry : public LinkableArchiveItem {
public:
    u32 isLink() override { return type_; }
    u32 getLinkInfo(ZtString& target) override {
        if (type_) target = target_.c_str();
        return type_;
    }
    u32 type_ = 0;
    ZtString target_;
};

// Deals out the input front to back. Past the end, byte() gives 0 rather than failing, so a
// truncated input still describes a complete set of choices.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    u32 byte() { return at_ < size_ ? data_[at_++] : 0; }
    // The first byte gives a length of 0 to 23, cut short if the input runs out. The bytes 2, 7, 8
    // give "ab". Leaving the terminator out of the modulus keeps NULs out of names, and bytes from
    // 0xE0 up become characters beyond 16 bits.
    std::wstring text() {
        static const wchar_t kAlphabet[] = L"/./../\\ab.A\u00e9/";
        std::wstring out;
        u32 length = byte() % 24;
        for (u32 i = 0; i < length && more(); ++i) {
            u32 c = byte();
            out.push_back(c < 0xE0 ? kAlphabet[c % (sizeof kAlphabet / sizeof *kAlphabet - 1)]
                                   : static_cast<wchar_t>(0x1F600 + c));
        }
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

void checkPath(ZtArchiveItem* item) {
    ZtString full;
    item->getFullName(full, nullptr, true);
    std::wstring path = full.c_str();
    if (path.empty() || path[0] == L'/') std::abort();
    // Drops a single trailing slash, so "a/" passes, while "a//" still leaves an empty component
    // and aborts.
    if (path.back() == L'/') path.pop_back();
    size_t start = 0;
    for (;;) {
        size_t slash = path.find(L'/', start);
        // For the last component slash is npos, and the huge count is clamped by substr to the end
        // of the path.
        std::wstring component = path.substr(start, slash - start);
        if (component.empty() || component == L"." || component == L"..") std::abort();
        if (slash == std::wstring::npos) break;
        start = slash + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    // A ZtException is an accepted outcome and just ends the run; findings come from the aborts
    // and from crashes.
    try {
        ZtPtr<ArchiveRootFolder> root = ArchiveRootFolder::create();
        root->setFolderFlags(static_cast<u8>(in.byte() & 1));
        std::vector<ZtPtr<Entry>> links;
        for (u32 n = 0; n < 64 && in.more(); ++n) {
            // Bit 0 picks a directory or regular file mode, bit 1 a size of 2 or 0, bits 2 and 3 a
            // link, and bit 4 adding below an existing folder. With both link bits set the link is
            // symbolic.
            u32 kind = in.byte();
            ZtPtr<Entry> entry(ztNew<Entry>());
            std::wstring name = in.text();
            entry->setName(name.c_str());
            entry->setAttributes((kind & 1) ? 0x41ED0000u : 0x81A40000u);
            entry->setSize(kind & 2);
            if (kind & 0x0C) {
                entry->type_ = (kind & 0x04) ? ZT_LINK_SYMBOLIC : ZT_LINK_HARD;
                entry->target_ = in.text().c_str();
                entry->setFlags(ZT_ITEM_LINK, 0);
                // Kept before the item is added, so links that addItem turns down are resolved
                // later as well.
                links.push_back(entry);
            }
            ArchiveFolder* from = root.get();
            if ((kind & 0x10) && root->itemCount(ZT_QUERY_FOLDERS, true) > 0) {
                ZtPtr<ZtIterator> folders =
                    root->itemIterator(ZT_QUERY_FOLDERS, true, ZT_SORT_NONE, 0);
                ZtArchiveItem* folder = folders->next();
                // Moves on by up to 7 folders. At the end of the walk the last folder found is
                // kept, so a large skip does not yield null.
                for (u32 skip = in.byte() % 8; skip > 0 && folder; --skip) {
                    if (ZtArchiveItem* next = folders->next()) folder = next;
                }
                from = &ztArchiveFolderItemOf(folder)->contents();
            }
            if (ZtArchiveItem* added = from->addItem(entry.get(), in.byte() & 0x1F)) {
                checkPath(added);
            }
        }
        // The reference for the walks and the summary below; the tree must not change until both
        // have been compared with it.
        u32 count = root->itemCount(ZT_QUERY_ALL, true);
        for (u32 sort :
             {0u, 1u, 2u, 3u, 6u, 9u, 10u, 0x1001u, 0x4001u, 0x5001u, 0x8001u, 0x3001u}) {
            ZtPtr<ZtIterator> walk =
                root->itemIterator(ZT_QUERY_ALL, true, static_cast<ZT_ITEM_SORT>(sort), 0);
            u32 seen = 0;
            while (ZtArchiveItem* item = walk->next()) {
                checkPath(item);
                ++seen;
            }
            if (seen != count) std::abort();
        }
        // Resolved only after the whole tree is built, so a target may name an entry added after
        // its link.
        for (const ZtPtr<Entry>& link : links) {
            link->getLinkedItem(0);
            link->getLinkedItem(1);
        }
        for (int i = 0; i < 8 && in.more(); ++i) {
            std::wstring path = in.text();
            root->findItem(path.c_str(), ZT_QUERY_ALL | ((in.byte() & 1) ? ZT_QUERY_NO_LINKS : 0));
        }
        ZtPtr<ZtArchiveItemSet> set = ztCreateArchiveItemSet();
        set->addFolder(root.get());
        _ZT_ARCHIVE_ITEM_SET_SUM sum;
        set->getSummary(&sum, ZT_QUERY_ALL, 0, ZT_SET_DEPTH_ALL);
        if (sum.entryCount + sum.folderCount != count) std::abort();
        // The set is emptied before the tree it was filled from is pruned and cleared.
        set->clear();
        root->removeEmptyFolders();
        root->removeAll();
    } catch (const ZtException&) {
    }
    return 0;
}
