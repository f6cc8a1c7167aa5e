/*
 * Gathers the settings of a spectrum trace and, on OK, hands them to a spectrum view that is
 * already open or is opened for the trace. Opening the page fills the combos and creates the
 * spectrum object; after that a spin step or a click on "Running" changes a member and calls
 * ApplySpectrumLimits, which passes the members through that object and shows what comes back. The
 * members hold the current values, and text typed into an edit joins them when a spin step or OK
 * reads it.
 */
#include "app/ui/newdialog/newfftpage.h"

#include <QComboBox>
#include <limits>
#include <optional>

#include "app/display/fftframe.h"
#include "app/display/fftview.h"
#include "app/model/channel.h"
#include "app/model/derivedlimits.h"
#include "app/model/system.h"
#include "app/ui/controls/combobox.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/newdialog/newdialog.h"
#include "app/ui/newdialog/newpages.h"
#include "app/ui/pages/pagetools.h"
#include "components/include/fourier.h"
#include "platform/com/com.h"
#include "platform/ui/controls.h"
#include "platform/ui/dlgtemplate.h"
#include "platform/ui/ids.h"
#include "platform/ui/services.h"

namespace {

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace I = QxNewFftIds;

// The count edit is read-only, so its value comes from the spin alone and OnNewOK takes m_count
// without reading the edit. Points and offset can be typed, so OnNewOK reads both of those edits.
constexpr qx::ui::ControlDef kFftControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Source:", 2, 4, 40, 8, 0},
    {I::kSource, QxCtl::ChannelsCombo, "", 46, 2, 70, 120, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Target window:", 2, 20, 50, 8, 0},
    {I::kTarget, Ctl::ComboDropList, "", 54, 18, 100, 120, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "FFT Type:", 2, 36, 50, 8, 0},
    {I::kScale, Ctl::ComboDropList, "", 54, 34, 100, 80, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Window Type:", 2, 52, 50, 8, 0},
    {I::kWindow, Ctl::ComboDropList, "", 54, 50, 100, 100, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Points:", 2, 70, 50, 8, 0},
    {I::kPoints, Ctl::Edit, "", 54, 68, 50, 12, F::Number},
    {I::kPointsSpin, Ctl::Spin, "", 104, 68, 10, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Start offset:", 2, 86, 50, 8, 0},
    {I::kOffset, Ctl::Edit, "", 54, 84, 50, 12, 0},
    {I::kOffsetSpin, Ctl::Spin, "", 104, 84, 10, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Average count:", 2, 102, 50, 8, 0},
    {I::kCount, Ctl::Edit, "", 54, 100, 50, 12, F::ReadOnly},
    {I::kCountSpin, Ctl::Spin, "", 104, 100, 10, 12, 0},
    {I::kRunning, Ctl::CheckBox, "Running", 120, 100, 50, 10, 0},
};
constexpr qx::ui::DialogTemplate kFftTemplate{I::IDD, "", 202, 150, kFftControls};

// The row order here and in kWindows is part of the interface: OnNewOK passes the selected row
// index to AddTrace, so moving a row changes what an index means.
const char* const kScales[] = {"Full Scale (dBfs)", "1 milliwatt (dBm)", "1 Volt (dBV)"};
const char* const kWindows[] = {"Rect", "Parzen", "Hanning", "Welch", "Hamming", "ExactBlackman", "BlackmanHarris"};
constexpr const char* kViewLimitText =
    "Sorry, you have reached the maximum \nnumber of allowed displays for this system \nand are not allowed to "
    "create any more.";

}  // namespace

QxDialogNewChannelFFT::QxDialogNewChannelFFT(QWidget* parent) : QxNewKindPage(&kFftTemplate, parent)
{
    QxRegisterControlKinds();
}

QxDialogNewChannelFFT::~QxDialogNewChannelFFT() = default;

QxNewKindPage* QxMakeNewFftPage(QWidget* parent) { return new QxDialogNewChannelFFT(parent); }

bool QxDialogNewChannelFFT::onInitDialog()
{
    QxNewKindPage::onInitDialog();
    auto* scale = qx::ui::item<QComboBox>(this, I::kScale);
    for (const char* s : kScales)
        scale->addItem(QString::fromLatin1(s));
    auto* window = qx::ui::item<QComboBox>(this, I::kWindow);
    for (const char* w : kWindows)
        window->addItem(QString::fromLatin1(w));
    // With no active system the page stops here: the scale and window lists are filled but source
    // and target stay empty, and m_spectro stays null, which makes the spins and "Running" do
    // nothing.
    QxSystem* system = QxNewDialogActiveSystem();
    if (!system)
        return true;
    // CoCreateInstance returns a pointer that already carries a reference, and attach hands that
    // reference to m_spectro. If creation fails the page still opens with the defaults 1024, 0 and
    // 1, and OK then uses the typed points without asking a spectrum object.
    ISpectro* spectro = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_Spectro, nullptr, qx::CLSCTX_ALL, IID_ISpectro,
                                   reinterpret_cast<void**>(&spectro))) &&
        spectro)
        m_spectro = qx::ComPtr<ISpectro>::attach(spectro);
    auto* source = qx::ui::item<QComboBox>(this, I::kSource);
    QxComboBoxSink sink(source);
    system->FillChannelCombo(sink, false, false, true, true, false);
    if (source->count() > 0)
        source->setCurrentIndex(0);
    FillTargets(*system);
    scale->setCurrentIndex(0);
    // Row 5 of kWindows, counted from 0, is "ExactBlackman".
    window->setCurrentIndex(5);
    ApplySpectrumLimits();
    return true;
}

// Lists the possible targets, each row carrying the view's address as a number; "New" carries 0,
// which OnNewOK reads as no view. It is offered while the system can still open a view.
void QxDialogNewChannelFFT::FillTargets(QxSystem& system)
{
    auto* target = qx::ui::item<QComboBox>(this, I::kTarget);
    target->clear();
    if (system.CanOpenView())
        target->addItem(QStringLiteral("New"), QVariant::fromValue<qulonglong>(0));
    // The cast gives null when the active view is of another kind or there is none. No row then
    // matches and row 0 stays selected: "New" if it is offered, else the first spectrum view.
    QxAxView* active = dynamic_cast<QxAxView*>(system.GetActiveView());
    int selected = 0;
    for (qx::ui::View* v : system.views()) {
        auto* view = dynamic_cast<QxAxView*>(v);
        if (!view)
            continue;
        QxAxChildFrm* frame = QxAxChildFrm::Of(view);
        const QString caption = frame ? frame->windowTitle() : QString();
        target->addItem(caption.isEmpty() && frame ? frame->frameTitle() : caption,
                        QVariant::fromValue<qulonglong>(reinterpret_cast<std::uintptr_t>(view)));
        // The row just added is the last one. With "New" and two spectrum views, the second of
        // them active, the count is 3 at that point and row 2 gets selected.
        if (view == active)
            selected = target->count() - 1;
    }
    if (target->count() > 0)
        target->setCurrentIndex(selected);
}

void QxDialogNewChannelFFT::ApplySpectrumLimits()
{
    // All four values are put before the first is read back, so the members end up with what the
    // object holds once the whole set is in. A failed get leaves its member as it was.
    if (m_spectro) {
        m_spectro->put_AverageRunning(m_running ? 1 : 0);
        m_spectro->put_Size(m_points);
        m_spectro->put_Offset(m_offset);
        m_spectro->put_AverageCount(m_count);
        LONG v = 0;
        if (SUCCEEDED(m_spectro->get_Size(&v)))
            m_points = v;
        if (SUCCEEDED(m_spectro->get_AverageCount(&v)))
            m_count = v;
        if (SUCCEEDED(m_spectro->get_AverageRunning(&v)))
            m_running = v != 0;
        if (SUCCEEDED(m_spectro->get_Offset(&v)))
            m_offset = v;
    }
    qx::ui::setItemInt(this, I::kCount, m_count);
    qx::ui::setItemInt(this, I::kPoints, m_points);
    qx::ui::setItemInt(this, I::kOffset, m_offset);
    // Running needs more than one average. At a count of 1 the box is disabled and shown
    // unchecked, but m_running is not cleared for that reason, so the check can come back when the
    // count rises to 2.
    qx::ui::enableItem(this, I::kRunning, m_count > 1);
    qx::ui::setItemCheck(this, I::kRunning, (m_running && m_count > 1) ? 1 : 0);
}

bool QxDialogNewChannelFFT::onCommand(std::uint32_t id, int code)
{
    const int n = static_cast<int>(id);
    if (code == qx::ui::UDN_DELTAPOS && (n == I::kPointsSpin || n == I::kCountSpin || n == I::kOffsetSpin)) {
        const int step = QxTakeSpinStep(*this);
        if (!step || !m_spectro)
            return true;  // without a system the spins do nothing
        // Points and count use just the direction of the step, while the offset below moves by its
        // full size.
        const bool up = step > 0;
        constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
        if (n == I::kPointsSpin) {
            // From the size typed, when one is.
            TakeTypedPoints();
            // The cap is applied in 64 bits, before the cast, so a step up from a very large size
            // cannot wrap to a negative one.
            m_points = static_cast<std::int32_t>(std::min(QxSpectrumPointsStep(m_points, up), kMax));
        } else if (n == I::kCountSpin) {
            // Widening m_count first keeps 2147483647 plus 1 from overflowing. At the other end a
            // step down from 1 gives 0, which the clamp turns back into 1.
            m_count =
                static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{m_count} + (up ? 1 : -1), 1, kMax));
        } else {
            // The offset as typed, less the delta (the up arrow adds one);
            // below 1 it is 0.
            const std::int64_t typed = QxReadItemInt(this, I::kOffset).value_or(m_offset);
            // For example, a typed 10 with step -1 gives 9, and a typed -5 with step 1 gives -4
            // and so 0.
            const std::int64_t next = typed + step;
            m_offset = next > 0 ? static_cast<std::int32_t>(std::min(next, kMax)) : 0;
        }
        ApplySpectrumLimits();
        return true;
    }
    if (n == I::kRunning && code == qx::ui::BN_CLICKED) {
        if (!m_spectro)
            return true;
        m_running = qx::ui::itemCheck(this, I::kRunning) != 0;
        ApplySpectrumLimits();
        return true;
    }
    return QxNewKindPage::onCommand(id, code);
}

