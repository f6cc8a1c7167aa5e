#pragma once
// QxSubChannelPrprtPage ("Subchannel" of a sub-channel's bar, template
// 437): for the start and the end of the section each, the reference
// ("Src Start", "Trigger", "Src End"), an optional feature ("Rise", "Fall",
// "Edge", "Peak", "Trough") with its occurrence count, and an offset in
// samples.
//
// The count's bounds follow the reference: source start 1 .. 2^31 - 1,
// trigger the whole 32-bit range, source end -2^31 .. -1; a count of 0 is
// taken as 1 (then clamped); the count spin skips 0. Steps saturate at the
// 32-bit ends.
//
// Apply writes both limits or neither: it tries the buffer's exclusive lock
// for a few milliseconds; when a worker holds it, nothing is written, the
// typed values stay (edits still underlined) and the apply runs again from
// the event loop until the lock is taken or the page goes. The GUI thread
// never waits longer.
//
// Threads: the GUI thread only.
#include <QPointer>
#include <chrono>
#include <cstdint>

#include "app/core/eventloopretry.h"
#include "platform/ui/dialog.h"

class QxChannel;

namespace QxSubPageIds {
inline constexpr int kIDD = 437;
inline constexpr int kStartFeature = 1387;
inline constexpr int kEndFeature = 1366;
inline constexpr int kStartCount = 1285;
inline constexpr int kStartCountSpin = 1279;
inline constexpr int kEndCount = 1039;
inline constexpr int kEndCountSpin = 1280;
inline constexpr int kStartCond = 1283;
inline constexpr int kEndCond = 1284;
inline constexpr int kStartRef = 1288;
inline constexpr int kEndRef = 1289;
inline constexpr int kStartOffset = 1286;
inline constexpr int kStartOffsetSpin = 1281;
inline constexpr int kEndOffset = 1287;
inline constexpr int kEndOffsetSpin = 1282;
}  // namespace QxSubPageIds

// The count bounds of a reference code (1 start, 2 trigger, 3 end).
struct QxSubCountBounds {
    std::int32_t lo;
    std::int32_t hi;
};
QxSubCountBounds QxSubCountBoundsOf(std::int32_t ref);
// A typed count: 0 taken as 1, then clamped to the bounds.
std::int32_t QxSubCountTyped(std::int64_t typed, QxSubCountBounds b);
// One spin step (0 skipped), clamped to the bounds.
std::int32_t QxSubCountStep(std::int64_t count, bool up, QxSubCountBounds b);

class QxSubChannelPrprtPage final : public qx::ui::Page {
    Q_OBJECT
public:
    QxSubChannelPrprtPage(QWidget* parent, QxChannel* channel);

    bool Create();
    void ClearChannel();
    // Reads both limits into the page.
    void Refresh();
    // An apply waits for the buffer's lock (retried from the event loop).
    bool IsApplyPending() const { return m_retry.IsPending(); }

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    void onOK() override { Apply(); }
    void onCancel() override {}

private:
    struct Side {
        int feature, count, countSpin, cond, ref, offset, offsetSpin;
        QxSubCountBounds bounds{std::int32_t(-2147483647 - 1), 2147483647};
        std::int32_t condCode = 0;
        std::int32_t refCode = 1;
    };
    void Apply();
    void RefreshSide(Side& side, std::int32_t cond, std::int32_t count, bool start);
    void OnFeature(Side& side);
    void OnReference(Side& side);
    Side* SideOf(int id);

    QxChannel* m_channel;
    Side m_start;
    Side m_end;
    QxEventLoopRetry m_retry{[this] { Apply(); }};
};
