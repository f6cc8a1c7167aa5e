/*
 * Builds three pages of a dialog for new generator channels: one takes segments of durations and
 * equations from a grid, one takes a signal file, and one takes a standard shape with duty and
 * sample count. The base page keeps the numeric fields, with their limits and last accepted
 * values, and checks a field when it loses focus. On OK a page reads its controls into a
 * QxGenWaveformInfo and passes it to AddGeneratorChannel, which creates the channel and adds it to
 * the active system. onInitDialog must run first, because it registers the numeric fields that
 * OnNewOK reads. The registration function at the end hands out factories, so a page is
 * constructed only when its factory is called.
 */
#include "app/ui/newdialog/genkindpages.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>

#include "app/core/helpers.h"
#include "app/model/applicationcore.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/model/systemview.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/signals/equationfile.h"
#include "app/signals/genbuffer.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/controls/flexgrid.h"
#include "app/ui/dialogs/sigdialogs.h"
#include "app/ui/pages/genpages.h"
#include "app/ui/pages/pagetools.h"
#include "app/widgets/corewidgets.h"
#include "components/include/eqparser.h"
#include "platform/com/errortext.h"
#include "platform/com/object.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"
#include "platform/ui/widgetservices.h"

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;

namespace {

namespace E = QxNewAwgFormulaIds;
namespace P = QxNewAwgPredefinedIds;
namespace S = QxNewAwgStandardIds;

// A spin with these flags stands directly after its edit in the tables below. Keep that order:
// automatic pairing works by position, so a control put between the two would become the partner
// instead.
constexpr std::uint32_t kBuddy = F::AutoBuddy | F::SetBuddyInt;

// The offset edits here and on the other pages go without F::Number because offsets may be
// negative and a digits-only field would refuse the minus sign.
constexpr qx::ui::ControlDef kFormulaControls[] = {
    {E::kGrid, QxCtl::FlexGrid, "", 2, 2, 196, 96, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Ampl (%):", 2, 104, 36, 8, 0},
    {E::kAmplitude, Ctl::Edit, "", 40, 102, 28, 12, F::Number | F::AlignRight},
    {E::kAmplitudeSpin, Ctl::Spin, "", 68, 102, 9, 12, kBuddy},
    {qx::ui::IDC_STATIC, Ctl::Label, "Offset (%):", 82, 104, 38, 8, 0},
    {E::kOffset, Ctl::Edit, "", 122, 102, 28, 12, F::AlignRight},
    {E::kOffsetSpin, Ctl::Spin, "", 150, 102, 9, 12, kBuddy},
    {E::kLoad, Ctl::PushButton, "Load", 2, 120, 44, 14, 0},
    {E::kSave, Ctl::PushButton, "Save", 50, 120, 44, 14, 0},
};
constexpr qx::ui::DialogTemplate kFormulaTemplate{E::IDD, "", 202, 150, kFormulaControls};

constexpr qx::ui::ControlDef kPredefinedControls[] = {
    {P::kPreview, Ctl::Label, "", 2, 2, 196, 70, F::Border},
    // As high as a line of text with its descenders inside the frame.
    {P::kPath, Ctl::Label, "", 2, 77, 150, 12, F::Border},
    {P::kSelect, Ctl::PushButton, "Select...", 156, 76, 42, 14, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Ampl (%):", 2, 98, 36, 8, 0},
    {P::kAmplitude, Ctl::Edit, "", 40, 96, 28, 12, F::Number | F::AlignRight},
    {P::kAmplitudeSpin, Ctl::Spin, "", 68, 96, 9, 12, kBuddy},
    {qx::ui::IDC_STATIC, Ctl::Label, "Offset (%):", 82, 98, 38, 8, 0},
    {P::kOffset, Ctl::Edit, "", 122, 96, 28, 12, F::AlignRight},
    {P::kOffsetSpin, Ctl::Spin, "", 150, 96, 9, 12, kBuddy},
};
constexpr qx::ui::DialogTemplate kPredefinedTemplate{P::IDD, "", 202, 150, kPredefinedControls};

// The samples spin has no buddy flags, unlike the others. Its steps arrive as UDN_DELTAPOS in
// onCommand, and OnSamplesDelta changes the field itself.
constexpr qx::ui::ControlDef kStandardControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Waveform:", 2, 6, 40, 8, 0},
    {S::kShape, Ctl::ComboDropList, "", 44, 4, 60, 60, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Duty (%):", 2, 24, 40, 8, 0},
    {S::kDuty, Ctl::Edit, "", 44, 22, 32, 12, F::Number | F::AlignRight},
    {S::kDutySpin, Ctl::Spin, "", 76, 22, 9, 12, kBuddy},
    {qx::ui::IDC_STATIC, Ctl::Label, "Samples:", 2, 40, 40, 8, 0},
    {S::kSamples, Ctl::Edit, "", 44, 38, 40, 12, F::Number | F::AlignRight},
    {S::kSamplesSpin, Ctl::Spin, "", 84, 38, 9, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Ampl (%):", 2, 56, 40, 8, 0},
    {S::kAmplitude, Ctl::Edit, "", 44, 54, 32, 12, F::Number | F::AlignRight},
    {S::kAmplitudeSpin, Ctl::Spin, "", 76, 54, 9, 12, kBuddy},
    {qx::ui::IDC_STATIC, Ctl::Label, "Offset (%):", 2, 72, 40, 8, 0},
    {S::kOffset, Ctl::Edit, "", 44, 70, 32, 12, F::AlignRight},
    {S::kOffsetSpin, Ctl::Spin, "", 76, 70, 9, 12, kBuddy},
};
constexpr qx::ui::DialogTemplate kStandardTemplate{S::IDD, "", 202, 150, kStandardControls};

// Used as the argument to the base constructor, so the control kinds are registered before the
// base class receives the template that names them. Registration is therefore requested again for
// each page constructed.
template <const qx::ui::DialogTemplate& T>
const qx::ui::DialogTemplate* Built()
{
    QxRegisterControlKinds();
    return &T;
}

constexpr const char* kNoParser = "COM dialog not accessible.";

// A function-local static is built on first use, so a maker can be installed during static
// initialisation of another source file. While it is empty, AddGeneratorChannel builds an ordinary
// QxChannel.
QxGenChannelMaker& Maker()
{
    static QxGenChannelMaker maker;
    return maker;
}

QString Text(std::uint32_t id) { return qx::ui::loadQString(static_cast<std::int32_t>(id)); }

// A page without the given spin is left alone. The range limits only the arrows; typed text is
// held to its limits by Number and CheckNumber.
void SpinRange(const QWidget* page, int id, int lo, int hi)
{
    if (auto* spin = qx::ui::item<qx::ui::SpinButton>(page, id))
        spin->setRange(lo, hi);
}

std::string Utf8(const QString& s) { return s.toStdString(); }

// The parser's message of the failure just returned.
std::string Refusal()
{
    std::string text = qx::takeErrorText();
    // The fallback keeps a message such as "Segment 2: " from ending without a reason when the
    // parser left no text.
    return text.empty() ? std::string("the text is not valid") : text;
}

void Tell(const std::string& text) { qx::ui::messageBox(QString::fromStdString(text)); }

QString FolderOf(const QString& file) { return QFileInfo(file).absolutePath(); }

}  // namespace

// Returns the maker that was installed before, so a caller can put it back afterwards. Passing an
// empty function brings back the built-in channel creation.
QxGenChannelMaker QxSetGenChannelMaker(QxGenChannelMaker maker) { return std::exchange(Maker(), std::move(maker)); }

// ---------------------------------------------------------------------------
// QxGenKindPage

QxGenKindPage::QxGenKindPage(const qx::ui::DialogTemplate* t, QWidget* parent) : QxNewKindPage(t, parent) {}

// Registers a field, or replaces its entry if the id is already known; OnSamplesDelta relies on
// the latter to store a stepped value. The value is shown as given, without clamping, so callers
// must pass one within lo and hi.
void QxGenKindPage::AddNumber(int id, std::int64_t lo, std::int64_t hi, std::int64_t value)
{
    m_numbers[id] = NumberEdit{lo, hi, value};
    QxShowItemInt(this, id, value);
}

// Reads the text as it stands now, so a value counts even if its field has not yet lost focus.
// Unreadable text falls back to the last accepted value: an amplitude field that started at 100
// and was then cleared still yields 100. The result is clamped but neither the field nor the
// stored value changes. An id that was not registered gives 0.
std::int64_t QxGenKindPage::Number(int id) const
{
    const auto it = m_numbers.find(id);
    if (it == m_numbers.end())
        return 0;
    const std::int64_t typed = QxReadItemInt(this, id).value_or(it->second.value);
    return std::clamp(typed, it->second.lo, it->second.hi);
}

// Makes the typed text the new accepted value. Unreadable text is answered with a beep and
// replaced by the last accepted value, while a number out of range is stored and shown as the
// nearest limit.
void QxGenKindPage::CheckNumber(int id)
{
    const auto it = m_numbers.find(id);
    if (it == m_numbers.end())
        return;
    NumberEdit& n = it->second;
    const std::optional<std::int64_t> typed = QxReadItemInt(this, id);
    if (!typed) {
        qx::ui::beep();
        QxShowItemInt(this, id, n.value);
        return;
    }
    bool clamped = false;
    n.value = QxClamp(*typed, n.lo, n.hi, clamped);
    QxShowItemInt(this, id, n.value);
    if (clamped)
        if (auto* edit = qx::ui::item<QLineEdit>(this, id)) {
            // After a correction the focus returns to the field with the cursor at the end and
            // nothing selected, so the user sees the changed number before moving on.
            edit->setFocus(Qt::OtherFocusReason);
            edit->end(false);
        }
}

// Handles loss of focus for registered numeric fields only. Derived pages must pass on the
// commands they don't handle themselves, or their fields would no longer be checked.
bool QxGenKindPage::onCommand(std::uint32_t id, int code)
{
    if (code == qx::ui::EN_KILLFOCUS && m_numbers.count(static_cast<int>(id))) {
        CheckNumber(static_cast<int>(id));
        return true;
    }
    return QxNewKindPage::onCommand(id, code);
}

// A system counts only if it has an active scope display view. Callers treat nullptr as nothing to
// do and add no channel.
QxSystem* QxGenKindPage::ActiveSystem() const
{
    QxSystem* system = QxNewDialogActiveSystem();
    if (!system || !system->GetActiveView(QxViewKind::ScopeDisplay))
        return nullptr;
    return system;
}

bool QxGenKindPage::AddGeneratorChannel(QxSystem& system, QxGenWaveformInfo info)
{
    const QxGenChannelMaker& make = Maker();
    // Only one branch of the conditional is evaluated, so info is moved from once. A maker must
    // return a channel allocated with new, or null, because the failure path below deletes it.
    QxChannel* channel =
        make ? make(&system, std::move(info)) : new QxChannel(&system, std::make_unique<QxGenBuffer>(std::move(info)));
    // A view that belongs to another document must not receive the channel, so the channel is then
    // added with no view.
    qx::ui::View* view = system.GetActiveView(QxViewKind::ScopeDisplay);
    if (view && view->document() != &system)
        view = nullptr;
    // The order of the tests matters: null is caught before the record count is read, and a
    // channel without records never reaches AddChannel. This function still owns the channel on
    // all three failures, so AddChannel must not delete one it refuses. Deleting null does
    // nothing.
    if (!channel || channel->GetAvailableRecordCount() == 0 || !system.AddChannel(channel, view, true)) {
        delete channel;
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_CANNOT_LOAD_CHANNEL));
        return false;
    }
    system.RefreshPropertyBar(0);
    return true;
}

// ---------------------------------------------------------------------------
// Equation

QxDialogNewAwgFormula::QxDialogNewAwgFormula(QWidget* parent) : QxGenKindPage(Built<kFormulaTemplate>(), parent)
{
    // Without a parser the grid can still be loaded and saved. A double-click then only shows a
    // message, and BuildSegments passes the texts on without parsing them.
    if (FAILED(::CoCreateInstance(CLSID_EquationParser, nullptr, qx::CLSCTX_ALL, qx::uuid_of<IEquationParser>(),
                                  reinterpret_cast<void**>(&m_parser))))
        m_parser = nullptr;  // the page works without
}

QxDialogNewAwgFormula::~QxDialogNewAwgFormula()
{
    if (m_parser)
        m_parser->Release();
}

CMSFlexGrid* QxDialogNewAwgFormula::Grid() const { return qx::ui::item<CMSFlexGrid>(this, E::kGrid); }

bool QxDialogNewAwgFormula::onInitDialog()
{
    QxGenKindPage::onInitDialog();
    CMSFlexGrid* grid = Grid();
    grid->SetCols(3);
    grid->SetColWidth(0, 330);
    grid->SetColWidth(1, 1000);
    grid->SetColWidth(2, 2000);
    // The reset leaves only the header, so the row added next gets number 1. The grid keeps a
    // blank row at its end for new input, and BuildSegments relies on that.
    ResetGrid();
    AddNumberedRow();
    grid->SetRow(1);
    grid->SetCol(1);
    AddNumber(E::kAmplitude, 0, kMaxPercent, 100);
    AddNumber(E::kOffset, -kMaxOffsetPercent, kMaxOffsetPercent, 0);
    SpinRange(this, E::kAmplitudeSpin, 0, static_cast<int>(kMaxPercent));
    SpinRange(this, E::kOffsetSpin, -static_cast<int>(kMaxOffsetPercent), static_cast<int>(kMaxOffsetPercent));
    return true;
}

// Shrinking to one row drops the data rows and keeps the header. The selection is left in the
// header at column 2, so callers select cell (1, 1) once they have added rows.
void QxDialogNewAwgFormula::ResetGrid()
{
    CMSFlexGrid* grid = Grid();
    grid->SetRows(1);
    SetCell(0, 0, QString());
    grid->SetRow(0);
    grid->SetCol(1);
    grid->SetText(Text(IDS_GRID_DURATION));
    grid->SetCol(2);
    grid->SetText(Text(IDS_GRID_EQUATION));
}

// The grid gives text only for its current cell, so the selection is moved there and put back. One
// leading space is removed, the padding that OnLoad and OnGridDblClick add: " 1ms" is returned as
// "1ms", while a second space would stay.
QString QxDialogNewAwgFormula::CellText(int row, int col) const
{
    CMSFlexGrid* grid = Grid();
    const int r = grid->GetRow();
    const int c = grid->GetCol();
    grid->SetRow(row);
    grid->SetCol(col);
    QString text = grid->GetText();
    grid->SetRow(r);
    grid->SetCol(c);
    return text.startsWith(QLatin1Char(' ')) ? text.mid(1) : text;
}

// Moves the selection and restores it in the same way as CellText, but stores the text unchanged.
// Callers that want the leading space must supply it.
void QxDialogNewAwgFormula::SetCell(int row, int col, const QString& text)
{
    CMSFlexGrid* grid = Grid();
    const int r = grid->GetRow();
    const int c = grid->GetCol();
    grid->SetRow(row);
    grid->SetCol(col);
    grid->SetText(text);
    grid->SetRow(r);
    grid->SetCol(c);
}

// The header is row 0, so a row's index is also its label: a grid with one row gets a new row 1
// labelled "1".
void QxDialogNewAwgFormula::AddNumberedRow()
{
    CMSFlexGrid* grid = Grid();
    const int row = grid->GetRows();
    grid->SetRows(row + 1);
    SetCell(row, 0, QString::number(row));
}

void QxDialogNewAwgFormula::OnGridDblClick()
{
    CMSFlexGrid* grid = Grid();
    const int row = grid->GetRow();
    const int col = grid->GetCol();
    // The header and the number column are not editable.
    if (row < 1 || (col != 1 && col != 2))
        return;
    // The exchange sets the flag while testing it, so the message appears on the first
    // double-click only and later ones do nothing.
    if (!m_parser) {
        // The cell stays as it was (never an error text as data).
        if (!std::exchange(m_noParserShown, true))
            Tell(kNoParser);
        return;
    }
    const bool duration = col == 1;
    const qx::Bstr initial = qx::Bstr::fromUtf8(Utf8(CellText(row, col)));
    // Starting from 0 means that an editor call which fails without writing a result counts as
    // cancelled and leaves the cell alone.
    LONG accepted = 0;
    if (duration) {
        m_parser->SetDuration(initial.get());
        m_parser->EditDuration(&accepted);
    } else {
        m_parser->SetEquation(initial.get());
        m_parser->EditEquation(&accepted);
    }
    if (accepted == 1) {
        // This stays null if the getter fails without setting it, and SysFreeString accepts null,
        // so the release below needs no condition.
        BSTR edited = nullptr;
        if (SUCCEEDED(duration ? m_parser->GetDuration(&edited) : m_parser->GetEquation(&edited))) {
            QString text = QString::fromStdString(qx::utf8FromBstr(edited));
            // Adds the padding only if it is missing, so repeated edits don't pile up spaces. An
            // empty result becomes a single space, which CellText reads back as empty.
            if (text.isEmpty() || !text.startsWith(QLatin1Char(' ')))
                text.prepend(QLatin1Char(' '));
            SetCell(row, col, text);
        }
        SysFreeString(edited);
    }
    // Once the last row holds a duration or an equation, a new blank row follows it. Without that,
    // BuildSegments would leave out the row just filled in.
    if (row == grid->GetRows() - 1 && !(CellText(row, 1) + CellText(row, 2)).trimmed().isEmpty())
        AddNumberedRow();
    grid->SetRow(row);
    grid->SetCol(col);
}

// Turns the rows into segments, with start as the running sum of the lengths so far. Returns
// nullopt after telling the user why a row was refused or the total is too long. Rows without a
// duration, or any row when there is no parser, are kept with their texts but get no length.
std::optional<std::vector<QxEquationSegment>> QxDialogNewAwgFormula::BuildSegments()
{
    CMSFlexGrid* grid = Grid();
    std::vector<QxEquationSegment> segments;
    std::int64_t start = 0;
    // Skips the header and the blank last row: with four grid rows, only rows 1 and 2 are read.
    for (int row = 1; row < grid->GetRows() - 1; ++row) {
        QxEquationSegment s;
        s.duration = Utf8(CellText(row, 1));
        s.equation = Utf8(CellText(row, 2));
        const bool hasDuration = !QString::fromStdString(s.duration).trimmed().isEmpty();
        if (m_parser && hasDuration) {
            const qx::Bstr duration = qx::Bstr::fromUtf8(s.duration);
            // Any error text left from earlier is discarded before parsing, so Refusal can't blame
            // this row for an older failure.
            LONG length = 0;
            (void)qx::takeErrorText();
            // The parser gets the sample position at which this segment begins. If the first two
            // segments have lengths 100 and 50, the second is parsed with start 100 and the third
            // with 150.
            if (FAILED(m_parser->ParseDuration(duration.get(), static_cast<LONG>(start), &length))) {
                Tell(qx::ui::formatText("Segment %d: %s", row, Refusal()));
                return std::nullopt;
            }
            const qx::Bstr equation = qx::Bstr::fromUtf8(s.equation);
            if (FAILED(m_parser->CheckEquation(equation.get()))) {
                Tell(qx::ui::formatText("Segment %d: %s", row, Refusal()));
                return std::nullopt;
            }
            BSTR normal = nullptr;
            m_parser->GetDurationText(&normal);
            const std::string own = qx::utf8FromBstr(normal);
            SysFreeString(normal);
            s.length = length;
            start += length;
            // The parser's own form of the duration must match the beginning of the typed text,
            // ignoring case. With "1ms" from the parser, a typed "1MS" is valid, but "1 ms" is
            // not, since its first three characters are "1 m".
            s.valid = QString::fromStdString(own).toLower() ==
                      QString::fromStdString(s.duration).left(QString::fromStdString(own).size()).toLower();
            // Tested after each segment, so the loop stops at the first row that crosses the
            // limit. A total exactly at the limit is accepted.
            if (start > kQxMaxWaveformSamples) {
                Tell(qx::ui::formatText("The waveform is longer than the generator memory (%d samples).",
                                        kQxMaxWaveformSamples));
                return std::nullopt;
            }
        }
        segments.push_back(std::move(s));
    }
    return segments;
}

bool QxDialogNewAwgFormula::OnNewOK()
{
    std::optional<std::vector<QxEquationSegment>> segments = BuildSegments();
    if (!segments)
        return false;  // told why; the dialog stays open
    // A page with no rows filled in yields an empty vector, which also counts as blank. The
    // question below is asked only in the blank case.
    bool blank = true;
    for (const QxEquationSegment& s : *segments)
        if (!s.duration.empty() || !s.equation.empty())
            blank = false;
    if (blank && qx::ui::messageBox(QStringLiteral("Are you sure that you want to create a blank equation?"),
                                    QStringLiteral("No Data Entered"), qx::MB_YESNO) != qx::IDYES)
        return true;
    QxSystem* system = ActiveSystem();
    if (!system)
        return true;
    QxGenWaveformInfo info;
    info.waveformType = kWaveformEquation;
    info.segments = std::move(*segments);
    // Fields hold whole percents while the waveform takes fractions, so 50 becomes 0.5.
    info.amplitude = static_cast<double>(Number(E::kAmplitude)) / 100.0;
    info.offset = static_cast<double>(Number(E::kOffset)) / 100.0;
    // The result can be ignored because a failure has already been reported to the user.
    AddGeneratorChannel(*system, std::move(info));
    return true;
}

void QxDialogNewAwgFormula::OnLoad()
{
    qx::ui::FileDialogRequest r;
    r.parent = this;
    r.filter = Text(IDS_FILTER_EQUATION_NAME);
    r.defaultExtension = Text(IDS_EQUATION_EXTENSION);
    r.folder = QString::fromStdString(QxResolveFolder(QxApp().equationPath).string());
    r.mustExist = true;
    const QStringList chosen = qx::ui::dialogService().openFiles(r);
    if (chosen.isEmpty())
        return;
    const QString file = chosen.front();
    // The folder is remembered as soon as a file is chosen, so the next dialog opens there even if
    // this file can't be read.
    QxApp().equationPath = Utf8(FolderOf(file));
    if (!std::ifstream(std::filesystem::path(Utf8(file)), std::ios::binary))
        return;  // cannot be opened: nothing happens
    const std::optional<std::vector<QxEquationEntry>> entries = QxReadEquationFile(std::filesystem::path(Utf8(file)));
    if (!entries) {
        Tell("Not a valid Equation file.");
        return;
    }
    // The grid is cleared only after the file has been read successfully, so a refused file leaves
    // the current rows in place.
    ResetGrid();
    for (const QxEquationEntry& e : *entries) {
        AddNumberedRow();
        // The row just added is the last one, whatever the grid held before.
        const int row = Grid()->GetRows() - 1;
        SetCell(row, 1, QStringLiteral(" ") + QString::fromStdString(e.duration));
        SetCell(row, 2, QStringLiteral(" ") + QString::fromStdString(e.equation));
    }
    // Restores the blank row at the end; without it BuildSegments would drop the last loaded
    // segment.
    AddNumberedRow();
    Grid()->SetRow(1);
    Grid()->SetCol(1);
}

// Writes the cell texts without their leading space, which OnLoad puts back, so the padding never
// reaches the file. Cancelling the dialog changes nothing, not even the remembered folder.
void QxDialogNewAwgFormula::OnSave()
{
    qx::ui::FileDialogRequest r;
    r.parent = this;
    r.filter = Text(IDS_FILTER_EQUATION_NAME);
    r.defaultExtension = Text(IDS_EQUATION_EXTENSION);
    r.folder = QString::fromStdString(QxResolveFolder(QxApp().equationPath).string());
    r.overwritePrompt = true;
    const QString file = qx::ui::dialogService().saveFile(r);
    if (file.isEmpty())
        return;
    QxApp().equationPath = Utf8(FolderOf(file));
    std::vector<QxEquationEntry> entries;
    for (int row = 1; row < Grid()->GetRows(); ++row)
        entries.push_back({Utf8(CellText(row, 1)), Utf8(CellText(row, 2))});
    std::string error;
    if (!QxWriteEquationFile(std::filesystem::path(Utf8(file)), entries, &error))
        Tell(qx::ui::formatText("The equation file %s cannot be written: %s", Utf8(file), error));
}

// Commands from the grid and the two buttons are consumed whatever their code. The rest goes to
// the base page, which checks the numeric fields.
bool QxDialogNewAwgFormula::onCommand(std::uint32_t id, int code)
{
    switch (static_cast<int>(id)) {
        case E::kGrid:
            if (code == qx::ui::NM_DBLCLK)
                OnGridDblClick();
            return true;
        case E::kLoad:
            if (code == qx::ui::BN_CLICKED)
                OnLoad();
            return true;
        case E::kSave:
            if (code == qx::ui::BN_CLICKED)
                OnSave();
            return true;
        default:
            return QxGenKindPage::onCommand(id, code);
    }
}

// ---------------------------------------------------------------------------
// Predefined

QxDialogNewAwgPredefined::QxDialogNewAwgPredefined(QWidget* parent)
    : QxGenKindPage(Built<kPredefinedTemplate>(), parent)
{}

bool QxDialogNewAwgPredefined::onInitDialog()
{
    QxGenKindPage::onInitDialog();
    AddNumber(P::kAmplitude, 0, kMaxPercent, 100);
    AddNumber(P::kOffset, -kMaxOffsetPercent, kMaxOffsetPercent, 0);
    SpinRange(this, P::kAmplitudeSpin, 0, static_cast<int>(kMaxPercent));
    SpinRange(this, P::kOffsetSpin, -static_cast<int>(kMaxOffsetPercent), static_cast<int>(kMaxOffsetPercent));
    // The preview is made a child of the bordered label, so Qt deletes it and its layout along
    // with the pane. The margin of 1 keeps it from covering the frame. It shows nothing until
    // OnSelectFile accepts a file.
    if (QWidget* pane = qx::ui::item(this, P::kPreview)) {
        auto* layout = new QVBoxLayout(pane);
        layout->setContentsMargins(1, 1, 1, 1);
        m_preview = new QxPreview(pane);
        m_preview->SetShow(false);
        layout->addWidget(m_preview);
    }
    SetDlgItemPath(this, P::kPath, "No file selected.");
    return true;
}

void QxDialogNewAwgPredefined::OnSelectFile()
{
    const QString filter =
        Text(IDS_FILTER_SIG_NAME) + QStringLiteral(" (") + Text(IDS_FILTER_SIG_PATTERN) + QStringLiteral(")");
    const QString start = Text(IDS_DEFAULT_SIGNAL_FOLDER);
    // An empty folder text is passed on as no folder instead of being resolved as a path.
    const QString folder = start.isEmpty() ? QString() : QString::fromStdString(QxResolveFolder(Utf8(start)).string());
    QxSigOpenDialog dialog(Text(IDS_LOAD_CHANNEL_TITLE), filter, folder, this);
    // Only the first chosen name is used, even if the dialog returns several.
    if (dialog.doModal() != qx::IDOK || dialog.GetPathNames().isEmpty())
        return;
    const std::string path = Utf8(dialog.GetPathNames().front());
    std::int32_t records = 0, pre = 0, post = 0;
    const bool fits = ProbeSignalFile(path, records, pre, post);
    // The sum is formed in 64 bits because two 32-bit counts can overflow: 2,000,000,000 plus
    // 2,000,000,000 would not fit. A file that fails the probe gets the same message as one that
    // is too long.
    if (!fits || static_cast<std::int64_t>(pre) + post > kQxMaxWaveformSamples) {
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_FILE_TOO_LARGE));
        return;  // the previous file stays
    }
    // Stored only after the checks, so the file used on OK, the preview and the path label all
    // refer to the same accepted file.
    m_file = QString::fromStdString(path);
    if (m_preview) {
        m_preview->SetFile(path);
        m_preview->SetShow(true);
        m_preview->update();
    }
    SetDlgItemPath(this, P::kPath, path);
}

