#include "formats/sevenzip/seven_zip_bridge.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/zt_error_codes.h"
#include "core/zt_exception.h"
#include "core/zt_memory.h"

namespace {

using Slot = SevenZipModule::Slot;

// Interface ids of the module's archive-handler interfaces.
constexpr SevenZipGuid interfaceId(u8 group, u8 id) {
    return {0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, id, 0, 0}};
}
constexpr SevenZipGuid kIUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr SevenZipGuid kIProgress = interfaceId(0x00, 0x05);
constexpr SevenZipGuid kISequentialInStream = interfaceId(0x03, 0x01);
constexpr SevenZipGuid kISequentialOutStream = interfaceId(0x03, 0x02);
constexpr SevenZipGuid kIInStream = interfaceId(0x03, 0x03);
constexpr SevenZipGuid kICryptoGetTextPassword = interfaceId(0x05, 0x10);
constexpr SevenZipGuid kIArchiveOpenCallback = interfaceId(0x06, 0x10);
constexpr SevenZipGuid kIArchiveExtractCallback = interfaceId(0x06, 0x20);
constexpr SevenZipGuid kIInArchive = interfaceId(0x06, 0x60);
constexpr SevenZipGuid kIArchiveGetRawProps = interfaceId(0x06, 0x70);

// Class ids of the handlers by archive type.
constexpr SevenZipGuid handlerId(u8 id) {
    return {0x23170F69, 0x40C1, 0x278A, {0x10, 0, 0, 0x01, 0x10, id, 0, 0}};
}

// IInArchive's methods after the base slots.
enum : u32 { kOpen = 0, kClose = 1, kGetNumberOfItems = 2, kGetProperty = 3, kExtract = 4 };
// IArchiveGetRawProps's: the item's raw property, as the archive keeps it.
enum : u32 { kGetRawProp = 1 };
// A raw property's kind: UTF-16 text that ends with its 0.
constexpr u32 kRawUtf16Text = 0x51;

// Item properties.
enum : u32 {
    kPropPath = 3,
    kPropIsFolder = 6,
    kPropSize = 7,
    kPropPackedSize = 8,
    kPropAttributes = 9,
    kPropModified = 12,
    kPropEncrypted = 15,
    kPropCrc = 19,
    kPropMethod = 22,
    kPropChecksum = 46,
    kPropPosixAttributes = 53,
    kPropSymbolicLink = 54,
};
// Attribute bit 0x8000 says that the high half holds the Unix mode.
constexpr u32 kUnixExtension = 0x8000;
// Unix modes for items without one: folders 0777, files 0666.
constexpr u32 kDefaultFolderMode = 0777;
constexpr u32 kDefaultFileMode = 0666;
// The password buffer handed to the caller, in characters.
constexpr unsigned long kPasswordSize = 4096;

// One bridge call: the lock every callback runs under, and the first failure of a callback. The
// objects the module is given share it, so that one the module would still hold after the call
// finds it ended (and answers E_FAIL) instead of calling a caller that has gone.
struct Call {
    std::mutex lock;
    std::exception_ptr failure;
    SevenZipResult failed = SZ_OK;
    ztSevenZipCallbacks* callbacks = nullptr;

    // Runs `f` under the lock, unless an earlier callback of this call failed or the call is
    // over; a failure is kept and answered E_ABORT (cancel) or E_FAIL.
    template <class F>
    SevenZipResult guard(F&& f) noexcept {
        std::lock_guard<std::mutex> hold(lock);
        if (failed != SZ_OK) return failed;
        if (!callbacks) return SZ_E_FAIL;
        try {
            return f();
        } catch (const ZtException& e) {
            failure = std::current_exception();
            failed = e.code == ZT_E_CANCEL ? SZ_E_ABORT : SZ_E_FAIL;
        } catch (...) {
            failure = std::current_exception();
            failed = SZ_E_FAIL;
        }
        return failed;
    }

    // Ends the call; a failure a callback kept is thrown.
    void finish() {
        std::exception_ptr kept;
        {
            std::lock_guard<std::mutex> hold(lock);
            callbacks = nullptr;
            kept = std::move(failure);
        }
        if (kept) std::rethrow_exception(kept);
    }
};
using CallRef = std::shared_ptr<Call>;

struct Handle {
    const SevenZipModule* module = nullptr;
    void* archive = nullptr;
    u32 type = 0;
    std::mutex calls;             // one bridge call at a time
    std::atomic<Call*> active{};  // the call in progress, for the archive's reads
};