// Returns true for a number that had to be clamped too: a typed 0 becomes 1 with a beep and counts
// as typed. Without a number m_points keeps its last value.
bool QxDialogNewChannelFFT::TakeTypedPoints()
{
    // As the trace page takes a typed size: a number from 1 up (a beep when
    // it had to be brought into range); the spectrum object then makes it
    // the size it accepts.
    const std::optional<std::int64_t> typed = QxReadItemInt(this, I::kPoints);
    if (!typed)
        return false;
    bool clamped = false;
    m_points = static_cast<std::int32_t>(QxClamp(*typed, 1, std::numeric_limits<std::int32_t>::max(), clamped));
    if (clamped)
        qx::ui::beep();
    return true;
}

// True lets the New dialog close and false keeps it open. The points are settled and shown before
// the source is checked, so a dialog that stays open already displays the accepted size.
bool QxDialogNewChannelFFT::OnNewOK()
{
    QxSystem* system = QxNewDialogActiveSystem();
    if (!system)
        return true;
    // The points as typed, made a size the spectrum accepts (the other
    // values as they stand); without a number the dialog stays open and
    // shows the last size again.
    const bool typed = TakeTypedPoints();
    if (typed && m_spectro) {
        m_spectro->put_Size(m_points);
        LONG accepted = 0;
        if (SUCCEEDED(m_spectro->get_Size(&accepted)))
            m_points = accepted;
    }
    qx::ui::setItemInt(this, I::kPoints, m_points);
    if (!typed) {
        qx::ui::beep();
        return false;
    }
    // A combo without a selection reports -1, which becomes row 0 here and in the scale below.
    const int window = std::max(0, qx::ui::item<QComboBox>(this, I::kWindow)->currentIndex());
    const int scale = std::max(0, qx::ui::item<QComboBox>(this, I::kScale)->currentIndex());
    QxChannel* source = QxComboChannel(qx::ui::item<QComboBox>(this, I::kSource), system);
    if (!source || !source->GetBuffer())
        return false;  // the dialog stays open for another choice
    // An edit without a number falls back on the last offset. The clamp just makes the value fit
    // the 32-bit member: 3000000000 becomes 2147483647.
    const std::int64_t offset = QxReadItemInt(this, I::kOffset).value_or(m_offset);
    m_offset = static_cast<std::int32_t>(std::clamp<std::int64_t>(offset, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    auto* target = qx::ui::item<QComboBox>(this, I::kTarget);
    QxAxView* view = nullptr;
    if (target->currentIndex() >= 0) {
        // The stored address is compared and not dereferenced, so a view closed since the list was
        // filled is simply not found and a new one is opened. The test for 0 matters because the
        // cast of a view of another kind is null as well and would otherwise match "New".
        const auto data = static_cast<std::uintptr_t>(target->currentData().toULongLong());
        // The view is looked up among the system's views again.
        for (qx::ui::View* v : system->views())
            if (reinterpret_cast<std::uintptr_t>(dynamic_cast<QxAxView*>(v)) == data && data != 0)
                view = dynamic_cast<QxAxView*>(v);
    }
    if (!view) {
        // Asked again because the number of views may have changed since FillTargets ran.
        if (!system->CanOpenView()) {
            qx::ui::messageBox(QString::fromLatin1(kViewLimitText));
            return true;
        }
        QxApplication* app = QxGetApp();
        QxMainFrame* frame = app ? app->MainFrame() : nullptr;
        view = frame ? frame->OpenSpectrumView(nullptr) : nullptr;
        if (!view)
            return true;
    }
    // AddTrace shows its own message when it refuses: the dialog stays.
    return view->AddTrace(source->GetBuffer(), window, scale, m_points, m_offset, m_count, m_running) != nullptr;
}
