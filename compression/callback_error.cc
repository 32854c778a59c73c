#include "compression/callback_error.h"

void CallbackError::recordCurrent() noexcept {
    if (*this) return;
    try {
        throw;
    } catch (const ZtException& e) {
        try {
            error_.emplace(e);
        } catch (...) {
            // Too little memory to copy the message: the code alone still tells what failed.
            error_.emplace(e.code);
        }
    } catch (...) {
        error_.emplace(ZT_E_OTHER);
    }
}
