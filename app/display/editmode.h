#pragma once
// Freehand edit mode of a scope display, apart from the display's widget:
// the edit trace's markers, entering and leaving, the double clicks, the
// marker drag and the cut, copy and paste commands. The display implements
// IQxEditModeHost (its traces, time window and cursors) and owns one
// QxDisplayEditMode; the samples change through the model's cores under
// the channel buffer's exclusive lock.
#include <QPainter>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/display/freehandfill.h"

class QxChannel;
class QxCutPasteBuffer;
struct IRange;

class IQxEditModeHost {
public:
    virtual ~IQxEditModeHost() = default;
    // The visible time window (seconds) and the client width (pixels).
    virtual double WindowStart() const = 0;
    virtual double WindowDuration() const = 0;
    virtual std::int32_t ClientWidth() const = 0;
    // The edit trace's channel, its range keyed by the display, its screen
    // mapping, and the code of a screen row at the channel's resolution.
    virtual QxChannel* EditChannel() const = 0;
    virtual IRange* EditRange() const = 0;
    virtual std::int32_t SampleToX(std::int32_t index) const = 0;
    virtual std::int32_t SampleToY(std::int32_t index) const = 0;
    virtual std::int32_t YToCode(std::int32_t y) const = 0;
    // The edit channel's sample index of a time, and a code in volts.
    virtual std::int32_t TimeToSampleIndex(double seconds) const = 0;
    virtual double CodeToVolts(std::int32_t code) const = 0;
    // The sample under a screen column (by default the sample of the
    // column's time).
    virtual std::int32_t XToSampleIndex(std::int32_t x) const
    {
        const double w = ClientWidth() > 0 ? ClientWidth() : 1;
        return TimeToSampleIndex(WindowStart() + x * WindowDuration() / w);
    }
    // Seconds between samples of the edit trace.
    virtual double SamplePeriod() const = 0;
    virtual bool IsGeneratorSystem() const = 0;
    // The other traces' visibility: taken, hidden, given back.
    virtual std::vector<bool> TraceVisibility() const = 0;
    virtual void HideOtherTraces() = 0;
    virtual void RestoreTraceVisibility(const std::vector<bool>& visible) = 0;
    // The measurement cursors: shown and time.
    virtual std::optional<double> CursorTime(int cursor) const = 0;
    virtual void SetCursorTime(int cursor, double seconds) = 0;
    // Yes/No question with the exclamation icon; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    // Hint 29 (entering) or 30 (leaving) to the system's views, the
    // property pages refreshed, the view invalidated.
    virtual void EditModeChanged(bool on) = 0;
    // The generator buffer's freehand mark (4) and its republication.
    virtual void MarkFreehandEdited() {}
    virtual void RequestUpdate() {}
};

class QxDisplayEditMode {
public:
    explicit QxDisplayEditMode(IQxEditModeHost& host) : m_host(host) {}

    bool IsOn() const { return m_on; }
    const std::set<std::int32_t>& Markers() const { return m_markers; }
    bool HasMarkers() const { return m_on && m_fine; }
    // Interpolation: 0 spline (the start), 1 straight (commands 116, 117).
    int GetInterpolation() const { return m_interpolation; }
    void SetInterpolation(int mode) { m_interpolation = mode == 1 ? 1 : 0; }

    // Neighbouring samples lie more than 4 pixels apart.
    bool IsFineEditable() const;
    // Command 112: enters (false when it did not) or leaves.
    bool Toggle();
    // The edit trace left the display: edit mode ends without a call to the
    // host or the buffer; the saved visibility is handed back.
    std::vector<bool> Abandon();
    // Trace `index` of the display's list is gone: its saved visibility
    // goes with it.
    void ForgetTrace(std::size_t index);
    // The limit text of the question for a coarse time base.
    std::string LimitQuestion() const;

    // Double clicks on a sample (4096) or a marker (8192).
    void LeftDoubleClickSample(std::int32_t index);
    void LeftDoubleClickMarker(std::int32_t index);
    void RightDoubleClickSample(std::int32_t index, std::int32_t size);
    // A left button down on a marker: true when the drag (mouse mode 30)
    // starts.
    bool BeginDrag(std::int32_t marker);
    // One drag step to screen point (x, y).
    void DragTo(std::int32_t x, std::int32_t y);
    void EndDrag() { m_drag = QxMarkerDrag{}; }
    const QxMarkerDrag& Drag() const { return m_drag; }

    // Commands 114 Copy, 113 Cut, 115 Paste with the system's buffer.
    void Copy(QxCutPasteBuffer& clip);
    void Cut(QxCutPasteBuffer& clip);
    void Paste(QxCutPasteBuffer& clip);

    // 5 x 5 squares around each marker's point in `color`, last of the
    // overlays.
    void DrawMarkers(QPainter& p, const QColor& color) const;

private:
    QxEditGeometry Geometry() const;
    QxMarkerWindow Window() const;
    std::int32_t TimeToIndex(double seconds) const;

    IQxEditModeHost& m_host;
    bool m_on = false;
    bool m_fine = false;
    int m_interpolation = 0;
    std::set<std::int32_t> m_markers;
    std::vector<bool> m_savedVisibility;
    QxMarkerDrag m_drag;
};
