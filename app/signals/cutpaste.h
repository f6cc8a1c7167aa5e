#pragma once
// QxCutPasteBuffer: the system's clipboard of freehand editing. One record
// of samples copied from a channel's buffer, with that buffer's sample
// period, resolution and span; time 0 is its first sample. It has no
// worker. Copies of it are pasted into any channel, resampled to the
// destination's sample period.
//
// Locks: CopyFrom holds this buffer exclusively and the source shared;
// PasteInto is called with the destination held exclusively (the caller
// keeps it from its read of the samples to its last write) and reads this
// buffer under its own shared lock.
#include <cstdint>

#include "app/signals/directbuffer.h"

class QxCutPasteBuffer final : public IDirectQuillscanBuffer {
public:
    QxCutPasteBuffer();
    ~QxCutPasteBuffer() override;

    // Copies samples first .. last of the source's record `record` (from 0).
    // S_OK; E_FAIL, with this buffer unchanged, when last < first, the
    // range lies outside the record, or a lock or the resize is refused (a
    // failure, never "done without effect": a cut that follows must not
    // remove samples never copied).
    HRESULT CopyFrom(IDirectQuillscanBuffer* source, std::int32_t first, std::int32_t last, std::int32_t record = 0);
    // The number of destination samples the content spans: its samples x
    // its period / the destination's period, in 128 bits; 0 without
    // content, for a destination period of 0, and past 2^31 - 1.
    std::int32_t GetPasteLength(IDirectQuillscanBuffer* destination);
    // Destination samples first .. first + count - 1 of its current record
    // `record` = this buffer's sample at j x the destination's period, as
    // it was cut or copied, even beyond the destination's resolution (the
    // caller raises the Scale to cover it). The destination is held
    // exclusively by the caller. S_OK; E_FAIL when the range lies outside
    // the destination's record or this buffer has no content.
    HRESULT PasteInto(IDirectQuillscanBuffer* destination, std::int32_t first, std::int32_t count,
                      std::int32_t record = 0);
    // Samples held (0: none).
    std::int32_t GetLength();

protected:
    void WorkerThread() override {}
};

// A code clamped to a resolution: -2^(bits-1) .. 2^(bits-1) - 1 (bits taken
// as 1 .. 32).
std::int32_t QxClampCode(std::int64_t code, std::uint32_t bits);
