#pragma once
// What a system document reaches above the model: the main frame, the
// property bars and the dialogs (IQxSystemUiSink), and the generator card
// (IQxGenSystemCard). The user interface installs the sink; without one the
// calls are skipped (no window: tests of the model, the headless program).
//
// Threads: the GUI thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/core/modelsinks.h"

class CAxTrace;
class GenControl;
struct ITarnBuffer;
class IQxCardPage;
class QxChannel;
class QxSystem;

namespace qx::ui {
class View;
}

class IQxSystemUiSink {
public:
    virtual ~IQxSystemUiSink() = default;

    // --- Main frame
    // Some display of the main window is in freehand edit mode.
    virtual bool IsAnyDisplayInEditMode() { return false; }
    // The main window shows a decimated display (of any system).
    virtual bool HasDecimatedDisplay() { return false; }
    // The main window's active view (of any system), or null.
    virtual qx::ui::View* GetActiveView() { return nullptr; }
    virtual void FocusMainWindow() {}
    virtual void SelectViewBars(qx::ui::View* view) {}

    // --- Channels bar and watch bar
    // The property bar of a new channel; null when it cannot be made.
    virtual std::unique_ptr<IQxChannelPropertyBar> CreateChannelBar(QxChannel* channel) = 0;
    virtual void RemoveChannelBar(QxChannel* channel) {}
    virtual void ShowView(qx::ui::View* view) {}
    // The range of the channels bar's "All" page.
    virtual void EnableCompositeRange(bool on) {}
    // The range list (control 1052) of a channel's input page.
    virtual void EnableRangeCombo(QxChannel* channel, bool on) {}
    virtual void RemoveFromWatchBar(QxChannel* channel) {}

    // --- The system's property bar
    // Adds the system's tab to the systems bar; false when it cannot be made.
    virtual bool AddSystemBar(QxSystem* system) { return true; }
    virtual void RemoveSystemBar(QxSystem* system) {}
    // The trigger-depth page's timeout check.
    virtual void SetTriggerTimeoutMode(QxSystem* system, bool checked, bool enabled) {}
    // The sample-rate list (control 1046) of the card page.
    virtual void EnableSampleRateCombo(QxSystem* system, bool on) {}
    virtual void RefreshSystemBar(QxSystem* system, int code) {}
    // The card page of the system's property bar, or null.
    virtual IQxCardPage* GetCardPage(QxSystem* system) { return nullptr; }
    virtual void TogglePowerOnCheck(QxSystem* system) {}
    virtual void RefreshTriggerSourcePage(QxSystem* system) {}

    // --- Views' bars and pages (a spectrum view's calls; the bars fill them)
    // The view's own property bar in the Display Properties bar.
    virtual void AddViewBar(qx::ui::View* view) {}
    virtual void RemoveViewBar(qx::ui::View* view) {}
    // The view's title changed (its tab in the Display Properties bar).
    virtual void UpdateViewTitle(qx::ui::View* view, const std::string& title) {}
    // The pages of the view's property bar read the view again.
    virtual void UpdateViewPages(qx::ui::View* view) {}
    // The channel property bar of a spectrum trace (its FFT trace page);
    // null: none. The bar goes when the trace drops it.
    virtual std::unique_ptr<IQxChannelPropertyBar> CreateChannelBar(CAxTrace* trace) { return nullptr; }
    // The watch bar forgets the entries of a buffer object.
    virtual void RemoveBufferEntries(ITarnBuffer* buffer) {}
    // The print-trace-colours dialog: whether it exists, and shown for a
    // view.
    virtual bool HasPrintTraceColorsDialog() { return false; }
    virtual void ShowPrintTraceColors(qx::ui::View* view) {}

    // --- Dialogs
    // The colour dialog; the chosen colour (0x00BBGGRR) or none.
    virtual std::optional<std::uint32_t> ChooseColor(std::uint32_t initial) { return std::nullopt; }
    virtual void ShowAutoSaveDialog(QxSystem* system) {}
    // The New dialog on its pages (first page, page mask, flag).
    virtual void ShowNewDialog(QxSystem* system, int firstPage, int pageMask, int flag) {}
};

// Installs the sink (null: none) and returns the previous one.
IQxSystemUiSink* QxSetSystemUiSink(IQxSystemUiSink* sink);
IQxSystemUiSink* QxSystemUiSink();

// The generator card of a generator system, as the system document drives it.
class IQxGenSystemCard {
public:
    virtual ~IQxGenSystemCard() = default;
    virtual std::string GetName() const = 0;
    // The system the card is attached to (null: none).
    virtual void AttachToSystem(QxSystem* system) = 0;
    virtual QxSystem* GetSystem() const = 0;
    virtual std::int32_t GetOutputCount() const = 0;
    virtual QxChannel* GetOutputChannel(std::int32_t output) const = 0;
    virtual void SetOutputChannel(std::int32_t output, QxChannel* channel) = 0;
    // Continuous generation (the system's Continuous command sets it).
    virtual bool IsGenerating() const = 0;
    virtual void SetGenerating(bool on) = 0;
    virtual void DownloadAndGenerate() = 0;
    // The board control (StartThread, StopGeneration, ForceTrigger).
    virtual GenControl* GetBoardControl() = 0;
};
