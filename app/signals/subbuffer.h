#pragma once
// The sub-channel's buffer: the part of record 0 of a source between a start
// and a finish condition found in the source signal.
//
// A condition (QxSubChannelLimit) names a reference point (the record's
// start, the trigger, the record's end) and optionally the Count-th feature
// after it (a negative Count: before it): an upward, downward or any middle
// crossing, a top or a bottom; then Offset samples are added. The points are
// found by the point search of the source's signal-buffer object, on a
// measurement range registered on the source under the sub-channel's number.
//
// When a point is not found (fewer crossings than Count, a reference code
// outside 1..3, an empty source), when the source cannot be locked or holds
// minimum/maximum pairs, nothing is published and the previous output stays:
// the output is touched only once the source is locked and both limits are
// found.
//
// Construction (the sub-channel): QxSubBuffer(source buffer, &startLimit,
// &finishLimit). The channel owns both limit records (they outlive the
// buffer) and binds itself with SetChannel: its number (its input-channel
// number while it has none) keys the range on the source, and its effective
// resolution gives the sign of the output's Resolution. The sub-channel page
// writes the limit records only while holding the buffer's exclusive lock,
// marks the buffer changed (MarkChanged) and wakes it; the buffer reads them
// under the same lock at every computation.
//
// Locks: own exclusive, source shared, the class mutex
// "QxSubBuffer_InsideUniqueMutex", source shared again.
#include <cstdint>
#include <string_view>

#include "app/signals/producerconsumer.h"

class QxCompositeSettingValue;

// The composites of a sub-channel that hold the keys of its two limits.
inline constexpr std::string_view kStartCondComposite = "StartCond";
inline constexpr std::string_view kFinishCondComposite = "FinishCond";

class QxSubChannelLimit {
public:
    // Reference points.
    enum Ref : std::int32_t { kRefStart = 1, kRefTrigger = 2, kRefEnd = 3 };
    // Conditions: 0 the reference point itself; 1-3 (and any other code not
    // listed) the Count-th point of the reference's own type; then the
    // Count-th upward, downward or any middle crossing, top or bottom.
    enum Cond : std::int32_t {
        kCondReference = 0,
        kCondUp = 4,
        kCondDown = 5,
        kCondCross = 6,
        kCondTop = 7,
        kCondBottom = 8,
    };

    QxSubChannelLimit() = default;
    QxSubChannelLimit(std::int32_t count, std::int32_t ref, std::int32_t cond, std::int32_t offset)
        : Ref(ref), Cond(cond), Count(count), Offset(offset)
    {}
    // Reads the keys the composite holds; a missing key keeps its default.
    explicit QxSubChannelLimit(const QxCompositeSettingValue& composite);
    QxSubChannelLimit(const QxSubChannelLimit&) = default;
    QxSubChannelLimit& operator=(const QxSubChannelLimit&) = default;
    virtual ~QxSubChannelLimit() = default;

    // "Ref", "Cond" short; "Count", "Offset" unsigned (used signed).
    void SaveSettings(QxCompositeSettingValue& composite) const;
    static void DeclareSettings(QxCompositeSettingValue& composite);

    friend bool operator==(const QxSubChannelLimit&, const QxSubChannelLimit&) = default;

    std::int32_t Ref = kRefStart;
    std::int32_t Cond = kCondReference;
    std::int32_t Count = 1;
    std::int32_t Offset = 0;
};

class QxSubBuffer : public QxPCBuffer {
public:
    static constexpr std::string_view kMutexName = "QxSubBuffer_InsideUniqueMutex";

    // Neither the source nor the limits are owned. Without `startWorker`
    // the worker is not started (tests drive the cycles).
    QxSubBuffer(IDirectQuillscanBuffer* source, const QxSubChannelLimit* start, const QxSubChannelLimit* finish,
                bool startWorker = true);
    ~QxSubBuffer() override;

    // A copy of the limit as last read (true: start, false: finish).
    QxSubChannelLimit GetLimit(bool start);
    // Marks the buffer changed (after a limit was edited, under the
    // exclusive lock or not): the next cycle computes even when the source
    // did not change.
    void MarkChanged() { SetChanged(true); }

protected:
    bool Compute() override;
    bool Publish() override;
    // FindLimits: finds both limits in the source; false (nothing changed)
    // when one is not found.
    bool Prepare() override;
    // Sets up the output for the limits found (called by Compute only after
    // Prepare found both).
    bool SetupOutput() override;

private:
    IDirectQuillscanBuffer* SourceBuffer() const;
    std::int32_t RangeCookie();

    const QxSubChannelLimit* m_startLimit;
    const QxSubChannelLimit* m_finishLimit;
    QxSubChannelLimit m_start;  // cached values, under the own lock
    QxSubChannelLimit m_finish;
    std::int64_t m_startSample = 0;
    // What the last FindLimits found.
    struct Found {
        double start = 0, finish = 0;  // seconds
        std::int64_t startIndex = 0;   // from the trigger, after the lowering rule
        std::int64_t samples = 0;
        std::int64_t startSample = 0;  // first source sample taken
    } m_found;
};
