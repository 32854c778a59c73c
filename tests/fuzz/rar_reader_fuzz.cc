// The RAR reader on arbitrary bytes, two ways (the first byte's low bit chooses):
//  - through the UnRAR library (in its helper process): the rest is an archive file (named
//  "fuzz.rar" or
//    "fuzz.part1.rar", the second bit says which, beside a few files named as its further
//    volumes), listed, extracted in one pass and item by item;
//  - through the scripted back end: the rest is a script of headers (names, hosts, modes, sizes,
//    links, volumes, failures), data, passwords and the listeners' answers, run the same way.
// Each must end in results or engine exceptions: never a crash, a leak, undefined behaviour or a
// context left in the map. Extracted data goes to sinks that count it, up to a limit.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/stream_factories.h"
#include "api/zt_password_listener.h"
#include "core/text_convert.h"
#include "engine/archive_context.h"
#include "engine/session.h"
#include "formats/rar/rar_context.h"
#include "formats/rar/rar_extract_archive.h"
#include "formats/rar/rar_helper_backend.h"
#include "fs/file_stream.h"
#include "tests/formats/rar/scripted_rar_backend.h"
#include "tests/support/stub_streams.h"

namespace {

// 4 MiB, or 4,194,304 bytes. Both extraction passes make a fresh sink per item, so this bounds one
// item's output and not the whole run's.
constexpr u64 kSinkLimit = 4u << 20;

class Sink final : public cvtest::CountingSink {
public:
    Sink() : CountingSink(kSinkLimit) {}
};

// Reads the script: bytes in order, zeros past the end.
class Script {
public:
    Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Past the end the position stays put and zero comes back, so a script cut off at any point
    // still decodes to something definite.
    u8 byte() { return at_ < size_ ? data_[at_++] : 0; }
    u32 word() {
        u32 value = 0;
        // The first byte ends up highest: 01 02 03 04 gives 0x01020304.
        for (int i = 0; i < 4; ++i) value = value << 8 | byte();
        return value;
    }
    std::string bytes(size_t count) {
        // Unlike byte(), this does not pad: a script that runs out gives a string shorter than
        // count.
        std::string out;
        while (count-- && at_ < size_) out += static_cast<char>(data_[at_++]);
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

class Passwords final : public ZtObjectImpl<ZtPasswordListener> {
public:
    explicit Passwords(u8 how) : how_(how) {}
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32, u32, u32, ZtBuffer& passphrase,
                       ZtPtr<ZtCertificateStore>*) override {
        // Case 0 gives the password that scripted() may set on its archive, cases 1 and 2 give a
        // nonzero status and leave the passphrase alone.
        switch (how_ % 4) {
            case 0: passphrase.assign("pw", 2); return 0;
            case 1: return 1;
            case 2: return 4;
            default: {
                // Here how_ leaves remainder 3 when divided by 4, so the length runs from 203
                // (how_ 3) to 455 (how_ 255).
                std::string longOne(200 + how_, 'p');
                passphrase.assign(longOne.data(), static_cast<u32>(longOne.size()));
                return 0;
            }
        }
    }

private:
    u8 how_;
};

class Volumes final : public ZtObjectImpl<ZtSplitArchiveListener> {
public:
    Volumes(u8 how, std::string elsewhere) : how_(how), elsewhere_(std::move(elsewhere)) {}
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_SPLIT_ARCHIVE_LISTENER ? static_cast<ZtSplitArchiveListener*>(this)
                                                   : nullptr;
    }
    u32 onNeedSegment(u32, u32, const wchar_t*, ZtString& folder) override {
        // From the 21st request on the answer is 1, whatever how_ says. Cases 0 and 3 repeat the
        // same folder each time, so without the cap a reader that keeps asking might not finish.
        if (++asked_ > 20) return 1;
        switch (how_ % 4) {
            case 0: folder = ZtString(elsewhere_.c_str(), ZT_ALL, 0); return 0;
            case 1: return 1;
            case 2: return 4;
            // 5000 characters is longer than PATH_MAX on Linux (4096), so the reader also meets a
            // folder name that no path call accepts.
            default: folder = ZtString(std::string(5000, 'd').c_str(), ZT_ALL, 0); return 0;
        }
    }

private:
    u8 how_;
    std::string elsewhere_;
    u32 asked_ = 0;
};

// The folder of this process's files, made once.
const std::string& workFolder() {
    // The folder outlives each input, and so do the files in it. Code that depends on a file being
    // absent has to unlink it first.
    static std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/rarfuzzXXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
        // terminating zero.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (!::mkdtemp(name.data())) std::abort();
        std::string made(name.data());
        ::mkdir((made + "/elsewhere").c_str(), 0700);
        return made;
    }();
    return folder;
}

