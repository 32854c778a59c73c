// Fuzz target of the ZIP writer: the input is a script of entries (names of any characters and
// length, data, methods, folders, symbolic links, entries the caller writes or discards, data that
// fails) written into a rewritable or a one-way output, in data-descriptor mode or not, encrypted
// or not (the password listener gives a passphrase twice, then skips). Whatever happens, an
// archive whose save returned has a directory that agrees with its local headers, and an archive
// that was abandoned reported it by throwing.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/zt_password_listener.h"
#include "core/text_convert.h"
#include "core/zt_persist.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/item_options.h"
#include "engine/session.h"
#include "streams/memory_stream.h"
#include "zip/zip_central_dir_end.h"
#include "zip/zip_create_archive.h"

namespace {

// A growable in-memory output; `seekable` false makes it a one-way stream like a pipe.
class GrowingStream : public ZtObjectImpl<ZtStream> {
public:
    GrowingStream(std::string& bytes, bool seekable) : bytes_(bytes), seekable_(seekable) {}
    ZtObject* getInterface(u32 id) override { return id == ZT_IID_STREAM ? this : nullptr; }
    u32 read(void* buffer, u32 length) override {
        size_t n = std::min<size_t>(length, bytes_.size() - std::min(position_, bytes_.size()));
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return static_cast<u32>(n);
    }
    u32 write(const void* data, u32 length) override {
        if (position_ + length > bytes_.size()) bytes_.resize(position_ + length);
        std::memcpy(bytes_.data() + position_, data, length);
        position_ += length;
        return length;
    }
    void flush() override {}
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32) override {
        if (!seekable_) {
            if (offset == 0 && direction == ZT_SEEK_CURRENT) return static_cast<i64>(position_);
            throw ZtException(ZT_E_SEEK);
        }
        i64 base = direction == ZT_SEEK_BEGIN     ? 0
                   : direction == ZT_SEEK_CURRENT ? static_cast<i64>(position_)
                                                  : static_cast<i64>(bytes_.size());
        if (base + offset < 0) throw ZtException(ZT_E_SEEK);
        position_ = static_cast<size_t>(base + offset);
        return static_cast<i64>(position_);
    }
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override {}
    bool setSize(u64 size) override {
        if (!seekable_) throw ZtException(ZT_E_SIZE_NOT_SUPPORTED);
        bytes_.resize(size);
        position_ = size;
        return true;
    }
    u32 getStat(ZtStat*) override {
        return seekable_
                   ? ZT_CAP_WRITE | ZT_CAP_READ | ZT_CAP_REWIND | ZT_CAP_RANDOM | ZT_CAP_SET_SIZE
                   : ZT_CAP_WRITE;
    }
    bool reserve(u32 count, u32) override {
        if (!seekable_) return false;
        position_ += count;
        if (position_ > bytes_.size()) bytes_.resize(position_);
        return true;
    }
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override {
        ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
    }

private:
    std::string& bytes_;
    bool seekable_;
    size_t position_ = 0;
};

// Item data that throws `code` after `failAfter` bytes (never when failAfter is the size).
class ScriptData : public ZtObjectImpl<ZtStream> {
public:
    ScriptData(std::string data, size_t failAfter, u32 code, bool rewindable)
        : data_(std::move(data)), failAfter_(failAfter), code_(code), rewindable_(rewindable) {}
    ZtObject* getInterface(u32 id) override { return id == ZT_IID_STREAM ? this : nullptr; }
    u32 read(void* buffer, u32 length) override {
        if (position_ >= failAfter_ && failAfter_ < data_.size()) throw ZtException(code_);
        size_t end =
            std::min(failAfter_ < data_.size() ? failAfter_ : data_.size(), position_ + length);
        size_t n = end > position_ ? end - position_ : 0;
        if (n == 0 && position_ < data_.size()) throw ZtException(code_);
        std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        return static_cast<u32>(n);
    }
    u32 write(const void*, u32) override { throw ZtException(ZT_E_NOT_WRITABLE); }
    void flush() override {}
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32) override {
        if (offset == 0 && direction == ZT_SEEK_CURRENT) return static_cast<i64>(position_);
        if (!rewindable_ || offset != 0 || direction != ZT_SEEK_BEGIN) throw ZtException(206);
        position_ = 0;
        return 0;
    }
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override {}
    bool setSize(u64) override { return false; }
    u32 getStat(ZtStat*) override { return ZT_CAP_READ | (rewindable_ ? ZT_CAP_REWIND : 0); }
    bool reserve(u32, u32) override { return false; }
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override {
        ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
    }

