#include "formats/sevenzip/seven_zip_module.h"

#include <dlfcn.h>
#include <syslog.h>

#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "core/library_loader.h"

namespace {

// Where Debian's p7zip-full installs the module (core/library_loader.h lists it with the other
// libraries loaded at first use).
const std::string& defaultPath() { return ztLoadedLibrary(ZtLibraryId::sevenZip).sonames.front(); }

// GetModuleProp's properties.
constexpr u32 kPropInterfaceType = 0;
constexpr u32 kPropVersion = 1;
// GetHandlerProperty's properties.
constexpr u32 kHandlerName = 0;
constexpr u32 kHandlerClassId = 1;
// Archives keep a byte 0x80..0xFF of a name that was not UTF-8 as U+EF80..U+EFFF.
constexpr u32 kEscapedByteFirst = 0xEF80;
constexpr u32 kEscapedByteLast = 0xEFFF;

// Serialises loading and the choice of the file.
std::mutex& loadLock() {
    static std::mutex lock;
    return lock;
}

std::string& pathOverride() {
    static std::string path;
    return path;
}

// Modules loaded so far, by path; never unloaded (the module may keep threads and state of its
// own, and readers of several jobs share it).
std::map<std::string, std::unique_ptr<SevenZipModule>>& loaded() {
    static std::map<std::string, std::unique_ptr<SevenZipModule>> modules;
    return modules;
}

// A u32 module property, or false when it is missing or of another kind.
bool readU32(SevenZipModule::GetModulePropFn get, u32 property, u32& out) {
    SevenZipValue value;
    if (get(property, &value) != SZ_OK) return false;
    if (value.kind != SZ_VALUE_U32) return false;
    out = value.u32Value;
    return true;
}

}  // namespace

std::string SevenZipModule::path() {
    std::lock_guard<std::mutex> guard(loadLock());
    return pathOverride().empty() ? defaultPath() : pathOverride();
}

void SevenZipModule::setPathForTests(const char* path) {
    std::lock_guard<std::mutex> guard(loadLock());
    pathOverride() = path ? path : "";
}

const SevenZipModule* SevenZipModule::get() noexcept {
    try {
        std::lock_guard<std::mutex> guard(loadLock());
        std::string file = pathOverride().empty() ? defaultPath() : pathOverride();
        auto& modules = loaded();
        auto found = modules.find(file);
        if (found != modules.end()) return found->second.get();
        SevenZipModule* module = load(file);
        if (!module) return nullptr;
        modules.emplace(file, std::unique_ptr<SevenZipModule>(module));
        return module;
    } catch (...) {
        return nullptr;
    }
}

SevenZipModule* SevenZipModule::load(const std::string& file) noexcept {
    // Only an absolute path: a relative one would be looked up where the process happens to be.
    if (file.empty() || file[0] != '/') return nullptr;
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto symbol = [library](const char* name) { return ::dlsym(library, name); };
    auto getProp = reinterpret_cast<GetModulePropFn>(symbol("GetModuleProp"));
    std::unique_ptr<SevenZipModule> module(new (std::nothrow) SevenZipModule());
    u32 type = 0;
    u32 version = 0;
    bool usable = module && getProp && readU32(getProp, kPropInterfaceType, type) &&
                  (type == 0 || type == 1) && readU32(getProp, kPropVersion, version);
    if (usable) {
        module->library_ = library;
        module->interfaceType_ = type;
        module->version_ = version;
        module->createObject = reinterpret_cast<CreateObjectFn>(symbol("CreateObject"));
        module->sysAllocString = reinterpret_cast<SysAllocStringFn>(symbol("SysAllocString"));
        module->variantClear = reinterpret_cast<VariantClearFn>(symbol("VariantClear"));
        module->sysStringLen = reinterpret_cast<SysStringLenFn>(symbol("SysStringLen"));
        module->getNumberOfFormats_ =
            reinterpret_cast<GetNumberOfFormatsFn>(symbol("GetNumberOfFormats"));
        module->getHandlerProperty_ =
            reinterpret_cast<GetHandlerPropertyFn>(symbol("GetHandlerProperty2"));
        usable = module->createObject && module->sysAllocString && module->variantClear;
    }
    if (!usable) {
        ::dlclose(library);
        return nullptr;
    }
    ::syslog(LOG_USER | LOG_INFO, "cindervox: 7-Zip module %s version %u.%u, interface type %u",
             file.c_str(), version >> 16, version & 0xFFFF, type);
    return module.release();
}