// Passes on the path of the chosen file, not its samples. With no file selected or no usable
// system it returns true without adding a channel.
bool QxDialogNewAwgPredefined::OnNewOK()
{
    if (m_file.isEmpty()) {
        Tell("No file selected.");
        return true;
    }
    QxSystem* system = ActiveSystem();
    if (!system)
        return true;
    QxGenWaveformInfo info;
    info.waveformType = kWaveformFile;
    info.waveformFile = Utf8(m_file);
    info.amplitude = static_cast<double>(Number(P::kAmplitude)) / 100.0;
    info.offset = static_cast<double>(Number(P::kOffset)) / 100.0;
    AddGeneratorChannel(*system, std::move(info));
    return true;
}

// The select button is consumed here; the numeric fields depend on the call to the base page.
bool QxDialogNewAwgPredefined::onCommand(std::uint32_t id, int code)
{
    if (static_cast<int>(id) == P::kSelect) {
        if (code == qx::ui::BN_CLICKED)
            OnSelectFile();
        return true;
    }
    return QxGenKindPage::onCommand(id, code);
}

// ---------------------------------------------------------------------------
// Standard

QxDialogNewAwgStandard::QxDialogNewAwgStandard(QWidget* parent) : QxGenKindPage(Built<kStandardTemplate>(), parent) {}

