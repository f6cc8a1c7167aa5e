#pragma once
// QxTrace: one channel drawn in one scope display. The display owns its
// traces; a channel has at most one trace in each display.
//
// The trace keeps what belongs to this view of the channel: the vertical
// scale (units per division on the 1-2-5 ladder), the vertical position in
// divisions (positive moves the trace down; the user sees the negated
// value), pen and draw style, the record shown of a multiple-record capture
// (-1: all records side by side), the horizontal alignment of records that
// do not contain the trigger time, the time-stamp and reference-line
// switches, and the point arrays the display draws.
//
// Coordinates. With D vertical divisions, H and W the client height and
// width, T0 the time at the left edge and Ts the time span of the client
// width, S the units per division and pos the vertical position:
//   x(index) = (time(index) - T0) x W / Ts
//   y(code)  = (pos x S x 1000 + D x S x 1000 / 2 + v) x H / (D x S x 1000)
// where v = ((code x M) >> bits) / 1000 x unit factor is the code's value
// in thousandths of the channel's unit, M the channel's span in mV x 1000,
// negated when the channel's signed resolution is not positive. Integer
// results are truncated toward zero.
//
// Drawing pass. BuildPolyline turns the samples of the time window into
// at most a few points per pixel column (min/max pairs, column means, a
// cubic-spline fill for sparse samples); DrawRecordSeparators and
// DrawTimeStampMarks add the marks after the polyline. The vertical
// transform is prepared once per pass (PrepareVerticalTransform) and read
// by CodeToYCached / SampleToY.
//
// Measurements. The display registers a measurement range keyed by its
// range key in the channel's signal-buffer object (RegisterDisplayRange);
// the trace saves and restores which waveform parameters of that range are
// checked and its reference settings, and unchecks them all when it ends.
//
// Threads: the user-interface thread only. The polyline builders take the
// channel's shared buffer lock themselves.
#include <QPoint>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/qxobject.h"
#include "app/model/samplesummary.h"
#include "components/include/bufcore_measure.h"
#include "platform/com/com.h"
#include "platform/memory/pages.h"

class QPainter;
class QxChannel;
class QxCompositeSettingValue;
class QxSteppedVariable;
class IQxTraceDisplay;
struct DefaultRestoreRequest;

// What the display remembers of a trace between two drawing passes.
struct QxTraceDrawMemo {
    // The record selector of the channel's trace page was hidden.
    bool recordSelectorHidden = false;
    // The record number last written into the record selector (-2: none).
    std::int32_t shownRecord = -2;
    // The channel's data state and its two scale values at the last pass.
    bool hadData = false;
    double scaleValues[2] = {0.0, 0.0};
    // The channel's span (mV) the last pass drew with: the left bar's
    // trigger marks lie at rows of it.
    double spanMv = 0.0;
};

class QxTrace : public QxObject {
public:
    // Draw styles.
    static constexpr std::int32_t kDrawMean = 0;
    static constexpr std::int32_t kDrawMinMax = 1;
    // Alignments.
    static constexpr std::int16_t kAlignNone = 0;
    static constexpr std::int16_t kAlignStart = 1;
    static constexpr std::int16_t kAlignSmart = 2;
    // The units-per-division ladder starts at 1 unit per division.
    static constexpr std::int32_t kInitialScaleStep = 12;
    // The highest "Trace %02d" index of a display composite.
    static constexpr std::int32_t kMaxTraceIndex = 60;
    // Default ids of the trace settings.
    enum SettingId : std::int32_t {
        kIdNameAndColors = 0,
        kIdVerticalScale = 1,
        kIdVisible = 2,
        kIdVerticalPosition = 4,
        kIdTraceColor = 5,
        kIdTraceColorForPrint = 6,
        kIdConnectDots = 7,
        kIdDrawStyle = 8,
        kIdPenWidth = 9,
        kIdPenStyle = 10,
        kIdAll = 11,
    };

    // Defaults set, the scale made, the channel's image index copied, the
    // trace activated and the alignment taken from the application.
    QxTrace(QxChannel* channel, IQxTraceDisplay* display);
    // Unchecks every waveform parameter of the display's range, deactivates
    // the trace and frees the point arrays.
    ~QxTrace() override;
    QxTrace(const QxTrace&) = delete;
    QxTrace& operator=(const QxTrace&) = delete;

