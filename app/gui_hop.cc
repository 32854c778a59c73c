#include "app/gui_hop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// One hop: the work, on the waiting worker's stack, and whether it has run.
struct Hop {
    const std::function<void()>* work;
    bool done = false;
};

// The hand-over between workers and the GUI thread is a queue under a mutex and a condition the
// worker waits on. The event that wakes the GUI thread carries nothing: every byte the two threads
// share passes the mutex, so tools that follow the standard library's synchronisation (the
// thread sanitizer) see the whole hand-over, which a blocking queued call hides inside the
// toolkit.
struct HopQueue {
    std::mutex mutex;
    std::condition_variable ran;
    std::deque<Hop*> pending;
    QObject* receiver = nullptr;              // lives on the GUI thread
    QCoreApplication* application = nullptr;  // the application it was made for
};

HopQueue& hopQueue() {
    static HopQueue queue;
    return queue;
}

// Runs the waiting hops, on the GUI thread when it gets the wake-up call.
void runPendingHops() {
    HopQueue& queue = hopQueue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    while (!queue.pending.empty()) {
        Hop* hop = queue.pending.front();
        queue.pending.pop_front();
        lock.unlock();
        (*hop->work)();
        lock.lock();
        hop->done = true;
        queue.ran.notify_all();
    }
}

}  // namespace

bool onGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runOnGuiThread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || onGuiThread()) {
        work();
        return;
    }
    HopQueue& queue = hopQueue();
    Hop hop{&work};
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (queue.application != app) {
        // Made here, handed to the GUI thread; one per application, kept for the process.
        auto* receiver = new QObject;
        receiver->moveToThread(app->thread());
        queue.receiver = receiver;
        queue.application = app;
    }
    queue.pending.push_back(&hop);
    // The wake-up call holds no state of ours: the toolkit makes and reads it.
    QMetaObject::invokeMethod(
        queue.receiver, [] { runPendingHops(); }, Qt::QueuedConnection);
    queue.ran.wait(lock, [&hop] { return hop.done; });
}
