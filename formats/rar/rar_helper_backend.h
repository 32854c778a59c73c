// RarHelperBackend: the RAR back end the reader uses. The UnRAR library has crashed on archives
// made to crash it, and checking headers ahead of it can only follow the crashes already known: so
// the library never runs in the program. Each handle starts a helper process of its own (the
// program cindervox-rar-reader, installed beside the program, HelperProcess), which loads the
// library and runs RarUnrarBackend there; the handle speaks to it over a socket
// (RarHelperChannel). The library's callbacks (passwords, volumes) come back to this process and
// are answered by the reader's callback on the calling thread, as they would be in process. An
// entry's data comes with its record when it is small, else as the descriptor of the file the
// helper kept it in.
//
// When the helper dies, breaks the records' form, or stays silent while it works for longer than
// the silence limit (it says it is alive every second while the library decodes data), it is
// ended and the handle answers RAR_LIBRARY_FAILED to every call from then on: the library could
// not read the archive. The process and its other handles go on. While the handle waits for the
// helper it asks the caller whether the work is still wanted (RarOpenData::decoding) at each sign
// of life and every kPollMs, however long the helper works or stays silent: a "no" ends the helper
// at once, killed and reaped, and the handle answers RAR_LIBRARY_FAILED as after its death.
//
// Without the helper program, or without the library in the helper, open throws 103 with a
// message that names what is missing.
#pragma once

#include <atomic>
#include <string>

#include "formats/rar/rar_backend.h"

class RarHelperBackend final : public RarBackend {
public:
    // The helper program's name.
    static constexpr const char* kProgram = "cindervox-rar-reader";
    // How long a working helper may stay silent.
    static constexpr int kSilenceMs = 120 * 1000;
    // How often a handle waiting for its helper asks whether the work is still wanted.
    static constexpr int kPollMs = 100;

    // The process-wide instance: the helper beside the program, the usual silence limit.
    static std::shared_ptr<RarBackend> instance();

    // `program`: the helper's path (empty: the one beside the running program);
    // `silenceMs`: the silence limit.
    explicit RarHelperBackend(std::string program = std::string(), int silenceMs = kSilenceMs);

    std::unique_ptr<RarHandle> open(RarOpenData& data) override;

    // The process id of the helper of the handle opened last (tests end it to see what follows);
    // -1 before the first.
    int lastHelper() const noexcept { return lastHelper_.load(); }

private:
    std::string program_;
    int silenceMs_;
    std::atomic<int> lastHelper_{-1};
};
