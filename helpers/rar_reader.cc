// cindervox-rar-reader: the helper process that runs the UnRAR library for the RAR reader, so
// that an archive the library crashes on, or hangs on, ends this process and not the program
// (formats/rar/rar_helper_backend.h). Started by the reader with its socket as descriptor 3 and
// the library's sonames as arguments; it first drops what it does not need (ztRestrictHelper),
// then serves one archive (RarHelperServer) and ends when the reader closes the socket.
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "formats/rar/rar_helper_server.h"
#include "platform/helper_process.h"

int main(int argc, char** argv) {
    if (!ztRestrictHelper()) return 1;
    // A reader that went away is seen as an error on the socket, never as a signal.
    ::signal(SIGPIPE, SIG_IGN);
    // The library turns every header's time into local time. Without TZ the C library looks at
    // /etc/localtime again for each conversion (a stat per entry); named, the same zone file is
    // read once and kept.
    if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 0);
    std::vector<std::string> sonames(argv + 1, argv + argc);
    RarHelperServer server(HelperProcess::kSocket, std::move(sonames));
    return server.run();
}
