/*
 * Draws a grid of ten by eight cells and, over it, one line for each channel in the view's list.
 * Whatever changes that list also keeps the system's live trace count in step, by one for each
 * card channel that enters or leaves, and then publishes the shown buffers once the list is final;
 * only the destructor skips the publishing. A paint reads the list, refreshes a channel's cached
 * line when its buffer lock is free, and otherwise reuses the cache and arms a timer for another
 * paint.
 */
#include "app/display/placeholderview.h"

#include <QPainter>
#include <algorithm>

#include "app/display/scopeview.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/signals/cardcontrol.h"
#include "platform/gfx/gfx.h"
#include "platform/sync/sync.h"
#include "platform/ui/ids.h"
#include "platform/ui/mdi.h"
#include "platform/ui/message.h"
#include "platform/ui/services.h"

namespace {
constexpr std::uint32_t kPaintAgainTimer = 0x7101;
}

QxPlaceholderView::QxPlaceholderView(QxSystem& system, QWidget* parent, QxViewKind kind)
    : QWidget(parent), m_system(system), m_kind(kind)
{
    // Qt does not clear the background for an opaque widget, so paintEvent has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 120);
}

QxPlaceholderView::~QxPlaceholderView()
{
    // A system deleted before its views has detached them already.
    if (document()) {
        // Detached first, so the traces below still give back their live count but no buffers are
        // published for a view that has left.
        m_system.DetachView(this);
        DropTraces(false);
    }
}

void QxPlaceholderView::DropTraces(bool publish)
{
    std::vector<QxChannel*> gone;
    // The list is emptied before the counts drop, so the view already reports no visible channels
    // while the system adjusts.
    gone.swap(m_channels);
    m_lastLines.clear();
    for (QxChannel* c : gone)
        if (c->IsFromCard())
            m_system.AdjustLiveTraceCount(false);
    if (publish)
        PublishShownBuffers();
}

void QxPlaceholderView::PublishShownBuffers() { m_system.SetShownBuffers(*this, QxVisibleChannelBuffers(*this)); }

void QxPlaceholderView::CollectVisibleChannels(std::vector<QxChannel*>& out) const
{
    out.insert(out.end(), m_channels.begin(), m_channels.end());
}

bool QxPlaceholderView::AddTrace(QxChannel* channel, bool shown)
{
    // Null or an already listed channel changes nothing, so nothing is published.
    if (!AddChannel(channel))
        return false;
    PublishShownBuffers();
    return true;
}

bool QxPlaceholderView::AddChannel(QxChannel* channel)
{
    // A duplicate would raise the live trace count twice for one channel.
    if (!channel || std::find(m_channels.begin(), m_channels.end(), channel) != m_channels.end())
        return false;
    m_channels.push_back(channel);
    if (channel->IsFromCard())
        m_system.AdjustLiveTraceCount(true);
    return true;
}

void QxPlaceholderView::onInitialUpdate() { ShowCardChannels(); }

void QxPlaceholderView::ShowCardChannels()
{
    // The system's card channels came before this view: show them all.
    for (std::int32_t i = 0; i < m_system.GetChannelCount(); ++i)
        if (QxChannel* c = m_system.GetChannelAt(i); c && c->IsFromCard())
            AddChannel(c);
    // AddChannel skips channels already listed, so this can run again on a restore; one publish
    // after the loop covers them all.
    PublishShownBuffers();
    update();
}

void QxPlaceholderView::RemoveAllTraces()
{
    DropTraces(true);
    update();
}

void QxPlaceholderView::CloseFrame() { QxCloseViewFrame(*this, m_closing); }

