// The two exception classes of the engine. Every failure is reported by throwing one of them by
// value; catchers take them by reference and switch on the code (see zt_error_codes.h).
#pragma once

#include "core/zt_error_codes.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

class ZtException {
public:
    // Copies `message` when it is given; a failure while copying is swallowed so that the code
    // always arrives.
    explicit ZtException(u32 code, const wchar_t* message = nullptr) noexcept;
    ZtException(const ZtException&) = default;
    ZtException& operator=(const ZtException&) = default;
    virtual ~ZtException() = default;

    // Records where the exception was raised (`file` in the file-system representation). A failure
    // while converting is swallowed and leaves the line unchanged.
    void setSource(const char* file, long line) noexcept;
    const wchar_t* getSourceFile() const noexcept { return sourceFile.c_str(); }
    u32 getSourceLine() const noexcept { return sourceLine; }
    u32 getCode() const noexcept { return code; }

    // Read directly by catchers.
    u32 code;
    bool messageSet = false;
    ZtString message;
    ZtString sourceFile;
    u32 sourceLine = 0;
};

// A failure that concerns a named file. The file name is kept in `message`; `messageSet` stays
// false.
class ZtFileException : public ZtException {
public:
    // Unlike the base, a failure while copying the file name propagates.
    ZtFileException(u32 code, const wchar_t* fileName, u32 systemError);

    const ZtString& getFileName() const noexcept { return message; }
    u32 getSystemError() const noexcept { return systemError; }

    u32 systemError;
};