bool QxDialogNewAwgStandard::onInitDialog()
{
    QxGenKindPage::onInitDialog();
    if (auto* shapes = qx::ui::item<QComboBox>(this, S::kShape)) {
        // OnNewOK recognises the shape by comparing these texts, so a renamed or translated entry
        // must be changed there too, or it becomes kShapeUnknown.
        shapes->addItems({QStringLiteral("Sine"), QStringLiteral("Square"), QStringLiteral("Triangle")});
        shapes->setCurrentIndex(0);
    }
    AddNumber(S::kDuty, 0, kMaxPercent, 50);
    AddNumber(S::kSamples, kMinSamples, kMaxSamples, 1600);
    AddNumber(S::kAmplitude, 0, kMaxPercent, 100);
    AddNumber(S::kOffset, -kMaxOffsetPercent, kMaxOffsetPercent, 0);
    SpinRange(this, S::kDutySpin, 0, static_cast<int>(kMaxPercent));
    // The upper end of the spin is set apart from kMaxSamples. The limit of the field itself comes
    // from its registration above and from the clamp in OnSamplesDelta.
    SpinRange(this, S::kSamplesSpin, static_cast<int>(kMinSamples), 32767);
    SpinRange(this, S::kAmplitudeSpin, 0, static_cast<int>(kMaxPercent));
    SpinRange(this, S::kOffsetSpin, -static_cast<int>(kMaxOffsetPercent), static_cast<int>(kMaxOffsetPercent));
    return true;
}

