/*
 * Damages small archives by one cut or one flipped bit at a time and checks that extraction either
 * reports the damage or still gives the right tree. A walk has the peer build an archive, extracts
 * it undamaged, asks a layout function which offsets matter, turns them into copies within a
 * budget and extracts each. The one-pass walk does so from a file and through a pipe and compares
 * the two outcomes. The undamaged run must come first: a reader that failed on everything would
 * otherwise satisfy the walk.
 */
#include "support/damage_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "api/zt_password_listener.h"
#include "api/zt_session.h"
#include "engine/archive_context.h"
#include "support/format_reader.h"
#include "support/pipe_feed.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace cvtest {
namespace {

// Answers the walk's passphrase to the first request for an item and cancels a second one.
class FixedPassphrase final : public ZtObjectImpl<ZtPasswordListener> {
public:
    explicit FixedPassphrase(std::string passphrase) : passphrase_(std::move(passphrase)) {}
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32, u32, u32 attempt,
                       ZtBuffer& passphrase, ZtPtr<ZtCertificateStore>*) override {
        // The answer would be the same on a retry, so a copy whose damage upsets the passphrase
        // check ends here instead of being asked about again.
        if (attempt != 0) return 4;
        passphrase.assign(passphrase_.data(), static_cast<u32>(passphrase_.size()));
        return 0;
    }

private:
    std::string passphrase_;
};

// How one extraction went: the code it threw (0: none) and the failures and warnings reported
// on the way, as the desktop job counts them.
struct Outcome {
    u32 code = 0;
    std::vector<std::string> reports;
    bool failed() const { return code != 0 || !reports.empty(); }
};

// Runs `extract` in a context of its own, with the walk's passphrase answered.
Outcome extractWith(ZtSession* session, const char* passphrase,
                    const std::function<void(ZtArchiveContext*)>& extract) {
    // Context and listener are new for each extraction, so reports of one copy cannot count
    // against the next.
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session);
    ZtPtr<RecordingProgressListener> listener(ztNew<RecordingProgressListener>());
    context->addProgressListener(listener.get());
    ZtPtr<FixedPassphrase> answer;
    if (passphrase) {
        answer = ZtPtr<FixedPassphrase>(ztNew<FixedPassphrase>(passphrase));
        context->setPasswordListener(answer.get());
    }
    Outcome outcome;
    outcome.code = errorCode([&] { extract(context.get()); });
    for (const std::string& line : listener->lines) {
        // Of the recorded lines, those starting with 'E' are looked at: the phase number follows
        // the letter and the result code is the last word. The mask clears bit 0x10000, so a phase
        // is matched with or without it.
        if (line.empty() || line[0] != 'E') continue;
        const u32 phase = static_cast<u32>(std::stoul(line.substr(1))) & ~u32{0x10000};
        const bool counted =
            phase == ZT_PROGRESS_EXTRACT_ITEM || phase == ZT_PROGRESS_VERIFY_CRC ||
            phase == ZT_PROGRESS_AUTHENTICATION || phase == ZT_PROGRESS_SIGNATURE ||
            phase == ZT_PROGRESS_SIGNATURE_STATUS || phase == ZT_PROGRESS_ENTRY_REFUSED;
        // A last word of "0" is a success and is not kept. Other results in these phases make the
        // outcome failed even when nothing was thrown, which is how damage to a single item is
        // noticed while the extraction goes on.
        if (counted && line.substr(line.rfind(' ') + 1) != "0") outcome.reports.push_back(line);
    }
    return outcome;
}

Outcome extractCopy(ZtSession* session, const std::string& archive, const std::string& target,
                    const char* passphrase) {
    return extractWith(session, passphrase, [&](ZtArchiveContext* context) {
        extractDetected(session, context, archive, target);
    });
}

// The archive file at `archive` opened with `type` (not detected), extracted as extractCopy does.
Outcome extractTyped(ZtSession* session, const std::string& archive, ZT_ARCHIVE_TYPE type,
                     const std::string& target, const char* passphrase) {
    return extractWith(session, passphrase, [&](ZtArchiveContext* context) {
        ZtPtr<ZtDelayArchive> opened = ztOpenDelayFile(
            session, context, ZtString(archive.c_str(), ZT_ALL, 0).c_str(), type, nullptr);
        if (!opened) throw ZtException(ZT_E_NO_OBJECT);
        extractAll(opened.get(), context, target);
    });
}

