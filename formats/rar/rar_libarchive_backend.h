// RarLibarchiveBackend: the RAR back end over libarchive (RAR formats 4 and 5).
//
// libarchive wants every volume of a set when the archive is opened and asks for no password, so
// this back end works out the set first, on the first readHeader (the callback is set by then):
// from the opened file's naming (formats/rar/rar_volume_name.h) it walks the volumes from the
// first one, reading each one's headers (formats/rar/rar_volume_scan.h) to learn whether another
// follows; a volume it cannot find is asked for through the callback, as a library that opens
// volumes as it goes would ask, and one that is found after asking is announced. Then it opens them
// all at once.
//
// libarchive cannot decrypt RAR: an entry that is encrypted (as libarchive or the header walk says)
// answers RAR_ENCRYPTION_UNSUPPORTED to RAR_EXTRACT without any of its data being read, and an
// archive whose headers are encrypted answers it to the first readHeader. The password callback is
// never called.
//
// Item data is read straight out of libarchive (readData), with no temporary file. libarchive turns
// names into the current locale's character set; its calls run under a UTF-8 locale set for the
// calling thread only, so names arrive whole whatever the process locale is.
#pragma once

#include "formats/rar/rar_backend.h"

class RarLibarchiveBackend final : public RarBackend {
public:
    // The process-wide instance (it holds no state of its own).
    static std::shared_ptr<RarBackend> instance();

    std::unique_ptr<RarHandle> open(RarOpenData& data) override;
};
