// The damage walk: a small archive a format's peer makes from a sample tree (a few files and a
// folder, a few hundred bytes of data; one file for the formats that hold one), copied with a
// cut at each structural boundary of the format and with a bit flipped in each header field.
// Every copy is extracted as the desktop extract job does (type detected, everything with its
// path) and must either give the tree the undamaged archive gives or fail: an exception from the
// open or the extraction, or a failure or warning reported on the way (an item's failure, a check
// that failed, an entry refused). It never succeeds with another tree: fewer files, shorter or
// other data.
//
// A format joins with one line in its test folder:
//
//     CINDERVOX_DAMAGE_WALK(ZipDamageWalk, "zip", "zip -qr ARCH .", "sample.zip",
//                           cvtest::zipDamageLayout);
//
// The layout lists the format's boundaries and header bytes in one archive; the walk adds cuts
// and flips spread evenly over the archive up to a bound on the copies, so that each format's
// walk stays a few seconds long in the sanitizer build too.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/zt_types.h"

namespace cvtest {

// Where one archive's structure lies: the lengths to cut it to and the bytes to flip. Bytes that
// no check of the format covers and that a reader takes as content (a time, a mode, a comment, a
// name without a check) are left out: a peer reads their damage as the archive's content too.
struct DamageLayout {
    std::vector<size_t> cuts;
    std::vector<size_t> flips;
    // Ranges [first, second) of such bytes, which the spread flips pass over too.
    std::vector<std::pair<size_t, size_t>> unchecked;
    // Ranges [first, second) of bytes the file road and the one-pass road read differently: a
    // one-pass reader must act on some before the directory can tell it otherwise, the
    // directory's reader never reads others. A flip there may fail on one road and pass on the
    // other, but a copy either road extracts still gives the undamaged archive's tree. The file
    // road's walk takes them as any other bytes.
    std::vector<std::pair<size_t, size_t>> roadsDiffer;
    // Whether the walk adds cuts and flips spread over the whole archive: not for a format that
    // keeps no length and no check of its data, whose damage there every reader reads as data.
    bool spread = true;
};

using DamageLayoutMaker = DamageLayout (*)(const std::string& archive);

struct DamageWalk {
    const char* peer;     // the program that makes the archive (REQUIRE_PEER)
    const char* command;  // run by sh in the sample's folder; ARCH is the archive's path
    const char* name;     // the archive's file name: its extension is what detection sees
    DamageLayoutMaker layout = nullptr;  // null: headTailDamageLayout
    bool oneFile = false;                // the sample is the one file data.txt, not a tree
    const char* passphrase = nullptr;    // answered to the first request for each item
};

class TempDir;

// Makes the sample a walk's peer packs, in the folder `root` (the one file data.txt when
// `oneFile`).
using DamageSampleMaker = void (*)(const std::string& root, bool oneFile);
// The damage walk's own sample: text that compresses, bytes that do not, a short file, in a
// folder and one below it.
void makeDamageWalkSample(const std::string& root, bool oneFile);

// The sample the walk's peer packs (`maker`'s, null: makeDamageWalkSample; made below `tmp`,
// its folder in `sample`) and the archive the peer makes of it (its file in `made`): the
// archive's bytes, empty (and a failure of the test) when the peer failed.
std::string makeDamageWalkArchive(const DamageWalk& walk, const TempDir& tmp, std::string& sample,
                                  std::string& made, DamageSampleMaker maker = nullptr);

// The most copies one walk extracts.
constexpr size_t kDamageCopies = 300;

// The copies `layout` asks for, then cuts and flips spread evenly over `archive` up to `budget`
// copies in all (the layout's own thinned evenly when they alone are more). A flip changes one
// bit, a different one from byte to byte, so that both the low and the high bits of fields are
// hit. Each copy comes with a description ("cut at 120", "flip 0x04 at 17").
struct DamagedCopy {
    std::string what;
    std::string bytes;
    bool flip = false;  // a flipped bit (else a cut)
    size_t at = 0;      // where the copy is cut or flipped
};
std::vector<DamagedCopy> damagedCopies(const std::string& archive, const DamageLayout& layout,
                                       size_t budget = kDamageCopies);

// Runs the walk for the test that calls it; its findings are the test's failures.
void runDamageWalk(const DamageWalk& walk);

// The one-pass road: the same archive and copies fed to the engine through a real pipe, with the
// type detection gives the undamaged archive file (ztOpenDelayStream over the pipe's stream),
// each extracted as the extract job does. Every copy must get the verdict the file road gives it
// when the file is opened with that type: a failure where it fails, the same tree where it
// extracts one (a one-file archive's one file compared by its bytes, as a pipe has no name to
// give it); a flip where the layout says the roads differ, a failure or the undamaged tree on
// each. A format joins with one CINDERVOX_ONE_PASS_DAMAGE_WALK line beside its damage walk.
void runOnePassDamageWalk(const DamageWalk& walk);
// A format that cannot read its archives in one pass: the undamaged archive, which the file road
// extracts whole, is refused through a real pipe with `code` before anything is extracted. A
// format joins with one CINDERVOX_ONE_PASS_REFUSED line.
void expectOnePassRefused(const DamageWalk& walk, u32 code);

// The first and last 48 bytes, where most formats keep their headers and trailers.
DamageLayout headTailDamageLayout(const std::string& archive);
// ZIP: each local header, its data's end and descriptor, each central header and the end
// record, from the end record's directory. The roads differ on a folder's local header and the
// place its central header gives it (the directory's reader reads no folder's local header and
// holds that place against the other entries' data only), on each local header's version and
// flags (the walk goes by them, the directory's reader by the central header's), and on the last
// central header's and the end record's lengths of what follows them (the directory's reader
// bounds them by the end record it found, the walk reads on).
DamageLayout zipDamageLayout(const std::string& archive);
// Text encodings (UU, XX): a cut at each line's start and a flip in the "begin" and "end" words;
// no spread copies: encoded data, a line's length character (its only record of the line's
// length) and the mode and name are taken as they read, by uudecode too.
DamageLayout lineDamageLayout(const std::string& archive);
// compress (.Z): its three header bytes only (it keeps no length and no check of its codes).
DamageLayout compressDamageLayout(const std::string& archive);
// Tar (plain): each 512-byte header and its fields, each member's data end and padding, the end
// blocks.
DamageLayout tarDamageLayout(const std::string& archive);

}  // namespace cvtest

#define CINDERVOX_DAMAGE_WALK(suite, ...)                           \
    TEST(suite, CutOrFlippedCopiesExtractTheSameTreeOrFail) {       \
        ::cvtest::runDamageWalk(::cvtest::DamageWalk{__VA_ARGS__}); \
    }

#define CINDERVOX_ONE_PASS_DAMAGE_WALK(suite, ...)                         \
    TEST(suite, CopiesThroughAPipeGetTheFileRoadsVerdicts) {               \
        ::cvtest::runOnePassDamageWalk(::cvtest::DamageWalk{__VA_ARGS__}); \
    }

#define CINDERVOX_ONE_PASS_REFUSED(suite, code, ...)                               \
    TEST(suite, AStreamThatOnlyGoesForwardIsRefused) {                             \
        ::cvtest::expectOnePassRefused(::cvtest::DamageWalk{__VA_ARGS__}, (code)); \
    }
