// Shared by the RAR reader tests: the shared fixture folder (archives from another project's test
// suite), readers over a file through the UnRAR library or a scripted back end,
// listings in the form bsdtar -tv prints, and extraction in one pass and item by item.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "api/zt_sh_link.h"
#include "engine/archive_context.h"
#include "engine/extract_archive_file.h"
#include "engine/item_options.h"
#include "formats/rar/rar_extract_archive.h"
#include "fs/file_stream.h"
#include "support/fake_session.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace cvtest {

inline std::string rarFixtures() { return sharedDir() + "/fixtures/rar"; }
inline std::string rarFixture(const std::string& name) { return rarFixtures() + "/" + name; }

// The fixture folder must be there: skipped locally without it, a failure under CI=true.
#define REQUIRE_RAR_FIXTURES()                                                          \
    do {                                                                                \
        if (!::cvtest::fileExists(::cvtest::rarFixture("rar.rar"))) {                   \
            if (::cvtest::underCi())                                                    \
                FAIL() << "RAR fixtures missing under CI: " << ::cvtest::rarFixtures(); \
            GTEST_SKIP() << "RAR fixtures missing: " << ::cvtest::rarFixtures();        \
        }                                                                               \
    } while (0)

// `text` as one word for /bin/sh.
inline std::string rarQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline ZtString rarWide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }
inline std::string rarNarrow(const wchar_t* text) {
    if (!text) return std::string();
    ZtBuffer bytes;
    u32 length = 0;
    ZtString(text).convertToMultiByte(bytes, &length, 0);
    return std::string(reinterpret_cast<const char*>(bytes.bytes()), length);
}