// `bytes` fed through a real pipe and opened with `type`, extracted as extractCopy does.
Outcome extractPiped(ZtSession* session, const std::string& bytes, ZT_ARCHIVE_TYPE type,
                     const std::string& target, const char* passphrase) {
    return extractWith(session, passphrase, [&](ZtArchiveContext* context) {
        // Declared before the archive that reads from its stream, so that the archive is released
        // first when the lambda ends or throws.
        PipeFeed feed(bytes);
        if (!feed.stream()) throw ZtException(ZT_E_NO_STREAM);
        ZtPtr<ZtDelayArchive> opened =
            ztOpenDelayStream(session, context, feed.stream(), type, nullptr);
        if (!opened) throw ZtException(ZT_E_NO_OBJECT);
        extractAll(opened.get(), context, target);
    });
}

// What was extracted below `out` in `parts`, for comparing two roads; of a one-file archive the
// file alone, without its name (a pipe gives its one file no name to take).
TreeSnapshot extractedTree(const std::string& out, bool oneFile, unsigned parts) {
    TreeSnapshot tree = snapshotTree(out, std::string(), parts);
    // The entry for the top folder itself is left out, so the comparison is about what was
    // extracted into it.
    tree.erase(".");
    if (!oneFile) return tree;
    // Files are renumbered in path order, so a tree with one file always has the key "the one file
    // 0". A second, unexpected entry would get number 1 and still show up as a difference.
    TreeSnapshot file;
    for (const auto& [path, what] : tree)
        file["the one file " + std::to_string(file.size())] = what;
    return file;
}

// `count` positions spread evenly over [0, size).
std::vector<size_t> spread(size_t size, size_t count) {
    std::vector<size_t> out;
    if (size == 0 || count == 0) return out;
    // Size 10 and count 4 give 0, 2, 5 and 7. With more positions than bytes some repeat (size 2,
    // count 4: 0, 0, 1, 1); `thin` merges them later.
    for (size_t i = 0; i < count; ++i) out.push_back(i * size / count);
    return out;
}

// `positions` below `limit`, each once, thinned evenly to at most `most`.
std::vector<size_t> thin(std::vector<size_t> positions, size_t limit, size_t most) {
    // The set both sorts and removes duplicates. A position equal to `limit` is dropped too, since
    // a cut there would be the whole archive and a flip would have no byte. Thinning ten positions
    // to four keeps those at indexes 0, 2, 5 and 7.
    std::set<size_t> unique;
    for (size_t p : positions) {
        if (p < limit) unique.insert(p);
    }
    std::vector<size_t> all(unique.begin(), unique.end());
    if (all.size() <= most) return all;
    std::vector<size_t> kept;
    for (size_t i = 0; i < most; ++i) kept.push_back(all[i * all.size() / most]);
    return kept;
}

// Reads a little-endian number by going from its last byte to its first: the bytes 34 12 (hex)
// give 0x12, then 0x1234. There is no range check, so `at + width` must stay within the string,
// and `width` may be at most 4 for the result to fit.
u32 le(const std::string& bytes, size_t at, size_t width) {
    u32 value = 0;
    for (size_t i = width; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Whether `at` lies in one of `ranges` ([first, second) each).
bool inRanges(const std::vector<std::pair<size_t, size_t>>& ranges, size_t at) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const std::pair<size_t, size_t>& r) {
        return at >= r.first && at < r.second;
    });
}

void addRange(std::vector<size_t>& to, size_t from, size_t count) {
    for (size_t i = 0; i < count; ++i) to.push_back(from + i);
}

// The archive a walk's peer makes for the one-pass road, the type detection names for its file
// (the type the pipe is opened with), and a session to read it.
struct OnePassArchive {
    // The type is detected from the undamaged file, and only when the peer made one; otherwise it
    // stays ZT_ARCHIVE_DETECT and `ready` is false. Callers must check `ready` before using the
    // rest.
    explicit OnePassArchive(const DamageWalk& walk) {
        bytes = makeDamageWalkArchive(walk, tmp, sample, file);
        if (!bytes.empty())
            type = ztDetectArchiveFile(nullptr, ZtString(file.c_str(), ZT_ALL, 0).c_str(), nullptr);
    }
    bool ready() const { return !bytes.empty() && type != ZT_ARCHIVE_DETECT && session; }

