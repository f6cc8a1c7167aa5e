#pragma once
// The small sinks through which the data model reaches what lies above it:
// combo boxes, the property pages of channels, cards and triggers, the main
// frame and the system document. The model holds them as pointers; a null
// pointer means the thing is absent (no window, no page open) and the model
// then skips the call. The user interface implements them over its widgets
// (the main frame provides IQxMainFrameSink in the application's context,
// appcontext.h, which a channel or trigger reaches through its system), the
// system document implements IQxSystemSeam, tests use fakes.
//
// Threads: every call comes from the user-interface thread.
//
// Names. Where two descriptions of the program spell one thing apart, the
// model uses one form everywhere:
//   - a channel's full scale is in millivolts (`fullScaleMv`);
//   - the math channel is built as (system, source 1, operation, source 2);
//   - `SetSample` clamps to the channel's signed range -2^(bits-1) ..
//     2^(bits-1) - 1;
//   - a zoom window is named by its window number 0..3;
//   - `QxChannel::SaveSettings(composite, index)`;
//   - `QxChannel::GetReferenceLevelText(level, display)`;
//   - `QxChannel::GetInputText(bool withImpedance)`;
//   - `QxChannel::SelectRangeFromDriver(mask)`.
#include <cstdint>
#include <string>

#include "app/res/commandids.h"

class QxAppContext;
class QxChannel;
class QxObject;
class IQxDisplay;

// ---------------------------------------------------------------------------
// A combo box as the model fills it: items of text and integer data, the
// current selection and a font hint.
class IQxComboSink {
public:
    virtual ~IQxComboSink() = default;
    virtual void ResetContent() = 0;
    // Appends an item; returns its position.
    virtual int AddString(const std::string& text) = 0;
    virtual void SetItemData(int index, std::intptr_t data) = 0;
    // -1 selects nothing.
    virtual void SetCurSel(int index) = 0;
    // The list is shown in the application's display font ("QxArial").
    virtual void UseDisplayFont() {}
};

// ---------------------------------------------------------------------------
// The property bar of one channel (its pages).
class IQxChannelPropertyBar {
public:
    virtual ~IQxChannelPropertyBar() = default;
    // Refreshes every page of the bar.
    virtual void Refresh() = 0;
    // The input page's Invert check box.
    virtual void SetInvertCheck(bool on) = 0;
    // The display page (colour).
    virtual void RefreshDisplayPage() = 0;
    // The bar of a spectrum trace: whether it has its FFT trace page; the
    // page reads the trace again; the page hides its pending "Update" notice
    // (posted: it arrives later, and not at all once the page is gone).
    virtual bool HasTracePage() { return false; }
    virtual void UpdateFromTrace() {}
    virtual void PostHideUpdate() {}
};

// The trigger-source page that shows one trigger.
class IQxTriggerSourcePage {
public:
    virtual ~IQxTriggerSourcePage() = default;
    // The level control after a change of the source's range.
    virtual void UpdateLevel() = 0;
    // The source list after a change of the rate or the capture mode.
    virtual void UpdateSourceCombo() = 0;
    // The pattern-trigger button (master with slave cards).
    virtual void SetPatternFlag(bool on) = 0;
};

// The card page of a system's property bar.
class IQxCardPage {
public:
    virtual ~IQxCardPage() = default;
    // Re-selects the sample rate in its list (the argument is passed through).
    virtual void UpdateSampleRate(int flags) = 0;
    // The external clock in hertz and the skip factor in thousandths, which
    // the page keeps for the external-clock row.
    virtual void SetExternalRate(double hertz) = 0;
    virtual void SetSkipCount(std::int16_t thousandths) = 0;
    // The SuperRes range in extra bits.
    virtual void SetSuperResRange(int bits) = 0;
    // The real-time switch (shown when the board offers one, with the
    // card's mode), after a capture stopped.
    virtual void ShowDsoSwitch() {}
    // The SuperRes check box and arrows (off while a decimated view shows).
    virtual void EnableSuperRes(bool enable) {}
};

// ---------------------------------------------------------------------------
// The main frame, as far as the model calls it.
class IQxMainFrameSink {
public:
    virtual ~IQxMainFrameSink() = default;
    // The active scope display of the main window; null when there is none.
    virtual IQxDisplay* GetActiveDisplay() = 0;
    // The composite channels bar.
    virtual void RefreshChannelsBar() = 0;
    // Refills the SuperRes list; the largest SuperRes factor it offers.
    virtual void FillSuperResCombo() = 0;
    virtual std::uint32_t GetMaxSuperResFactor() = 0;
    // Window > Tile Vertically, and the Info View's refresh (0x8002); both
    // posted, several requests before they run giving one.
    virtual void TileVertically() {}
    virtual void PostInfoViewRefresh() {}
    // The full-screen toggle: true when full screen was entered; and whether
    // the main window shows full screen now.
    virtual bool ToggleFullScreen() { return false; }
    virtual bool IsFullScreen() const { return false; }
};

// ---------------------------------------------------------------------------
// View hints that model objects send to the views of a system.
namespace QxViewHint {
inline constexpr int kCardSettingsChanged = 1;
inline constexpr int kCardModeChanged = 6;
inline constexpr int kChannelRenamed = 11;
inline constexpr int kChannelColorChanged = 12;
inline constexpr int kEnteredDecimation = 29;
inline constexpr int kLeftDecimation = 30;
}  // namespace QxViewHint

// Commands the model sends to the main window.
namespace QxModelCommand {
// Raises the decimated display's time base to its minimum.
inline constexpr std::uint32_t kDecimatedMinimumTimeBase = kCmdDecimatedMinimumTimeBase;
}  // namespace QxModelCommand

// The system document as the channels and cards reach it. The system
// document implements it; tests use a fake.
class IQxSystemSeam {
public:
    virtual ~IQxSystemSeam() = default;

    // --- Channels
    // True when a channel of the system carries the number (1..60).
    virtual bool IsChannelNumberUsed(std::int32_t number) = 0;
    // Takes a channel in (a card's channels at attach time); false when the
    // system refuses it. `display`: the display to show it in, or null.
    virtual bool AddChannel(QxChannel* channel, IQxDisplay* display, bool silent) = 0;
    virtual void RemoveChannel(QxChannel* channel) = 0;
    // The channel was renamed (hint 11 to the views).
    virtual void NotifyChannelRenamed(QxChannel* channel) = 0;

    // --- Views
    // Sends a view hint (QxViewHint) to every view of the system.
    virtual void UpdateAllViews(int hint, QxObject* object) = 0;
    // The system's first view that is a scope display; null when none.
    virtual IQxDisplay* GetFirstDisplay() = 0;

    // --- The program around the system
    // The services the system was made with (null: none; the channel then
    // works as without them).
    virtual QxAppContext* GetContext() const { return nullptr; }

    // --- Modes
    virtual bool IsScopeMode() = 0;
    virtual void SetScopeMode(bool on) = 0;
    // Clears the system's SuperRes flag.
    virtual void ClearSuperRes() = 0;
    // The decimated-view switch of this system: enters the decimated view
    // while the master card's decimation mode is still off, leaves it while
    // it is still on (the card changes the mode right after the call).
    virtual void SwitchDecimatedView() = 0;

    // --- Property bar
    // The card page of the system's property bar; null when absent.
    virtual IQxCardPage* GetCardPage() = 0;
    virtual void RefreshPropertyBar(int flags) = 0;
};

// The main frame of `system`'s context; null without a system, a context or
// a main frame there.
IQxMainFrameSink* QxMainFrameOf(const IQxSystemSeam* system);
