// DelayArchive: the threaded save. The saving thread walks the tree, adds every folder and copies
// every unchanged entry itself, and pushes the added and changed files onto the save queue; a pool
// of workers pops them and writes each through its data link (saveDelayItem), recording which
// written entry belongs to which update entry. After the workers have ended, the saving thread
// settles the recorded entries (saveArchive).
//
// Threads: workers block every asynchronous signal (SIGPIPE too: a write into a closed pipe is an
// error, never the end of the process). A worker never writes into a shared output on its own
// account: a writer that does not take items from several threads at once (any writer but the
// multi-threaded ZIP writer) is reached by one thread at a time through the save's writer lock.
// A worker that meets a stopping failure stops all: it aborts the queue (the other workers end
// after their current entry) and the writer, and the save fails with that failure's code once
// every worker has been joined.
#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "archive/delay_archive.h"
#include "archive/delay_archive_item.h"
#include "archive/delay_item_map.h"
#include "engine/archive_context.h"
#include "engine/create_archive.h"
#include "platform/thread_signals.h"

namespace {

int startWithPthread(pthread_t* thread, void* (*entry)(void*), void* argument) {
    return pthread_create(thread, nullptr, entry, argument);
}

std::atomic<ZtSaveThreadStarter> g_starter{&startWithPthread};

// Threaded saves add folders and files by their full names at the writer's root, and let the
// writer's tree sort them.
constexpr u32 kThreadedInsert = ZT_ADD_AS_IS;

}  // namespace

void ztSetSaveThreadStarter(ZtSaveThreadStarter starter) {
    g_starter.store(starter ? starter : &startWithPthread);
}

// What every worker of one save shares; it lives on the saving thread's stack for the save.
struct DelayArchive::SaveThreadBlock {
    ArchiveContext* context = nullptr;
    DelayArchive* archive = nullptr;
    CreateArchive* writer = nullptr;
    DelayItemMap* map = nullptr;
    bool copy = false;
    // Held around every call into a writer that takes one thread at a time; null otherwise.
    std::mutex* writerLock = nullptr;
    // The first stopping failure of a worker (0: none).
    std::atomic<u32> stopCode{0};

    std::unique_lock<std::mutex> lockWriter() const {
        return writerLock ? std::unique_lock<std::mutex>(*writerLock)
                          : std::unique_lock<std::mutex>();
    }
};

void* DelayArchive::saveThread(void* argument) {
    auto* block = static_cast<SaveThreadBlock*>(argument);
    sigset_t mask;
    ztWorkerSignalMask(mask);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    block->archive->saveTreeThread(*block);
    return nullptr;
}

void DelayArchive::stopAll(SaveThreadBlock& block, u32 code) {
    u32 none = 0;
    block.stopCode.compare_exchange_strong(none, code);
    saveQueue_.abort();
    auto lock = block.lockWriter();
    try {
        block.writer->abort(block.context);
    } catch (...) {
    }
}

void DelayArchive::saveTreeThread(SaveThreadBlock& block) {
    for (;;) {
        ZtArchiveItem* entry = nullptr;
        if (!saveQueue_.pop(entry) || !entry) return;
        DelayArchiveItem* item = ztDelayArchiveItemOf(entry);
        if (!item) return;
        try {
            ZtStat status;
            item->getStat(status, ZT_STAT_FULL_NAME, nullptr);
            ZtArchiveItem* written = nullptr;
            u32 result = 0;
            {
                auto lock = block.lockWriter();
                result =
                    saveDelayItem(block.context, block.writer, item, nullptr, &status, &written);
            }
            if (result == 0) {
                block.map->add(item, written);
            } else if (result == ZT_E_CANCEL) {
                stopAll(block, ZT_E_CANCEL);
                return;
            } else if (!block.copy) {
                // An entry that was not written keeps its source file.
                item->setFlags(0, ZT_ITEM_DELETE_SOURCE | ZT_ITEM_CLEAR_ARCHIVE_BIT);
            }
        } catch (const ZtException& e) {
            if (!block.copy) item->setFlags(0, ZT_ITEM_DELETE_SOURCE | ZT_ITEM_CLEAR_ARCHIVE_BIT);
            if (ztIsStoppingError(e.code)) {
                stopAll(block, e.code);
                return;
            }
        } catch (...) {
            if (!block.copy) item->setFlags(0, ZT_ITEM_DELETE_SOURCE | ZT_ITEM_CLEAR_ARCHIVE_BIT);
            stopAll(block, ZT_E_OTHER);
            return;
        }
        try {
            if (countSaved(block.context, entry) == ZT_ANSWER_CANCEL) {
                stopAll(block, ZT_E_CANCEL);
                return;
            }
        } catch (const ZtException& e) {
            stopAll(block, e.code);
            return;
        } catch (...) {
            stopAll(block, ZT_E_OTHER);
            return;
        }
    }
}

