#pragma once
// The cores of freehand editing that change a channel's samples: Copy, Cut
// and Paste between the cursors, and the marker shifts they cause. They
// work on a channel and sample ranges of its current record, so the
// display only turns cursor times into indices and shows the outcome.
//
// Every read-modify-write holds the channel buffer's exclusive lock from
// the read of the samples to the last write, including the paste; other
// readers see the old or the new samples, each with a matching size. A
// resize the signal-buffer object refuses puts the size, Finish and
// samples back (Failed: the caller shows "Failed to resize buffer !").
// Buffers of more than one record are not edited: the resize would
// reallocate every record while only the current one is written back.
#include <cstdint>
#include <set>

class IDirectQuillscanBuffer;
class QxChannel;
class QxCutPasteBuffer;

enum class QxEditOutcome {
    Done,
    Nothing,       // nothing to do (no range, no content, not allowed)
    LockFailed,    // a lock could not be taken: nothing changed
    CopyFailed,    // the copy into the cut/paste buffer failed: nothing changed
    ResizeFailed,  // the resize was refused: the samples are as they were
    Lost,          // the resize was refused and even the old size was: the channel is empty
};

namespace QxFreehandEdit {

// Whether Cut and Paste may run on the channel (one record of data).
bool CanResize(QxChannel& channel);
// Samples lo .. hi (lo < hi) of the channel's current record into the
// buffer.
QxEditOutcome Copy(QxChannel& channel, QxCutPasteBuffer& clip, std::int32_t lo, std::int32_t hi);
// Copy, then samples lo .. hi removed; Finish shorter by the count.
// `removed` receives the number of samples removed.
QxEditOutcome Cut(QxChannel& channel, QxCutPasteBuffer& clip, std::int32_t lo, std::int32_t hi,
                  std::int32_t* removed = nullptr);
// The buffer's content inserted at sample `at`, resampled to the channel's
// sample period; Finish longer by the count. `inserted` receives it.
QxEditOutcome Paste(QxChannel& channel, QxCutPasteBuffer& clip, std::int32_t at, std::int32_t* inserted = nullptr);

// The same on a channel's buffer.
bool CanResize(IDirectQuillscanBuffer& buffer);
QxEditOutcome Copy(IDirectQuillscanBuffer& buffer, QxCutPasteBuffer& clip, std::int32_t lo, std::int32_t hi);
QxEditOutcome Cut(IDirectQuillscanBuffer& buffer, QxCutPasteBuffer& clip, std::int32_t lo, std::int32_t hi,
                  std::int32_t* removed = nullptr);
QxEditOutcome Paste(IDirectQuillscanBuffer& buffer, QxCutPasteBuffer& clip, std::int32_t at,
                    std::int32_t* inserted = nullptr);

// Markers after a cut of a .. b: below a stay, a .. b go, above b move back
// by b - a + 1. After a paste of `count` at a: every marker at or after a
// moves by count.
void ShiftMarkersAfterCut(std::set<std::int32_t>& markers, std::int32_t a, std::int32_t b);
void ShiftMarkersAfterPaste(std::set<std::int32_t>& markers, std::int32_t a, std::int32_t count);

}  // namespace QxFreehandEdit
