/*
 * Runs queued jobs on a set of threads and tells waiters when each one ends. Jobs pass through one
 * deque under mutex_: submit adds at the back, and run on the pool's threads and runOne on a
 * caller's thread take from the front. JobEnds wraps a job so that its end is published under a
 * second mutex, which wait checks between the jobs it runs itself.
 */
#include "compression/block_workers.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <csignal>

BlockWorkers::BlockWorkers(u32 threads) {
    threads_.reserve(threads);
    try {
        for (u32 i = 0; i < threads; ++i) {
            threads_.emplace_back([this] {
                sigset_t set;
                sigfillset(&set);
                for (int kept :
                     {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE})
                    sigdelset(&set, kept);
                pthread_sigmask(SIG_BLOCK, &set, nullptr);
                run();
            });
        }
    } catch (...) {
        // Fewer threads than asked: the waiters run the rest themselves.
    }
}

u32 BlockWorkers::usableThreads(u32 most) noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    const u32 count = sched_getaffinity(0, sizeof set, &set) == 0
                          ? static_cast<u32>(CPU_COUNT(&set))
                          : std::thread::hardware_concurrency();
    // A count or `most` of 0 still gives 1: min(0, 8) is 0, raised to 1.
    return std::max(1u, std::min(count, most));
}

BlockWorkers::~BlockWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
    // Matters when no thread could be started: the queue is then emptied here.
    while (runOne()) {
    }
}

void BlockWorkers::submit(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

bool BlockWorkers::runOne() {
    std::function<void()> job;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (jobs_.empty()) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    // Run without the lock, so other threads can take jobs and this one may submit more.
    job();
    return true;
}

void BlockWorkers::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping alone does not end the thread; it leaves only once the queue is empty.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void JobEnds::submit(BlockWorkers& workers, std::shared_ptr<JobEnds> ends, bool* finished,
                     std::function<void()> work) {
    workers.submit([ends = std::move(ends), finished, work = std::move(work)] {
        bool cancelled;
        {
            std::lock_guard<std::mutex> lock(ends->mutex);
            cancelled = ends->cancelled;
        }
        if (!cancelled) work();
        // Setting the flag under the mutex keeps a waiter from missing the signal between its
        // check and its sleep.
        std::lock_guard<std::mutex> lock(ends->mutex);
        *finished = true;
        ends->done.notify_all();
    });
}

void JobEnds::wait(BlockWorkers* workers, const bool& finished) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (finished) return;
        }
        if (workers && workers->runOne()) continue;
        // Nothing is queued, so a job submitted earlier is already running elsewhere or done, and
        // sleeping cannot strand it.
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return finished; });
        return;
    }
}

void JobEnds::cancel() {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
}
