// CallbackError: the first failure a codec library's callback caught, kept whole (code, message,
// source) so that the stream can throw it with all it said once the library has returned.
// Exceptions must never cross the library, so a callback records here and answers as the library
// expects of a failed call.
#pragma once

#include <optional>

#include "core/zt_exception.h"

class CallbackError {
public:
    explicit operator bool() const noexcept { return error_ && error_->code != 0; }
    void clear() noexcept { error_.reset(); }

    // Records the exception being handled (call only inside a catch block): a ZtException as it
    // is, anything else as 109. A failure is recorded only when none is held yet.
    void recordCurrent() noexcept;
    // Records a failure the callback found itself, by its code alone (when none is held yet).
    void record(u32 code) noexcept {
        if (!*this) error_.emplace(code);
    }
    // Throws what was recorded, if anything.
    void throwIfSet() const {
        if (*this) throw *error_;
    }

private:
    std::optional<ZtException> error_;
};
