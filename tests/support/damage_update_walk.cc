#include "support/damage_update_walk.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "api/zt_session.h"
#include "engine/archive_context.h"
#include "support/format_reader.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace cvtest {
namespace {

// python3's reading of each archive named: a ZIP through zipfile, anything else through tarfile,
// which takes plain, gzip and bzip2 tar alike. Each entry as it is met (a reader that stops part
// way has listed what came before): its name in hex (names as the archive keeps them, "./" and
// the top itself left aside), then its digest; a line "-" ends each archive.
const char* kPythonListing = R"(
import hashlib, sys, tarfile, zipfile
def show(name, digest):
    print(name.encode('utf-8', 'surrogateescape').hex(), digest, flush=True)
def digest_of(read):
    try:
        return hashlib.sha256(read()).hexdigest()
    except Exception:
        return 'unreadable'
def listing(path):
    if zipfile.is_zipfile(path):
        z = zipfile.ZipFile(path)
        for info in z.infolist():
            show(info.filename, 'folder' if info.is_dir() else digest_of(lambda: z.read(info)))
        return
    t = tarfile.open(path, 'r:*')
    for m in t:
        name = m.name[2:] if m.name.startswith('./') else m.name
        if name in ('', '.'):
            continue
        if m.isdir():
            show(name.rstrip('/') + '/', 'folder')
        else:
            show(name, digest_of(lambda: t.extractfile(m).read()))
for path in sys.argv[1:]:
    try:
        listing(path)
    except Exception:
        pass
    print('-', flush=True)
)";

std::string sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return toHex(digest, length);
}

// The one file a single-file peer decodes, or "unreadable" when it fails.
std::map<std::string, std::string> decodedListing(const RunResult& decoded) {
    return {{"data", decoded.status == 0 ? sha256Hex(decoded.out) : std::string("unreadable")}};
}

const char* listingPeer(PeerListing listing) {
    switch (listing) {
        case PeerListing::Gzip: return "gzip";
        case PeerListing::Bzip2: return "bzip2";
        case PeerListing::OpenPgp: return "gpg";
        case PeerListing::Python: break;
    }
    return "python3";
}

// The damage walk's sample, with an empty file in its folder (the one file data.txt as it is).
void makeUpdateSample(const std::string& root, bool oneFile) {
    makeDamageWalkSample(root, oneFile);
    if (!oneFile) writeFile(root + "/dir/empty", "");
}

constexpr const char* kAddedName = "added.txt";

// The update of the archive at `path` as a program makes it: opened with its type detected, a
// file added at its top unless it holds one file, saved over itself. The code it failed with, 0
// when it saved.
u32 updateInPlace(ZtSession* session, const std::string& path, const std::string& added,
                  bool oneFile) {
    return errorCode([&] {
        ZtPtr<ArchiveContext> context = ArchiveContext::create(session);
        ZtPtr<ZtDelayArchive> archive =
            ztOpenDelayFile(session, context.get(), ZtString(path.c_str(), ZT_ALL, 0).c_str(),
                            ZT_ARCHIVE_DETECT, nullptr);
        if (!archive) throw ZtException(ZT_E_NO_OBJECT);
        if (!oneFile) {
            ZtString name(kAddedName, ZT_ALL, 0);
            if (!archive->addFile(context.get(), ZtString(added.c_str(), ZT_ALL, 0).c_str(),
                                  nullptr, name.c_str(), nullptr, nullptr, 0))
                throw ZtException(ZT_E_NO_OBJECT);
        }
        archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
    });
}

// What of `original` (the peer's reading of the undamaged archive) the update lost or changed:
// each entry must read as it did there or as it did in the damaged copy (`damaged`); nothing
// may appear that neither held, but the added file with its data.
std::string lostOrChanged(const std::map<std::string, std::string>& original,
                          const std::map<std::string, std::string>& damaged,
                          const std::map<std::string, std::string>& updated,
                          const std::string& addedDigest) {
    for (const auto& [name, digest] : original) {
        auto found = updated.find(name);
        if (found == updated.end()) return "lost " + name;
        auto before = damaged.find(name);
        if (found->second != digest && (before == damaged.end() || before->second != found->second))
            return name + " reads otherwise";
    }
    for (const auto& [name, digest] : updated) {
        if (!addedDigest.empty() && name == kAddedName) {
            if (digest != addedDigest) return "the added file reads otherwise";
            continue;
        }
        if (!original.count(name) && !damaged.count(name)) return "gained " + name;
    }
    if (!addedDigest.empty() && !updated.count(kAddedName)) return "lost the added file";
    return "";
}

}  // namespace

