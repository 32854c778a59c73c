// ScriptedRarBackend: a RAR back end that hands out the headers and data a test lists, and calls
// the reader's callback as a library that opens volumes and asks for passwords during its calls
// would: a volume whose file is missing is asked for (and announced once found), encrypted headers
// ask for the archive's password at the first header, an encrypted entry asks for its password when
// it is extracted, and a wrong or missing password gives bad data (12). Every failure and answer
// can be scripted, as no real archive can. Header-only, so the fuzz target can use it too; no
// GoogleTest in here.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "formats/rar/rar_backend.h"

namespace cvtest {

struct ScriptedRarEntry {
    RarHeaderData header;  // as the back end hands it out (its comment fields are ignored)
    std::string data;
    u32 volume = 0;                   // the volume whose file holds the header
    int processResult = RAR_SUCCESS;  // RAR_EXTRACT's answer once any password was right
    int readResult = RAR_SUCCESS;     // readData's failure after `failAfter` bytes
    size_t failAfter = 0;
};

struct ScriptedRarArchive {
    int openResult = RAR_SUCCESS;
    std::string comment;
    std::string headerPassword;        // not empty: the headers are encrypted with it
    std::string dataPassword;          // what encrypted entries open with
    std::vector<std::string> volumes;  // the files of volumes 1, 2 ...
    std::vector<ScriptedRarEntry> entries;
    int endResult = RAR_END_ARCHIVE;  // readHeader's answer after the last entry
};

// An entry of `name` with `data`, a Unix file 0644 unless changed.
inline ScriptedRarEntry scriptedRarFile(const std::wstring& name, const std::string& data,
                                        u32 mode = 0100644) {
    ScriptedRarEntry entry;
    entry.header.fileNameW = name;
    entry.header.unpSize = data.size();
    entry.header.packSize = data.size();
    entry.header.hostOS = RAR_HOST_UNIX;
    entry.header.fileAttr = mode;
    entry.header.method = '3';
    entry.header.mtime = 132000000000000000ull;  // 2019-04-14
    entry.data = data;
    return entry;
}

class ScriptedRarBackend final : public RarBackend {
public:
    explicit ScriptedRarBackend(ScriptedRarArchive script) : archive(std::move(script)) {}

    std::unique_ptr<RarHandle> open(RarOpenData& data) override;

    // Lines of what the handles did: "open 1", "password <what the callback gave>", "ask <name>",
    // "notify <name>", "close".
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }
    void record(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(line);
    }

    ScriptedRarArchive archive;
    // Called by a handle before each password request (tests hold threads together with it).
    std::function<void()> beforePassword;
    std::atomic<int> openHandles{0};

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

class ScriptedRarHandle final : public RarHandle {
public:
    ScriptedRarHandle(ScriptedRarBackend& backend, const ScriptedRarArchive& archive)
        : backend_(backend), archive_(archive) {
        ++backend_.openHandles;
    }
    ~ScriptedRarHandle() override { close(); }

    void setCallback(RarCallback callback, intptr_t userData) override {
        callback_ = callback;
        user_ = userData;
    }

    int readHeader(RarHeaderData& header) override {
        reading_ = false;
        if (closed_) return RAR_UNKNOWN;
        if (!headersOpen_) {
            if (!archive_.headerPassword.empty() && !askPassword(archive_.headerPassword))
                return RAR_BAD_DATA;
            headersOpen_ = true;
        }
        if (next_ >= archive_.entries.size()) return archive_.endResult;
        const ScriptedRarEntry& entry = archive_.entries[next_];
        while (volume_ < entry.volume) {
            if (int code = changeVolume(volume_ + 1)) return code;
            ++volume_;
        }
        char* commentBuffer = header.cmtBuf;
        const u32 commentSize = header.cmtBufSize;
        header = entry.header;
        header.cmtBuf = commentBuffer;
        header.cmtBufSize = commentSize;
        header.cmtSize = 0;
        current_ = next_++;
        return RAR_SUCCESS;
    }