// Marks the handle's call in progress for its lifetime.
class ActiveCall {
public:
    ActiveCall(Handle& handle, Call& call) : handle_(handle) { handle_.active.store(&call); }
    ~ActiveCall() { handle_.active.store(nullptr); }
    ActiveCall(const ActiveCall&) = delete;
    ActiveCall& operator=(const ActiveCall&) = delete;

private:
    Handle& handle_;
};

// ---- Our objects ----------------------------------------------------------------------------

// The archive's data, kept by the module's archive object from Open on.
struct InStream {
    const Slot* table;
    std::atomic<u32> references{1};
    Handle* handle;
    ztSevenZipCallbacks::ReadFunction read;
    ztSevenZipCallbacks::SeekFunction seek;
    void* readUser;
    void* seekUser;
};

// One item's data stream.
struct OutStream {
    const Slot* table;
    std::atomic<u32> references{1};
    const SevenZipModule* module;
    CallRef call;
    ztSevenZipCallbacks::WriteFunction write;
    void* user;
};

struct Callback;
// A second face of a callback object (its own table, the same object behind it).
struct View {
    const Slot* table;
    Callback* owner;
};

enum class Mode { Open, ExtractAll, ExtractOne };

// The open, extract and password faces of one bridge call.
struct Callback {
    const Slot* table;  // the extract face (IArchiveExtractCallback with IProgress)
    View open;
    View password;
    std::atomic<u32> references{1};
    const SevenZipModule* module;
    CallRef call;
    Mode mode;
};

template <class T>
u32 addRefOf(T* self) {
    return self->references.fetch_add(1) + 1;
}

template <class T>
u32 releaseOf(T* self) {
    u32 left = self->references.fetch_sub(1) - 1;
    if (left == 0) delete self;
    return left;
}

void destructorSlot(void*) {}

// -- InStream

SevenZipResult inQuery(InStream* self, const SevenZipGuid* id, void** out) {
    if (!out) return SZ_E_INVALIDARG;
    if (id && (*id == kIUnknown || *id == kISequentialInStream || *id == kIInStream)) {
        addRefOf(self);
        *out = self;
        return SZ_OK;
    }
    *out = nullptr;
    return SZ_E_NOINTERFACE;
}
u32 inAddRef(InStream* self) { return addRefOf(self); }
u32 inRelease(InStream* self) { return releaseOf(self); }

// Runs an archive access under the call in progress; outside any call (the module closing the
// archive) a failure is only answered.
template <class F>
SevenZipResult underCall(Handle* handle, F&& f) noexcept {
    Call* call = handle ? handle->active.load() : nullptr;
    if (call) return call->guard(f);
    try {
        return f();
    } catch (...) {
        return SZ_E_FAIL;
    }
}

SevenZipResult inRead(InStream* self, void* data, u32 size, u32* processed) {
    if (processed) *processed = 0;
    return underCall(self->handle, [&] {
        u32 n = 0;
        if (size && data && self->read) n = self->read(data, size, self->readUser);
        if (processed) *processed = n;
        return SZ_OK;
    });
}

SevenZipResult inSeek(InStream* self, i64 offset, u32 origin, u64* position) {
    return underCall(self->handle, [&] {
        if (!self->seek) return SZ_E_FAIL;
        self->seek(offset, origin, position, self->seekUser);
        return SZ_OK;
    });
}

// -- OutStream

SevenZipResult outQuery(OutStream* self, const SevenZipGuid* id, void** out) {
    if (!out) return SZ_E_INVALIDARG;
    // Only what the table holds: a stream that could be asked to seek or resize would need
    // methods it does not have.
    if (id && (*id == kIUnknown || *id == kISequentialOutStream)) {
        addRefOf(self);
        *out = self;
        return SZ_OK;
    }
    *out = nullptr;
    return SZ_E_NOINTERFACE;
}
u32 outAddRef(OutStream* self) { return addRefOf(self); }
u32 outRelease(OutStream* self) { return releaseOf(self); }

SevenZipResult outWrite(OutStream* self, const void* data, u32 size, u32* processed) {
    if (processed) *processed = 0;
    return self->call->guard([&] {
        u32 n = 0;
        if (size && data && self->write) n = self->write(data, size, self->user);
        // The count actually taken, never more than was given.
        if (processed) *processed = n < size ? n : size;
        return SZ_OK;
    });
}

// -- Callback

