// Listeners for the tests of every format: a progress listener that records every call as one line
// of text ("B13 a/b.txt 5", "E13 a/b.txt 0", "P12 a/b.txt 2/4", and with the extended face the
// objects lent to it, "S51 b.txt 78") and can answer a scripted cancel, an item-filter listener
// that answers onReplaceItem from a script and records what it was asked, a split-set listener
// that records its questions and answers from a script, and a password listener that gives
// scripted answers, ends with a cancel and records the requests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/zt_archive_item.h"
#include "api/zt_certificate_store.h"
#include "api/zt_listeners.h"
#include "api/zt_password_listener.h"
#include "core/zt_stat.h"
#include "core/zt_string.h"

namespace cvtest {

// A Result reaches a listener as a Begin with total 0 followed by its End. With `extended` set the
// listener also answers as ZtProgressListenerEx, so objects are lent to it: each is kept in `lent`
// and recorded as the line "S<phase> <item's name or -> <interface id>".
class RecordingProgressListener : public ZtObjectImpl<ZtProgressListener, ZtProgressListenerEx> {
public:
    // An object lent to the listener. It is lent for the call only: compare the pointers later,
    // read the object in `onLend`.
    struct Lent {
        ZT_PROGRESS phase;
        u32 id;
        ZtObject* object;
        ZtArchiveRootFolder* root;
        ZtArchiveItem* item;
    };

    ZtObject* getInterface(u32 id) override {
        if (id == ZT_IID_PROGRESS_LISTENER) return static_cast<ZtProgressListener*>(this);
        if (id == ZT_IID_PROGRESS_LISTENER_EX && extended)
            return static_cast<ZtProgressListenerEx*>(this);
        return nullptr;
    }
    u32 onProgressBegin(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase,
                        const wchar_t* text, u64 total) override {
        return record("B", phase, text, std::to_string(total));
    }
    u32 onProgress(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, const wchar_t* text,
                   u64 done, u64 total) override {
        return record("P", phase, text, std::to_string(done) + "/" + std::to_string(total));
    }
    u32 onProgressEnd(ZtArchiveRootFolder*, ZtArchiveItem* item, ZT_PROGRESS phase,
                      const wchar_t* text, u32 result) override {
        if (onEnd) onEnd(phase, item, this->text(text), result);
        return record("E", phase, text, std::to_string(result));
    }
    u32 onSetObject(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase, u32 id,
                    ZtObject* object) override {
        lent.push_back({phase, id, object, root, item});
        if (onLend) onLend(lent.back());
        lines.push_back("S" + std::to_string(phase) + " " +
                        (item ? ZtString(item->getName()).toUtf8() : std::string("-")) + " " +
                        std::to_string(id));
        return 0;
    }

    // The lines of one phase (the test flag 0x10000 counts as part of the phase).
    std::vector<std::string> phase(u32 phase) const {
        std::vector<std::string> out;
        for (const std::string& l : lines) {
            if (std::stoul(l.substr(1)) == phase) out.push_back(l);
        }
        return out;
    }
    // The End lines of one phase: each item's result.
    std::vector<std::string> ends(u32 phase) const {
        std::vector<std::string> out;
        for (const std::string& l : this->phase(phase)) {
            if (l[0] == 'E') out.push_back(l);
        }
        return out;
    }