    int processFile(int operation) override {
        reading_ = false;
        if (closed_ || current_ >= archive_.entries.size()) return RAR_UNKNOWN;
        if (operation == RAR_SKIP) return RAR_SUCCESS;
        const ScriptedRarEntry& entry = archive_.entries[current_];
        if ((entry.header.flags & RAR_HDF_ENCRYPTED) && !askPassword(archive_.dataPassword))
            return RAR_BAD_DATA;
        if (entry.processResult != RAR_SUCCESS) return entry.processResult;
        reading_ = true;
        delivered_ = 0;
        return RAR_SUCCESS;
    }

    int readData(void* buffer, u32 size, u32& got) override {
        got = 0;
        if (!reading_) return RAR_SUCCESS;
        const ScriptedRarEntry& entry = archive_.entries[current_];
        size_t end = entry.data.size();
        if (entry.readResult != RAR_SUCCESS) end = std::min(end, entry.failAfter);
        if (delivered_ >= end) {
            reading_ = false;
            return entry.readResult;
        }
        got = static_cast<u32>(std::min<size_t>(size, end - delivered_));
        std::memcpy(buffer, entry.data.data() + delivered_, got);
        delivered_ += got;
        return RAR_SUCCESS;
    }

    int close() override {
        if (!closed_) {
            closed_ = true;
            --backend_.openHandles;
            backend_.record("close");
        }
        return RAR_SUCCESS;
    }

private:
    // Asks the callback for a password and compares it with `expected`.
    bool askPassword(const std::string& expected) {
        if (backend_.beforePassword) backend_.beforePassword();
        char buffer[RAR_PASSWORD_SIZE];
        std::memset(buffer, 'x', sizeof buffer);  // the callback must clear it
        const int answer = callback_ ? callback_(RAR_NEED_PASSWORD, user_,
                                                 reinterpret_cast<intptr_t>(buffer), sizeof buffer)
                                     : -1;
        const std::string given(buffer, strnlen(buffer, sizeof buffer));
        backend_.record("password " + given);
        return answer == 0 && !expected.empty() && given == expected;
    }

    // Makes volume `v` current: its file, or where the callback says it is.
    int changeVolume(u32 v) {
        if (v == 0 || v > archive_.volumes.size()) return RAR_EOPEN;
        std::string name = archive_.volumes[v - 1];
        for (int asked = 0; ::access(name.c_str(), R_OK) != 0; ++asked) {
            if (!callback_ || asked >= 8 || name.size() >= RAR_VOLUME_NAME_SIZE) return RAR_EOPEN;
            std::vector<char> buffer(RAR_VOLUME_NAME_SIZE, 0);
            std::memcpy(buffer.data(), name.data(), name.size());
            backend_.record("ask " + name);
            if (callback_(RAR_CHANGE_VOLUME, user_, reinterpret_cast<intptr_t>(buffer.data()),
                          RAR_VOL_ASK) != 0)
                return RAR_EOPEN;
            name.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
        }
        std::vector<char> buffer(RAR_VOLUME_NAME_SIZE, 0);
        std::memcpy(buffer.data(), name.data(), std::min(name.size(), buffer.size() - 1));
        backend_.record("notify " + name);
        if (callback_)
            callback_(RAR_CHANGE_VOLUME, user_, reinterpret_cast<intptr_t>(buffer.data()),
                      RAR_VOL_NOTIFY);
        return RAR_SUCCESS;
    }

    ScriptedRarBackend& backend_;
    ScriptedRarArchive archive_;
    RarCallback callback_ = nullptr;
    intptr_t user_ = 0;
    bool closed_ = false;
    bool headersOpen_ = false;
    u32 volume_ = 0;
    size_t next_ = 0;
    size_t current_ = ~size_t(0);
    bool reading_ = false;
    size_t delivered_ = 0;
};

inline std::unique_ptr<RarHandle> ScriptedRarBackend::open(RarOpenData& data) {
    data.openResult = archive.openResult;
    data.commentSize = 0;
    if (archive.openResult != RAR_SUCCESS) return nullptr;
    if (data.commentBuffer && data.commentBufferSize) {
        const size_t length = std::min<size_t>(archive.comment.size(), data.commentBufferSize - 1);
        std::memcpy(data.commentBuffer, archive.comment.data(), length);
        data.commentBuffer[length] = 0;
        data.commentSize = static_cast<u32>(length);
    }
    record("open " + std::to_string(data.openMode));
    return std::make_unique<ScriptedRarHandle>(*this, archive);
}

}  // namespace cvtest