void SevenZipModule::release(void* object) const noexcept {
    if (!object) return;
    Slot* table = *static_cast<Slot**>(object);
    using Method = u32 (*)(void*);
    reinterpret_cast<Method>(table[2])(object);
}

std::vector<SevenZipModule::Format> SevenZipModule::formats() const {
    std::vector<Format> out;
    u32 count = 0;
    if (!getNumberOfFormats_ || !getHandlerProperty_ || getNumberOfFormats_(&count) != SZ_OK)
        return out;
    for (u32 i = 0; i < count && i < 4096; ++i) {
        Format format{};
        SevenZipValue value;
        if (getHandlerProperty_(i, kHandlerName, &value) == SZ_OK && value.kind == SZ_VALUE_TEXT &&
            value.text) {
            wchar_t name[256];
            ztSevenZipCopyText(*this, value.text, name, 256);
            format.name = name;
        }
        variantClear(&value);
        value = SevenZipValue();
        // The class id comes as a string of 16 bytes.
        if (getHandlerProperty_(i, kHandlerClassId, &value) == SZ_OK &&
            value.kind == SZ_VALUE_TEXT && value.text &&
            (!sysStringLen || sysStringLen(value.text) * sizeof(wchar_t) >= sizeof(SevenZipGuid)))
            std::memcpy(&format.classId, value.text, sizeof(SevenZipGuid));
        variantClear(&value);
        out.push_back(format);
    }
    return out;
}

namespace {

// The character of the module's UTF-16 unit `c` and, when `c` begins a pair, of the unit `next`
// after it (`paired` says whether it was taken).
u32 textCharacter(u32 c, bool haveNext, u32 next, bool& paired) {
    paired = false;
    if (c >= 0xD800 && c <= 0xDBFF && haveNext && next >= 0xDC00 && next <= 0xDFFF) {
        // The module hands a character outside the basic plane as its two UTF-16 halves.
        paired = true;
        return 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
    }
    if (c >= 0xD800 && c <= 0xDFFF) return 0xFFFD;  // half a pair alone is no character
    // A byte of a name that was not UTF-8 where the archive was made: back to the same byte in
    // the file-system form.
    if (c >= kEscapedByteFirst && c <= kEscapedByteLast) return 0xDC80 + (c - kEscapedByteFirst);
    return c;
}

}  // namespace

bool ztSevenZipAppendUnits(const u16* units, size_t count, std::wstring& out, size_t limit) {
    for (size_t i = 0; i < count && units[i] != 0; ++i) {
        if (out.size() >= limit) return false;
        bool paired = false;
        const u32 c =
            textCharacter(units[i], i + 1 < count, i + 1 < count ? units[i + 1] : 0u, paired);
        if (paired) ++i;
        out.push_back(static_cast<wchar_t>(c));
    }
    return true;
}

void ztSevenZipCopyText(const SevenZipModule& module, const wchar_t* text, wchar_t* out, u32 size) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (!text) return;
    u32 limit = 0xFFFFFFFFu;
    if (module.sysStringLen) limit = module.sysStringLen(text);
    u32 n = 0;
    for (u32 i = 0; i < limit && text[i] != 0 && n < size - 1; ++i) {
        bool paired = false;
        const u32 c = textCharacter(static_cast<u32>(text[i]), i + 1 < limit,
                                    i + 1 < limit ? static_cast<u32>(text[i + 1]) : 0u, paired);
        if (paired) ++i;
        out[n++] = static_cast<wchar_t>(c);
    }
    out[n] = 0;
}

bool ztSevenZipAppendText(const SevenZipModule& module, const wchar_t* text, std::wstring& out,
                          size_t limit) {
    if (!text) return true;
    const u32 length = module.sysStringLen ? module.sysStringLen(text) : 0xFFFFFFFFu;
    for (u32 i = 0; i < length && text[i] != 0; ++i) {
        if (out.size() >= limit) return false;
        bool paired = false;
        const u32 c = textCharacter(static_cast<u32>(text[i]), i + 1 < length,
                                    i + 1 < length ? static_cast<u32>(text[i + 1]) : 0u, paired);
        if (paired) ++i;
        out.push_back(static_cast<wchar_t>(c));
    }
    return true;
}