// Uses only the direction of the step, not its size: from 1600, a delta of 5 gives 1601 and a
// delta of -5 gives 1599. Starting from Number includes text just typed, and registering the field
// again both stores and shows the result. At either limit the value stays put.
void QxDialogNewAwgStandard::OnSamplesDelta(int delta)
{
    const std::int64_t value = Number(S::kSamples) + (delta > 0 ? 1 : -1);
    AddNumber(S::kSamples, kMinSamples, kMaxSamples, std::clamp(value, kMinSamples, kMaxSamples));
}

bool QxDialogNewAwgStandard::OnNewOK()
{
    QxSystem* system = ActiveSystem();
    if (!system)
        return true;
    const QString shape = qx::ui::itemText(this, S::kShape);
    QxGenWaveformInfo info;
    info.waveformType = kWaveformStandard;
    // The chain compares the visible text instead of the index, so reordering the entries does no
    // harm. Text that matches none of the three gives kShapeUnknown.
    info.shape = shape == QLatin1String("Square")     ? kShapeSquare
                 : shape == QLatin1String("Sine")     ? kShapeSine
                 : shape == QLatin1String("Triangle") ? kShapeTriangle
                                                      : kShapeUnknown;
    info.duty = static_cast<double>(Number(S::kDuty)) / 100.0;
    // Number has already clamped the value to kMaxSamples, which must therefore stay within the
    // range of a 32-bit integer.
    info.sampleCount = static_cast<std::int32_t>(Number(S::kSamples));
    info.amplitude = static_cast<double>(Number(S::kAmplitude)) / 100.0;
    info.offset = static_cast<double>(Number(S::kOffset)) / 100.0;
    AddGeneratorChannel(*system, std::move(info));
    return true;
}

