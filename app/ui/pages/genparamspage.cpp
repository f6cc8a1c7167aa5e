/*
 * Edits the waveform of a channel whose buffer is a QxGenBuffer: amplitude, offset, duty, sample
 * count, standard shape and equation segments. Create binds the page to channel and buffer and
 * enters it in a map by channel, then starts the dialog, which loads the buffer's description and
 * shows the controls for its waveform type. Typed numbers and arrow steps meet in onOK, which
 * writes changed values to the buffer; shape and grid edits go there directly. Through the map
 * other code can find a channel's page and put the freehand notice in place of its controls.
 */
#include "app/ui/pages/genparamspage.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/core/helpers.h"
#include "app/model/channel.h"
#include "app/signals/genbuffer.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/controls/flexgrid.h"
#include "app/ui/pages/pagetools.h"
#include "app/widgets/corewidgets.h"
#include "components/include/eqparser.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/services.h"

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace Id = QxGenParamsIds;

namespace {

constexpr qx::ui::ControlDef kControls[] = {
    {Id::kGrid, QxCtl::FlexGrid, "", 2, 2, 140, 72, 0},
    {Id::kFileLabel, Ctl::Label, "File:", 146, 4, 20, 8, 0},
    {Id::kFileName, Ctl::Label, "", 146, 16, 82, 8, 0},
    {Id::kShapeLabel, Ctl::Label, "Waveform:", 146, 6, 36, 8, 0},
    {Id::kShape, Ctl::ComboDropList, "", 184, 4, 44, 60, 0},
    {Id::kDutyLabel, Ctl::Label, "Duty (%):", 146, 20, 36, 8, 0},
    {Id::kDuty, QxCtl::SmartEdit, "", 184, 18, 35, 12, F::AlignRight},
    {Id::kDutySpin, Ctl::Spin, "", 219, 18, 9, 12, 0},
    {Id::kSamplesLabel, Ctl::Label, "Samples:", 146, 34, 36, 8, 0},
    {Id::kSamples, QxCtl::SmartEdit, "", 184, 32, 35, 12, F::AlignRight},
    {Id::kSamplesSpin, Ctl::Spin, "", 219, 32, 9, 12, 0},
    {Id::kAmplitudeLabel, Ctl::Label, "Ampl (%):", 146, 48, 36, 8, 0},
    {Id::kAmplitude, QxCtl::SmartEdit, "", 184, 46, 35, 12, F::AlignRight},
    {Id::kAmplitudeSpin, Ctl::Spin, "", 219, 46, 9, 12, 0},
    {Id::kOffsetLabel, Ctl::Label, "Offset (%):", 146, 62, 36, 8, 0},
    {Id::kOffset, QxCtl::SmartEdit, "", 184, 60, 35, 12, F::AlignRight},
    {Id::kOffsetSpin, Ctl::Spin, "", 219, 60, 9, 12, 0},
    {Id::kNotice, Ctl::Label, "", 4, 4, 220, 40, F::Hidden},
};
constexpr qx::ui::DialogTemplate kTemplate{Id::IDD, nullptr, 232, 78, kControls};

const qx::ui::DialogTemplate* Template()
{
    QxRegisterControlKinds();
    return &kTemplate;
}

// The groups of controls that the waveform's type shows.
constexpr std::initializer_list<int> kEquationGroup = {
    Id::kGrid, Id::kAmplitudeLabel, Id::kAmplitude, Id::kAmplitudeSpin, Id::kOffsetLabel, Id::kOffset, Id::kOffsetSpin};
constexpr std::initializer_list<int> kFileGroup = {Id::kFileLabel, Id::kFileName,      Id::kAmplitudeLabel,
                                                   Id::kAmplitude, Id::kAmplitudeSpin, Id::kOffsetLabel,
                                                   Id::kOffset,    Id::kOffsetSpin};
constexpr std::initializer_list<int> kFileMoved = {Id::kAmplitudeLabel, Id::kAmplitude, Id::kAmplitudeSpin,
                                                   Id::kOffsetLabel,    Id::kOffset,    Id::kOffsetSpin};
constexpr std::initializer_list<int> kStandardGroup = {
    Id::kDutyLabel,   Id::kDuty,           Id::kDutySpin,   Id::kSamplesLabel,  Id::kSamples,
    Id::kSamplesSpin, Id::kAmplitudeLabel, Id::kAmplitude,  Id::kAmplitudeSpin, Id::kOffsetLabel,
    Id::kOffset,      Id::kOffsetSpin,     Id::kShapeLabel, Id::kShape};
// kNotice is left out, so hiding this whole list leaves the notice free to take the controls'
// place.
constexpr std::initializer_list<int> kAllControls = {
    Id::kGrid,      Id::kFileLabel,     Id::kFileName,     Id::kShapeLabel, Id::kShape,       Id::kDutyLabel,
    Id::kDuty,      Id::kDutySpin,      Id::kSamplesLabel, Id::kSamples,    Id::kSamplesSpin, Id::kAmplitudeLabel,
    Id::kAmplitude, Id::kAmplitudeSpin, Id::kOffsetLabel,  Id::kOffset,     Id::kOffsetSpin};

void showGroup(QWidget* page, std::initializer_list<int> ids, bool show)
{
    qx::ui::showItems(page, ids, show);
    qx::ui::enableItems(page, ids, show);
}

struct Range {
    int edit;
    std::int64_t lo, hi;
};
// onOK holds the same limits in its own table; the two must change together, or leaving an edit
// and applying it would clamp differently.
constexpr Range kRanges[] = {
    {Id::kAmplitude, 0, 100},
    {Id::kOffset, -200, 200},
    {Id::kDuty, 0, 100},
    {Id::kSamples, 2, 1'000'000},
};

// Undoes cellText by dropping one blank and no more: " 5" gives "5", while a second blank stays
// part of the text.
std::string withoutLeadingBlank(const QString& cell)
{
    std::string s = cell.toStdString();
    if (!s.empty() && s.front() == ' ')
        s.erase(0, 1);
    return s;
}

QString cellText(const std::string& text)
{
    if (!text.empty() && text.front() == ' ')
        return QString::fromStdString(text);
    return QString::fromStdString(" " + text);
}

std::string trimmed(std::string s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Each channel's generator page (the GUI thread's only).
std::map<const QxChannel*, QxGenChannelParametersPrprtDlg*>& generatorPages()
{
    // Holds plain pointers and owns nothing: Create enters a page, the page's destructor removes
    // it. A channel has one entry, so a second page for the same channel replaces the first.
    static std::map<const QxChannel*, QxGenChannelParametersPrprtDlg*> pages;
    return pages;
}

}  // namespace