    const char* GetClassName() const override { return "QxTrace"; }

    // --- Channel, display, visibility -------------------------------------------
    QxChannel* GetChannel() const { return m_channel; }
    IQxTraceDisplay* GetDisplay() const { return m_display; }
    // On a change: wakes the buffer's worker on activation, counts the live
    // trace of a card channel up or down, lets the channel choose its input
    // range, and redraws the display.
    void SetActive(bool active);
    // The visible flag while the channel is active.
    bool IsVisible() const;
    // The visible flag alone.
    bool GetActiveFlag() const { return m_visible; }
    std::string GetChannelName(bool decorate) const;

    // --- Appearance (each setter redraws the display) ---------------------------
    void SetDrawStyle(std::int32_t style);
    void SetConnectDots(bool on);
    void SetPenStyle(std::int32_t style);
    void SetPenWidth(std::int32_t width);
    // The widest pen a trace is drawn with (the format dialog's largest); a
    // setup with a wider one gets the default.
    static constexpr std::int32_t kMaxPenWidth = 5;
    std::int32_t GetDrawStyle() const { return m_drawStyle; }
    bool GetConnectDots() const { return m_connectDots; }
    std::int32_t GetPenStyle() const { return m_penStyle; }
    std::int32_t GetPenWidth() const { return m_penWidth; }
    std::int16_t GetAlignment() const { return m_alignment; }
    void SetAlignment(std::int16_t alignment) { m_alignment = alignment; }
    // Pixels the record is shifted by its alignment (-1 before the first
    // build).
    std::int32_t GetAlignmentShift() const { return m_alignmentShift; }
    bool GetShowTimeStamps() const { return m_showTimeStamps; }
    void SetShowTimeStamps(bool on) { m_showTimeStamps = on; }
    bool GetShowReferenceLines() const { return m_showReferenceLines; }
    void SetShowReferenceLines(bool on) { m_showReferenceLines = on; }

    // --- Vertical scale and position ----------------------------------------------
    double GetVerticalScale() const;
    // The smallest ladder value not below `value`.
    void SetVerticalScale(double value);
    // The ladder text with prefix followed by the channel's unit ("500 mV").
    std::string GetVerticalScaleText() const;
    // One step up while the channel's full range still exceeds half a
    // division; else a beep. Then the channel chooses its input range.
    void IncreaseVerticalScale();
    // One step down while a quarter of the screen still spans more than
    // one code step; else a beep. Then the channel chooses its input range.
    void DecreaseVerticalScale();
    // Whether the step above may be taken from the current scale (up: the
    // channel's full range still exceeds half a division; down: a quarter
    // of the screen still spans more than one code step).
    bool CanStepVerticalScale(bool up) const;
    // Divisions covered by the channel's full range.
    double GetFullScaleDivisions() const;
    float GetVerticalPosition() const { return m_verticalPosition; }
    void SetVerticalPosition(float position);
    // Brings the shown position (-pos) within [lower, upper] as a scale
    // step does; true when it moved. The channel's position text follows;
    // the display's scroll bar is the caller's (QxDisplay::StepVerticalScales).
    bool ClampVerticalPosition(double upper, double lower);
    // 0.1 division down (Up) or up (Down) on screen, snapped to 0.1.
    void StepVerticalPositionUp();
    void StepVerticalPositionDown();
    // "%.1f div" of the shown position (-pos).
    std::string GetVerticalPositionText() const;
    double ScaleDivisions(double divisions) const;
    std::int64_t DivisionsToMicrovolts(double divisions) const;
    QxSteppedVariable& GetScaleStepper() { return *m_verticalScale; }

    // --- Time ------------------------------------------------------------------------
    double GetSamplePeriod() const;
    // Seconds relative to the trigger of the first sample and of the end of
    // the record (with all records shown: laid end to end).
    double GetStartTime() const;
    double GetEndTime() const;

