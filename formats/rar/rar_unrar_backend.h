// RarUnrarBackend: the RAR back end over the UnRAR library's archive interface (RAR formats 1.5 to
// 5, encryption, volume sets). The library opens the archive by its name, finds further volumes
// itself and calls back while its calls run: for a volume it cannot find, for a volume it opened,
// and for a password. This adapter hands those requests to the reader's callback in the byte form
// of names and passwords the back-end interface uses, wiping every copy of a password it made.
//
// An entry's data is decoded and checked by the library before any of it is handed over: the
// library tests the entry and passes its data to the adapter, which keeps it in an unnamed
// temporary file (0600, in TMPDIR or /tmp) until the library answers; only then does readData give
// it out. Symbolic links of format 4 keep their target as data the library hands over only by
// making the link: such a link is made inside a private folder (0700) of its own, read back and
// removed. Nothing the library writes lands anywhere else.
//
// The library's calls run under a UTF-8 character type set for the calling thread only: it turns
// names and passwords into bytes through the current locale.
#pragma once

#include "formats/rar/rar_backend.h"

class RarUnrarBackend final : public RarBackend {
public:
    // The process-wide instance (it holds no state of its own).
    static std::shared_ptr<RarBackend> instance();

    // Throws 103, with a message that names the library, its package and Debian's non-free
    // component, when the UnRAR library cannot be loaded (it is loaded at the first call).
    std::unique_ptr<RarHandle> open(RarOpenData& data) override;
};