QxGenChannelParametersPrprtDlg* QxGenParametersPageOf(const QxChannel* channel)
{
    const auto it = generatorPages().find(channel);
    return it == generatorPages().end() ? nullptr : it->second;
}

void QxShowGenFreehandNotice(const QxChannel* channel)
{
    if (QxGenChannelParametersPrprtDlg* page = channel ? QxGenParametersPageOf(channel) : nullptr)
        page->ShowFreehandNotice();
}

// The page still opens without a parser. OnGridDoubleClick tests for an empty m_parser to refuse
// cell edits, so the pointer is cleared on failure.
QxGenChannelParametersPrprtDlg::QxGenChannelParametersPrprtDlg(QWidget* parent) : Page(Template(), parent)
{
    if (FAILED(CoCreateInstance(CLSID_EquationParser, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<IEquationParser>(),
                                m_parser.putVoid())))
        m_parser.reset();
}

// Erases the entry if it still names this page; a later page for the same channel may have taken
// it over and must stay findable. m_channel is null when Create found no suitable buffer.
QxGenChannelParametersPrprtDlg::~QxGenChannelParametersPrprtDlg()
{
    if (m_channel && QxGenParametersPageOf(m_channel) == this)
        generatorPages().erase(m_channel);
}

// Channel and buffer are set before create(), because onInitDialog reads m_buffer. A channel
// without a QxGenBuffer returns false and leaves the map untouched; if create() fails, the entry
// stays until the destructor removes it.
bool QxGenChannelParametersPrprtDlg::Create(QxChannel* channel)
{
    m_buffer = channel ? dynamic_cast<QxGenBuffer*>(channel->GetBuffer()) : nullptr;
    if (!m_buffer)
        return false;
    m_channel = channel;
    generatorPages()[m_channel] = this;
    m_type = m_buffer->GetWaveformType();
    return create();
}