// Steps of the samples spin are turned into changes of its field here, since that spin has no
// buddy. A notification without data is ignored but still counts as handled.
bool QxDialogNewAwgStandard::onCommand(std::uint32_t id, int code)
{
    if (static_cast<int>(id) == S::kSamplesSpin) {
        if (code == qx::ui::UDN_DELTAPOS)
            if (const auto* n = notifyData<qx::ui::NotifyUpDown>())
                OnSamplesDelta(n->delta);
        return true;
    }
    return QxGenKindPage::onCommand(id, code);
}

// ---------------------------------------------------------------------------

void QxRegisterGeneratorKindPages(const std::function<void(QxPageSlot, QxPageFactory)>& add)
{
    // The factories capture nothing, so they may be kept and called after this function returns.
    // Each call makes a new page under the given parent and ignores the owner argument; the
    // equation parser is likewise created only then.
    add(QxPageSlot::NewEquation,
        [](QWidget* parent, const QxPageOwner&) { return QxMakePageHandle(new QxDialogNewAwgFormula(parent)); });
    add(QxPageSlot::NewPredefined,
        [](QWidget* parent, const QxPageOwner&) { return QxMakePageHandle(new QxDialogNewAwgPredefined(parent)); });
    add(QxPageSlot::NewStandard,
        [](QWidget* parent, const QxPageOwner&) { return QxMakePageHandle(new QxDialogNewAwgStandard(parent)); });
}
