#pragma once
// QxGenChannelParametersPrprtDlg: the "AWG Input" page of a generator
// channel's property bar. It edits the waveform of the channel's generator
// buffer by the waveform's type:
//   1 equation segments   the segment grid (double-click a cell: the
//                         equation parser's editor), amplitude, offset;
//   2 waveform file       the file's name, amplitude, offset;
//   3 standard shape      shape, duty, samples, amplitude, offset;
//   4 drawn by hand       the freehand notice alone.
// Amplitude, offset and duty are percent; an apply (Enter, an edit losing
// the focus, an arrow) calls only the buffer's setters whose value changed.
// A text without a number is refused (one beep, the stored value shown);
// numbers outside their ranges are limited.
//
// The page is known as its channel's generator page from Create until it
// goes (one per channel: the latest), so the display's freehand hint
// reaches only a living page.
//
// Threads: the GUI thread only; the buffer's setters lock the buffer.
#include <cstdint>
#include <memory>

#include "app/ui/pages/pagetable.h"
#include "platform/com/com.h"
#include "platform/ui/dialog.h"

class QxChannel;
class QxGenBuffer;
struct IEquationParser;

namespace QxGenParamsIds {
inline constexpr int IDD = 5049;
inline constexpr int kGrid = 1396;
inline constexpr int kFileLabel = 1400;
inline constexpr int kFileName = 1402;
inline constexpr int kShapeLabel = 1408;
inline constexpr int kShape = 1409;
inline constexpr int kDutyLabel = 1403;
inline constexpr int kDuty = 1417;
inline constexpr int kDutySpin = 1401;
inline constexpr int kSamplesLabel = 1404;
inline constexpr int kSamples = 1387;
inline constexpr int kSamplesSpin = 1388;
inline constexpr int kAmplitudeLabel = 1405;
inline constexpr int kAmplitude = 1407;
inline constexpr int kAmplitudeSpin = 1386;
inline constexpr int kOffsetLabel = 1406;
inline constexpr int kOffset = 1389;
inline constexpr int kOffsetSpin = 1390;
inline constexpr int kNotice = 1419;
}  // namespace QxGenParamsIds

class QxGenChannelParametersPrprtDlg final : public qx::ui::Page, public IQxTablePage {
    Q_OBJECT
public:
    static constexpr const char* kNoticeText =
        "This channel has been modified \n"
        "using the freehand Edit command \n"
        "and now cannot be modified except\n"
        "by using Edit again.";
    static constexpr const char* kNoParserText = "COM dialog not accessible.";

    explicit QxGenChannelParametersPrprtDlg(QWidget* parent);
    ~QxGenChannelParametersPrprtDlg() override;

    // Binds the channel (its buffer must be a generator buffer) and builds
    // the page; false when it cannot be made.
    bool Create(QxChannel* channel);

    // IQxTablePage: the refresh does nothing.
    QWidget* Widget() override { return this; }
    void Refresh() override {}
    // Hides the three groups and shows the notice.
    void ShowFreehandNotice();

    QxGenBuffer* Buffer() const { return m_buffer; }
    std::int32_t WaveformType() const { return m_type; }

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    void onOK() override;

private:
    void ShowGroups();
    void FillGrid();
    void OnShapeSelected();
    void OnArrow(int spinId, int delta);
    void OnEditLostFocus(int id);
    void OnGridDoubleClick();
    // Runs the parser's editor of `duration` or the equation on a cell's
    // text (without its leading blank); true with the accepted text.
    bool EditCell(bool duration, const std::string& text, std::string& edited);

    QxChannel* m_channel = nullptr;
    QxGenBuffer* m_buffer = nullptr;
    qx::ComPtr<IEquationParser> m_parser;
    std::int32_t m_type = 0;
    std::uint32_t m_amplitude = 100;
    std::int32_t m_offset = 0;
    std::uint32_t m_duty = 50;
    std::uint32_t m_samples = 2;
    int m_amplitudeDelta = 0, m_offsetDelta = 0, m_dutyDelta = 0, m_samplesDelta = 0;
    bool m_noParserTold = false;
    bool m_noticeShown = false;
};

// The channel's generator page; null when it has none.
QxGenChannelParametersPrprtDlg* QxGenParametersPageOf(const QxChannel* channel);
// The freehand hint of the display: the channel's generator page, when it
// has one, shows its notice.
void QxShowGenFreehandNotice(const QxChannel* channel);

// The page in the AwgInput slot of `table`, for the registration's lifetime
// (none for a channel whose buffer is no generator buffer).
std::unique_ptr<QxPageRegistration> QxRegisterGenParametersPage(QxPageTable& table);