bool QxGenChannelParametersPrprtDlg::onInitDialog()
{
    Page::onInitDialog();
    if (!m_buffer)
        return true;
    struct SpinRange {
        int id, lo, hi;
    };
    for (const SpinRange& r : {SpinRange{Id::kDutySpin, 0, 100}, SpinRange{Id::kAmplitudeSpin, 0, 100},
                               SpinRange{Id::kSamplesSpin, 2, 32767}, SpinRange{Id::kOffsetSpin, -200, 200}})
        if (auto* spin = qx::ui::item<qx::ui::SpinButton>(this, r.id))
            spin->setRange(r.lo, r.hi);
    m_amplitudeDelta = m_offsetDelta = m_dutyDelta = m_samplesDelta = 0;
    const QxGenWaveformInfo info = m_buffer->GetDescription();
    // The buffer keeps fractions, the page whole percents: 0.5 becomes 50. Negative values are
    // raised to 0 before the cast, where -1 would turn into 4294967295; the offset keeps its sign,
    // so -1.5 becomes -150.
    m_amplitude = static_cast<std::uint32_t>(std::max<std::int64_t>(RoundToInt(info.amplitude * 100.0), 0));
    m_offset = static_cast<std::int32_t>(RoundToInt(info.offset * 100.0));
    m_duty = static_cast<std::uint32_t>(std::max<std::int64_t>(RoundToInt(info.duty * 100.0), 0));
    m_samples = static_cast<std::uint32_t>(std::max(info.sampleCount, 0));
    m_type = info.waveformType;
    qx::ui::showItem(this, Id::kNotice, false);
    for (const auto& [id, value] :
         {std::pair{Id::kAmplitude, std::int64_t(m_amplitude)}, std::pair{Id::kOffset, std::int64_t(m_offset)},
          std::pair{Id::kDuty, std::int64_t(m_duty)}, std::pair{Id::kSamples, std::int64_t(m_samples)}})
        QxShowItemInt(this, id, value);
    if (auto* shapes = qx::ui::item<QComboBox>(this, Id::kShape)) {
        // Qt selects the first row when an empty combo box gets one, and signals it. Blocking the
        // signals keeps this fill from passing for the user's choice.
        const QSignalBlocker quiet(shapes);
        shapes->clear();
        for (const char* name : {"Sine", "Square", "Triangle"})
            shapes->addItem(QString::fromUtf8(name));
        // The index doubles as the shape number, here and in OnShapeSelected, so the order of the
        // names matters: 0 Sine, 1 Square, 2 Triangle. Other shapes leave the list without a
        // selection.
        shapes->setCurrentIndex(info.shape >= 0 && info.shape <= 2 ? info.shape : -1);
    }
    // Comes before the notice: an edited waveform falls into the default case, which shows the
    // controls, and ShowFreehandNotice then hides them again.
    ShowGroups();
    if (m_type == kWaveformEquation)
        FillGrid();
    if (m_type == kWaveformFile)
        SetDlgItemPath(this, Id::kFileName, info.waveformFile);
    if (m_type == kWaveformEdited)
        ShowFreehandNotice();
    Refresh();
    return true;
}