    // --- Coordinates (channel values: inside a lock bracket) -------------------
    std::int32_t SampleToX(std::int64_t index) const;
    std::int32_t CodeToY(std::int32_t code, std::int32_t bits) const;
    std::int32_t ValueToY(double value) const;
    // Positive above the trace's zero.
    std::int64_t YToMicrovolts(std::int32_t y) const;
    // Grows upward on the screen.
    std::int32_t YToCode(std::int32_t y, std::int32_t bits) const;
    // Fills the transform of one drawing pass.
    void PrepareVerticalTransform();
    // CodeToY with the channel's bits, from the prepared transform.
    std::int32_t CodeToYCached(std::int32_t code) const;
    // The y of sample `index` of the shown record, from the prepared
    // transform.
    std::int32_t SampleToY(std::int64_t index) const;
    // The same computed afresh; also stored in `y`.
    std::int32_t GetSampleY(std::int64_t index, std::int32_t& y) const;
    // The same, false (y untouched) when the record has no such sample.
    bool TryGetSampleY(std::int64_t index, std::int32_t& y) const;
    // An 8-bit trigger level (128 = centre) as a signed code offset in the
    // channel's stored-code direction.
    std::int32_t TriggerLevelToOffset(std::int16_t level) const;

    // --- Record choice ------------------------------------------------------------
    // Selects the record (-1: all); out-of-range choices beep and take the
    // last record. A record the channel refuses leaves the previous one
    // shown. True when the choice or the record count changed.
    bool SetCurrentRecord(std::int32_t record);
    std::int32_t GetCurrentRecord() const { return m_currentRecord; }
    std::int32_t GetLastRecord() const { return m_lastRecord; }

    // --- Measurement range ----------------------------------------------------------
    // The range of the channel's signal-buffer object keyed by the display;
    // null when there is none.
    qx::ComPtr<IRange> GetDisplayRange() const;
    // The reference lines of the display range (high, low, middle) that it
    // holds, each with its y; empty without a range.
    struct ReferenceLine {
        enumRefType level;
        std::int32_t y;
    };
    std::vector<ReferenceLine> GetReferenceLines() const;
    // Sets the display range's window, creating the range when it is
    // missing; false when it could be neither found nor made.
    bool RegisterDisplayRange(double start, double finish);

    // --- Polyline ---------------------------------------------------------------
    // Screen points of the time window [windowStart, windowEnd] for a client
    // `width` pixels wide. `segmentCounts` is set (each entry 2) when the
    // result is vertical segments of two points (Min Max style with several
    // samples per column), else null. Returns the number of points, or of
    // segments when segment counts are handed out; 0 draws nothing.
    // The buffer lock is only tried (zero wait): while the buffer's worker
    // writes it, the polyline drawn last is handed out again (none after a
    // change of width or style) and IsBufferBusy tells the display to paint
    // once more.
    std::int32_t BuildPolyline(const QPoint*& points, const std::int32_t*& segmentCounts, std::int32_t width,
                               double windowStart, double windowEnd);
    // The last BuildPolyline found the buffer locked by its writer.
    bool IsBufferBusy() const { return m_bufferBusy; }
    // How long a printed page waits for a buffer that is being written.
    static constexpr std::chrono::milliseconds kPrintLockWait{1000};
    // How long a drawing of this trace waits for its channel's buffer: a
    // paint not at all, a printed page kPrintLockWait.
    std::chrono::milliseconds PaintLockWait() const;
    std::int32_t GetPointCount() const { return m_pointCount; }
    std::int32_t GetCapacity() const { return m_capacity; }

    // --- Marks --------------------------------------------------------------------
    // Record boundaries with record numbers or time stamps (all records
    // shown).
    void DrawRecordSeparators(QPainter& dc, double windowStart, double windowEnd);
    // Time stamps of the trigger-slope crossings after the trigger (one
    // record of a card with a time-stamp board, time stamps switched on).
    void DrawTimeStampMarks(QPainter& dc, double windowStart, double windowEnd);

    // --- Settings: composite "Trace %02d" under the display's composite --------
    void SaveSettings(QxCompositeSettingValue& displayComposite);
    static void DeclareSettings(QxCompositeSettingValue& displayComposite, std::int32_t index);
    // The highest index 0..60 whose composite was read; 0 when none.
    static std::int32_t GetLastSavedTraceIndex(const QxCompositeSettingValue& displayComposite);
    void RestoreSettings(QxCompositeSettingValue& displayComposite);
    void RestoreDefault(const DefaultRestoreRequest& request);
    void SaveParameterSettings(QxCompositeSettingValue& traceComposite);
    void RestoreParameterSettings(const QxCompositeSettingValue& traceComposite);

