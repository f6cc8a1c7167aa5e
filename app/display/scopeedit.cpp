// QxDisplay: the freehand edit mode. The display is the host of one
// QxDisplayEditMode (its traces, time window, cursors, questions and
// hints); this file gives the commands 112 to 117 with their states, the
// hit tests on markers and samples, the double clicks, the marker drag of
// mouse mode 30, the edit part of the display's context menu and the
// marker squares.
//
// The edit mode reads the channel (rows of samples, sample indexes, times)
// through the host only, and every host read runs in a lock bracket: the
// entry points below take one for their whole work (shared for paints, hit
// tests and double clicks, exclusive for the edits), and a host read
// outside them (entering edit mode, which may ask the user) takes its own.
// A paint or a hit test never waits: finding the buffer being written, it
// shows the markers again soon or hits nothing this time; an edit waits a
// bounded time and otherwise changes nothing.
#include <QActionGroup>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/display/editmode.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/freehandedit.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/res/commandids.h"
#include "app/signals/cutpaste.h"
#include "app/signals/freehandtarget.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/command.h"
#include "platform/ui/popupmenu.h"
#include "platform/ui/services.h"
#include "platform/usermsg/usermsg.h"

using qx::ui::CmdUI;

namespace {

// A user's edit (a drag, a double click, cut or paste) waits this long for
// a buffer that a worker writes.
constexpr std::chrono::milliseconds kValueLockWait{50};
constexpr auto kNoWait = std::chrono::milliseconds::zero();

// The sample of a time: a time that is a sample's own time up to rounding
// (a column's time, a point's position, a cursor put on a sample) gives
// that sample, not the one before it.
std::int32_t SampleAt(const QxChannel& c, double seconds)
{
    return c.TimeToSampleIndex(seconds + c.GetSamplePeriod() * 1e-6);
}

IQxFreehandTarget* FreehandTarget(QxChannel* c)
{
    return c ? dynamic_cast<IQxFreehandTarget*>(c->GetBuffer()) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The host
// ---------------------------------------------------------------------------

class QxDisplay::EditHost final : public IQxEditModeHost {
public:
    explicit EditHost(QxDisplay& d) : m_d(d) {}

    double WindowStart() const override { return m_d.GetStartTime(); }
    double WindowDuration() const override { return m_d.GetVisibleDuration(); }
    std::int32_t ClientWidth() const override { return m_d.GetClientWidth(); }
    QxChannel* EditChannel() const override { return m_d.m_editTrace ? m_d.m_editTrace->GetChannel() : nullptr; }
    IRange* EditRange() const override
    {
        m_range = m_d.m_editTrace ? m_d.m_editTrace->GetDisplayRange() : qx::ComPtr<IRange>();
        return m_range.get();
    }
    std::int32_t SampleToX(std::int32_t index) const override
    {
        return Read(0, [&] { return m_d.m_editTrace->SampleToX(index); });
    }
    std::int32_t SampleToY(std::int32_t index) const override
    {
        return Read(0, [&] {
            std::int32_t y = 0;
            m_d.m_editTrace->GetSampleY(index, y);
            return y;
        });
    }
    std::int32_t YToCode(std::int32_t y) const override
    {
        QxChannel* c = EditChannel();
        return c ? m_d.m_editTrace->YToCode(y, c->GetSampleBits()) : 0;
    }
    std::int32_t TimeToSampleIndex(double seconds) const override
    {
        return Read(0, [&] { return SampleAt(*EditChannel(), seconds); });
    }
    std::int32_t XToSampleIndex(std::int32_t x) const override
    {
        return Read(0, [&] { return m_d.XToSampleIndex(*m_d.m_editTrace, x); });
    }
    double CodeToVolts(std::int32_t code) const override
    {
        QxChannel* c = EditChannel();
        return c ? -static_cast<double>(c->CodeToValue(code)) / 1e6 : 0.0;
    }
    double SamplePeriod() const override
    {
        QxChannel* c = EditChannel();
        return c ? c->GetSamplePeriod() : 0.0;
    }
    bool IsGeneratorSystem() const override { return m_d.IsGeneratorSystem(); }
    std::vector<bool> TraceVisibility() const override
    {
        std::vector<bool> v;
        for (const auto& t : m_d.m_traces)
            v.push_back(t->GetActiveFlag());
        return v;
    }
    void HideOtherTraces() override
    {
        TraceEdit edit(m_d);
        for (const auto& t : m_d.m_traces)
            if (t.get() != m_d.m_editTrace && t->GetActiveFlag())
                m_d.HideTrace(t.get());
    }
    void RestoreTraceVisibility(const std::vector<bool>& visible) override
    {
        TraceEdit edit(m_d);
        for (std::size_t i = 0; i < visible.size() && i < m_d.m_traces.size(); ++i)
            if (visible[i] && !m_d.m_traces[i]->GetActiveFlag())
                m_d.ShowTrace(m_d.m_traces[i].get());
        m_d.UpdateChannelList();
    }
    std::optional<double> CursorTime(int cursor) const override
    {
        const QxGraphicCursor& c = m_d.GetCursor(cursor == 1 ? 0 : 1);
        return c.IsShown() ? std::optional<double>(c.GetTime()) : std::nullopt;
    }
    void SetCursorTime(int cursor, double seconds) override { m_d.SetCursorTime(cursor == 1 ? 0 : 1, seconds); }
    bool AskYesNo(const std::string& text) override
    {
        return qx::ui::messageBox(QString::fromStdString(text), {}, qx::MB_YESNO | qx::MB_ICONWARNING, &m_d) ==
               qx::IDYES;
    }
    void ShowMessage(const std::string& text) override
    {
        // Told once the edit is over: an edit holds the buffer, and no
        // buffer stays locked while a box waits for the user.
        qx::ui::MessageBoxRequest r;
        r.text = QString::fromStdString(text);
        r.style = qx::MB_OK | qx::MB_ICONWARNING;
        qx::ui::postMessageBox(r);
    }
    void EditModeChanged(bool on) override
    {
        if (!on)
            m_d.m_editTrace = nullptr;
        if (QxSystem* s = m_d.GetSystem())
            s->UpdateAllViews(on ? SystemViewHint::kDecimatedViewOn : SystemViewHint::kDecimatedViewOff, nullptr);
        if (IQxSystemUiSink* ui = m_d.SystemUi())
            ui->UpdateViewPages(&m_d);
        m_d.update();
    }
    void MarkFreehandEdited() override
    {
        if (IQxFreehandTarget* t = FreehandTarget(EditChannel()))
            t->MarkFreehandEdited(4);
    }
    void RequestUpdate() override
    {
        if (IQxFreehandTarget* t = FreehandTarget(EditChannel()))
            t->RequestUpdate();
    }

private:
    // `read` in a bracket of the edit channel: the entry point's (it only
    // counts then), else one of its own within a bounded wait; `otherwise`
    // without an edit trace or when the buffer stays busy.
    template <class Reader>
    std::int32_t Read(std::int32_t otherwise, Reader read) const
    {
        QxChannel* c = EditChannel();
        if (!c)
            return otherwise;
        const QxBufferBracket bracket(c, kQxLockShared, kValueLockWait);
        return bracket ? read() : otherwise;
    }

    QxDisplay& m_d;
    mutable qx::ComPtr<IRange> m_range;
};

void QxDisplay::EditHostDeleter::operator()(EditHost* host) const { delete host; }

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

void QxDisplay::RegisterEditCommands()
{
    m_editHost.reset(new EditHost(*this));
    m_edit = std::make_unique<QxDisplayEditMode>(*m_editHost);

    addCommand(kCmdEdit, [this] { OnEdit(); });
    addUpdate(kCmdEdit, [this](CmdUI& ui) {
        if (IsInEditMode()) {
            ui.enable(true);
            ui.setCheck(1);
            return;
        }
        // A generator system outside continuous capture, with a trace.
        QxChannel* c = CommandChannel();
        IDirectQuillscanControl* control = c && c->GetCard() ? c->GetCard()->GetControl() : nullptr;
        ui.enable(c && IsGeneratorSystem() && !(control && control->GetContinuousMode()));
        ui.setCheck(0);
    });
    addCommand(kCmdCut, [this] { OnCut(); });
    addCommand(kCmdCopy, [this] { OnCopy(); });
    addCommand(kCmdPaste, [this] { OnPaste(); });
    const auto bothCursors = [this] { return m_cursors.BothShown(); };
    const auto resizable = [this] {
        QxChannel* c = m_editTrace ? m_editTrace->GetChannel() : nullptr;
        return c && QxFreehandEdit::CanResize(*c);
    };
    addUpdate(kCmdCopy, [this, bothCursors](CmdUI& ui) { ui.enable(IsInEditMode() && GetSystem() && bothCursors()); });
    addUpdate(kCmdCut, [this, bothCursors, resizable](CmdUI& ui) {
        ui.enable(IsInEditMode() && GetSystem() && bothCursors() && resizable());
    });
    addUpdate(kCmdPaste, [this, resizable](CmdUI& ui) {
        QxSystem* s = GetSystem();
        QxChannel* c = m_editTrace ? m_editTrace->GetChannel() : nullptr;
        ui.enable(IsInEditMode() && s && c && m_cursors.AnyShown() && resizable() &&
                  s->GetCutPasteBuffer().GetPasteLength(c->GetBuffer()) != 0);
    });
    for (const auto& [id, mode] : {std::pair{kCmdSpline, 0}, std::pair{kCmdStraight, 1}}) {
        addCommand(id, [this, mode = mode] { m_edit->SetInterpolation(mode); });
        addUpdate(id, [this, mode = mode](CmdUI& ui) {
            ui.enable(m_edit->HasMarkers());
            ui.setRadio(m_edit->GetInterpolation() == mode);
        });
    }
}

void QxDisplay::OnEdit()
{
    if (m_editTrace) {
        m_edit->Toggle();  // leaves; the host clears the edit trace
        m_editTrace = nullptr;
        return;
    }
    QxTrace* t = m_commandTrace;
    if (!t || !IsGeneratorSystem())
        return;
    m_editTrace = t;
    if (!t->IsVisible())
        ShowTrace(t);
    if (!m_edit->Toggle())
        m_editTrace = nullptr;
    UpdateChannelList();
}

void QxDisplay::OnCopy()
{
    if (QxSystem* s = GetSystem(); s && m_editTrace)
        if (const QxBufferBracket bracket(m_editTrace->GetChannel(), kQxLockShared, kValueLockWait); bracket)
            m_edit->Copy(s->GetCutPasteBuffer());
    update();
}

void QxDisplay::OnCut()
{
    QxSystem* s = GetSystem();
    QxChannel* c = m_editTrace ? m_editTrace->GetChannel() : nullptr;
    if (!s || !c || !QxFreehandEdit::CanResize(*c))
        return;
    {
        // The cursors' samples and the edit read one shape of the data.
        const QxBufferBracket bracket(c, kQxLockExclusive, kValueLockWait);
        if (!bracket)
            return;
        m_edit->Cut(s->GetCutPasteBuffer());
    }
    UpdateTimeExtent();
    update();
    InvalidateLeftBar();
}

void QxDisplay::OnPaste()
{
    QxSystem* s = GetSystem();
    QxChannel* c = m_editTrace ? m_editTrace->GetChannel() : nullptr;
    if (!s || !c || !QxFreehandEdit::CanResize(*c))
        return;
    {
        // The cursors' samples and the edit read one shape of the data.
        const QxBufferBracket bracket(c, kQxLockExclusive, kValueLockWait);
        if (!bracket)
            return;
        m_edit->Paste(s->GetCutPasteBuffer());
    }
    UpdateTimeExtent();
    update();
    InvalidateLeftBar();
}

void QxDisplay::AppendEditMenu(QMenu& menu)
{
    // Cut, Copy and Paste, then the interpolation of a marker drag; their
    // states are the commands' own.
    const auto add = [this](QMenu& m, const char* text, std::uint32_t id) {
        QAction* a = qx::ui::addMenuCommand(m, QString::fromLatin1(text), id);
        qx::ui::RecordingCmdUI ui(id);
        runUpdate(ui);
        a->setEnabled(ui.enabled);
        if (ui.check >= 0) {
            a->setCheckable(true);
            a->setChecked(ui.check != 0);
        }
        return a;
    };
    menu.addSeparator();
    add(menu, "Cut", kCmdCut);
    add(menu, "Copy", kCmdCopy);
    add(menu, "Paste", kCmdPaste);
    if (!m_edit->HasMarkers())
        return;
    menu.addSeparator();
    QMenu* sub = menu.addMenu(QStringLiteral("I&nterpolation"));
    auto* group = new QActionGroup(sub);
    group->setExclusive(true);
    group->addAction(add(*sub, "Spline", kCmdSpline));
    group->addAction(add(*sub, "Straight", kCmdStraight));
}

// ---------------------------------------------------------------------------
// Hits, double clicks and the drag
// ---------------------------------------------------------------------------

bool QxDisplay::IsFineEditable(const QxTrace* trace) const
{
    const QxTrace* t = trace ? trace : m_editTrace;
    const QxChannel* c = t ? t->GetChannel() : nullptr;
    const double width = GetClientWidth();
    return c && width > 0 && c->GetSamplePeriod() > 4 * GetVisibleDuration() / width;
}

std::int32_t QxDisplay::XToSampleIndex(const QxTrace& trace, std::int32_t x) const
{
    const QxChannel* c = trace.GetChannel();
    const double w = GetClientWidth();
    if (!trace.IsVisible() || !c || w <= 0)
        return -1;
    // The sample drawn in this column: a sample's column is truncated, so
    // the column's time may fall just before the sample's own.
    std::int32_t index = SampleAt(*c, GetStartTime() + x * GetVisibleDuration() / w);
    if (index + 1 < c->GetSamplesPerRecord() && trace.SampleToX(index + 1) <= x)
        ++index;
    return index;
}

std::int32_t QxDisplay::HitEditSample(const QxTrace& trace, std::int32_t x, std::int32_t y) const
{
    const QxBufferBracket bracket(trace.GetChannel(), kQxLockShared, kNoWait);
    if (!bracket)
        return -1;  // being written: nothing is hit this time
    const std::int32_t index = XToSampleIndex(trace, x);
    if (index < 0)
        return -1;
    std::int32_t row = 0;
    if (!trace.TryGetSampleY(index, row))
        return -1;
    return std::abs(y - row) < 3 ? index : -1;
}

std::int32_t QxDisplay::HitEditMarker(const QxTrace& trace, std::int32_t x, std::int32_t y) const
{
    const std::int32_t index = HitEditSample(trace, x, y);
    return index >= 0 && m_edit->Markers().count(index) ? index : -1;
}

bool QxDisplay::EditDoubleClick(Qt::MouseButton button, std::int32_t x, std::int32_t y)
{
    if (!IsInEditMode() || !m_editTrace)
        return false;
    const QxBufferBracket bracket(m_editTrace->GetChannel(), kQxLockShared, kValueLockWait);
    if (!bracket)
        return false;
    const Hit hit = HitTest(x, y);
    if (hit.code != kHitEditMarker && hit.code != kHitEditSample)
        return false;
    if (button == Qt::LeftButton) {
        if (hit.code == kHitEditMarker)
            m_edit->LeftDoubleClickMarker(hit.sample);
        else
            m_edit->LeftDoubleClickSample(hit.sample);
    } else if (button == Qt::RightButton && hit.code == kHitEditSample) {
        QxChannel* c = m_editTrace->GetChannel();
        LONG size = 0;
        if (IDirectQuillscanBuffer* b = c->GetBuffer())
            if (ITarnBuffer* o = b->GetBufferObject())
                o->get_Size(&size);
        m_edit->RightDoubleClickSample(hit.sample, size);
    } else {
        return false;
    }
    update();
    return true;
}

void QxDisplay::DragEditMarker(std::int32_t x, std::int32_t y)
{
    if (!m_editTrace || !m_edit->HasMarkers())
        return;
    {
        // The drag reads rows of the samples and writes them.
        const QxBufferBracket bracket(m_editTrace->GetChannel(), kQxLockExclusive, kValueLockWait);
        if (!bracket)
            return;
        m_edit->DragTo(x, y);
    }
    update();
}

void QxDisplay::EndMarkerDrag()
{
    const std::int32_t dragged = m_edit->Drag().dragged;
    m_edit->EndDrag();
    if (!m_editTrace || dragged < 0)
        return;
    QxChannel* c = m_editTrace->GetChannel();
    const QxBufferBracket bracket(c, kQxLockShared, kValueLockWait);
    if (!bracket)
        return;
    std::int32_t px = m_editTrace->SampleToX(dragged);
    std::int32_t py = 0;
    m_editTrace->GetSampleY(dragged, py);
    if (c->SampleToTime(dragged) > 0.0)
        ++px;
    QCursor::setPos(mapToGlobal(QPoint(px, py)));
}

void QxDisplay::DrawEditMarkers(QPainter& dc)
{
    if (!m_editTrace || !m_edit->HasMarkers())
        return;
    QxChannel* c = m_editTrace->GetChannel();
    const std::chrono::milliseconds wait = IsDirectDrawing() ? QxTrace::kPrintLockWait : kNoWait;
    if (const QxBufferBracket bracket(c, kQxLockShared, wait); bracket)
        m_edit->DrawMarkers(dc, qx::colorFromOle(c->GetColor()));
    else
        m_overlaysBusy = true;
}

void QxDisplay::ForgetEditTrace(std::size_t index)
{
    if (!m_editTrace)
        return;
    if (m_traces[index].get() != m_editTrace) {
        m_edit->ForgetTrace(index);
        return;
    }
    std::vector<bool> saved = m_edit->Abandon();
    if (index < saved.size())
        saved.erase(saved.begin() + static_cast<std::ptrdiff_t>(index));
    m_editTrace = nullptr;
    m_mouse.EndMarkerMode();
    std::vector<QxTrace*> show;
    for (std::size_t i = 0, j = 0; i < m_traces.size(); ++i) {
        if (i == index)
            continue;
        if (j < saved.size() && saved[j] && !m_traces[i]->GetActiveFlag())
            show.push_back(m_traces[i].get());
        ++j;
    }
    for (QxTrace* t : show)
        ShowTrace(t);
    m_editHost->EditModeChanged(false);
}