// Hides everything first because the groups share controls, such as the amplitude edit. moveItems
// shifts from the current position, so a second call on the same page would move the controls
// again.
void QxGenChannelParametersPrprtDlg::ShowGroups()
{
    switch (m_type) {
        case kWaveformEquation:
            showGroup(this, kAllControls, false);
            showGroup(this, kEquationGroup, true);
            break;
        case kWaveformFile:
            showGroup(this, kAllControls, false);
            showGroup(this, kFileGroup, true);
            qx::ui::moveItems(this, kFileMoved, 0, -27);
            break;
        case kWaveformStandard:
            showGroup(this, kAllControls, false);
            showGroup(this, kStandardGroup, true);
            qx::ui::moveItems(this, kStandardGroup, 0, -4);
            break;
        default:
            showGroup(this, kAllControls, true);
            break;
    }
}

// Row 0 holds the headings, column 0 the row numbers, and one blank row at the end waits for a new
// segment. Two segments make four rows: headings, 1, 2 and the blank 3. SetText writes to the cell
// picked by SetRow and SetCol, and a row must exist before it is picked, so the order of calls
// matters.
void QxGenChannelParametersPrprtDlg::FillGrid()
{
    auto* grid = qx::ui::item<CMSFlexGrid>(this, Id::kGrid);
    if (!grid)
        return;
    grid->SetCols(3);
    grid->SetRows(2);
    const std::pair<int, const char*> header[] = {{0, ""}, {1, "Duration"}, {2, "Equation"}};
    grid->SetRow(0);
    for (const auto& [col, text] : header) {
        grid->SetCol(col);
        grid->SetText(QString::fromUtf8(text));
    }
    grid->SetRow(1);
    grid->SetCol(0);
    grid->SetText(QStringLiteral("1"));
    grid->SetColWidth(0, 330);
    grid->SetColWidth(1, 820);
    grid->SetColWidth(2, 1820);
    const std::vector<QxEquationSegment> segments = m_buffer->GetSegments();
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const int row = static_cast<int>(k) + 1;
        grid->SetRow(row);
        grid->SetCol(1);
        grid->SetText(QString::fromStdString(" " + segments[k].duration));
        grid->SetCol(2);
        grid->SetText(QString::fromStdString(" " + segments[k].equation));
        grid->SetRows(row + 2);
        grid->SetRow(row + 1);
        grid->SetCol(0);
        grid->SetText(QString::number(row + 1));
    }
    grid->SetRow(1);
    grid->SetCol(1);
}

void QxGenChannelParametersPrprtDlg::ShowFreehandNotice()
{
    showGroup(this, kAllControls, false);
    qx::ui::setItemText(this, Id::kNotice, QString::fromUtf8(kNoticeText));
    qx::ui::showItem(this, Id::kNotice, true);
    m_noticeShown = true;
}

// ---------------------------------------------------------------------------
// Applying

void QxGenChannelParametersPrprtDlg::onOK()
{
    if (!m_buffer)
        return;
    QxBeepOnce beeps;
    for (int id : {Id::kAmplitude, Id::kOffset, Id::kDuty, Id::kSamples})
        QxSetItemUnderline(this, id, false);
    struct Field {
        int edit;
        std::int64_t stored;
        int& delta;
        std::int64_t lo, hi;
    };
    Field fields[] = {
        {Id::kAmplitude, m_amplitude, m_amplitudeDelta, 0, 100},
        {Id::kOffset, m_offset, m_offsetDelta, -200, 200},
        {Id::kDuty, m_duty, m_dutyDelta, 0, 100},
        {Id::kSamples, m_samples, m_samplesDelta, 2, 1'000'000},
    };
    // Fields are handled one by one, so a refused one does not hold back the others. Amplitude 98
    // with an arrow step of 5 gives 103, is limited to 100 and shown, and reaches the buffer as
    // 1.0 unless 100 was already stored.
    for (Field& f : fields) {
        const std::optional<std::int64_t> typed = QxReadItemInt(this, f.edit);
        if (!typed) {
            qx::ui::beep();
            QxShowItemInt(this, f.edit, f.stored);
            continue;
        }
        bool limited = false;
        const std::int64_t value = QxClamp(*typed + f.delta, f.lo, f.hi, limited);
        if (limited || f.delta != 0)
            QxShowItemInt(this, f.edit, value);
        // Comparing whole percents keeps an untouched field from writing its rounded value over a
        // finer one: an amplitude of 0.333 shows as 33 and stays 0.333 in the buffer.
        if (value == f.stored)
            continue;
        switch (f.edit) {
            case Id::kAmplitude:
                m_amplitude = static_cast<std::uint32_t>(value);
                m_buffer->SetAmplitude(double(value) / 100.0);
                break;
            case Id::kOffset:
                m_offset = static_cast<std::int32_t>(value);
                m_buffer->SetOffset(double(value) / 100.0);
                break;
            case Id::kDuty:
                m_duty = static_cast<std::uint32_t>(value);
                m_buffer->SetDuty(double(value) / 100.0);
                break;
            default:
                m_samples = static_cast<std::uint32_t>(value);
                m_buffer->SetSampleCount(static_cast<std::int32_t>(value));
                break;
        }
    }
    // Clears the steps of refused and unchanged fields too; left in place they would be added
    // again on the next apply.
    m_amplitudeDelta = m_offsetDelta = m_dutyDelta = m_samplesDelta = 0;
}