    // First member, hence destroyed last: the session is released before the temporary directory
    // goes.
    TempDir tmp;
    std::string sample, file, bytes;
    ZT_ARCHIVE_TYPE type = ZT_ARCHIVE_DETECT;
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
};

}  // namespace

// The tree mixes repetitive text, random bytes, a two-byte file and nested folders, so a peer has
// both compressible and incompressible data to store. A one-file sample joins text and random
// bytes in the same file.
void makeDamageWalkSample(const std::string& root, bool oneFile) {
    std::string text;
    // The numbers run 0, 4, 8, 1, 5, 9, 2, 6, so no two lines are alike while the rest of each
    // line repeats.
    for (int i = 0; i < 8; ++i) text += "line " + std::to_string(i * 37 % 11) + " of the sample\n";
    if (oneFile) {
        writeFile(root + "/data.txt", text + randomString(40, 81));
        return;
    }
    runShell("mkdir -p " + shellQuote(root + "/dir/sub"));
    writeFile(root + "/a.txt", text);
    writeFile(root + "/dir/b.bin", randomString(96, 82));
    writeFile(root + "/dir/sub/c.txt", "c\n");
}

// The command runs inside the sample folder, with ARCH replaced by the quoted path of an archive
// beside that folder, so the archive does not pack itself. `sample` and `made` are set even when
// the command fails; the failure is recorded as a test failure and the result is empty, which
// callers must check before going on.
std::string makeDamageWalkArchive(const DamageWalk& walk, const TempDir& tmp, std::string& sample,
                                  std::string& made, DamageSampleMaker maker) {
    sample = tmp.file("sample");
    runShell("mkdir -p " + shellQuote(sample));
    (maker ? maker : makeDamageWalkSample)(sample, walk.oneFile);
    made = tmp.file(walk.name);
    std::string command = walk.command;
    for (size_t at = command.find("ARCH"); at != std::string::npos; at = command.find("ARCH", at))
        command.replace(at, 4, shellQuote(made));
    const RunResult r = runShell("cd " + shellQuote(sample) + " && " + command);
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    return r.status == 0 ? readFile(made) : std::string();
}

// Layout positions have priority and spread ones use what is left of each half. With a budget of
// 100 and 20 layout cuts, 30 spread cuts are added; an odd budget gives the extra copy to the
// flips. The total can come out below the budget, because repeated positions merge and spread
// flips in unchecked ranges are dropped.
std::vector<DamagedCopy> damagedCopies(const std::string& archive, const DamageLayout& layout,
                                       size_t budget) {
    const size_t size = archive.size();
    // Half the copies cut, half flip; the layout's come first, the spread ones fill the rest.
    std::vector<size_t> cuts = thin(layout.cuts, size, budget / 2);
    std::vector<size_t> flips = thin(layout.flips, size, budget - budget / 2);
    std::vector<size_t> moreCuts = cuts, moreFlips = flips;
    if (layout.spread) {
        // `thin` has already held both lists to their halves, so these unsigned subtractions
        // cannot wrap around.
        for (size_t p : spread(size, budget / 2 - cuts.size())) moreCuts.push_back(p);
        for (size_t p : spread(size, budget - budget / 2 - flips.size())) {
            // A change in an unchecked range may extract as a success with altered metadata, which
            // the walk would count as a finding. Only spread positions are filtered; a flip the
            // layout names itself stays.
            if (!inRanges(layout.unchecked, p)) moreFlips.push_back(p);
        }
    }
    std::vector<DamagedCopy> copies;
    // The lists already fit their halves, so this second pass serves to sort them and to merge
    // spread positions with equal layout ones.
    for (size_t at : thin(moreCuts, size, budget / 2))
        copies.push_back({"cut at " + std::to_string(at), archive.substr(0, at), false, at});
    for (size_t at : thin(moreFlips, size, budget - budget / 2)) {
        // The position picks the bit, so runs are repeatable and neighbouring bytes get different
        // bits: offset 10 flips bit 2, which is 0x04. Exactly one bit is inverted, so the byte
        // always changes.
        const unsigned char bit = static_cast<unsigned char>(1u << (at % 8));
        std::string bytes = archive;
        bytes[at] = static_cast<char>(bytes[at] ^ bit);
        char what[48];
        std::snprintf(what, sizeof(what), "flip 0x%02x at %zu", bit, at);
        copies.push_back({what, std::move(bytes), true, at});
    }
    return copies;
}

