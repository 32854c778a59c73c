// The synchronous hop from a job's worker thread to the GUI thread: the work runs on the GUI thread
// (every window belongs to it) while the worker waits for it under a mutex and condition, woken by
// an event posted to the GUI thread. A hop made from the GUI thread would wait for itself, so there
// the work simply runs at once.
//
// The GUI thread must keep its event loop running while a worker may hop; it never waits for a
// worker without processing events (the application's quit path and the tests do so).
#pragma once

#include <functional>

// True on the thread that owns the application object.
bool onGuiThread();
// Runs `work` on the GUI thread and returns when it has run. Exceptions must not leave `work`.
void runOnGuiThread(const std::function<void()>& work);