// Stores the step and applies at once, so an arrow press also applies whatever is typed in the
// other three edits. The default case is Samples, the one spin id left of those onCommand passes
// in.
void QxGenChannelParametersPrprtDlg::OnArrow(int spinId, int delta)
{
    switch (spinId) {
        case Id::kAmplitudeSpin:
            m_amplitudeDelta = delta;
            break;
        case Id::kOffsetSpin:
            m_offsetDelta = delta;
            break;
        case Id::kDutySpin:
            m_dutyDelta = delta;
            break;
        default:
            m_samplesDelta = delta;
            break;
    }
    onOK();
}

// Corrects the text and goes no further: the buffer gets the number from onOK. When the number had
// to be limited, the focus returns to the edit with the cursor at the end, so a duty of 150 reads
// 100 and can be changed right away.
void QxGenChannelParametersPrprtDlg::OnEditLostFocus(int id)
{
    for (const Range& r : kRanges) {
        if (r.edit != id)
            continue;
        const std::optional<std::int64_t> typed = QxReadItemInt(this, id);
        if (!typed)
            return;  // the apply refuses it
        bool limited = false;
        const std::int64_t value = QxClamp(*typed, r.lo, r.hi, limited);
        qx::ui::setItemText(this, id, QString::number(value));
        if (limited)
            if (auto* edit = qx::ui::item<QLineEdit>(this, id)) {
                edit->setFocus();
                edit->setCursorPosition(static_cast<int>(edit->text().size()));
            }
        return;
    }
}

void QxGenChannelParametersPrprtDlg::OnShapeSelected()
{
    auto* shapes = qx::ui::item<QComboBox>(this, Id::kShape);
    if (m_buffer && shapes && shapes->currentIndex() >= 0)
        m_buffer->SetStandardShape(shapes->currentIndex());
}

// ---------------------------------------------------------------------------
// The segment grid

bool QxGenChannelParametersPrprtDlg::EditCell(bool duration, const std::string& text, std::string& edited)
{
    // The parser works on text it holds itself: set it, run the edit, read it back. A failed edit,
    // or an accepted value other than 1, returns false and leaves the edited argument untouched.
    // The caller checks that m_parser is set. The string read back is copied first and then freed
    // here, as COM expects of a caller.
    qx::Bstr in = qx::Bstr::fromUtf8(text);
    LONG accepted = 0;
    BSTR out = nullptr;
    if (duration) {
        m_parser->SetDuration(in.get());
        if (FAILED(m_parser->EditDuration(&accepted)) || accepted != 1)
            return false;
        m_parser->GetDuration(&out);
    } else {
        m_parser->SetEquation(in.get());
        if (FAILED(m_parser->EditEquation(&accepted)) || accepted != 1)
            return false;
        m_parser->GetEquation(&out);
    }
    edited = qx::utf8FromBstr(out);
    SysFreeString(out);
    return true;
}