SevenZipResult callbackQuery(Callback* self, const SevenZipGuid* id, void** out) {
    if (!out) return SZ_E_INVALIDARG;
    *out = nullptr;
    if (!id) return SZ_E_NOINTERFACE;
    bool extracting = self->mode != Mode::Open;
    if (*id == kIUnknown ||
        (extracting && (*id == kIProgress || *id == kIArchiveExtractCallback))) {
        *out = self;
    } else if (!extracting && *id == kIArchiveOpenCallback) {
        *out = &self->open;
    } else if (*id == kICryptoGetTextPassword) {
        *out = &self->password;
    } else {
        return SZ_E_NOINTERFACE;
    }
    addRefOf(self);
    return SZ_OK;
}
u32 callbackAddRef(Callback* self) { return addRefOf(self); }
u32 callbackRelease(Callback* self) { return releaseOf(self); }

SevenZipResult viewQuery(View* self, const SevenZipGuid* id, void** out) {
    return callbackQuery(self->owner, id, out);
}
u32 viewAddRef(View* self) { return addRefOf(self->owner); }
u32 viewRelease(View* self) { return releaseOf(self->owner); }

// No progress is passed on: the engine counts what it is given.
SevenZipResult setTotal(Callback*, u64) { return SZ_OK; }
SevenZipResult setCompleted(Callback*, const u64*) { return SZ_OK; }
SevenZipResult prepareOperation(Callback*, i32) { return SZ_OK; }
SevenZipResult openSetTotal(View*, const u64*, const u64*) { return SZ_OK; }
SevenZipResult openSetCompleted(View*, const u64*, const u64*) { return SZ_OK; }

const Slot* outStreamTable(const SevenZipModule& module);

SevenZipResult getStream(Callback* self, u32 index, void** stream, i32 mode) {
    if (stream) *stream = nullptr;
    return self->call->guard([&]() -> SevenZipResult {
        ztSevenZipCallbacks* callbacks = self->call->callbacks;
        SevenZipResult r = callbacks->setStream(index, mode);
        if (r == 1) return SZ_OK;  // skipped: no stream
        if (r != SZ_OK) return r;
        void* user = nullptr;
        ztSevenZipCallbacks::WriteFunction write = callbacks->getWriteBuf(&user);
        if (!user || !stream) return SZ_OK;
        auto* out = new (std::nothrow)
            OutStream{outStreamTable(*self->module), {1}, self->module, self->call, write, user};
        if (!out) throw ZtException(ZT_E_OUT_OF_MEMORY);
        *stream = out;
        return SZ_OK;
    });
}

SevenZipResult setOperationResult(Callback* self, i32 result) {
    return self->call->guard(
        [&] { return self->call->callbacks->setOperationResult(static_cast<int>(result)); });
}

SevenZipResult cryptoGetTextPassword(View* self, wchar_t** password) {
    if (password) *password = nullptr;
    Callback* owner = self->owner;
    return owner->call->guard([&]() -> SevenZipResult {
        if (!password) return SZ_E_INVALIDARG;
        std::vector<wchar_t> buffer(kPasswordSize, L'\0');
        struct Wipe {
            std::vector<wchar_t>& b;
            ~Wipe() { ztCleanseMemory(b.data(), b.size() * sizeof(wchar_t)); }
        } wipe{buffer};
        SevenZipResult r = owner->call->callbacks->getPassword(buffer.data(), kPasswordSize);
        if (r != SZ_OK) return r;
        buffer[kPasswordSize - 1] = 0;
        *password = owner->module->sysAllocString(buffer.data());
        return *password ? SZ_OK : SZ_E_OUTOFMEMORY;
    });
}

// ---- Tables -----------------------------------------------------------------------------------

template <class F>
Slot slot(F f) {
    return reinterpret_cast<Slot>(f);
}

// The tables of one interface type: the three base slots, the destructor slots when the type has
// them, then the interface's own methods.
struct Tables {
    std::vector<Slot> in, out, extract, open, password;

