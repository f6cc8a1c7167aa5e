#pragma once
// CAxTrace: one spectrum shown in a spectrum view. It owns the spectrum
// buffer (QxFFTBuffer) that computes the spectrum of its source, a
// channel's buffer, and keeps the transform parameters it last set.
//
// The source channel is the source buffer's owning channel; it is live when
// it takes its data from a card (its card flag: a card channel or a zoom
// channel of one). A visible trace of a live channel holds one count of the
// system's live-trace number; the trace gives it back when it is hidden,
// rebound or destroyed, so the count changes exactly once per real change.
//
// The spectrum buffer is held by counted reference so that the shown-buffer
// registry of the system may keep it while the trace goes.
//
// Threads: the GUI thread only (the spectrum buffer's worker computes on its
// own thread and reports through the view's queued sink).
#include <cstdint>
#include <memory>
#include <string>

#include "app/core/qxobject.h"

class IDirectQuillscanBuffer;
class IQxChannelPropertyBar;
class QxAxView;
class QxChannel;
class QxCompositeSettingValue;
class QxFFTBuffer;
class IQxTraceComputedSink;
struct DefaultRestoreRequest;

class CAxTrace : public QxObject {
public:
    // Makes the spectrum buffer (reporting to `sink`); with a source, sets
    // the transform parameters in this order: size, offset, window, output
    // type, average count (below 1: the spectrum buffer's own) and running
    // average, and binds the source.
    CAxTrace(QxAxView* view, std::weak_ptr<IQxTraceComputedSink> sink, IDirectQuillscanBuffer* source,
             std::int32_t points, std::int32_t offset, std::int32_t outputType, std::int32_t windowType,
             std::int32_t averageCount, bool runningAverage);
    // Gives back its live count, drops the watch-bar entries of its result
    // object and its property bar, unbinds and deletes the spectrum buffer.
    ~CAxTrace() override;
    CAxTrace(const CAxTrace&) = delete;
    CAxTrace& operator=(const CAxTrace&) = delete;

    const char* GetClassName() const override { return "CAxTrace"; }

    // Rebinds the spectrum to `source` (null: none).
    void SetSource(IDirectQuillscanBuffer* source);
    IDirectQuillscanBuffer* GetSource() const { return m_source; }
    // The source's owning channel, or null.
    QxChannel* GetChannel() const;

    // Each stores the value, hands it to the spectrum buffer and repaints
    // the property bar's pages.
    void SetSize(std::int32_t points);
    void SetOffset(std::int32_t offset);
    void SetWindowType(std::int32_t type);
    void SetFFTType(std::int32_t type);
    // As the spectrum object took them (the stored value when it cannot be
    // asked).
    std::int32_t GetSize() const;
    std::int32_t GetOffset() const;
    std::int32_t GetWindowType() const;
    std::int32_t GetFFTType() const;
    QxFFTBuffer* GetFFTBuffer() const { return m_fft.get(); }
    const std::shared_ptr<QxFFTBuffer>& GetSharedFFTBuffer() const { return m_fft; }

    // Visibility; with `redraw` the view is redrawn at once.
    void SetVisible(bool visible, bool redraw);
    bool IsVisible() const { return m_visible; }
    // The channel is available and the trace visible.
    bool IsShown() const;
    // Reads the spectrum buffer's size; true (and stored) when it changed.
    bool UpdateSize();

    std::string GetChannelName() const;
    std::uint32_t GetChannelColor() const;
    std::int32_t GetChannelType() const;
    bool IsChannelAvailable() const;

    // The channel property bar that edits this trace; given null the bar
    // held so far is destroyed.
    void SetPropertyBar(std::unique_ptr<IQxChannelPropertyBar> bar);
    IQxChannelPropertyBar* GetPropertyBar() const { return m_bar.get(); }
    // Whether the bar has its FFT trace page.
    bool HasTracePage() const;

    // The result object's colour is set to the channel's display colour at
    // the next chance under the spectrum buffer's shared lock (now, or the
    // view's next pass).
    void RequestColour() { m_colourPending = true; }
    bool IsColourPending() const { return m_colourPending; }
    // Under the shared lock: sets the result object's colour now.
    void ApplyColour();

    // The band (first and last frequency) of the result object that the
    // view's graphics were last fitted to; true when `start`..`finish`
    // differs from it (and is kept as the new one).
    bool SetFittedBand(double start, double finish);

    // --- Settings: "FFT Trace %02d" inside the view's composite --------------
    void SaveSettings(std::int32_t position, QxCompositeSettingValue& view);
    static void BuildSettingsSchema(std::int32_t position, QxCompositeSettingValue& view);
    // 1 + the highest position 0..60 whose composite was present, 0 when none.
    static std::int32_t CountSavedTraces(const QxCompositeSettingValue& view);
    void RestoreSettings(std::int32_t position, QxCompositeSettingValue& view);
    void RestoreDefaultSettings();
    void ApplyDefaultSetting(const DefaultRestoreRequest& request);
    static std::string CompositeName(std::int32_t position);

    static constexpr std::int32_t kMaxPosition = 60;

private:
    // Raises or lowers the live count to what visibility and source ask.
    void SyncLiveCount();
    bool IsLive() const;
    void RefreshBarPages();

    QxAxView* m_view;
    std::shared_ptr<QxFFTBuffer> m_fft;
    IDirectQuillscanBuffer* m_source = nullptr;
    std::int32_t m_windowType = 0;
    std::int32_t m_outputType = 0;
    std::int32_t m_points = 0;
    std::int32_t m_offset = 0;
    std::unique_ptr<IQxChannelPropertyBar> m_bar;
    bool m_visible = true;
    bool m_liveHeld = false;
    bool m_colourPending = false;
    bool m_fitted = false;
    double m_fittedStart = 0.0;
    double m_fittedFinish = 0.0;
};