void QxGenChannelParametersPrprtDlg::OnGridDoubleClick()
{
    auto* grid = qx::ui::item<CMSFlexGrid>(this, Id::kGrid);
    if (!grid || !m_buffer)
        return;
    const int row = grid->GetRow();
    const int col = grid->GetCol();
    if (row < 1 || (col != 1 && col != 2))
        return;
    const QString before = grid->GetText();
    if (!m_parser) {
        // The cell and the segment stay as they are.
        if (!m_noParserTold) {
            m_noParserTold = true;
            qx::ui::messageBox(QString::fromUtf8(kNoParserText));
        }
        return;
    }
    std::string edited;
    if (EditCell(col == 1, withoutLeadingBlank(before), edited))
        grid->SetText(cellText(edited));
    const QString after = grid->GetText();
    // Once the last row holds text, a new blank row goes under it: editing row 1 of a 2-row grid
    // makes 3 rows and numbers the new one 2. Cells carry a leading blank, so the text is trimmed
    // before the test. Reading and growing move the current cell, which is put back at the end.
    if (row == grid->GetRows() - 1) {
        grid->SetCol(1);
        std::string joined = grid->GetText().toStdString();
        grid->SetCol(2);
        joined += grid->GetText().toStdString();
        if (!trimmed(joined).empty()) {
            const int rows = grid->GetRows();
            grid->SetRows(rows + 1);
            grid->SetRow(rows);
            grid->SetCol(0);
            grid->SetText(QString::number(rows));
        }
        grid->SetRow(row);
        grid->SetCol(col);
    }
    if (after == before)
        return;
    std::vector<QxEquationSegment> segments = m_buffer->GetSegments();
    // A row past the last segment needs the segments up to it. With two segments, editing row 3
    // appends one pair of "0" and "0", and the edited column then replaces its half.
    while (segments.size() < static_cast<std::size_t>(row)) {
        QxEquationSegment s;
        s.duration = "0";
        s.equation = "0";
        segments.push_back(std::move(s));
    }
    QxEquationSegment& s = segments[static_cast<std::size_t>(row - 1)];
    (col == 1 ? s.duration : s.equation) = withoutLeadingBlank(after);
    m_buffer->SetSegments(std::move(segments));
}

bool QxGenChannelParametersPrprtDlg::onCommand(std::uint32_t id, int code)
{
    switch (static_cast<int>(id)) {
        case Id::kShape:
            if (code == qx::ui::CBN_SELCHANGE)
                OnShapeSelected();
            return true;
        case Id::kAmplitudeSpin:
        case Id::kOffsetSpin:
        case Id::kDutySpin:
        case Id::kSamplesSpin:
            if (code == qx::ui::UDN_DELTAPOS)
                if (const auto* n = notifyData<qx::ui::NotifyUpDown>())
                    OnArrow(static_cast<int>(id), n->delta);
            return true;
        case Id::kGrid:
            if (code == qx::ui::NM_DBLCLK)
                OnGridDoubleClick();
            return true;
        case Id::kAmplitude:
        case Id::kOffset:
        case Id::kDuty:
        case Id::kSamples:
            if (code == qx::ui::EN_KILLFOCUS)
                OnEditLostFocus(static_cast<int>(id));
            return true;
        default:
            return Page::onCommand(id, code);
    }
}

// ---------------------------------------------------------------------------

std::unique_ptr<QxPageRegistration> QxRegisterGenParametersPage(QxPageTable& table)
{
    return std::make_unique<QxPageRegistration>(
        table, QxPageSlot::AwgInput, [](QWidget* parent, const QxPageOwner& owner) -> std::unique_ptr<IQxTablePage> {
            // Turns the channel away before a page and its parser are created. If Create fails
            // further on, the page goes with its unique_ptr, and its destructor clears the map
            // entry.
            if (!owner.channel || !dynamic_cast<QxGenBuffer*>(owner.channel->GetBuffer()))
                return nullptr;
            auto page = std::make_unique<QxGenChannelParametersPrprtDlg>(parent);
            if (!page->Create(owner.channel))
                return nullptr;
            return page;
        });
}