    explicit Tables(bool destructors) {
        auto base = [destructors](std::vector<Slot>& t, Slot query, Slot add, Slot release) {
            t = {query, add, release};
            if (destructors) {
                t.push_back(slot(&destructorSlot));
                t.push_back(slot(&destructorSlot));
            }
        };
        base(in, slot(&inQuery), slot(&inAddRef), slot(&inRelease));
        in.push_back(slot(&inRead));
        in.push_back(slot(&inSeek));
        base(out, slot(&outQuery), slot(&outAddRef), slot(&outRelease));
        out.push_back(slot(&outWrite));
        base(extract, slot(&callbackQuery), slot(&callbackAddRef), slot(&callbackRelease));
        for (Slot s : {slot(&setTotal), slot(&setCompleted), slot(&getStream),
                       slot(&prepareOperation), slot(&setOperationResult)})
            extract.push_back(s);
        base(open, slot(&viewQuery), slot(&viewAddRef), slot(&viewRelease));
        open.push_back(slot(&openSetTotal));
        open.push_back(slot(&openSetCompleted));
        base(password, slot(&viewQuery), slot(&viewAddRef), slot(&viewRelease));
        password.push_back(slot(&cryptoGetTextPassword));
    }
};

const Tables& tablesFor(const SevenZipModule& module) {
    static const Tables plain(false);
    static const Tables withDestructors(true);
    return module.interfaceType() == 1 ? withDestructors : plain;
}

const Slot* outStreamTable(const SevenZipModule& module) { return tablesFor(module).out.data(); }

// Our reference to a callback object, released at the end of the bridge call.
struct CallbackRef {
    Callback* p;
    ~CallbackRef() {
        if (p) releaseOf(p);
    }
};

Callback* makeCallback(const SevenZipModule& module, const CallRef& call, Mode mode) {
    const Tables& tables = tablesFor(module);
    auto* callback = new (std::nothrow) Callback{tables.extract.data(),
                                                 {tables.open.data(), nullptr},
                                                 {tables.password.data(), nullptr},
                                                 {1},
                                                 &module,
                                                 call,
                                                 mode};
    if (!callback) throw ZtException(ZT_E_OUT_OF_MEMORY);
    callback->open.owner = callback;
    callback->password.owner = callback;
    return callback;
}

CallRef makeCall(ztSevenZipCallbacks* callbacks) {
    CallRef call;
    try {
        call = std::make_shared<Call>();
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    call->callbacks = callbacks;
    return call;
}

Handle* handleOf(void* handle) { return static_cast<Handle*>(handle); }

bool handlerFor(unsigned type, SevenZipGuid& out) {
    switch (type) {
        case 21: out = handlerId(0x07); return true;
        case 22: out = handlerId(0xE3); return true;
        case 23: out = handlerId(0xE7); return true;
        case 24: out = handlerId(0xE0); return true;
        default: return false;
    }
}

// Releases the archive object of `handle`.
void dropArchive(Handle& handle) noexcept {
    void* archive = handle.archive;
    handle.archive = nullptr;
    if (!archive) return;
    try {
        handle.module->release(archive);
    } catch (...) {
    }
}

// Runs one extraction call of the module.
SevenZipResult extract(Handle& handle, const u32* indices, u32 count, Mode mode,
                       ztSevenZipCallbacks* callbacks) {
    if (!handle.archive || !callbacks) return SZ_E_INVALIDARG;
    const SevenZipModule& module = *handle.module;
    CallRef call = makeCall(callbacks);
    SevenZipResult r = SZ_OK;
    {
        CallbackRef callback{makeCallback(module, call, mode)};
        ActiveCall active(handle, *call);
        r = module.call<SevenZipResult>(handle.archive, kExtract, indices, count, i32{0},
                                        static_cast<void*>(callback.p));
    }
    call->finish();
    return r;
}

// Reads one property of item `index` into `value` (cleared first); false when it has another kind.
bool property(Handle& handle, u32 index, u32 id, SevenZipValue& value, u16 kind) {
    handle.module->variantClear(&value);
    value = SevenZipValue();
    SevenZipResult r =
        handle.module->call<SevenZipResult>(handle.archive, kGetProperty, index, id, &value);
    return r == SZ_OK && value.kind == kind;
}

bool flagProperty(Handle& handle, u32 index, u32 id, SevenZipValue& value) {
    return property(handle, index, id, value, SZ_VALUE_BOOL) && value.boolValue == -1;
}

// What rawPath read.
enum class RawPath { None, Whole, Cut };

// The item's path as the archive keeps it, through the handler's raw properties
// (IArchiveGetRawProps), appended to `path` up to kSevenZipPathLimit characters: the module's 7z
// handler gives no path property of 16 384 characters or more, but its raw text whatever its
// length. None where the handler has no raw properties or no raw path for the item.
RawPath rawPath(Handle& handle, u32 index, std::wstring& path) {
    const SevenZipModule& module = *handle.module;
    using Query = SevenZipResult (*)(void*, const SevenZipGuid*, void**);
    void* props = nullptr;
    Slot* table = *static_cast<Slot**>(handle.archive);
    if (reinterpret_cast<Query>(table[0])(handle.archive, &kIArchiveGetRawProps, &props) != SZ_OK ||
        !props)
        return RawPath::None;
    struct Release {
        const SevenZipModule& m;
        void* p;
        ~Release() { m.release(p); }
    } release{module, props};
    const void* data = nullptr;
    u32 size = 0;
    u32 kind = 0;
    if (module.call<SevenZipResult>(props, kGetRawProp, index, u32{kPropPath}, &data, &size,
                                    &kind) != SZ_OK ||
        !data || kind != kRawUtf16Text || size < 2)
        return RawPath::None;
    // The module's bytes, little-endian UTF-16 units, copied out as units (they need not be
    // aligned for them).
    std::vector<u16> units(size / 2);
    const auto* bytes = static_cast<const u8*>(data);
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<u16>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return ztSevenZipAppendUnits(units.data(), units.size(), path, kSevenZipPathLimit)
               ? RawPath::Whole
               : RawPath::Cut;
}

}  // namespace