// A reader over the file `path`, not yet loaded.
inline ZtPtr<RarExtractArchive> rarReaderOf(const std::string& path, ZtSession* session,
                                            std::shared_ptr<RarBackend> backend = nullptr) {
    ZtPtr<RarExtractArchive> reader = RarExtractArchive::create(std::move(backend));
    reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
    ZtPtr<ZtStream> file = FileStream::create(rarWide(path).c_str(), ZT_ACCESS_READ, 1,
                                              ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    reader->initializeStream(file.get());
    return reader;
}

// The real entries (no folder made only by paths) in header order.
inline std::vector<ZtArchiveItem*> rarEntries(ZtItemCollection* archive) {
    std::vector<ZtArchiveItem*> items;
    ZtPtr<ZtIterator> it = archive->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    while (ZtArchiveItem* item = it->next()) {
        if (!(item->getFlags() & ZT_ITEM_VIRTUAL)) items.push_back(item);
    }
    std::stable_sort(items.begin(), items.end(), [](ZtArchiveItem* a, ZtArchiveItem* b) {
        return a->getStreamOffset(0) < b->getStreamOffset(0);
    });
    return items;
}

inline std::string rarFullName(ZtArchiveItem* item) {
    ZtString name;
    item->getFullName(name, nullptr, true);
    std::string text = rarNarrow(name.c_str());
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// One listing line as bsdtar -tv prints it, without the link count and the owners, blanks
// squeezed: "mode size date name", then " -> target" or " link to target". The mode is "?" where
// the entry has no Unix mode (an entry made on DOS or Windows).
inline std::string rarListingLine(ZtArchiveItem* item) {
    const u32 attributes = item->getAttributes();
    std::string mode = "?";
    const u32 unix = attributes >> 16;
    if (unix != 0) {
        const u32 type = unix & S_IFMT;
        mode = type == S_IFDIR ? "d" : type == S_IFLNK ? "l" : "-";
        const char* letters = "rwxrwxrwx";
        for (int i = 0; i < 9; ++i) mode += (unix & (0400u >> i)) ? letters[i] : '-';
    }
    const time_t when = static_cast<time_t>(item->getDate(ZT_DATE_MODIFY).getStdTime64());
    struct tm local {};
    localtime_r(&when, &local);
    char date[64];
    const time_t now = ::time(nullptr);
    const time_t halfYear = 365 * 86400 / 2;
    strftime(date, sizeof date,
             (when < now - halfYear || when > now + halfYear) ? "%b %e %Y" : "%b %e %H:%M", &local);
    std::string line =
        mode + " " + std::to_string(item->getSize()) + " " + date + " " + rarFullName(item);
    if (auto* link = ztGetInterface<ZtSHLink>(item, ZT_IID_SH_LINK)) {
        ZtString target;
        u32 kind = link->getLinkInfo(target);
        if (kind == ZT_LINK_SYMBOLIC) line += " -> " + rarNarrow(target.c_str());
        if (kind == ZT_LINK_HARD) line += " link to " + rarNarrow(target.c_str());
    }
    return std::regex_replace(line, std::regex(" +"), " ");
}

inline std::vector<std::string> rarListing(ZtItemCollection* archive) {
    std::vector<std::string> lines;
    for (ZtArchiveItem* item : rarEntries(archive)) lines.push_back(rarListingLine(item));
    return lines;
}

// bsdtar -tvf's listing of `archive` in the same form.
inline std::vector<std::string> bsdtarListing(const std::string& archive) {
    RunResult listed = runShell("LC_ALL=C.UTF-8 bsdtar -tvf " + rarQuote(archive) + " 2>/dev/null");
    std::vector<std::string> lines;
    const std::regex form(
        R"(^(\S+)\s+\d+\s+\S+\s+\S+\s+(\d+)\s+(\w+\s+\d+\s+(?:\d{4}|\d\d:\d\d))\s(.*)$)");
    size_t start = 0;
    while (start < listed.out.size()) {
        size_t end = listed.out.find('\n', start);
        if (end == std::string::npos) end = listed.out.size();
        std::string line = listed.out.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        if (!std::regex_match(line, m, form)) continue;
        lines.push_back(
            std::regex_replace(m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str(),
                               std::regex(" +"), " "));
    }
    return lines;
}

// Lines with the mode left out where ours is "?": the two listings compared as far as each knows.
inline std::vector<std::string> rarWithoutModes(const std::vector<std::string>& lines,
                                                const std::vector<std::string>& ours) {
    std::vector<std::string> out = lines;
    for (size_t i = 0; i < out.size() && i < ours.size(); ++i) {
        if (ours[i].rfind("? ", 0) == 0) out[i] = "? " + out[i].substr(out[i].find(' ') + 1);
    }
    return out;
}

inline ZtPtr<ItemOptions> rarOverwriteOptions() {
    ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_RAR);
    options->setOverwrite(ZT_OVERWRITE_ALWAYS);
    return options;
}

// Extracts everything in one pass (the reader's extractArchive); the count.
inline u32 rarExtractAll(ZtExtractArchive* archive, ZtArchiveContext* context,
                         const std::string& target) {
    ZtPtr<ExtractArchiveFile> file = ExtractArchiveFile::create(archive);
    ZtPtr<ItemOptions> options = rarOverwriteOptions();
    return file->extractFileSet(context, nullptr, rarWide(target).c_str(), nullptr, options.get(),
                                nullptr, ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, ZT_QUERY_ALL,
                                ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
}

// Extracts every entry on its own (the reader's extractStream for files); the count.
inline u32 rarExtractEach(ZtExtractArchive* archive, ZtArchiveContext* context,
                          const std::string& target) {
    ZtPtr<ExtractArchiveFile> file = ExtractArchiveFile::create(archive);
    ZtPtr<ItemOptions> options = rarOverwriteOptions();
    u32 count = 0;
    for (ZtArchiveItem* item : rarEntries(archive)) {
        count += file->extractFile(context, item, rarWide(target).c_str(), nullptr, options.get(),
                                   nullptr, ZT_EXTRACT_USE_PATHS);
    }
    return count;
}

// What differs between the modification times, in whole seconds, of the entries `reader` lists
// under `expected` and under `actual`: only what the archive stores is compared (a folder made
// for a path alone gets the time of its extraction; a link's time is the link's own).
inline std::string rarStoredTimesDiffer(ZtItemCollection* reader, const std::string& expected,
                                        const std::string& actual) {
    std::string differences;
    for (ZtArchiveItem* item : rarEntries(reader)) {
        const std::string name = rarFullName(item);
        struct stat a {
        }, b{};
        if (::lstat((expected + "/" + name).c_str(), &a) != 0 || S_ISLNK(a.st_mode)) continue;
        if (::lstat((actual + "/" + name).c_str(), &b) != 0 || a.st_mtime != b.st_mtime)
            differences += name + "; ";
    }
    return differences;
}

// The last phase 13 result the listener saw for `path` (below its prefix), or "(none)".
inline std::string rarResultOf(const RecordingProgressListener& listener, const std::string& path) {
    std::string found = "(none)";
    for (const std::string& line : listener.ends(ZT_PROGRESS_EXTRACT_ITEM)) {
        if (line.rfind("E13 " + path + " ", 0) == 0) found = line.substr(5 + path.size());
    }
    return found;
}

}  // namespace cvtest
