// RarUnrarBackend: the RAR back end over the UnRAR library's archive interface (RAR formats 1.5 to
// 5, encryption, volume sets). The library opens the archive by its name, finds further volumes
// itself and calls back while its calls run: for a volume it cannot find, for a volume it opened,
// and for a password. This adapter hands those requests to the reader's callback in the byte form
// of names and passwords the back-end interface uses, wiping every copy of a password it made.
//
// The library can crash on what it reads, so the program never runs it: this adapter runs in the
// helper process (RarHelperServer, the program cindervox-rar-reader), which the reader reaches
// through RarHelperBackend.
//
// An entry's data is decoded and checked by the library before any of it is handed over: the
// library tests the entry and passes its data to the adapter, which keeps it, in memory up to
// kHeldLimit bytes and past that in an unnamed temporary file (0600, in the folder RarOpenData
// names, else TMPDIR or /tmp), until the library answers; only then does readData give it out.
// Symbolic links of format 4 keep their target as data the library hands over only by making the
// link: such a link is made inside a private folder (0700) of its own, read back and removed.
// Nothing the library writes lands anywhere else.
//
// The library's calls run under a UTF-8 character type set for the calling thread only: it turns
// names and passwords into bytes through the current locale.
#pragma once

#include <string>

#include "formats/rar/rar_backend.h"
#include "fs/unique_fd.h"

// A handle of this back end, with what the helper process takes beyond a RarHandle.
class RarUnrarHandle : public RarHandle {
public:
    // After a RAR_EXTRACT that answered 0: the entry's data, taken whole instead of through
    // readData: in `held` when the adapter kept it in memory, else as the file it went to (at its
    // start) in `file`; `size` is its size either way.
    virtual void takeData(std::string& held, UniqueFd& file, u64& size) = 0;
};

class RarUnrarBackend final : public RarBackend {
public:
    // The most bytes of an entry's data kept in memory: beyond, it goes to a file.
    static constexpr size_t kHeldLimit = 64 * 1024;

    // The process-wide instance (it holds no state of its own).
    static std::shared_ptr<RarBackend> instance();

    // Throws 103, with a message that names the library, its package and Debian's non-free
    // component, when the UnRAR library cannot be loaded (it is loaded at the first call).
    std::unique_ptr<RarHandle> open(RarOpenData& data) override;
    std::unique_ptr<RarUnrarHandle> openHandle(RarOpenData& data);
};