SevenZipResult ztSevenZipInit(void** handle) {
    if (!handle) return SZ_E_INVALIDARG;
    *handle = nullptr;
    const SevenZipModule* module = SevenZipModule::get();
    if (!module) return SZ_E_FAIL;
    auto* record = new (std::nothrow) Handle();
    if (!record) return SZ_E_OUTOFMEMORY;
    record->module = module;
    *handle = record;
    return SZ_OK;
}

SevenZipResult ztSevenZipLoadDirectory(void* handle, unsigned* count, unsigned type,
                                       ztSevenZipCallbacks* callbacks) {
    Handle* h = handleOf(handle);
    if (!h || !count || !callbacks) return SZ_E_INVALIDARG;
    *count = 0;
    std::lock_guard<std::mutex> one(h->calls);
    const SevenZipModule& module = *h->module;
    SevenZipGuid classId;
    if (!handlerFor(type, classId)) return SZ_E_FAIL;
    dropArchive(*h);
    void* archive = nullptr;
    if (module.createObject(&classId, &kIInArchive, &archive) != SZ_OK || !archive)
        return SZ_E_FAIL;
    h->archive = archive;
    h->type = type;

    CallRef call = makeCall(callbacks);
    CallbackRef callback{makeCallback(module, call, Mode::Open)};
    auto* stream = new (std::nothrow)
        InStream{tablesFor(module).in.data(), {1}, h, nullptr, nullptr, nullptr, nullptr};
    if (!stream) throw ZtException(ZT_E_OUT_OF_MEMORY);
    struct StreamRef {
        InStream* p;
        ~StreamRef() { releaseOf(p); }
    } streamRef{stream};
    SevenZipResult r = SZ_OK;
    {
        ActiveCall active(*h, *call);
        r = call->guard([&] {
            stream->read = callbacks->getReadBuf(&stream->readUser);
            stream->seek = callbacks->getSeekBuf(&stream->seekUser);
            return SZ_OK;
        });
        if (r == SZ_OK) {
            r = module.call<SevenZipResult>(archive, kOpen, static_cast<void*>(stream),
                                            static_cast<const u64*>(nullptr),
                                            static_cast<void*>(&callback.p->open));
        }
    }
    call->finish();
    if (r != SZ_OK) return r;
    u32 n = 0;
    r = module.call<SevenZipResult>(archive, kGetNumberOfItems, &n);
    if (r != SZ_OK) return r;
    *count = n;
    return SZ_OK;
}