void writeFile(const std::string& path, const void* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
}

// Only the data step gets a target. The name is fetched at each step just to run its conversion on
// hostile names, and the result is dropped.
u32 toSink(ZtArchiveContext*, ZtArchiveItem* item, u32 step, ZtPtr<ZtStream>& target, u32, void*) {
    if (step == ZT_EXTRACT_STEP_DATA) target = ZtPtr<ZtStream>(ztNew<Sink>());
    ZtString name;
    item->getFullName(name, nullptr, true);
    return 0;
}

// Extracts everything in one pass, then item by item with the same reader and context. A failed
// pass does not stop the second, so that one also covers a reader that has just thrown; only a
// failed directory load ends the run.
void run(RarExtractArchive* reader, ZtArchiveContext* context) {
    try {
        reader->loadDirectory(context);
    } catch (const ZtException&) {
        return;
    }
    try {
        reader->extractArchive(context, toSink, nullptr, 0x0E);
    } catch (const ZtException&) {
    }
    ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    u32 items = 0;
    while (ZtArchiveItem* item = it->next()) {
        if (++items > 64) break;
        ZtStat status;
        status.setUsageMask(0xFFFF);
        // The two queries stand outside the try: an engine exception from either is caught nowhere
        // up to the fuzzer and counts as a crash.
        item->getStat(status, 0, nullptr);
        ZtString method;
        item->getCompressMethodName(method, 0);
        try {
            ZtPtr<Sink> sink(ztNew<Sink>());
            reader->extractToStream(context, item, sink.get(), 0x0E);
        } catch (const ZtException&) {
        }
    }
}

// The order of the reads is the script's format. Moving, adding or dropping one changes what saved
// inputs mean.
RarHeaderData header(Script& in) {
    RarHeaderData h;
    const std::string name = in.bytes(in.byte() % 24);
    // Just one of the two name fields is filled, so both the narrow and the wide form reach the
    // reader.
    if (in.byte() & 1) {
        h.fileName = name;
    } else {
        h.fileNameW = ZtString(name.c_str(), ZT_ALL, ZT_CP_FILESYSTEM).toWString();
    }
    h.hostOS = in.byte() % 7;
    h.fileAttr = in.word();
    h.flags = in.byte();
    h.method = in.byte();
    h.fileCRC = in.word();
    h.hashType = in.byte() & 1;
    h.fileTime = in.word();
    // The shift spreads 32 script bits over bits 24 to 55; a word of 1 gives 16,777,216. Without
    // the flag the field keeps its default.
    if (in.byte() & 1) h.mtime = static_cast<u64>(in.word()) << 24;
    h.packSize = in.word();
    h.redirType = in.byte() % 7;
    // Set whatever redirType came out as, so type and name may disagree.
    h.redirName = ZtString(in.bytes(in.byte() % 16).c_str(), ZT_ALL, ZT_CP_FILESYSTEM).toWString();
    return h;
}

// 0 to 199 succeed, which lets most scripts get past the first call. 200 to 249 fold onto 10 to 21
// (204 gives 10, 203 gives 21), and 251 to 255 pass through unchanged.
int resultOf(u8 value) {
    if (value < 200) return RAR_SUCCESS;
    if (value < 250) return 10 + value % 12;
    return value == 250 ? RAR_ENCRYPTION_UNSUPPORTED : value;
}