// A copy is a finding only when its extraction reports nothing and yet its tree differs from the
// reference. Failing with any code is accepted, and so is a success with the same tree, as when
// the damage hits bytes that do not matter.
void runDamageWalk(const DamageWalk& walk) {
    REQUIRE_PEER(walk.peer);
    TempDir tmp;
    std::string sample, made;
    const std::string archive = makeDamageWalkArchive(walk, tmp, sample, made);
    ASSERT_FALSE(archive.empty());

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ASSERT_TRUE(session);
    // Each copy is written to this same path, so an output name taken from the archive's file name
    // does not vary between copies.
    const std::string copy = tmp.file("copy/" + std::string(walk.name));
    runShell("mkdir -p " + shellQuote(tmp.file("copy")));
    // The undamaged archive: a plain success, with the sample's names and bytes.
    const std::string reference = tmp.file("reference");
    writeFile(copy, archive);
    const Outcome good = extractCopy(session.get(), copy, reference, walk.passphrase);
    ASSERT_FALSE(good.failed()) << "the undamaged archive: " << good.code << " "
                                << (good.reports.empty() ? "" : good.reports.front());
    // The reference is checked against the sample in bytes and link targets. From here on copies
    // are compared with the reference, so both sides of that comparison come from the same
    // extraction code.
    ASSERT_EQ(compareTrees(sample, reference, kTreeBytes | kTreeLinkTarget), "");

    const DamageLayout layout = (walk.layout ? walk.layout : headTailDamageLayout)(archive);
    std::vector<std::string> passed;
    size_t failedCopies = 0;
    const std::vector<DamagedCopy> copies = damagedCopies(archive, layout);
    const std::string out = tmp.file("out");
    for (const DamagedCopy& damaged : copies) {
        writeFile(copy, damaged.bytes);
        const Outcome outcome = extractCopy(session.get(), copy, out, walk.passphrase);
        if (outcome.failed()) {
            ++failedCopies;
        } else if (const std::string diff = compareTrees(reference, out); !diff.empty()) {
            std::string shown = diff.substr(0, diff.find('\n'));
            passed.push_back(damaged.what + ": " + shown);
        }
        std::error_code ignored;
        // Whatever a copy left, even a partial tree of a failed extraction, has to go before the
        // next one, or it would look like output of that copy.
        std::filesystem::remove_all(out, ignored);
    }
    std::string list;
    for (size_t i = 0; i < passed.size() && i < 25; ++i) list += "\n  " + passed[i];
    EXPECT_TRUE(passed.empty()) << passed.size() << " of " << copies.size() << " damaged copies of "
                                << walk.name << " extracted another tree as a success ("
                                << failedCopies << " failed):" << list;
}

