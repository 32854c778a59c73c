// The status word of option getters, built and chained in one place: every option set (the common
// set, the desktop and command-line sets) and the policy answer through these helpers, so the rule
// "an id nobody handles answers ZT_OPTION_NOT_HANDLED and leaves the caller's variable untouched"
// holds along the whole chain (a set, then its common set, then its session).
#pragma once

#include <span>

#include "api/zt_option_data.h"
#include "core/zt_types.h"

// The answer of a getter that handles its id: `*out` (when not null) receives `value`; the status
// has ZT_OPTION_DEFAULT when `value` equals `defaultValue` and ZT_OPTION_ON when `on`.
template <class T>
u32 ztOptionAnswer(T* out, const T& value, const T& defaultValue, bool on = false) {
    if (out) *out = value;
    return (value == defaultValue ? ZT_OPTION_DEFAULT : 0) | (on ? ZT_OPTION_ON : 0);
}

// The status of a switch: ZT_OPTION_ON when it is on, ZT_OPTION_DEFAULT when it stands at its
// default.
constexpr u32 ztOptionSwitchStatus(bool on, bool defaultOn) noexcept {
    return (on ? ZT_OPTION_ON : 0) | (on == defaultOn ? ZT_OPTION_DEFAULT : 0);
}

// The row of `id` among an option set's rows (each has a member `id`), or null.
template <class Row>
const Row* ztFindOptionRow(std::span<const Row> rows, u32 id) {
    for (const Row& row : rows)
        if (row.id == id) return &row;
    return nullptr;
}

// The answer of a getter or setter that does not handle its id; it writes nothing.
constexpr u32 ztOptionNotHandled() noexcept { return ZT_OPTION_NOT_HANDLED; }

constexpr bool ztOptionIsHandled(u32 status) noexcept {
    return (status & ZT_OPTION_NOT_HANDLED) == 0;
}

// Asks `first` and, only when it does not handle the id, `next`: the way a set passes unknown ids
// on. Each is a callable answering a status word (and writing the value only when it handles it).
template <class First, class Next>
u32 ztOptionChain(First&& first, Next&& next) {
    u32 status = first();
    return ztOptionIsHandled(status) ? status : next();
}

// A handled status with the policy's lock bits for the option added; an unhandled one stays as
// it is (a policy cannot lock what no set knows).
constexpr u32 ztOptionWithLock(u32 status, u32 lockStatus) noexcept {
    if (!ztOptionIsHandled(status)) return status;
    return status | (lockStatus & (ZT_OPTION_LOCKED | ZT_OPTION_PARTLY_LOCKED));
}