void DelayArchive::saveTreeMT(ArchiveContext* context, CreateArchive* writer, DelayItemMap* map,
                              bool copy, u32 threads) {
    if (!context || !writer || !map) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (threads == 0) threads = 1;
    std::unique_ptr<pthread_t[]> handles(new (std::nothrow) pthread_t[threads]);
    if (!handles) throw ZtException(ZT_E_OUT_OF_MEMORY);
    saveQueue_.reset();

    std::mutex writerLock;
    SaveThreadBlock block;
    block.context = context;
    block.archive = this;
    block.writer = writer;
    block.map = map;
    block.copy = copy;
    block.writerLock = writer->isConcurrent() ? nullptr : &writerLock;

    // Workers start with every asynchronous signal blocked, from their first instruction.
    sigset_t workerMask, callerMask;
    ztWorkerSignalMask(workerMask);
    pthread_sigmask(SIG_SETMASK, &workerMask, &callerMask);
    u32 started = 0;
    u32 remembered = 0;
    const ZtSaveThreadStarter start = g_starter.load();
    for (u32 i = 0; i < threads; ++i) {
        if (start(&handles[started], &DelayArchive::saveThread, &block) == 0) {
            ++started;
        } else if (remembered == 0) {
            // The workers that did start stop at once.
            remembered = ZT_E_NOT_AVAILABLE_HERE;
            saveQueue_.abort();
        }
    }
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);

    if (remembered == 0) {
        try {
            writer->setFolderInsertFlags(kThreadedInsert);
            ZtPtr<ZtIterator> folders =
                root_.itemIterator(ZT_QUERY_FOLDERS, true, ZT_SORT_NONE, ZT_ITEM_REMOVED);
            if (!folders) throw ZtException(ZT_E_NO_OBJECT);
            while (ZtArchiveItem* entry = folders->next()) {
                if (!isFolderKept(entry)) continue;
                ZtStat status;
                entry->getStat(status, ZT_STAT_FULL_NAME, nullptr);
                if (entry->getFlags() & ZT_ITEM_VIRTUAL) {
                    ZtStat named;
                    named.setUsageMask(0);
                    named.setName(status.getName().c_str());
                    auto lock = block.lockWriter();
                    writer->addFolder(context, named, nullptr, nullptr);
                } else {
                    auto lock = block.lockWriter();
                    writer->addFolder(context, status, nullptr, nullptr);
                }
            }
            ZtPtr<ZtIterator> files =
                root_.itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NONE, ZT_ITEM_REMOVED);
            if (!files) throw ZtException(ZT_E_NO_OBJECT);
            while (ZtArchiveItem* entry = files->next()) {
                if (saveQueue_.isAborted()) break;
                const u32 flags = entry->getFlags();
                if (flags & ZT_ITEM_UNCHANGED) {
                    ZtStat status;
                    entry->getStat(status, ZT_STAT_FULL_NAME, nullptr);
                    auto lock = block.lockWriter();
                    writer->addExistingItem(context, source_.get(), entry, nullptr, &status,
                                            nullptr);
                } else if (flags & (ZT_ITEM_ADDED | ZT_ITEM_REPLACED)) {
                    saveQueue_.push(entry);
                }
            }
        } catch (const ZtException& e) {
            remembered = e.code;
            saveQueue_.abort();
        } catch (...) {
            remembered = ZT_E_OTHER;
            saveQueue_.abort();
        }
    }

    saveQueue_.close();
    for (u32 i = 0; i < started; ++i) pthread_join(handles[i], nullptr);
    // A worker's stopping failure is what aborted the save: the saving thread's own failure
    // afterwards (a writer that is gone) only follows from it.
    if (const u32 stopped = block.stopCode.load()) throw ZtException(stopped);
    if (remembered) throw ZtException(remembered);
}