// Here the file road is the yardstick for the pipe: each damaged copy goes through both, and they
// should agree on failing or succeeding. When both fail, their codes are not compared.
void runOnePassDamageWalk(const DamageWalk& walk) {
    REQUIRE_PEER(walk.peer);
    const OnePassArchive made(walk);
    ASSERT_TRUE(made.ready()) << made.file;
    ZtSession* session = made.session.get();
    const std::string copy = made.tmp.file("copy/" + std::string(walk.name));
    runShell("mkdir -p " + shellQuote(made.tmp.file("copy")));
    const std::string fileOut = made.tmp.file("file"), pipeOut = made.tmp.file("pipe");
    // The undamaged archive extracts the sample through the pipe.
    const Outcome good = extractPiped(session, made.bytes, made.type, pipeOut, walk.passphrase);
    ASSERT_FALSE(good.failed()) << "the undamaged archive through a pipe: " << good.code << " "
                                << (good.reports.empty() ? "" : good.reports.front());
    ASSERT_EQ(diffTrees(extractedTree(made.sample, walk.oneFile, kTreeBytes | kTreeLinkTarget),
                        extractedTree(pipeOut, walk.oneFile, kTreeBytes | kTreeLinkTarget)),
              "");

    const DamageLayout layout = (walk.layout ? walk.layout : headTailDamageLayout)(made.bytes);
    const std::vector<DamagedCopy> copies = damagedCopies(made.bytes, layout);
    std::vector<std::string> differ;
    for (const DamagedCopy& damaged : copies) {
        std::error_code ignored;
        std::filesystem::remove_all(fileOut, ignored);
        std::filesystem::remove_all(pipeOut, ignored);
        writeFile(copy, damaged.bytes);
        // Both roads get the type found on the undamaged archive, so damage to the leading bytes
        // cannot make one of them treat the copy as another format.
        const Outcome file = extractTyped(session, copy, made.type, fileOut, walk.passphrase);
        const Outcome pipe =
            extractPiped(session, damaged.bytes, made.type, pipeOut, walk.passphrase);
        std::string verdict;
        // Disagreement is tolerated only for a flip inside a `roadsDiffer` range, and then the
        // road that succeeded must still produce the sample. A cut at the same offset gets no such
        // allowance and falls to the next branch.
        if (file.failed() != pipe.failed() && damaged.flip &&
            inRanges(layout.roadsDiffer, damaged.at)) {
            // Where the roads read differently, the one that extracts gives the undamaged tree.
            const std::string diff =
                diffTrees(extractedTree(made.sample, walk.oneFile, kTreeBytes | kTreeLinkTarget),
                          extractedTree(file.failed() ? pipeOut : fileOut, walk.oneFile,
                                        kTreeBytes | kTreeLinkTarget));
            if (!diff.empty())
                verdict = std::string(file.failed() ? "the pipe" : "the file road") +
                          " extracts another tree: " + diff.substr(0, diff.find('\n'));
        } else if (file.failed() != pipe.failed()) {
            verdict =
                file.failed()
                    ? "the file road fails (" + std::to_string(file.code) + "), the pipe extracts"
                    : "the file road extracts, the pipe fails (" + std::to_string(pipe.code) + ")";
        } else if (!file.failed()) {
            // A one-file archive's file takes its mode from the archive file on the file road.
            const unsigned parts = walk.oneFile ? kTreeBytes : kTreeContent;
            const std::string diff = diffTrees(extractedTree(fileOut, walk.oneFile, parts),
                                               extractedTree(pipeOut, walk.oneFile, parts));
            if (!diff.empty()) verdict = "another tree: " + diff.substr(0, diff.find('\n'));
        }
        if (!verdict.empty()) differ.push_back(damaged.what + ": " + verdict);
    }
    std::string list;
    for (size_t i = 0; i < differ.size() && i < 25; ++i) list += "\n  " + differ[i];
    EXPECT_TRUE(differ.empty()) << differ.size() << " of " << copies.size() << " damaged copies of "
                                << walk.name << " got another verdict through a pipe:" << list;
}

// The file road must succeed first, which shows that the archive itself is good and that the
// refusal belongs to the pipe. The pipe must then throw exactly `code`, report no item failure and
// leave nothing below its target.
void expectOnePassRefused(const DamageWalk& walk, u32 code) {
    REQUIRE_PEER(walk.peer);
    const OnePassArchive made(walk);
    ASSERT_TRUE(made.ready()) << made.file;
    ZtSession* session = made.session.get();
    const std::string fileOut = made.tmp.file("file"), pipeOut = made.tmp.file("pipe");
    const Outcome file = extractTyped(session, made.file, made.type, fileOut, walk.passphrase);
    ASSERT_FALSE(file.failed()) << "from the file: " << file.code;
    EXPECT_EQ(compareTrees(made.sample, fileOut, kTreeBytes | kTreeLinkTarget), "");
    const Outcome pipe = extractPiped(session, made.bytes, made.type, pipeOut, walk.passphrase);
    EXPECT_EQ(pipe.code, code);
    // The message after the macro is evaluated only when the check fails, so `front()` is not
    // called on an empty list; the same holds for `begin()` below.
    EXPECT_TRUE(pipe.reports.empty()) << pipe.reports.front();
    TreeSnapshot written = snapshotTree(pipeOut);
    written.erase(".");
    EXPECT_TRUE(written.empty()) << written.begin()->first;
}

DamageLayout headTailDamageLayout(const std::string& archive) {
    DamageLayout layout;
    // Capping the edge at the size keeps the subtraction below from wrapping. In a 60-byte archive
    // the two ranges, 0 to 47 and 12 to 59, overlap, and `thin` removes the repeats.
    const size_t edge = std::min<size_t>(48, archive.size());
    addRange(layout.cuts, 0, edge);
    addRange(layout.cuts, archive.size() - edge, edge);
    layout.flips = layout.cuts;
    return layout;
}