    // Answer of a call (kind "B", "P" or "E"); 0 by default.
    std::function<u32(const std::string& kind, u32 phase, const std::string& text)> answerWith;
    // Removed from the start of texts, so lines read "B13 a/b.txt 5".
    std::string prefix;
    std::vector<std::string> lines;
    bool extended = false;
    std::vector<Lent> lent;
    std::function<void(const Lent&)> onLend;
    // Called at every End with its item (lent for the call only) and text as the line shows it.
    std::function<void(u32 phase, ZtArchiveItem* item, const std::string& text, u32 result)> onEnd;

private:
    std::string text(const wchar_t* t) const {
        if (!t) return "-";
        std::string s = ZtString(t).toUtf8();
        if (!prefix.empty() && s.rfind(prefix, 0) == 0) s = s.substr(prefix.size());
        return s.empty() ? "." : s;
    }
    u32 record(const char* kind, u32 phase, const wchar_t* t, const std::string& value) {
        std::string shown = text(t);
        lines.push_back(std::string(kind) + std::to_string(phase) + " " + shown + " " + value);
        return answerWith ? answerWith(kind, phase, shown) : 0;
    }
};

// Answers onReplaceItem with `replaceAnswer` (and `renameTo`) for a file, `folderAnswer` for an
// existing folder, and onFilterItem with `filterAnswers` or `filterAnswer`; records what it was
// asked.
class ScriptedFilterListener : public ZtObjectImpl<ZtItemFilterListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_ITEM_FILTER_LISTENER ? static_cast<ZtItemFilterListener*>(this)
                                                 : nullptr;
    }
    u32 onFilterItem(ZtArchiveRootFolder*, const wchar_t* name, ZtStat&, FILTER_ACTION) override {
        std::string text = ZtString(name).toUtf8();
        filtered.push_back(text);
        auto own = filterAnswers.find(text.substr(text.rfind('/') + 1));
        return own != filterAnswers.end() ? own->second : filterAnswer;
    }
    u32 onReplaceItem(ZtArchiveRootFolder*, const wchar_t* name, const ZtStat& existing,
                      const ZtStat&, FILTER_ACTION, ZtString& newName) override {
        asked.push_back(ZtString(name).toUtf8());
        // An existing folder is merged unless the test says otherwise.
        if (existing.isFolder()) {
            if (folderRename)
                newName = ZtString(folderRename(ZtString(name).toUtf8()).c_str(), ZT_ALL, 0);
            return folderAnswer;
        }
        if (fileRename) {
            newName = ZtString(fileRename(ZtString(name).toUtf8()).c_str(), ZT_ALL, 0);
        } else if (!renameTo.empty()) {
            newName = ZtString(renameTo.c_str(), ZT_ALL);
        }
        return replaceAnswer;
    }

    u32 filterAnswer = 0;
    // onFilterItem answers by the name's last component, before filterAnswer.
    std::map<std::string, u32> filterAnswers;
    u32 replaceAnswer = 0;
    u32 folderAnswer = 0;
    // The name an existing folder is to take instead (from the name asked about); none: merged.
    std::function<std::string(const std::string&)> folderRename;
    std::wstring renameTo;
    // The name an existing file is to take instead (from the name asked about), before renameTo.
    std::function<std::string(const std::string&)> fileRename;
    std::vector<std::string> filtered;
    std::vector<std::string> asked;
};