void scripted(Script& in, ZtSession* session) {
    const std::string& folder = workFolder();
    // Bits 0 and 1 choose the passwords, 2 to 4 which further volumes exist, 5 and 6 which
    // listeners are set, 7 a scripted end result.
    const u8 how = in.byte();
    cvtest::ScriptedRarArchive archive;
    archive.openResult = resultOf(in.byte());
    // Past the last header the script ends or fails; a success there would have the fake hand
    // back empty headers forever.
    if (how & 0x80) {
        const int end = resultOf(in.byte());
        archive.endResult = end == RAR_SUCCESS ? RAR_END_ARCHIVE : end;
    }
    if (how & 0x01) archive.headerPassword = "pw";
    // "other" is an answer Passwords never gives, so with the bit clear the data password cannot
    // be matched.
    archive.dataPassword = (how & 0x02) ? "pw" : "other";
    archive.comment = in.bytes(in.byte() % 32);
    for (int v = 2; v <= 4; ++v) {
        const std::string name = folder + "/s.part" + std::to_string(v) + ".rar";
        archive.volumes.push_back(name);
        // Volumes 2, 3 and 4 test bits 0x04, 0x08 and 0x10.
        if (how & (0x04 << (v - 2))) {
            writeFile(name, "v", 1);
        } else {
            ::unlink(name.c_str());
        }
    }
    // Only volume 2 is placed here, so a listener naming this folder helps for that volume and not
    // for 3 or 4.
    writeFile(folder + "/elsewhere/s.part2.rar", "v", 1);
    const u32 count = in.byte() % 12;
    u32 volume = 0;
    for (u32 i = 0; i < count; ++i) {
        cvtest::ScriptedRarEntry entry;
        entry.header = header(in);
        entry.data = in.bytes(in.byte());
        const u8 size = in.byte() % 4;
        // The stated size is the true one, unknown, an unrelated 0 to 255, or 2^64 - 2, which
        // tests size sums for overflow.
        entry.header.unpSize = size == 0   ? entry.data.size()
                               : size == 1 ? RarHeaderData::kUnknownSize
                               : size == 2 ? in.byte()
                                           : ~u64(0) - 1;
        // Never falls from one entry to the next and stops at 3, matching the three further
        // volumes listed above.
        volume = std::min<u32>(volume + (in.byte() % 3 == 0 ? 1 : 0), 3);
        entry.volume = volume;
        entry.processResult = resultOf(in.byte());
        entry.readResult = resultOf(in.byte());
        entry.failAfter = in.byte();
        archive.entries.push_back(std::move(entry));
    }
    const std::string path = folder + "/s.part1.rar";
    writeFile(path, "s", 1);
    auto backend = std::make_shared<cvtest::ScriptedRarBackend>(std::move(archive));
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session);
    // The byte is consumed even when the listener is not set, so flipping bit 0x20 does not shift
    // the rest of the script.
    ZtPtr<Passwords> passwords(ztNew<Passwords>(in.byte()));
    if (how & 0x20) context->setPasswordListener(passwords.get());
    ZtPtr<Volumes> volumes(ztNew<Volumes>(in.byte(), folder + "/elsewhere"));
    if (how & 0x40) context->setSplitListener(volumes.get());
    ZtPtr<RarExtractArchive> reader = RarExtractArchive::create(backend);
    reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
    ZtPtr<ZtStream> file =
        FileStream::create(ZtString(path.c_str(), ZT_ALL, 0).c_str(), ZT_ACCESS_READ, 1,
                           ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    reader->initializeStream(file.get());
    run(reader.get(), context.get());
    // The reader is still alive here, so handles must have been closed by the operations
    // themselves and not by its destructor.
    if (backend->openHandles != 0) std::abort();
}

// how is the input's first byte: bit 1 picks the name, bit 2 the further volumes, bit 3 the split
// listener, and the top four bits its answer.
void throughTheLibrary(const uint8_t* data, size_t size, u8 how, ZtSession* session) {
    const std::string& folder = workFolder();
    const std::string path = folder + ((how & 0x02) ? "/fuzz.part1.rar" : "/fuzz.rar");
    writeFile(path, data, size);
    // Files where the further volumes of either naming would be: empty, or the same bytes.
    for (const char* other : {"/fuzz.part2.rar", "/fuzz.r00"}) {
        // With the bit clear neither file exists, even if an earlier input wrote them.
        if (how & 0x04) {
            writeFile(folder + other, data, size);
        } else {
            ::unlink((folder + other).c_str());
        }
    }
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session);
    ZtPtr<Volumes> volumes(ztNew<Volumes>(how >> 4, folder + "/elsewhere"));
    if (how & 0x08) context->setSplitListener(volumes.get());
    // The library in its helper process, built beside this target.
    static const std::shared_ptr<RarBackend> helper =
        std::make_shared<RarHelperBackend>(CINDERVOX_RAR_HELPER);
    ZtPtr<RarExtractArchive> reader = RarExtractArchive::create(helper);
    reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
    ZtPtr<ZtStream> file =
        FileStream::create(ZtString(path.c_str(), ZT_ALL, 0).c_str(), ZT_ACCESS_READ, 1,
                           ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    reader->initializeStream(file.get());
    run(reader.get(), context.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static ZtPtr<Session> session = Session::create(nullptr, L"");
    const u8 how = data[0];
    if (how & 1) {
        Script in(data + 1, size - 1);
        scripted(in, session.get());
    } else {
        throughTheLibrary(data + 1, size - 1, how, session.get());
    }
    // Checked after both paths have returned and released their readers and contexts, so an entry
    // still in the map was leaked.
    if (g_RarContextMap.size() != 0) std::abort();
    return 0;
}