    // The display's memo between passes.
    QxTraceDrawMemo drawMemo;

protected:
    // Card queries of the marks (tests replace them).
    // The channel's card control reports a time-stamp board.
    virtual bool HasTimeStampBoard() const;
    // The slope code (1 rising, 2 falling) of the card's first trigger.
    virtual std::int32_t GetFirstTriggerSlope() const;

private:
    struct Transform {
        std::int64_t signedSpanMicro = 0;
        std::int32_t bits = 0;
        double bottomMilli = 0.0;
        double topMilli = 0.0;
        double offsetMilli = 0.0;
        double pixelsPerMilli = 0.0;
        double unitFactor = 1.0;
    };
    // Builders (the channel's shared lock held).
    struct Pass;
    bool Prepare(Pass& pass, bool pairs);
    bool StartColumn(const Pass& pass, std::int32_t& column) const;
    std::int32_t BuildSamplePolyline(Pass& pass);
    void FillSplineColumns(std::int32_t rightEdge);
    std::int32_t BuildColumnPolyline(Pass& pass);
    std::int32_t BuildPairPolyline(Pass& pass);
    // The codes a column shows: minimum and maximum (Min Max), or the mean
    // twice.
    void GetColumnCodes(std::int64_t first, std::int64_t last, std::int32_t& lo, std::int32_t& hi) const;
    bool SizeArrays(std::int32_t width);
    // The polyline drawn last, when it fits `width`; its point count.
    std::int32_t LastPolyline(const QPoint*& points, const std::int32_t*& segmentCounts, std::int32_t width) const;
    // The record samples are read from.
    std::int32_t SourceRecord() const;
    // The redraw of the appearance setters.
    void RedrawDisplay();
    // The display range's key as the signal-buffer object takes it.
    LONG RangeKey() const;

    std::int32_t m_penStyle = 0;
    std::int32_t m_penWidth = 0;
    std::int32_t m_drawStyle = kDrawMinMax;
    std::int32_t m_arrayStyle = kDrawMinMax;
    bool m_connectDots = true;
    std::int32_t m_currentRecord = 0;
    std::int32_t m_lastRecord = 0;
    QxChannel* m_channel = nullptr;
    std::unique_ptr<QxSteppedVariable> m_verticalScale;
    float m_verticalPosition = 0.0f;
    bool m_visible = false;
    std::int32_t m_lastInverted = 0;
    IQxTraceDisplay* m_display = nullptr;
    qx::PageBlock m_pointBlock;    // QPoint[2 x capacity] or [capacity]
    qx::PageBlock m_segmentBlock;  // std::int32_t[capacity], Min Max style
    std::int32_t m_capacity = 0;
    std::int32_t m_pointCount = 0;
    // The polyline drawn last: the client width it was built for, and
    // whether it was handed out as segments.
    std::int32_t m_lastWidth = -1;
    bool m_lastSegments = false;
    bool m_bufferBusy = false;
    std::int16_t m_alignment = kAlignSmart;
    std::int32_t m_alignmentShift = -1;
    bool m_showTimeStamps = false;
    bool m_showReferenceLines = false;
    Transform m_transform;
    // The codes of the last column pass and what they were read for: a
    // pass over the same window, client width, data and style (a cursor
    // move, a tooltip, a status update) reads no samples again.
    struct ColumnKey {
        double left = 0.0, span = 0.0, windowStart = 0.0, windowEnd = 0.0, t0 = 0.0, t1 = 0.0;
        std::int64_t n = 0;
        std::int32_t width = 0, shift = 0, record = 0, style = 0;
        bool minMax = false;
        QxSampleSummary::Key data;
        bool operator==(const ColumnKey&) const = default;
    };
    ColumnKey m_columnKey;
    bool m_columnKeyValid = false;
    std::vector<std::int32_t> m_columnCodes;  // lo, hi per column
};
