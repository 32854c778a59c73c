// BlockWorkers: a fixed set of threads that run the jobs handed to them, first come first run,
// for codecs that cut one entry's data into parts compressed at once. Whoever waits for a job may
// run queued jobs on its own thread meanwhile (runOne), so a waiter never idles while work is
// queued, and a set of size 0 still gets every job done by its waiters.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/zt_types.h"

class BlockWorkers {
public:
    // Starts `threads` threads; asynchronous signals stay with the process's other threads.
    explicit BlockWorkers(u32 threads);
    // Runs what is still queued, then ends the threads.
    ~BlockWorkers();
    BlockWorkers(const BlockWorkers&) = delete;
    BlockWorkers& operator=(const BlockWorkers&) = delete;

    // The processors this process may run on, at most `most`: more threads than those only take
    // turns on them, slower than fewer.
    static u32 usableThreads(u32 most) noexcept;

    u32 threadCount() const noexcept { return static_cast<u32>(threads_.size()); }
    // Queues `job`; a job must not throw (it keeps its failure for its waiter).
    void submit(std::function<void()> job);
    // Runs the oldest queued job on the calling thread; false when none was queued.
    bool runOne();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// How the thread that hands jobs to BlockWorkers sees them end: each job's `finished` flag is set
// under `mutex` and signalled on `done`; once `cancelled` (its owner went away), a job not yet
// begun ends without its work.
struct JobEnds {
    std::mutex mutex;
    std::condition_variable done;
    bool cancelled = false;

    // Queues `work` on `workers`; *finished (which `work` keeps alive) becomes true once it has
    // run, or without running it once cancelled.
    static void submit(BlockWorkers& workers, std::shared_ptr<JobEnds> ends, bool* finished,
                       std::function<void()> work);
    // Waits until `finished`, running queued jobs on this thread meanwhile (none without workers).
    void wait(BlockWorkers* workers, const bool& finished);
    void cancel();
};