private:
    std::string data_;
    size_t failAfter_;
    size_t position_ = 0;
    u32 code_;
    bool rewindable_;
};

struct Input {
    const u8* p;
    size_t left;
    u8 byte() {
        if (!left) return 0;
        --left;
        return *p++;
    }
    std::string bytes(size_t n) {
        n = std::min(n, left);
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return s;
    }
};

// Gives the passphrase "fuzz" for the first two requests of a writer, then skips (answer 1).
class Passphrases final : public ZtObjectImpl<ZtPasswordListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32, u32, u32, ZtBuffer& passphrase,
                       ZtPtr<ZtCertificateStore>*) override {
        if (++asked > 2) return 1;
        passphrase.assign("fuzz", 4);
        return 0;
    }
    u32 asked = 0;
};

// Mode bits 3-4: no encryption, traditional, AE-1 with 256 bits, AE-2 with 128 bits.
const ZT_ENCRYPT_METHOD kEncryption[] = {ZT_ENCRYPT_NONE, ZT_ENCRYPT_TRADITIONAL, ZT_ENCRYPT_AE1,
                                         ZT_ENCRYPT_AE2};

const ZT_COMPRESS_METHOD kMethods[] = {ZT_COMPRESS_STORE, ZT_COMPRESS_DEFLATE,
                                       ZT_COMPRESS_DEFLATE64, ZT_COMPRESS_BZIP2,
                                       ZT_COMPRESS_NORL_IMPLODE};
const u32 kCodes[] = {ZT_E_ACCESS_DENIED, ZT_E_BAD_DATA, ZT_E_DISK_FULL, ZT_E_CANCEL, 1002};

ZtString nameFrom(Input& in) {
    const size_t length = in.byte() % 40;
    std::wstring name;
    for (size_t i = 0; i < length; ++i) {
        u8 b = in.byte();
        // Mostly printable, some separators and dots, now and then a character far outside ASCII.
        wchar_t c = b < 200   ? static_cast<wchar_t>(0x20 + b % 95)
                    : b < 230 ? L"/.\\@:"[b % 5]
                              : static_cast<wchar_t>(0x80 + b * 131);
        name += c;
    }
    if (in.byte() == 0xFF) name.append(70000, L'n');  // longer than a header can hold
    return ZtString(name.c_str(), static_cast<u32>(name.size()));
}

