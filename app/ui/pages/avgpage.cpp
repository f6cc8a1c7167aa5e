#include "app/ui/pages/avgpage.h"

#include <algorithm>
#include <limits>

#include "app/model/applicationcore.h"
#include "app/model/channel.h"
#include "app/signals/avgbuffer.h"
#include "app/signals/directbuffer.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/pages/pagetools.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"

using qx::ui::Ctl;
namespace Id = QxAvgPageIds;
namespace F = qx::ui::CtlFlag;

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

constexpr qx::ui::ControlDef kControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Count:", 2, 4, 22, 8, 0},
    {Id::kCount, QxCtl::SmartEdit, "", 24, 2, 26, 12, 0},
    {Id::kCountSpin, Ctl::Spin, "", 50, 2, 8, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Start:", 2, 17, 22, 8, 0},
    {Id::kStart, QxCtl::SmartEdit, "", 24, 15, 26, 12, 0},
    {Id::kStartSpin, Ctl::Spin, "", 50, 15, 8, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Depth:", 2, 30, 22, 8, 0},
    {Id::kDepth, QxCtl::SmartEdit, "", 24, 28, 26, 12, 0},
    {Id::kDepthSpin, Ctl::Spin, "", 50, 28, 8, 12, 0},
    {Id::kAverage, Ctl::RadioButton, "Average", 59, 3, 38, 10, F::Group},
    {Id::kCoAdd, Ctl::RadioButton, "CoAdd", 98, 3, 31, 10, 0},
    {Id::kReset, Ctl::PushButton, "Reset", 131, 1, 21, 13, F::Group},
    {Id::kMulRec, Ctl::CheckBox, "MulRec", 59, 16, 38, 10, 0},
    {Id::kRunning, Ctl::CheckBox, "Running", 98, 16, 40, 10, 0},
    {Id::kIntResults, Ctl::CheckBox, "Int. results", 59, 29, 50, 10, F::Hidden},
    {Id::kRecLabel, Ctl::Label, "Rec.", 111, 30, 15, 8, 0},
    {Id::kRecord, QxCtl::SmartEdit, "", 126, 28, 18, 12, 0},
    {Id::kRecordSpin, Ctl::Spin, "", 144, 28, 8, 12, 0},
};
constexpr qx::ui::DialogTemplate kTemplate{Id::kIDD, nullptr, 152, 42, kControls};

const qx::ui::DialogTemplate* Template()
{
    QxRegisterControlKinds();
    return &kTemplate;
}

bool Checked(const QWidget* page, int id) { return qx::ui::itemCheck(page, id) == 1; }

}  // namespace

QxAvgControls QxAvgControlsOf(std::int32_t method, bool running, bool multiRecord, bool records)
{
    QxAvgControls c;
    const bool coAdd = method == 1;
    // "MulRec" only for a source of several records, and not beside a
    // running average.
    c.mulRecEnabled = records && !(running && !coAdd);
    c.mulRec = c.mulRecEnabled && multiRecord;
    if (coAdd) {
        // The one flag is the co-add's intermediate results here.
        c.average = false;
        c.coAdd = true;
        c.coAddEnabled = true;
        c.intResults = running;
        c.intResultsEnabled = true;
        c.running = false;
        c.runningEnabled = false;
        c.record = false;
    } else {
        c.average = true;
        c.coAdd = false;
        // A running average leaves no co-add to pick; "MulRec" leaves no
        // running average.
        c.coAddEnabled = !running;
        c.intResults = false;
        c.intResultsEnabled = false;
        c.running = running;
        c.runningEnabled = !c.mulRec;
        c.record = running && records;
    }
    return c;
}

QxVertAvgDlg::QxVertAvgDlg(QWidget* parent, QxChannel* channel) : Page(Template(), parent), m_channel(channel) {}

bool QxVertAvgDlg::Create() { return create(); }

void QxVertAvgDlg::ClearChannel()
{
    m_channel = nullptr;
    m_applyPending = false;
    m_resetPending = false;
    m_retry.Cancel();
}

QxAvgBuffer* QxVertAvgDlg::Buffer() const
{
    return m_channel ? dynamic_cast<QxAvgBuffer*>(m_channel->GetBuffer()) : nullptr;
}

QxAvgSource QxVertAvgDlg::Source() const
{
    // The source's shape, read without waiting (while its buffer is
    // written, the shape it had).
    QxAvgSource s;
    QxChannel* source = m_channel ? m_channel->GetSource1() : nullptr;
    if (!source)
        return s;
    s.captured = source->HasData();
    s.records = source->GetAvailableRecordCount();
    const QxChannelShape shape = source->GetShape();
    s.pre = shape.preTrigger;
    s.post = shape.postTrigger;
    s.resolution = QxResolutionBits(source->GetResolution());
    return s;
}

bool QxVertAvgDlg::SourceHasRecords() const
{
    QxChannel* source = m_channel ? m_channel->GetSource1() : nullptr;
    return source && source->GetAvailableRecordCount() > 1;
}