// Cuts fall at line starts, and flips hit only the words "begin" and "end", not the lines between.
// For "begin 644 a", "M.." and "end", each ending in a newline, the cuts are 0, 12 and 16 and the
// flips 0 to 4 and 16 to 18.
DamageLayout lineDamageLayout(const std::string& archive) {
    DamageLayout layout;
    layout.spread = false;
    for (size_t at = 0; at < archive.size(); at = archive.find('\n', at) + 1) {
        layout.cuts.push_back(at);
        if (archive.compare(at, 6, "begin ") == 0) {
            addRange(layout.flips, at, 5);
        } else if (archive.compare(at, 3, "end") == 0) {
            addRange(layout.flips, at, 3);
        }
        // Without this stop a last line with no newline would loop forever: `find` gives npos, and
        // npos + 1 is 0, the start of the archive.
        if (archive.find('\n', at) == std::string::npos) break;
    }
    return layout;
}

// The compress format has no checksum, so damage in its code stream can decode to other data
// unnoticed. The layout therefore stays within the three header bytes, whatever the archive holds;
// the cut at 0 gives an empty file.
DamageLayout compressDamageLayout(const std::string&) {
    DamageLayout layout;
    layout.spread = false;
    layout.cuts = {0, 1, 2};
    layout.flips = {0, 1, 2};
    return layout;
}

DamageLayout zipDamageLayout(const std::string& archive) {
    DamageLayout layout;
    // The end record closes the archive, so the search runs from the back and passes by the same
    // four bytes in earlier data. Its fixed part is 22 bytes; unless all of it is there, the field
    // reads below would have no ground and the general layout is used.
    const size_t end = archive.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > archive.size()) return headTailDamageLayout(archive);
    // The end record: every field but the comment.
    layout.cuts.insert(layout.cuts.end(), {end, end + 4, end + 12, end + 21});
    addRange(layout.flips, end, 22);
    layout.roadsDiffer.push_back({end + 20, end + 22});
    // The end record gives the directory's offset at byte 16 and the number of entries at byte 10;
    // the loop goes from header to header with these.
    const size_t directory = le(archive, end + 16, 4);
    const size_t count = le(archive, end + 10, 2);
    // A header's fields that a check covers, by offset and width: the rest (version made by,
    // times, attributes) is content no reader can tell from damage.
    static const size_t kCentral[][2] = {{0, 4},  {6, 2},  {8, 2},  {10, 2}, {16, 4}, {20, 4},
                                         {24, 4}, {28, 2}, {30, 2}, {32, 2}, {34, 2}, {42, 4}};
    static const size_t kLocal[][2] = {{0, 4},  {4, 2},  {6, 2},  {8, 2}, {14, 4},
                                       {18, 4}, {22, 4}, {26, 2}, {28, 2}};
    size_t at = directory;
    for (size_t i = 0; i < count && at + 46 <= end; ++i) {
        const size_t nameLength = le(archive, at + 28, 2);
        const size_t extraLength = le(archive, at + 30, 2);
        // A central header is 46 fixed bytes, then name, extra fields and comment. With a 5-byte
        // name, 24 bytes of extra fields and no comment, the next header starts 75 bytes on.
        const size_t headerEnd = at + 46 + nameLength + extraLength + le(archive, at + 32, 2);
        layout.cuts.insert(layout.cuts.end(), {at, at + 4, at + 46, headerEnd});
        for (const auto& field : kCentral) addRange(layout.flips, at + field[0], field[1]);
        // Version made by, time and date, attributes, and the extra fields with the comment. This
        // keeps spread flips away, while the ids and lengths of extra fields are still flipped
        // because they are named explicitly below.
        layout.unchecked.insert(layout.unchecked.end(), {{at + 4, at + 6},
                                                         {at + 12, at + 16},
                                                         {at + 36, at + 42},
                                                         {at + 46 + nameLength, headerEnd}});
        // The name's first and last bytes, and each extra field's id and length. A folder's
        // local header is never read (it has no data), so nothing sees its name change.
        const bool folder = nameLength && archive[at + 46 + nameLength - 1] == '/';
        if (!folder) layout.flips.insert(layout.flips.end(), {at + 46, at + 46 + nameLength - 1});
        if (folder) layout.unchecked.push_back({at + 46, at + 46 + nameLength});
        for (size_t x = at + 46 + nameLength; x + 4 <= at + 46 + nameLength + extraLength;
             x += 4 + le(archive, x + 2, 2))
            addRange(layout.flips, x, 4);
        // Its local header, data and descriptor.
        const size_t local = le(archive, at + 42, 4);
        // An offset that does not lead to a whole local header within the archive is skipped,
        // which keeps the reads below in range.
        if (local + 30 <= archive.size()) {
            // The data start comes from the local header's own name and extra lengths, since its
            // extra fields may differ in length from the central ones. The compressed size comes
            // from the central header, because a local header may leave it zero when a data
            // descriptor follows.
            const size_t data =
                local + 30 + le(archive, local + 26, 2) + le(archive, local + 28, 2);
            const size_t dataEnd = data + le(archive, at + 20, 4);
            layout.cuts.insert(layout.cuts.end(),
                               {local, local + 4, local + 30, data, dataEnd, (data + dataEnd) / 2});
            // Flag bit 0x08 announces a data descriptor. With its signature it takes 16 bytes, so
            // this cut falls right behind it.
            if (le(archive, local + 6, 2) & 0x08) layout.cuts.push_back(dataEnd + 16);
            for (const auto& field : kLocal) addRange(layout.flips, local + field[0], field[1]);
            const size_t name = local + 30 + le(archive, local + 26, 2);
            if (!folder) layout.flips.insert(layout.flips.end(), {local + 30, name - 1});
            layout.unchecked.insert(layout.unchecked.end(),
                                    {{local + 10, local + 14}, {folder ? local + 30 : name, data}});
            // Version needed and flags stand in both headers, and a flip here touches the local
            // one alone, which a pipe meets before the directory. For a folder the whole local
            // header is such a place.
            layout.roadsDiffer.push_back({local + 4, local + 8});
            if (folder) layout.roadsDiffer.push_back({local, data});
        }
        if (folder)
            layout.roadsDiffer.insert(layout.roadsDiffer.end(),
                                      {{at + 34, at + 36}, {at + 42, at + 46}});
        // In an earlier header a wrong extra or comment length misplaces the next header; after
        // the last one there is no next header to miss.
        if (i + 1 == count) layout.roadsDiffer.push_back({at + 30, at + 34});
        at = headerEnd;
    }
    return layout;
}