SevenZipResult ztSevenZipGetFileProperties(void* handle, unsigned index,
                                           _ztSevenZipFileProperties* record) {
    Handle* h = handleOf(handle);
    if (!h || !record) return SZ_E_INVALIDARG;
    record->validMask = SZ_PROP_ALWAYS;
    record->attributes = 0;
    record->crc = 0;
    record->itemFlags = 0;
    record->time1 = record->time2 = record->time3 = FILETIME{};
    record->packedSize = 0;
    record->size = 0;
    record->method[0] = 0;
    record->path.clear();
    record->link[0] = 0;
    std::lock_guard<std::mutex> one(h->calls);
    if (!h->archive) return SZ_E_INVALIDARG;
    const SevenZipModule& module = *h->module;
    SevenZipValue value;
    struct Clear {
        const SevenZipModule& m;
        SevenZipValue& v;
        ~Clear() { m.variantClear(&v); }
    } clear{module, value};

    bool folder = flagProperty(*h, index, kPropIsFolder, value);
    if (folder) record->itemFlags |= SZ_ITEM_FOLDER;
    if (flagProperty(*h, index, kPropEncrypted, value)) record->itemFlags |= SZ_ITEM_ENCRYPTED;

    // The Unix mode: the high half of the attributes when bit 0x8000 says so, else the POSIX
    // attributes, else a default; never added to what the high half holds.
    u32 attributes = 0;
    u32 mode = 0;
    bool haveMode = false;
    if (property(*h, index, kPropAttributes, value, SZ_VALUE_U32)) {
        attributes = value.u32Value;
        if (attributes & kUnixExtension) {
            mode = attributes >> 16;
            haveMode = true;
        }
    }
    if (!haveMode && property(*h, index, kPropPosixAttributes, value, SZ_VALUE_U32)) {
        mode = value.u32Value & 0xFFFF;
        haveMode = true;
    }
    if (!haveMode) mode = folder ? kDefaultFolderMode : kDefaultFileMode;
    record->attributes = (attributes & 0xFFFF) | (mode << 16);
    record->validMask |= SZ_PROP_ATTRIBUTES;

    if (property(*h, index, kPropSize, value, SZ_VALUE_U64)) {
        record->size = value.u64Value;
        record->validMask |= SZ_PROP_SIZE;
    }
    if (property(*h, index, kPropPackedSize, value, SZ_VALUE_U64)) {
        record->packedSize = value.u64Value;
        record->validMask |= SZ_PROP_PACKED_SIZE;
    }
    // A path cut to what the record takes is no item's name: the item is refused by it.
    bool named = false;
    if (property(*h, index, kPropPath, value, SZ_VALUE_TEXT) && value.text) {
        named = ztSevenZipAppendText(module, value.text, record->path, kSevenZipPathLimit);
        record->validMask |= SZ_PROP_PATH;
    } else {
        const RawPath raw = rawPath(*h, index, record->path);
        if (raw != RawPath::None) record->validMask |= SZ_PROP_PATH;
        named = raw == RawPath::Whole;
    }
    if (property(*h, index, kPropModified, value, SZ_VALUE_FILETIME)) {
        FILETIME time;
        time.dwLowDateTime = value.time.low;
        time.dwHighDateTime = value.time.high;
        record->time1 = record->time2 = record->time3 = time;
        record->validMask |= SZ_PROP_TIME1 | SZ_PROP_TIME2 | SZ_PROP_TIME3;
    }
    if (property(*h, index, kPropCrc, value, SZ_VALUE_U32) ||
        property(*h, index, kPropChecksum, value, SZ_VALUE_U32)) {
        record->crc = value.u32Value;
        record->validMask |= SZ_PROP_CRC;
    }
    if (property(*h, index, kPropMethod, value, SZ_VALUE_TEXT) && value.text) {
        ztSevenZipCopyText(module, value.text, record->method, 1024);
        record->validMask |= SZ_PROP_METHOD;
    }
    if (property(*h, index, kPropSymbolicLink, value, SZ_VALUE_TEXT) && value.text &&
        value.text[0]) {
        ztSevenZipCopyText(module, value.text, record->link, 1024);
        record->validMask |= SZ_PROP_LINK;
    }
    return named ? SZ_OK : SZ_E_INVALIDARG;
}

SevenZipResult ztSevenZipExtract(void* handle, const u32* indices, u32 count,
                                 ztSevenZipCallbacks* callbacks) {
    Handle* h = handleOf(handle);
    if (!h) return SZ_E_INVALIDARG;
    std::lock_guard<std::mutex> one(h->calls);
    if (!indices) count = 0xFFFFFFFFu;
    if (indices && count == 0) return SZ_OK;
    return extract(*h, indices, count, Mode::ExtractAll, callbacks);
}

SevenZipResult ztSevenZipExtractStream(void* handle, unsigned index,
                                       ztSevenZipCallbacks* callbacks) {
    Handle* h = handleOf(handle);
    if (!h) return SZ_E_INVALIDARG;
    std::lock_guard<std::mutex> one(h->calls);
    u32 one32 = index;
    return extract(*h, &one32, 1, Mode::ExtractOne, callbacks);
}

void ztSevenZipRelease(void** handle) noexcept {
    if (!handle || !*handle) return;
    Handle* h = handleOf(*handle);
    {
        std::lock_guard<std::mutex> one(h->calls);
        dropArchive(*h);
    }
    delete h;
    *handle = nullptr;
}