void QxVertAvgDlg::ShowRecord(bool show)
{
    qx::ui::showItems(this, {Id::kRecLabel, Id::kRecord, Id::kRecordSpin}, show);
}

bool QxVertAvgDlg::onInitDialog()
{
    Page::onInitDialog();
    qx::ui::enableItem(this, Id::kRunning, true);
    Refresh();
    return true;
}

void QxVertAvgDlg::Refresh()
{
    QxAvgBuffer* buffer = Buffer();
    if (!buffer)
        return;
    // Only the GUI thread writes the requested parameters: read unlocked.
    const QxControlVertAvgInfo p = buffer->GetRequestedParameters();
    const QxAvgControls c = QxAvgControlsOf(p.AverageMethod, p.Running, p.AvgOnMulRec, SourceHasRecords());
    qx::ui::setItemCheck(this, Id::kAverage, c.average ? 1 : 0);
    qx::ui::setItemCheck(this, Id::kCoAdd, c.coAdd ? 1 : 0);
    qx::ui::enableItem(this, Id::kCoAdd, c.coAddEnabled);
    qx::ui::setItemCheck(this, Id::kMulRec, c.mulRec ? 1 : 0);
    qx::ui::enableItem(this, Id::kMulRec, c.mulRecEnabled);
    qx::ui::setItemCheck(this, Id::kRunning, c.running ? 1 : 0);
    qx::ui::enableItem(this, Id::kRunning, c.runningEnabled);
    qx::ui::showItem(this, Id::kIntResults, true);
    qx::ui::setItemCheck(this, Id::kIntResults, c.intResults ? 1 : 0);
    qx::ui::enableItem(this, Id::kIntResults, c.intResultsEnabled);
    ShowRecord(c.record);
    QxShowItemInt(this, Id::kCount, p.NumAcq);
    QxShowItemInt(this, Id::kDepth, p.Depth);
    QxShowItemInt(this, Id::kStart, p.Start);
    QxShowItemInt(this, Id::kRecord, std::int64_t{p.RecNum} + 1);
    Validate();
    // The checks correct what does not fit the source (a window beyond its
    // record, a count beyond what its resolution allows): the channel takes
    // the corrected values at once, so that it never averages with values
    // other than those shown. Applied values pass the checks unchanged. A
    // hidden page shows nothing and corrects nothing: its source may still
    // hold the capture of settings that are no longer those in effect (a
    // setup just loaded), and a correction against that capture would be
    // kept for good. Shown, the page checks again.
    const std::optional<QxAvgFields> shown = ReadFields();
    const QxAvgFields held{p.NumAcq, p.Start, p.Depth, std::int64_t{p.RecNum} + 1};
    if (shown && *shown != held && isVisible() && !m_fitting) {
        m_fitting = true;
        Apply();
        m_fitting = false;
    }
}

void QxVertAvgDlg::showEvent(QShowEvent* e)
{
    Page::showEvent(e);
    // The source may have changed its shape while the page was hidden: shown
    // again, it reads and checks the channel's values anew (unless an edit
    // holds a value typed and not yet applied).
    const bool typed = QxIsItemUnderlined(this, Id::kCount) || QxIsItemUnderlined(this, Id::kStart) ||
                       QxIsItemUnderlined(this, Id::kDepth) || QxIsItemUnderlined(this, Id::kRecord);
    if (isCreated() && !IsApplyPending() && !typed)
        Refresh();
}

std::optional<QxAvgFields> QxVertAvgDlg::ReadFields() const
{
    const auto count = QxReadItemInt(this, Id::kCount);
    const auto start = QxReadItemInt(this, Id::kStart);
    const auto depth = QxReadItemInt(this, Id::kDepth);
    const auto record = QxReadItemInt(this, Id::kRecord);
    if (!count || !start || !depth || !record)
        return std::nullopt;
    const QxAvgFields typed{*count, *start, *depth, *record};
    const bool average = Checked(this, Id::kAverage);
    return QxValidateAvgFields(typed, Source(), Checked(this, Id::kMulRec), average && Checked(this, Id::kRunning),
                               QxApp().AveragesLimit());
}

void QxVertAvgDlg::ShowFields(const QxAvgFields& f)
{
    QxShowItemInt(this, Id::kCount, f.count);
    QxShowItemInt(this, Id::kStart, f.start);
    QxShowItemInt(this, Id::kDepth, f.depth);
    QxShowItemInt(this, Id::kRecord, f.record);
}

void QxVertAvgDlg::Validate()
{
    const QxAvgSource source = Source();
    if (source.captured)
        ShowRecord(Checked(this, Id::kRunning) && source.records > 1);
    if (const auto f = ReadFields())
        ShowFields(*f);
}