std::vector<std::map<std::string, std::string>> peerListings(
    PeerListing listing, const std::vector<std::string>& paths) {
    std::vector<std::map<std::string, std::string>> out;
    if (listing != PeerListing::Python) {
        for (const std::string& path : paths) {
            switch (listing) {
                case PeerListing::Gzip:
                    out.push_back(decodedListing(run({"gzip", "-dc", path})));
                    break;
                case PeerListing::Bzip2:
                    out.push_back(decodedListing(run({"bzip2", "-dc", path})));
                    break;
                default:
                    // A home of its own; reading a message that is not encrypted starts no
                    // agent.
                    out.push_back(decodedListing(runShell(
                        "h=$(mktemp -d) && gpg --batch -q --no-autostart --homedir $h -d " +
                        shellQuote(path) + " 2>/dev/null; s=$?; rm -rf $h; exit $s")));
                    break;
            }
        }
        return out;
    }
    std::vector<std::string> argv = {"python3", "-c", kPythonListing};
    argv.insert(argv.end(), paths.begin(), paths.end());
    const RunResult listed = run(argv);
    out.emplace_back();
    size_t at = 0;
    while (at < listed.out.size() && out.size() <= paths.size()) {
        size_t end = listed.out.find('\n', at);
        if (end == std::string::npos) end = listed.out.size();
        const std::string line = listed.out.substr(at, end - at);
        at = end + 1;
        if (line == "-") {
            out.emplace_back();
            continue;
        }
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::vector<uint8_t> name = fromHex(line.substr(0, space));
        out.back()[std::string(name.begin(), name.end())] = line.substr(space + 1);
    }
    out.resize(paths.size());
    return out;
}

std::map<std::string, std::string> peerListing(PeerListing listing, const std::string& path) {
    return peerListings(listing, {path}).front();
}

void runDamageUpdateWalk(const DamageUpdateWalk& update) {
    const DamageWalk& walk = update.archive;
    REQUIRE_PEER(walk.peer);
    REQUIRE_PEER(listingPeer(update.listing));
    TempDir tmp;
    runShell("mkdir -p " + shellQuote(tmp.file("copy")) + " " + shellQuote(tmp.file("damaged")));
    std::string sample, made;
    const std::string archive = makeDamageWalkArchive(walk, tmp, sample, made, makeUpdateSample);
    ASSERT_FALSE(archive.empty());
    const std::map<std::string, std::string> original = peerListing(update.listing, made);
    ASSERT_FALSE(original.empty()) << "the peer reads nothing of " << walk.name;

    const std::string added = tmp.file("added.txt");
    const std::string addedData = "a file the update adds\n";
    writeFile(added, addedData);
    const std::string addedDigest = walk.oneFile ? std::string() : sha256Hex(addedData);

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ASSERT_TRUE(session);
    const std::string copy = tmp.file("copy/" + std::string(walk.name));
    const std::string damagedPath = tmp.file("damaged/" + std::string(walk.name));
    // The undamaged archive updates, and the peer reads everything in it as before.
    writeFile(copy, archive);
    ASSERT_EQ(updateInPlace(session.get(), copy, added, walk.oneFile), 0u);
    ASSERT_EQ(lostOrChanged(original, {}, peerListing(update.listing, copy), addedDigest), "");

    const DamageLayout layout = (walk.layout ? walk.layout : headTailDamageLayout)(archive);
    const std::vector<DamagedCopy> copies = damagedCopies(archive, layout, kDamageUpdateCopies);
    std::vector<std::string> findings;
    size_t failed = 0;
    for (const DamagedCopy& damaged : copies) {
        writeFile(copy, damaged.bytes);
        const TreeSnapshot before = snapshotTree(tmp.file("copy"), std::string(), kTreeBytes);
        if (const u32 code = updateInPlace(session.get(), copy, added, walk.oneFile)) {
            ++failed;
            // The file as it was, and nothing beside it.
            const std::string changed =
                diffTrees(before, snapshotTree(tmp.file("copy"), std::string(), kTreeBytes));
            if (!changed.empty()) {
                findings.push_back(
                    damaged.what + ": failed with " + std::to_string(code) +
                    " and changed its folder: " + changed.substr(0, changed.find('\n')));
            }
        } else {
            writeFile(damagedPath, damaged.bytes);
            const auto read = peerListings(update.listing, {damagedPath, copy});
            const std::string lost = lostOrChanged(original, read[0], read[1], addedDigest);
            if (!lost.empty()) findings.push_back(damaged.what + ": updated and " + lost);
        }
        std::error_code ignored;
        std::filesystem::remove_all(tmp.file("copy"), ignored);
        std::filesystem::create_directory(tmp.file("copy"), ignored);
    }
    std::string list;
    for (size_t i = 0; i < findings.size() && i < 25; ++i) list += "\n  " + findings[i];
    EXPECT_TRUE(findings.empty()) << findings.size() << " of " << copies.size()
                                  << " damaged copies of " << walk.name << " lost what they held ("
                                  << failed << " failed):" << list;
}

}  // namespace cvtest