// Records every question of a split or spanned set as one line and answers from a script:
//   "need 2 write x.zip /tmp/d/"  (segment, or "last"; mode read/write; file name; folder asked)
//   "problem 3"  "overwrite PKBACK# 002"  "remove 1 /tmp/d/x.z01"
// Without a script every question is refused (need: 1, the others: 1). A script that answers
// "try again" for ever cannot hang the test: past `maxQuestions` questions the test fails and
// every question is answered with a cancel (4).
class RecordingSplitListener : public ZtObjectImpl<ZtSplitArchiveListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_SPLIT_ARCHIVE_LISTENER ? static_cast<ZtSplitArchiveListener*>(this)
                                                   : nullptr;
    }
    u32 onNeedSegment(u32 segment, u32 mode, const wchar_t* fileName, ZtString& folder) override {
        if (tooMany()) return 4;
        lines.push_back(
            "need " + (segment == 0xFFFFFFFFu ? std::string("last") : std::to_string(segment)) +
            (mode ? " write " : " read ") + ZtString(fileName).toUtf8() + " " + folder.toUtf8());
        return need ? need(segment, mode, folder) : 1;
    }
    u32 onVolumeProblem(u32 reason) override {
        if (tooMany()) return 4;
        lines.push_back("problem " + std::to_string(reason));
        return problem ? problem(reason) : 1;
    }
    u32 onOverwriteVolume(const wchar_t* label, bool& answerForAll) override {
        if (tooMany()) return 4;
        lines.push_back("overwrite " + ZtString(label).toUtf8());
        return overwrite ? overwrite(ZtString(label).toUtf8(), answerForAll) : 1;
    }
    u32 onConfirmRemove(u32 what, const wchar_t* path) override {
        if (tooMany()) return 4;
        lines.push_back("remove " + std::to_string(what) + " " + ZtString(path).toUtf8());
        return remove ? remove(what, ZtString(path).toUtf8()) : 1;
    }

    std::function<u32(u32 segment, u32 mode, ZtString& folder)> need;
    std::function<u32(u32 reason)> problem;
    std::function<u32(const std::string& label, bool& answerForAll)> overwrite;
    std::function<u32(u32 what, const std::string& path)> remove;
    std::vector<std::string> lines;
    size_t maxQuestions = 100;

private:
    bool tooMany() {
        if (++questions_ <= maxQuestions) return false;
        if (questions_ == maxQuestions + 1)
            ADD_FAILURE() << "the split listener was asked more than " << maxQuestions
                          << " questions; the last ones: "
                          << ::testing::PrintToString(std::vector<std::string>(
                                 lines.end() - std::min<size_t>(lines.size(), 4), lines.end()));
        return true;
    }
    size_t questions_ = 0;
};

// Answers onNeedPassword from `script`, one step per request: a step gives a passphrase (answer 0;
// an empty one gives an empty passphrase) or, with `answer` not 0, that answer alone (1 skip the
// item, 2 skip it and every later one, 4 cancel). The script ends with a cancel: the first request
// past its last step is answered 4, and a request after that cancel fails the test (code that asks
// again after a cancel would ask for ever) and is answered 4 again. A test that expects several
// requests scripts each of them. Each request is recorded as the line "request method attempt
// name" in `requests` and by its fields in `calls`. `recipients`, when set, is handed to every
// request that can take certificates.
class ScriptedPasswordListener : public ZtObjectImpl<ZtPasswordListener> {
public:
    struct Step {
        std::string passphrase;
        u32 answer = 0;
    };
    struct Call {
        u32 request;
        u32 method;
        u32 attempt;
        std::string item;
    };
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat& item, u32 request, u32 method,
                       u32 attempt, ZtBuffer& passphrase,
                       ZtPtr<ZtCertificateStore>* store) override {
        // The multi-threaded writer may ask from its workers.
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t step = next++;
        if (step > script.size()) {
            if (step == script.size() + 1)
                ADD_FAILURE() << "password listener asked again after its script's closing cancel "
                              << "(request " << request << ", attempt " << attempt << ", "
                              << item.getName().toUtf8() << ")";
            return 4;
        }
        if (store && recipients) *store = recipients;
        char head[64];
        std::snprintf(head, sizeof(head), "%u %#x %u ", request, method, attempt);
        requests.push_back(head + item.getName().toUtf8());
        calls.push_back({request, method, attempt, item.getName().toUtf8()});
        if (step == script.size()) return 4;
        const Step& answer = script[step];
        if (answer.answer != 0) return answer.answer;
        passphrase.release();
        if (!answer.passphrase.empty())
            passphrase.assign(answer.passphrase.data(), static_cast<u32>(answer.passphrase.size()));
        return 0;
    }

    std::vector<Step> script;
    // The step that answers the next request; a test that sets a new script sets it back to 0.
    size_t next = 0;
    std::vector<std::string> requests;
    std::vector<Call> calls;
    ZtPtr<ZtCertificateStore> recipients;

private:
    std::mutex mutex_;
};

}  // namespace cvtest