void QxVertAvgDlg::Apply()
{
    m_applyPending = false;
    QxAvgBuffer* buffer = Buffer();
    if (!buffer)
        return;
    // Every field is read and checked first: a field without a number
    // refuses the apply (one beep, the buffer's values shown again).
    const std::optional<QxAvgFields> f = ReadFields();
    if (!f) {
        qx::ui::beep();
        Refresh();
        return;
    }
    const bool average = Checked(this, Id::kAverage);
    // A worker holding the lock: nothing is written now, the typed values
    // stay, the apply runs again from the event loop.
    bool restart = false;
    {
        QxBufferLock lock(buffer, kQxLockExclusive, kQxGuiLockTry);
        if (!lock) {
            m_applyPending = true;
            m_retry.Schedule();
            return;
        }
        QxControlVertAvgInfo& requested = buffer->GetRequestedParameters();
        const QxControlVertAvgInfo before = requested;
        requested.AverageMethod = average ? 0 : 1;
        requested.Running = Checked(this, average ? Id::kRunning : Id::kIntResults);
        requested.AvgOnMulRec = Checked(this, Id::kMulRec);
        requested.NumAcq = static_cast<std::uint32_t>(f->count);
        requested.Start = static_cast<std::int32_t>(f->start);
        requested.Depth = static_cast<std::uint32_t>(f->depth);
        requested.RecNum = static_cast<std::uint32_t>(f->record - 1);
        restart = requested.Differs(before);
        if (restart)
            buffer->RequestRestart();  // the lock is recursive for its owner
    }
    if (restart)
        buffer->Wake();
    // The page shows what the buffer now holds, its controls in the state
    // the parameters call for.
    Refresh();
}

void QxVertAvgDlg::Reset()
{
    m_resetPending = false;
    QxAvgBuffer* buffer = Buffer();
    if (!buffer)
        return;
    {
        QxBufferLock lock(buffer, kQxLockExclusive, kQxGuiLockTry);
        if (!lock) {
            m_resetPending = true;
            m_retry.Schedule();
            return;
        }
        buffer->RequestRestart();
    }
    buffer->Wake();
}

void QxVertAvgDlg::Retry()
{
    if (m_applyPending)
        Apply();
    if (m_resetPending)
        Reset();
}

void QxVertAvgDlg::Step(int edit, int step)
{
    const std::optional<std::int64_t> v = QxReadItemIntOrBeep(this, edit);
    if (!v) {
        Refresh();
        return;
    }
    QxShowItemInt(this, edit, std::clamp<std::int64_t>(*v + step, -kInt32Max - 1, kInt32Max));
    Validate();
    Apply();
}

bool QxVertAvgDlg::onCommand(std::uint32_t id, int code)
{
    const int control = static_cast<int>(id);
    if (code == qx::ui::UDN_DELTAPOS) {
        // The spins keep their reversed default range (the increase arrow
        // reports -1); the page applies each step itself.
        const int step = QxTakeSpinStep(*this);
        const int edit = control == Id::kCountSpin    ? Id::kCount
                         : control == Id::kStartSpin  ? Id::kStart
                         : control == Id::kDepthSpin  ? Id::kDepth
                         : control == Id::kRecordSpin ? Id::kRecord
                                                      : 0;
        if (edit == 0)
            return Page::onCommand(id, code);
        if (step != 0)
            Step(edit, step);
        return true;
    }
    if (code != qx::ui::BN_CLICKED)
        return Page::onCommand(id, code);
    const bool records = SourceHasRecords();
    switch (control) {
        case Id::kAverage:
            qx::ui::setItemCheck(this, Id::kAverage, 1);
            qx::ui::setItemCheck(this, Id::kCoAdd, 0);
            qx::ui::setItemCheck(this, Id::kIntResults, 0);
            qx::ui::enableItem(this, Id::kIntResults, false);
            if (!Checked(this, Id::kMulRec))
                qx::ui::enableItem(this, Id::kRunning, true);
            break;
        case Id::kCoAdd:
            qx::ui::setItemCheck(this, Id::kAverage, 0);
            qx::ui::setItemCheck(this, Id::kCoAdd, 1);
            qx::ui::setItemCheck(this, Id::kIntResults, 0);
            qx::ui::enableItem(this, Id::kIntResults, true);
            qx::ui::enableItem(this, Id::kRunning, false);
            break;
        case Id::kRunning:
            if (Checked(this, Id::kRunning)) {
                ShowRecord(records);
                if (!records)
                    qx::ui::showItem(this, Id::kIntResults, true);
                qx::ui::enableItems(this, {Id::kMulRec, Id::kCoAdd}, false);
            } else {
                ShowRecord(false);
                qx::ui::enableItem(this, Id::kMulRec, records);
                qx::ui::enableItem(this, Id::kCoAdd, true);
            }
            break;
        case Id::kMulRec:
            qx::ui::enableItem(this, Id::kRunning, !Checked(this, Id::kMulRec));
            break;
        case Id::kIntResults:
            break;
        case Id::kReset:
            Reset();
            return true;
        default:
            return Page::onCommand(id, code);
    }
    Apply();
    return true;
}
