// ProgressRecorder: a progress listener for tests that writes down every call it gets as one line
// ("B8 /tmp/x/a 12", "E8 /tmp/x/a 302", "E9 - 0") and can answer cancel (4) at a chosen call or run
// a hook there (to remove a file between listing and reading, say). FilterRecorder is the matching
// item-filter listener with a fixed answer per name.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/zt_listeners.h"
#include "core/zt_stat.h"

namespace cvtest {

class ProgressRecorder : public ZtObjectImpl<ZtProgressListener> {
public:
    struct Event {
        char kind;  // 'B' begin, 'P' progress, 'E' end
        u32 phase;
        std::wstring text;
        u64 value;  // begin: total; progress: done; end: result
    };

    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PROGRESS_LISTENER ? static_cast<ZtProgressListener*>(this) : nullptr;
    }
    u32 onProgressBegin(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase,
                        const wchar_t* text, u64 total) override {
        return record('B', phase, text, total);
    }
    u32 onProgress(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, const wchar_t* text,
                   u64 done, u64) override {
        return record('P', phase, text, done);
    }
    u32 onProgressEnd(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, const wchar_t* text,
                      u32 result) override {
        return record('E', phase, text, result);
    }

    // Answers 4 to the first call of `kind` and `phase` whose text ends with `textSuffix`.
    void cancelAt(char kind, u32 phase, std::wstring textSuffix = std::wstring()) {
        cancelKind_ = kind;
        cancelPhase_ = phase;
        cancelSuffix_ = std::move(textSuffix);
    }
    // Runs `hook` at every call of `kind` and `phase` whose text ends with `textSuffix`.
    void hookAt(char kind, u32 phase, std::wstring textSuffix, std::function<void()> hook) {
        hooks_.push_back({kind, phase, std::move(textSuffix), std::move(hook)});
    }

    const std::vector<Event>& events() const { return events_; }
    // The events of `phase` as lines "B8 <text> <value>", texts shortened to what follows the last
    // '/' (or "-" without text).
    std::vector<std::string> lines(u32 phase) const {
        std::vector<std::string> out;
        for (const Event& e : events_) {
            if (e.phase != phase) continue;
            std::wstring text = e.text;
            size_t slash = text.rfind(L'/');
            if (slash != std::wstring::npos && slash + 1 < text.size())
                text = text.substr(slash + 1);
            std::string shortText = text.empty() ? "-" : ZtString(text.c_str()).toUtf8();
            out.push_back(std::string(1, e.kind) + std::to_string(e.phase) + " " + shortText + " " +
                          std::to_string(e.value));
        }
        return out;
    }
    // The End result of `phase` for the text ending with `textSuffix`, or -1.
    long long endResult(u32 phase, const std::wstring& textSuffix) const {
        for (const Event& e : events_) {
            if (e.kind == 'E' && e.phase == phase && endsWith(e.text, textSuffix))
                return static_cast<long long>(e.value);
        }
        return -1;
    }
    void clear() { events_.clear(); }

private:
    struct Hook {
        char kind;
        u32 phase;
        std::wstring suffix;
        std::function<void()> run;
    };
    static bool endsWith(const std::wstring& text, const std::wstring& suffix) {
        return text.size() >= suffix.size() &&
               text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    u32 record(char kind, u32 phase, const wchar_t* text, u64 value) {
        std::wstring t = text ? text : L"";
        events_.push_back({kind, phase, t, value});
        for (Hook& hook : hooks_) {
            if (hook.kind == kind && hook.phase == phase && endsWith(t, hook.suffix)) hook.run();
        }
        if (cancelKind_ == kind && cancelPhase_ == phase && endsWith(t, cancelSuffix_)) {
            cancelKind_ = 0;
            return ZT_ANSWER_CANCEL;
        }
        return 0;
    }

    std::vector<Event> events_;
    std::vector<Hook> hooks_;
    char cancelKind_ = 0;
    u32 cancelPhase_ = 0;
    std::wstring cancelSuffix_;
};

class FilterRecorder : public ZtObjectImpl<ZtItemFilterListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_ITEM_FILTER_LISTENER ? static_cast<ZtItemFilterListener*>(this)
                                                 : nullptr;
    }
    u32 onFilterItem(ZtArchiveRootFolder*, const wchar_t* name, ZtStat&, FILTER_ACTION) override {
        std::wstring text = name ? name : L"";
        asked.push_back(text);
        size_t slash = text.rfind(L'/');
        std::wstring own = slash == std::wstring::npos ? text : text.substr(slash + 1);
        auto it = answers.find(own);
        return it == answers.end() ? 0 : it->second;
    }
    u32 onReplaceItem(ZtArchiveRootFolder*, const wchar_t*, const ZtStat&, const ZtStat&,
                      FILTER_ACTION, ZtString&) override {
        return 0;
    }

    std::map<std::wstring, u32> answers;  // by the file's own name
    std::vector<std::wstring> asked;
};

}  // namespace cvtest