void QxPlaceholderView::onUpdate(qx::ui::View*, std::intptr_t hint, void* object)
{
    // A channel that left the system, or is leaving it now, leaves the view.
    for (auto it = m_channels.begin(); it != m_channels.end();) {
        // A channel named by the removal hint goes even if the system still lists it. The cast
        // matters because object is a bare address, and a base part may lie at another address
        // than the channel.
        const bool leaving = hint == SystemViewHint::kChannelRemoved && object == static_cast<QxObject*>(*it);
        bool present = false;
        for (std::int32_t i = 0; i < m_system.GetChannelCount() && !present && !leaving; ++i)
            present = m_system.GetChannelAt(i) == *it;
        if (present) {
            ++it;
            continue;
        }
        if ((*it)->IsFromCard())
            m_system.AdjustLiveTraceCount(false);
        // Lines are keyed by address, so one left behind could show up for a later channel created
        // at the same address.
        m_lastLines.erase(*it);
        it = m_channels.erase(it);
    }
    PublishShownBuffers();
    update();
}

void QxPlaceholderView::Repaint() { repaint(); }

void QxPlaceholderView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    qx::prepareAliased(p);
    p.fillRect(rect(), Qt::black);
    const int w = width();
    const int h = height();
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 0));
    for (int i = 1; i < 10; ++i)
        p.drawLine(i * w / 10, 0, i * w / 10, h);
    for (int i = 1; i < 8; ++i)
        p.drawLine(0, i * h / 8, w, i * h / 8);

    bool drew = false;
    bool busy = false;
    for (QxChannel* c : m_channels) {
        std::vector<QPoint>& points = m_lastLines[c];
        // Only tried: a buffer being written draws the line drawn last.
        if (c->TryLockBuffer(kQxLockShared, true)) {
            // Cleared even when there turns out to be no data, so an emptied channel loses its
            // line instead of keeping an old one.
            points.clear();
            const std::int32_t* data = c->GetData();
            const std::int64_t n = c->GetSamplesPerRecord();
            const int bits = std::clamp(c->GetSampleBits(), 1, 31);
            if (data && n > 1 && w > 1) {
                // One point per column: the sample at that column's start.
                const std::int64_t columns = std::min<std::int64_t>(n, w);
                points.resize(static_cast<std::size_t>(columns));
                const double full = static_cast<double>(std::int64_t(1) << bits);
                for (std::int64_t x = 0; x < columns; ++x) {
                    const std::int64_t i = x * (n - 1) / std::max<std::int64_t>(columns - 1, 1);
                    // Code 0 lies at mid-height and the full range spans the height: with 8 bits
                    // and h = 400, code 64 gives 200 + 64 * 400 / 256 = 300.
                    const double code = static_cast<double>(data[i] - c->GetCodeOffset());
                    // Codes grow opposite to the voltage: a larger code lies lower.
                    const int y = static_cast<int>(h / 2.0 + code * h / full);
                    // Fewer samples than pixels are spread over the width: 5 samples at w = 401
                    // land on x = 0, 100, 200, 300 and 400.
                    points[static_cast<std::size_t>(x)] =
                        QPoint(static_cast<int>(x * (w - 1) / std::max<std::int64_t>(columns - 1, 1)), y);
                }
            }
            // Released before drawing, so the lock is held only while the points are computed.
            c->UnlockBuffer(kQxLockShared);
        } else {
            busy = true;
        }
        if (!points.empty()) {
            p.setPen(QPen(qx::colorFromOle(c->GetColor()), 0));
            qx::drawPolyline(p, points.data(), static_cast<int>(points.size()));
            drew = true;
        }
    }
    m_lastPaintBusy = busy;
    // Killing the timer in its callback makes it fire once, and the hasTimer test keeps further
    // busy paints from setting it again while it is pending.
    if (busy && !qx::ui::clock().hasTimer(this, kPaintAgainTimer))
        qx::ui::setTimer(this, kPaintAgainTimer, QxView::kPaintAgainMs, [this] {
            qx::ui::killTimer(this, kPaintAgainTimer);
            update();
        });
    m_paints.fetch_add(1);
    if (drew)
        m_dataPaints.fetch_add(1);
}
