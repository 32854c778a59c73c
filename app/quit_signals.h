// SIGTERM and SIGINT are the application's quit event. The signal handler only writes the signal's
// number into a pipe (a self-pipe: nothing else is safe in a handler); the GUI thread reads it and
// runs the quit. A second signal while the first is being handled ends the process at once.
#pragma once

#include <functional>

// Installs the handlers; `onQuit` runs on the GUI thread at the first signal, with its number.
// Once per process.
void installQuitSignals(std::function<void(int signal)> onQuit);