DamageLayout tarDamageLayout(const std::string& archive) {
    DamageLayout layout;
    // name, mode, uid, gid, size, mtime, chksum, typeflag, linkname, magic, version, uname,
    // gname, devmajor, devminor, prefix: the checksum covers every one.
    static const size_t kFields[][2] = {
        {0, 100},   {100, 8}, {108, 8}, {116, 8},  {124, 12}, {136, 12}, {148, 8}, {156, 1},
        {157, 100}, {257, 6}, {263, 2}, {265, 32}, {297, 32}, {329, 8},  {337, 8}, {345, 155}};
    size_t at = 0;
    // A block starting with a zero byte ends the walk: that is where the end blocks begin, since a
    // header starts with its name.
    while (at + 512 <= archive.size() && archive[at] != '\0') {
        for (const auto& field : kFields)
            layout.flips.insert(layout.flips.end(), {at + field[0], at + field[0] + field[1] - 2});
        // The size is octal text, and parsing stops at its terminator. "00000000140" is 96, so the
        // data is padded to one block of 512 and the next header lies 1024 bytes after this one.
        // An empty file or a folder has no data block, and the next header follows directly.
        const size_t size = std::strtoul(archive.substr(at + 124, 12).c_str(), nullptr, 8);
        const size_t data = at + 512;
        const size_t padded = data + (size + 511) / 512 * 512;
        layout.cuts.insert(layout.cuts.end(),
                           {at, at + 148, data, data + size / 2, data + size, padded - 1});
        at = padded;
    }
    // The end blocks.
    layout.cuts.insert(layout.cuts.end(), {at, at + 1, at + 512, at + 1023});
    // The end-block cuts take away both blocks, leave one byte, leave one block, or lose the final
    // byte of the second. Those beyond a shorter archive are dropped when the copies are made.
    return layout;
}

}  // namespace cvtest
