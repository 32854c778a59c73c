/*
 * Forwards writes to a target and totals what it accepted, until a one-way cut turns writes and
 * flushes into no-ops.
 */
#include "zip/zip_output_gate.h"

ZtPtr<ZipOutputGate> ZipOutputGate::create(ZtStream* target) {
    if (!target) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<ZipOutputGate>(ztNew<ZipOutputGate>(target));
}

u32 ZipOutputGate::read(void*, u32) { throw ZtException(ZT_E_NOT_READABLE); }

u32 ZipOutputGate::write(const void* data, u32 length) {
    // Claims the full length, so callers see no short write, while count_ keeps its value from
    // before the cut.
    if (cut_) return length;
    const u32 took = inner()->write(data, length);
    count_ += took;
    return took;
}

void ZipOutputGate::flush() {
    if (!cut_) inner()->flush();
}

void ZipOutputGate::cut() noexcept {
    cut_ = true;
    inner_.reset();
}