// Checks that the directory of `zip` agrees with the local headers it points to.
void checkArchive(const std::string& zip, u64 entries) {
    ZtPtr<ZtStream> in = MemoryStream::create(reinterpret_cast<u8*>(const_cast<char*>(zip.data())),
                                              static_cast<u32>(zip.size()));
    ZipCentralDirEnd end(1);
    if (!end.read(in.get(), true)) __builtin_trap();
    if (end.getItemCount() != entries) __builtin_trap();
    u64 at = end.getDirectoryOffset();
    for (u64 i = 0; i < entries; ++i) {
        if (at + 46 > zip.size()) __builtin_trap();
        const u8* h = reinterpret_cast<const u8*>(zip.data()) + at;
        if (ztGetLE32(h) != 0x02014B50) __builtin_trap();
        u64 local = ztGetLE32(h + 42);
        if (local == 0xFFFFFFFFu) local = 0;  // not reached: the fuzzer writes small archives
        if (local + 30 > zip.size()) __builtin_trap();
        const u8* l = reinterpret_cast<const u8*>(zip.data()) + local;
        if (ztGetLE32(l) != 0x04034B50) __builtin_trap();
        if (ztGetLE16(l + 8) != ztGetLE16(h + 10)) __builtin_trap();  // method
        at += 46 + ztGetLE16(h + 28) + ztGetLE16(h + 30) + ztGetLE16(h + 32);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    static ZtPtr<Session> session = Session::create(nullptr, L"");
    Input in{data, size};
    const u8 mode = in.byte();
    std::string bytes;
    ZtPtr<ZtStream> out(ztNew<GrowingStream>(bytes, (mode & 1) == 0));
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<ArchiveOptions> archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    archiveOptions->setTempPath(L"/tmp");
    if (mode & 2) archiveOptions->setFlags(archiveOptions->getFlags() | ZT_AOPT_ZIP_STREAM);
    if (mode & 4) archiveOptions->setFlags(archiveOptions->getFlags() | ZT_AOPT_UTF8_NAMES);
    ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
    options->setPathStorage(1);
    const ZT_ENCRYPT_METHOD encryption = kEncryption[(mode >> 3) & 3];
    options->setEncryptMethod(encryption, encryption == ZT_ENCRYPT_AE1 ? 256 : 128, 0);
    ZtPtr<Passphrases> passphrases(ztNew<Passphrases>());
    context->setPasswordListener(passphrases.get());
    ZtPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
    writer->initialize(session.get(), context.get(), out.get(), archiveOptions.get(), 0);

    bool abandoned = false;
    for (int step = 0; step < 12 && in.left && !abandoned; ++step) {
        const u8 op = in.byte();
        options->setCompressMethod(kMethods[op % 5], 1 + in.byte() % 9, 0);
        ZtStat stat;
        stat.setName(nameFrom(in).c_str());
        stat.setAttributes(0x81A40000u);
        stat.setModifyDate(ZtDate(u64(1600000000)));
        const std::string content = in.bytes(in.byte() * 16u);
        stat.setSize(content.size());
        try {
            switch ((op >> 3) % 6) {
                case 0:
                case 1: {
                    ZtPtr<ZtStream> stream(
                        ztNew<ScriptData>(content, content.size(), 0, (op & 0x40) == 0));
                    writer->addItem(context.get(), stat, nullptr, stream.get(), options.get());
                    break;
                }
                case 2:
                    if (op & 0x40) {
                        // A symbolic link: its target becomes the entry's data.
                        stat.setAttributes(0xA1FF0000u);
                        stat.setLinkName(ZtString(content.data(), static_cast<u32>(content.size()),
                                                  ZT_CP_FILESYSTEM)
                                             .c_str());
                    }
                    writer->addItem(context.get(), stat, nullptr, nullptr, options.get());
                    break;
                case 3:
                    stat.setFolder(true);
                    writer->addFolder(context.get(), stat, nullptr, options.get());
                    break;
                case 4: {
                    ZtPtr<ZtStream> stream;
                    writer->addItemBegin(context.get(), stat, nullptr, stream, options.get());
                    if (stream && !content.empty()) {
                        ztStreamWriteAll(stream.get(), content.data(),
                                         static_cast<u32>(content.size()));
                    }
                    stream.reset();
                    writer->addItemEnd(context.get(), (op & 0x80) == 0);
                    break;
                }
                default: {
                    const size_t failAfter = content.empty() ? 0 : in.byte() % content.size();
                    ZtPtr<ZtStream> stream(
                        ztNew<ScriptData>(content + "x", failAfter, kCodes[op % 5], true));
                    writer->addItem(context.get(), stat, nullptr, stream.get(), options.get());
                    break;
                }
            }
        } catch (const ZtException& e) {
            // An entry undone, or the archive abandoned (the writer then refuses all else, 1003).
            abandoned = e.code == ZT_E_WRITER_STATE;
        }
    }
    if (abandoned) return 0;
    const u64 entries = writer->getEntryCount();
    try {
        writer->save(context.get());
    } catch (const ZtException&) {
        return 0;
    }
    // The directory lists every ZIP entry of the tree, no more and no less.
    u64 listed = 0;
    if (ZtPtr<ZtIterator> it = writer->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0)) {
        while (ZtArchiveItem* item = it->next()) {
            if (ZipArchiveItem::from(item)) ++listed;
        }
    }
    if (listed != entries) __builtin_trap();
    checkArchive(bytes, listed);
    return 0;
}
