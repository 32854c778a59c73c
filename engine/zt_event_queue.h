// CZtEventQueue<T, fifo>: a blocking producer and consumer queue. Producers push values; consumers
// pop them, blocking while the queue is empty. Two states end the waiting: closed (no more values
// will come; consumers drain what is left, then pop answers false) and aborted (consumers stop at
// once; queued values stay until the next reset). Aborted wins over closed.
//
// One condition variable serves every waiter, and each wake-up passes on at most one signal: a
// push wakes one consumer; a consumer that takes a value while more remain (or the queue is
// closed) wakes the next one, and a consumer that returns false always wakes the next, so a single
// signal of close or abort reaches every waiting consumer in turn.
//
// Users: the update archive's threaded save (a fifo queue of entry pointers, no references; the
// tree keeps the entries alive) and the multi-threaded ZIP writer (a fifo queue of finished items
// and a lifo pool of temporary buffers, both holding references through ZtPtr values).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

template <class T, bool fifo>
class CZtEventQueue {
public:
    CZtEventQueue() = default;
    CZtEventQueue(const CZtEventQueue&) = delete;
    CZtEventQueue& operator=(const CZtEventQueue&) = delete;
    // Drops the queued values (an owning T releases its references).
    ~CZtEventQueue() = default;

    // Appends a copy of `value` (an owning T takes a reference) and wakes one consumer. Allowed in
    // every state; a value pushed after abort stays until reset.
    void push(const T& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.push_back(value);
        condition_.notify_one();
    }

    // Blocks until a value can be taken (true, `out` set: for an owning T `out` takes the
    // reference and releases what it held), the queue is aborted, or it is closed and empty
    // (false, `out` unchanged). Fifo takes the oldest value, lifo the newest.
    bool pop(T& out) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (aborted_) {
                condition_.notify_one();
                return false;
            }
            if (!values_.empty()) {
                if constexpr (fifo) {
                    out = std::move(values_.front());
                    values_.pop_front();
                } else {
                    out = std::move(values_.back());
                    values_.pop_back();
                }
                if (closed_ || !values_.empty()) condition_.notify_one();
                return true;
            }
            if (closed_) {
                condition_.notify_one();
                return false;
            }
            condition_.wait(lock);
        }
    }

    // Clears both states and drops every queued value: the queue is open and empty again.
    void reset() {
        std::deque<T> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            aborted_ = false;
            closed_ = false;
            dropped.swap(values_);
        }
        // Owning values are released outside the lock.
    }

    // Raises the closed state and wakes one consumer (the chain reaches the others).
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        condition_.notify_one();
    }

    // Raises the aborted state and wakes one consumer (the chain reaches the others).
    void abort() {
        std::lock_guard<std::mutex> lock(mutex_);
        aborted_ = true;
        condition_.notify_one();
    }

    bool isAborted() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return aborted_;
    }
    bool isClosed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    bool aborted_ = false;
    bool closed_ = false;
    std::deque<T> values_;
};
