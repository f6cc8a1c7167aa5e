/*
 * Builds the two property pages of spectrum windows and moves values between their controls and a
 * trace or a view. On the trace page a command changes a remembered value or a field's text, then
 * Apply reads the page, writes the settings to the trace and its buffer, and reads them back
 * through UpdateFromTrace. A change leaves the update mark and the compute button showing until a
 * posted message reaches HideUpdate. The view page remembers no numbers: ApplyField and the step
 * methods write to the view, and ShowWindow rewrites the fields from it. Both pages need their
 * trace or view set before create(), because onInitDialog fills the controls from it.
 */
#include "app/ui/pages/fftpages.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "app/core/helpers.h"
#include "app/display/ffttrace.h"
#include "app/display/fftview.h"
#include "app/model/derivedlimits.h"
#include "app/res/commandids.h"
#include "app/res/images.h"
#include "app/signals/fftbuffer.h"
#include "app/ui/controls/channelslist.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/pages/pagetools.h"
#include "platform/text/text.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/message.h"
#include "platform/ui/services.h"

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace Id = QxFFTPageIds;

namespace {

// Held in 64 bits so that sums and steps are worked out in 64 bits and clamped before they are
// narrowed: 2147483647 + 1 becomes 2147483648 and comes back as 2147483647 instead of overflowing.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// The spins here have no AutoBuddy flag; the page writes the stepped numbers itself. The caption
// "8888" lasts until UpdateFromTrace puts the average count there. "Update" has its own id, unlike
// the other labels, because it is shown and hidden.
constexpr qx::ui::ControlDef kTraceControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Type:", 2, 4, 29, 8, 0},
    {Id::kType, Ctl::ComboDropList, "", 31, 2, 70, 60, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Window:", 2, 17, 29, 8, 0},
    {Id::kWindow, Ctl::ComboDropList, "", 31, 15, 70, 80, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Pts:", 102, 4, 13, 8, 0},
    {Id::kPoints, QxCtl::SmartEdit, "", 115, 2, 34, 12, 0},
    {Id::kPointsSpin, Ctl::Spin, "", 149, 2, 8, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Off:", 102, 17, 13, 8, 0},
    {Id::kOffset, QxCtl::SmartEdit, "", 115, 15, 34, 12, 0},
    {Id::kOffsetSpin, Ctl::Spin, "", 149, 15, 8, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Averaging", 2, 31, 35, 8, 0},
    {Id::kAverage, Ctl::PushLikeCheck, "8888", 38, 29, 23, 12, 0},
    {Id::kCountSpin, Ctl::Spin, "", 62, 29, 9, 12, 0},
    {Id::kRunning, Ctl::CheckBox, "Running", 73, 30, 40, 10, 0},
    {Id::kUpdate, Ctl::Label, "Update", 115, 31, 25, 8, 0},
    {Id::kComputeNow, Ctl::PushButton, "*", 141, 29, 14, 12, 0},
};
constexpr qx::ui::DialogTemplate kTraceTemplate{Id::kTraceIDD, nullptr, 157, 42, kTraceControls};

// Each spin with its field; the spin beside both dB spins moves both limits.
constexpr qx::ui::ControlDef kViewControls[] = {
    {qx::ui::IDC_STATIC, Ctl::GroupBox, "Horizontal", 2, 0, 84, 40, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Center", 6, 12, 25, 8, 0},
    {Id::kCenterEdit, Ctl::Edit, "", 31, 10, 44, 12, 0},
    {Id::kCenterSpin, Ctl::Spin, "", 75, 10, 9, 12, F::AutoBuddy},
    {qx::ui::IDC_STATIC, Ctl::Label, "Span", 6, 26, 25, 8, 0},
    {Id::kSpanEdit, Ctl::Edit, "", 31, 24, 44, 12, 0},
    {Id::kSpanSpin, Ctl::Spin, "", 75, 24, 9, 12, F::AutoBuddy},
    {qx::ui::IDC_STATIC, Ctl::GroupBox, "Vertical", 88, 0, 76, 40, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Max", 92, 12, 17, 8, 0},
    {Id::kMaxEdit, Ctl::Edit, "", 109, 10, 36, 12, 0},
    {Id::kMaxSpin, Ctl::Spin, "", 145, 10, 9, 12, F::AutoBuddy},
    {qx::ui::IDC_STATIC, Ctl::Label, "Min", 92, 26, 17, 8, 0},
    {Id::kMinEdit, Ctl::Edit, "", 109, 24, 36, 12, 0},
    {Id::kMinSpin, Ctl::Spin, "", 145, 24, 9, 12, F::AutoBuddy},
    {Id::kBothSpin, Ctl::Spin, "", 154, 10, 8, 26, 0},
    {Id::kTraceList, QxCtl::ChannelsList, "", 168, 2, 77, 38, 0},
};
constexpr qx::ui::DialogTemplate kViewTemplate{Id::kViewIDD, nullptr, 247, 42, kViewControls};

// The template is a reference argument, so it must have static storage. The page constructors call
// this while building their base, which registers the SmartEdit and ChannelsList kinds before the
// base sees a template that uses them. Registration is asked for again with each page built.
template <const qx::ui::DialogTemplate& T>
const qx::ui::DialogTemplate* Template()
{
    QxRegisterControlKinds();
    return &T;
}

bool Checked(const QWidget* page, int id) { return qx::ui::itemCheck(page, id) == 1; }

// Blocks the button's signals during the change, so that a refresh from the trace is not taken for
// a click by the user.
void SetSilentCheck(const QWidget* page, int id, bool on)
{
    if (auto* b = qx::ui::item<QAbstractButton>(page, id)) {
        const QSignalBlocker quiet(b);
        qx::ui::setItemCheck(page, id, on ? 1 : 0);
    }
}

// An index of -1 clears the selection. The signals stay blocked because the kType handler would
// turn a reported -1 into type 0 and apply it to the trace.
void SelectSilently(const QWidget* page, int id, int index)
{
    if (auto* list = qx::ui::item<QComboBox>(page, id)) {
        const QSignalBlocker quiet(list);
        list->setCurrentIndex(index);
    }
}

// Clears first, so filling again gives no duplicates. The order of the texts matters: an entry's
// index is the very number exchanged with the trace as type or window.
void Fill(const QWidget* page, int id, std::initializer_list<const char*> texts)
{
    if (auto* list = qx::ui::item<QComboBox>(page, id)) {
        const QSignalBlocker quiet(list);
        list->clear();
        for (const char* text : texts)
            list->addItem(QString::fromLatin1(text));
    }
}

// Calls one of the buffer's getters through a member pointer. The fallback stands in both for a
// null buffer and for a failed call, so callers need no test of their own; 1 for the count means
// no averaging.
std::int32_t Long(HRESULT (QxFFTBuffer::*get)(LONG*), QxFFTBuffer* buffer, std::int32_t fallback)
{
    LONG value = 0;
    return buffer && SUCCEEDED((buffer->*get)(&value)) ? static_cast<std::int32_t>(value) : fallback;
}

}  // namespace

// The negated comparison also catches NaN, which is false against any number, so NaN, infinity,
// negative values and values up to 10 all step by 1.
double QxSpectrumSpanStep(double s)
{
    if (!(s > 10.0) || !std::isfinite(s))
        return 1.0;
    // Digits of the integer part, counted with integers.
    const double whole = std::min(std::floor(s), 1e300);
    // Counts by repeated division, which keeps exact powers of ten right: 1000, 100 and 10 each
    // add a digit to the first, giving 4. The cap of 1e300 above bounds the number of rounds.
    int digits = 1;
    for (double v = whole; v >= 10.0; v /= 10.0)
        ++digits;
    // Two digits fewer than the integer part: 99999 has 5 digits and gives 1000, while 10.5 has 2,
    // so the loop does not run and the step stays 1.
    double step = 1.0;
    for (int i = 0; i < digits - 2; ++i)
        step *= 10.0;
    return step;
}

// ---------------------------------------------------------------------------
// Spectrum trace page
// ---------------------------------------------------------------------------

QxFFTTracePrprtDlg::QxFFTTracePrprtDlg(QWidget* parent) : Page(Template<kTraceTemplate>(), parent) {}

// The trace is held as a plain pointer that does not notice its end, so ClearTrace must be called
// before the trace goes; the methods that use it test for null.
bool QxFFTTracePrprtDlg::Create(CAxTrace* trace)
{
    m_trace = trace;
    return create();
}

// The lists are filled before UpdateFromTrace because an index cannot be selected in an empty
// list. m_pending starts out true, so the hide posted at the end really hides the update controls
// instead of returning early. Without an icon the button keeps its "*".
bool QxFFTTracePrprtDlg::onInitDialog()
{
    Page::onInitDialog();
    Fill(this, Id::kType, {"Full Scale (dBfs)", "1 milliwatt (dBm)", "1 Volt (dBV)"});
    Fill(this, Id::kWindow, {"Rect", "Parzen", "Hanning", "Welch", "Hamming", "ExactBlackman", "BlackmanHarris"});
    if (auto* star = qx::ui::item<QAbstractButton>(this, Id::kComputeNow)) {
        const QImage icon = qxres::icon(478);
        if (!icon.isNull()) {
            star->setIcon(QIcon(QPixmap::fromImage(icon)));
            star->setText(QString());
        }
    }
    UpdateFromTrace();
    PostHideUpdate();
    return true;
}

std::string QxFFTTracePrprtDlg::GetChannelName() const { return m_trace ? m_trace->GetChannelName() : std::string(); }

void QxFFTTracePrprtDlg::UpdateFromTrace()
{
    if (!m_trace)
        return;
    QxFFTBuffer* fft = m_trace->GetFFTBuffer();
    // A count of 1 or less means averaging is off. That branch leaves m_averageCount alone, so a
    // count of 8 switched off and on again comes back as 8.
    const std::int32_t n = Long(&QxFFTBuffer::GetAverageCount, fft, 1);
    if (n <= 1) {
        SetSilentCheck(this, Id::kAverage, false);
        qx::ui::showItem(this, Id::kCountSpin, false);
        SetSilentCheck(this, Id::kRunning, false);
        qx::ui::enableItem(this, Id::kRunning, false);
    } else {
        SetSilentCheck(this, Id::kAverage, true);
        qx::ui::showItem(this, Id::kCountSpin, true);
        m_averageCount = n;
        qx::ui::enableItem(this, Id::kRunning, true);
        SetSilentCheck(this, Id::kRunning, Long(&QxFFTBuffer::GetAverageRunning, fft, 0) != 0);
    }
    qx::ui::setItemText(this, Id::kAverage, QString::number(n));
    m_shownPoints = m_trace->GetSize();
    m_shownOffset = m_trace->GetOffset();
    QxShowItemInt(this, Id::kPoints, m_shownPoints);
    QxShowItemInt(this, Id::kOffset, m_shownOffset);
    // Values outside the known ranges are replaced, window by 5 (ExactBlackman), and the next
    // Apply writes the replacement to the trace. Types 3 and 4 stay in m_type although the list
    // cannot show them, so changing another setting writes them back unchanged.
    const std::int32_t type = m_trace->GetFFTType();
    const std::int32_t window = m_trace->GetWindowType();
    m_type = type >= 0 && type <= 4 ? type : 0;
    m_window = window >= 0 && window <= 6 ? window : 5;
    // Types 3 and 4 are not in the list: no selection shows.
    SelectSilently(this, Id::kType, m_type <= 2 ? m_type : -1);
    SelectSilently(this, Id::kWindow, m_window);
}

// Compares the remembered numbers, not the text in the fields, so typed points or offset count
// only after Apply has parsed them. For averaging, a trace count of 1 differs when the check is
// on; a trace count of 8 differs when the check is off or the page remembers, say, 9.
bool QxFFTTracePrprtDlg::Differs() const
{
    if (!m_trace)
        return false;
    QxFFTBuffer* fft = m_trace->GetFFTBuffer();
    const std::int32_t n = Long(&QxFFTBuffer::GetAverageCount, fft, 1);
    const bool running = Long(&QxFFTBuffer::GetAverageRunning, fft, 0) != 0;
    const bool averaging = Checked(this, Id::kAverage);
    return m_shownPoints != m_trace->GetSize() || m_shownOffset != m_trace->GetOffset() ||
           m_type != m_trace->GetFFTType() || m_window != m_trace->GetWindowType() ||
           Checked(this, Id::kRunning) != running || (n == 1 && averaging) ||
           (n > 1 && (!averaging || m_averageCount != n));
}

void QxFFTTracePrprtDlg::onOK() { Apply(); }

void QxFFTTracePrprtDlg::Apply()
{
    if (!m_trace)
        return;
    // Both numbers are read before anything is applied: one without a
    // number refuses the whole apply.
    const std::optional<std::int64_t> points = QxReadItemInt(this, Id::kPoints);
    const std::optional<std::int64_t> offset = QxReadItemInt(this, Id::kOffset);
    // The refresh also takes back a type, window or count that the calling handler had already
    // stored in its member, so a refused apply leaves page and trace in agreement.
    if (!points || !offset) {
        qx::ui::beep();
        UpdateFromTrace();
        return;
    }
    // One flag serves both numbers, so two values out of range still give a single beep. Points
    // start at 1 and offset at 0: typed points of 0 become 1.
    bool clamped = false;
    m_shownPoints = static_cast<std::int32_t>(QxClamp(*points, 1, kInt32Max, clamped));
    m_shownOffset = static_cast<std::int32_t>(QxClamp(*offset, 0, kInt32Max, clamped));
    if (clamped)
        qx::ui::beep();
    // This must be worked out before the setters run, since afterwards page and trace agree. The
    // button's enabled state stands for an earlier change not yet computed, so applying again
    // without a change keeps the mark.
    const QWidget* star = qx::ui::item<QWidget>(this, Id::kComputeNow);
    const bool pending = Differs() || (star && star->isEnabled());
    // Averaging needs at least 2, so a checked box never sends less: the initial -1 becomes 2 on
    // the first check, and stepping down from 2 to 1 is raised to 2 again. Clearing the box is
    // what turns averaging off.
    const std::int32_t count = Checked(this, Id::kAverage) ? std::max(m_averageCount, 2) : 1;
    const bool running = Checked(this, Id::kRunning);
    // The setters refresh the page from the trace: every value is taken
    // before the first of them.
    const std::int32_t type = m_type;
    const std::int32_t window = m_window;
    const std::int32_t size = m_shownPoints;
    const std::int32_t start = m_shownOffset;
    CAxTrace* trace = m_trace;
    if (QxFFTBuffer* fft = trace->GetFFTBuffer()) {
        fft->SetAverageCount(count);
        // With averaging off the buffer's running flag is left as it was, so that the kAverage
        // handler can read it back when the box is checked again.
        if (count > 1)
            fft->SetAverageRunning(running ? 1 : 0);
    }
    trace->SetFFTType(type);
    trace->SetWindowType(window);
    trace->SetSize(size);
    trace->SetOffset(start);
    UpdateFromTrace();
    if (pending)
        ShowPending();
    else
        PostHideUpdate();
}

// Enabling the button matters beyond its look: Apply reads that state to tell whether an earlier
// change still waits for its computation.
void QxFFTTracePrprtDlg::ShowPending()
{
    m_pending = true;
    qx::ui::enableItem(this, Id::kComputeNow, true);
    qx::ui::showItems(this, {Id::kComputeNow, Id::kUpdate}, true);
}

// Going through the message queue lets the handler that asked finish first; onMessage then calls
// HideUpdate.
void QxFFTTracePrprtDlg::PostHideUpdate() { qx::ui::postMessage(this, kMsgHidePendingUpdate, 0, 0); }

void QxFFTTracePrprtDlg::HideUpdate()
{
    // When the button does not exist yet, m_pending stays set, so a later message can still hide
    // the controls.
    if (!m_pending || !qx::ui::item<QWidget>(this, Id::kComputeNow))
        return;
    m_pending = false;
    qx::ui::enableItem(this, Id::kComputeNow, false);
    qx::ui::showItems(this, {Id::kComputeNow, Id::kUpdate}, false);
}

std::intptr_t QxFFTTracePrprtDlg::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                                            bool& handled)
{
    if (msg == kMsgHidePendingUpdate) {
        handled = true;
        HideUpdate();
        return 0;
    }
    return Page::onMessage(msg, wParam, lParam, handled);
}

// Steps from the last applied number, so text typed but not applied is overwritten. The result
// goes through the field because Apply reads it there; Apply also takes the offset field, and an
// offset without a number refuses the step too.
void QxFFTTracePrprtDlg::OnPointsSpin(bool up)
{
    const std::int64_t next = std::min(QxSpectrumPointsStep(m_shownPoints, up), kInt32Max);
    QxShowItemInt(this, Id::kPoints, next);
    Apply();
}

bool QxFFTTracePrprtDlg::onCommand(std::uint32_t id, int code)
{
    const int control = static_cast<int>(id);
    if (code == qx::ui::UDN_DELTAPOS) {
        // The spins keep their reversed default range: the increase arrow
        // reports -1. The page applies each step itself.
        const auto* n = notifyData<qx::ui::NotifyUpDown>();
        setNotifyResult(1);
        if (!n || !m_trace)
            return true;
        const bool up = n->delta < 0;
        if (control == Id::kPointsSpin) {
            OnPointsSpin(up);
        } else if (control == Id::kOffsetSpin) {
            const std::int64_t next =
                std::clamp<std::int64_t>(std::int64_t(m_shownOffset) + (up ? 1 : -1), 0, kInt32Max);
            QxShowItemInt(this, Id::kOffset, next);
            Apply();
        } else if (control == Id::kCountSpin) {
            // A result of 0 or 1 is allowed here because Apply raises it to 2 and the refresh then
            // stores the count the buffer reports.
            m_averageCount = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(std::int64_t(m_averageCount) + (up ? 1 : -1), 0, kInt32Max));
            Apply();
        }
        return true;
    }
    switch (control) {
        case Id::kType:
            if (code == qx::ui::CBN_SELCHANGE) {
                // The item's index is the type itself. No selection (-1) falls back to 0.
                const int index = qx::ui::item<QComboBox>(this, Id::kType)->currentIndex();
                m_type = index >= 0 && index <= 4 ? index : 0;
                Apply();
            }
            return true;
        case Id::kWindow:
            if (code == qx::ui::CBN_SELCHANGE) {
                const int index = qx::ui::item<QComboBox>(this, Id::kWindow)->currentIndex();
                m_window = index >= 0 && index <= 6 ? index : 5;
                Apply();
            }
            return true;
        case Id::kAverage:
            if (code == qx::ui::BN_CLICKED && m_trace) {
                // While the count was 1, UpdateFromTrace kept "Running" clear. It is set from the
                // buffer before Apply, which would otherwise read the clear box and switch running
                // off.
                if (Checked(this, Id::kAverage)) {
                    qx::ui::showItem(this, Id::kCountSpin, true);
                    SetSilentCheck(this, Id::kRunning,
                                   Long(&QxFFTBuffer::GetAverageRunning, m_trace->GetFFTBuffer(), 0) != 0);
                } else {
                    qx::ui::showItem(this, Id::kCountSpin, false);
                }
                Apply();
            }
            return true;
        case Id::kRunning:
            if (code == qx::ui::BN_CLICKED)
                Apply();
            return true;
        case Id::kComputeNow:
            // Only wakes the buffer. The mark and this button stay until the hide message arrives.
            if (code == qx::ui::BN_CLICKED && m_trace)
                if (QxFFTBuffer* fft = m_trace->GetFFTBuffer())
                    fft->Wake();
            return true;
        default:
            return Page::onCommand(id, code);
    }
}

// ---------------------------------------------------------------------------
// Spectrum view page
// ---------------------------------------------------------------------------

QxFFTViewGeneralPrprtDlg::QxFFTViewGeneralPrprtDlg(QWidget* parent) : Page(Template<kViewTemplate>(), parent) {}

// The guard follows the view's widget and becomes null when the widget is destroyed; View() then
// returns null, so the plain pointer is not used after that.
bool QxFFTViewGeneralPrprtDlg::Create(QxAxView* view)
{
    m_view = view;
    m_guard = view;
    return create();
}

QxChannelsListCtrl* QxFFTViewGeneralPrprtDlg::List() const
{
    return qx::ui::item<QxChannelsListCtrl>(this, Id::kTraceList);
}

bool QxFFTViewGeneralPrprtDlg::onInitDialog()
{
    Page::onInitDialog();
    Refresh();
    return true;
}

void QxFFTViewGeneralPrprtDlg::Refresh()
{
    if (QxChannelsListCtrl* list = List())
        list->FillFromSpectrumView(View());
    ShowWindow();
}

QString QxFFTViewGeneralPrprtDlg::FrequencyText(double hertz)
{
    return QString::fromStdString(FormatEngineeringValue(hertz, "Hz"));
}

QString QxFFTViewGeneralPrprtDlg::DecibelText(double decibels)
{
    return QString::fromStdString(qx::formatFixed(decibels, std::round(decibels) == decibels ? 0 : 1) + " dB");
}

void QxFFTViewGeneralPrprtDlg::ShowWindow(int typedField)
{
    const QxAxView* view = View();
    if (!view)
        return;
    const std::pair<int, QString> fields[] = {
        {Id::kCenterEdit, FrequencyText(view->GetHorizontalCenter())},
        {Id::kSpanEdit, FrequencyText(view->GetHorizontalSpan())},
        {Id::kMaxEdit, DecibelText(view->GetVerticalMaximum())},
        {Id::kMinEdit, DecibelText(view->GetVerticalMinimum())},
    };
    for (const auto& [id, text] : fields) {
        QWidget* field = qx::ui::item(this, id);
        // A field being typed into keeps the user's text until it is applied
        // or stepped (the spin beside both dB fields steps both).
        const bool stepped =
            id == typedField || (typedField == Id::kBothSpin && (id == Id::kMaxEdit || id == Id::kMinEdit));
        // Text that is already right is not set again. The stepped or applied field is written
        // even with the focus, since its old text no longer matters.
        if (field && (stepped || !field->hasFocus()) && qx::ui::itemText(this, id) != text) {
            const QSignalBlocker quiet(field);
            qx::ui::setItemText(this, id, text);
        }
    }
}

void QxFFTViewGeneralPrprtDlg::ApplyField(int id)
{
    QxAxView* view = View();
    if (!view)
        return;
    // Compares with the text the view's value would show now. Leaving an untouched field therefore
    // does not write the rounded display back: a limit of -82.54 shown with one decimal keeps its
    // second one.
    const std::string text = qx::ui::itemText(this, id).toStdString();
    const std::string shown =
        (id == Id::kCenterEdit || id == Id::kSpanEdit)
            ? FrequencyText(id == Id::kCenterEdit ? view->GetHorizontalCenter() : view->GetHorizontalSpan())
                  .toStdString()
            : DecibelText(id == Id::kMaxEdit ? view->GetVerticalMaximum() : view->GetVerticalMinimum()).toStdString();
    if (text == shown)
        return;  // nothing typed
    if (!HasLeadingNumber(text)) {
        qx::ui::beep();
    } else {
        switch (id) {
            case Id::kCenterEdit:
                view->SetHorizontalCenter(ParseFrequencyText(text));
                break;
            case Id::kSpanEdit:
                view->SetHorizontalSpan(ParseFrequencyText(text));
                break;
            case Id::kMaxEdit:
                view->SetVerticalMaximum(qx::parseLeadingDouble(text));
                break;
            default:
                view->SetVerticalMinimum(qx::parseLeadingDouble(text));
                break;
        }
    }
    // The field shows what the view took (it clamps).
    ShowWindow(id);
}

// Rounds both limits down to a multiple of 5 before stepping, and writes both back, so the limit
// not stepped is aligned too. With -83 and -2, Max up starts from -85 and -5 and gives -85 and 0.
void QxFFTViewGeneralPrprtDlg::StepVertical(int id, bool up)
{
    QxAxView* view = View();
    if (!view)
        return;
    double lo = 5.0 * std::floor(view->GetVerticalMinimum() / 5.0);
    double hi = 5.0 * std::floor(view->GetVerticalMaximum() / 5.0);
    const double step = up ? 5.0 : -5.0;
    if (id == Id::kMaxSpin || id == Id::kBothSpin)
        hi += step;
    if (id == Id::kMinSpin || id == Id::kBothSpin)
        lo += step;
    view->SetVerticalMinimum(lo);
    view->SetVerticalMaximum(hi);
    Refresh();
}

// The step comes from the value before the move, so up and down do not always cancel: 1000 steps
// down by 100 to 900, and 900 steps up by 10 to 910.
void QxFFTViewGeneralPrprtDlg::StepHorizontal(int id, bool up)
{
    QxAxView* view = View();
    if (!view)
        return;
    if (id == Id::kSpanSpin) {
        const double s = view->GetHorizontalSpan();
        const double step = QxSpectrumSpanStep(s);
        view->SetHorizontalSpan(up ? s + step : s - step);
    } else {
        const double c = view->GetHorizontalCenter();
        const double step = QxSpectrumSpanStep(c);
        view->SetHorizontalCenter(up ? c + step : c - step);
    }
    Refresh();
}

bool QxFFTViewGeneralPrprtDlg::onCommand(std::uint32_t id, int code)
{
    const int control = static_cast<int>(id);
    if (code == qx::ui::UDN_DELTAPOS) {
        const auto* n = notifyData<qx::ui::NotifyUpDown>();
        // Result 1 refuses the spin's own move, as in Win32, because the new value comes from the
        // view. As on the trace page, a negative delta means increase.
        setNotifyResult(1);
        if (!n)
            return true;
        const bool up = n->delta < 0;
        if (control == Id::kMaxSpin || control == Id::kMinSpin || control == Id::kBothSpin)
            StepVertical(control, up);
        else if (control == Id::kSpanSpin || control == Id::kCenterSpin)
            StepHorizontal(control, up);
        // The Refresh inside the step methods skips a field that has the focus. Naming the stepped
        // field here updates it even while the user is in it.
        ShowWindow(control == Id::kBothSpin   ? Id::kBothSpin
                   : control == Id::kMaxSpin  ? Id::kMaxEdit
                   : control == Id::kMinSpin  ? Id::kMinEdit
                   : control == Id::kSpanSpin ? Id::kSpanEdit
                                              : Id::kCenterEdit);
        return true;
    }
    // Tabbing through unchanged fields does nothing, since ApplyField returns when the text
    // matches the view.
    if (code == qx::ui::EN_KILLFOCUS && (control == Id::kCenterEdit || control == Id::kSpanEdit ||
                                         control == Id::kMaxEdit || control == Id::kMinEdit)) {
        ApplyField(control);
        return true;
    }
    return Page::onCommand(id, code);
}

// Applies just the focused field, as the others were applied when they lost the focus. The field
// is then rewritten from the view, so leaving it afterwards finds nothing new to apply.
void QxFFTViewGeneralPrprtDlg::onOK()
{
    for (int id : {Id::kCenterEdit, Id::kSpanEdit, Id::kMaxEdit, Id::kMinEdit})
        if (QWidget* field = qx::ui::item(this, id); field && field->hasFocus())
            ApplyField(id);
}
