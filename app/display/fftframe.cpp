/*
 * Frames the spectrum view: a child window stacks the view above a status bar, titles itself from
 * the system's name and the view's number, and holds back its closing while a job has the redraw
 * mutex. The bar keeps its span, centre and cursor readouts as text, and Panes lays them out
 * afresh for each paint. The bar finds its view by climbing the parents to the frame. CloseRule, a
 * retry timer and m_closePending work together so that one pending close is retried at a time.
 */
#include "app/display/fftframe.h"

#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

#include "app/core/helpers.h"
#include "app/display/fftview.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "platform/gfx/gfx.h"
#include "platform/text/text.h"
#include "platform/ui/appfont.h"
#include "platform/ui/controls.h"
#include "platform/ui/services.h"

namespace {

// The display font shows the micro and plus-minus signs at "<" and ">".
QString DisplayFontText(QString text)
{
    // Applied only while laying out panes, so the stored texts and their getters keep the real
    // signs. The widths are measured after the replacement.
    text.replace(QChar(0x00B5), QLatin1Char('<'));
    text.replace(QChar(0x00B1), QLatin1Char('>'));
    return text;
}

// The low 24 bits hold the colour, and a set bit in the top byte marks a hidden cursor: 0x000000FF
// is shown, 0xFF000000 is not.
bool Shown(std::uint32_t colour) { return (colour & 0xFF000000u) == 0; }

// The mask clears the top byte that the inversion sets, which would otherwise read as hidden:
// 0x00102030 becomes 0x00EFDFCF.
std::uint32_t Complement(std::uint32_t colour) { return ~colour & 0x00FFFFFFu; }

// A rectangle from its four edges, right and bottom exclusive.
QRect Edges(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

// One timer id serves CloseRule and the destructor. Each attempt waits up to 50 ms for the mutex,
// and the next follows 50 ms later.
constexpr std::uint32_t kCloseRetryTimer = 1;
constexpr int kCloseRetryMs = 50;
constexpr std::chrono::milliseconds kCloseTry{50};

}  // namespace

// ---------------------------------------------------------------------------
// CAxStatusBar

CAxStatusBar::CAxStatusBar(QWidget* parent) : QWidget(parent)
{
    setProperty("ctrlId", kControlId);
    // Qt then does not erase the background, so paintEvent has to cover the whole widget, which
    // its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

CAxStatusBar::~CAxStatusBar() = default;

QSize CAxStatusBar::sizeHint() const
{
    const QFontMetrics fm(PaneFont(true));
    // The ten extra pixels cover the insets in Panes, three above and three below the fill, and
    // leave four for the text. A 16-pixel font gives a bar of 26 and a fill of 20.
    return {200, fm.height() + 10};
}

QFont CAxStatusBar::PaneFont(bool bold) const
{
    QFont f = qx::ui::applicationFont();
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    return f;
}

// An index other than 0 or 1 stores nothing. A cursor without a value shows its position alone.
void CAxStatusBar::UpdateCursor(std::int32_t index, double position, std::optional<double> value, std::uint32_t colour)
{
    {
        const QString p = QString::fromStdString(FormatEngineeringValue(position, "Hz"));
        if (index == 0 || index == 1) {
            m_value[index] = value;
            m_position[index] = position;
            m_cursor[index] = p;
            if (value)
                m_cursor[index] += QLatin1Char(',') + QString::fromStdString(qx::format("%.2f dB", *value));
            m_cursorColour[index] = colour;
        }
        // The colour is stored above because this test reads it. The frequency difference has no
        // sign, but the level is second minus first: -20 dB and -26 dB give -6.00 dB. While a
        // cursor is hidden the old text stays, and Panes does not show it.
        if (Shown(m_cursorColour[0]) && Shown(m_cursorColour[1])) {
            m_difference =
                QString::fromStdString(FormatEngineeringValue(std::fabs(m_position[1] - m_position[0]), "Hz"));
            if (m_value[0] && m_value[1])
                m_difference +=
                    QLatin1Char(',') + QString::fromStdString(qx::format("%.2f dB", *m_value[1] - *m_value[0]));
        }
    }
    update();
}

void CAxStatusBar::UpdateSpanCenter()
{
    {
        const QxAxChildFrm* frame = QxAxChildFrm::Of(this);
        // Outside a frame, or without a spectrum view, the previous texts stay.
        if (QxAxView* view = frame ? frame->SpectrumView() : nullptr) {
            m_span = QString::fromLatin1(qxres::loadString(IDS_STATUS_SPAN)) +
                     QString::fromStdString(FormatEngineeringValue(view->GetHorizontalSpan(), "Hz")) + QLatin1Char(' ');
            m_centre = QString::fromLatin1(qxres::loadString(IDS_STATUS_CENTER)) +
                       QString::fromStdString(FormatEngineeringValue(view->GetHorizontalCenter(), "Hz")) +
                       QLatin1Char(' ');
        }
    }
    update();
}

void CAxStatusBar::SetPaneColour(std::uint32_t colour)
{
    {
        // This also decides the text colour of the centre, span and difference panes, which use
        // its complement.
        m_paneColour = colour;
    }
    update();
}

QString CAxStatusBar::SpanText() const { return m_span; }

QString CAxStatusBar::CenterText() const { return m_centre; }

QString CAxStatusBar::CursorText(int index) const { return index == 0 || index == 1 ? m_cursor[index] : QString(); }

QString CAxStatusBar::DifferenceText() const { return m_difference; }

std::uint32_t CAxStatusBar::CursorColour(int index) const
{
    return index == 0 || index == 1 ? m_cursorColour[index] : kHidden;
}

std::uint32_t CAxStatusBar::PaneColour() const { return m_paneColour; }

// Lays the panes out from left to right. With texts 60 pixels wide, the first runs from 5 to 5 +
// 60 + 2 = 67 and the second from 72 to 72 + 60 + 7 = 139, so a third starts at 144.
std::vector<CAxStatusBar::Pane> CAxStatusBar::Panes() const
{
    std::vector<Pane> panes;
    const std::uint32_t inverted = Complement(m_paneColour);
    const int height = this->height();
    int x = 5;
    const auto add = [&](const QString& text, std::uint32_t colour, bool bold) {
        Pane pane;
        pane.text = DisplayFontText(text);
        pane.textColour = colour;
        pane.bold = bold;
        const QFontMetrics fm(PaneFont(bold));
        // Read before the pane is appended, so it holds for the centre pane alone. That pane's
        // fill is drawn in by a pixel on each side and is exactly as wide as its text.
        const bool first = panes.empty();
        const int right = x + fm.horizontalAdvance(pane.text) + (first ? 2 : 7);
        int top = 2;
        int bottom = height - 2;
        pane.edge = Edges(x, top, right, bottom);
        int left = x;
        int innerRight = right;
        ++top;
        --bottom;
        if (first) {
            ++left;
            --innerRight;
        }
        pane.fill = Edges(left, top, innerRight, bottom);
        panes.push_back(pane);
        x = right + 5;
    };
    add(m_centre, inverted, true);
    add(m_span, inverted, true);
    if (Shown(m_cursorColour[0]))
        add(m_cursor[0], m_cursorColour[0], false);
    if (Shown(m_cursorColour[1])) {
        add(m_cursor[1], m_cursorColour[1], false);
        // The difference needs both cursors, hence the nested test.
        if (Shown(m_cursorColour[0]))
            add(m_difference, inverted, false);
    }
    return panes;
}

void CAxStatusBar::paintEvent(QPaintEvent*)
{
    // A widget takes only one active painter, so a nested paint returns at once. The flag is
    // cleared at the end of the method; an early return added in between would stop the bar from
    // painting again.
    if (m_painting)
        return;
    m_painting = true;
    {
        QPainter p(this);
        if (p.isActive()) {
            qx::prepareAliased(p);
            const QRect client = rect();
            p.fillRect(client, qx::systemColor(qx::SysColorButtonFace));
            qx::drawEdge(p, client, qx::BDR_RAISEDINNER, qx::BF_TOP);
            qx::drawEdge(p, client, qx::BDR_SUNKENOUTER, qx::BF_LEFT | qx::BF_RIGHT | qx::BF_BOTTOM);
            const QColor fill = qx::colorFromOle(m_paneColour);
            for (const Pane& pane : Panes()) {
                // The edge comes first, then the fill inside it, then the text, since each may
                // cover the one before.
                qx::drawEdge(p, pane.edge, qx::BDR_SUNKENOUTER, qx::BF_RECT);
                p.fillRect(pane.fill, fill);
                p.setFont(PaneFont(pane.bold));
                p.setPen(qx::colorFromOle(pane.textColour));
                p.drawText(pane.fill, Qt::AlignCenter | Qt::TextSingleLine, pane.text);
            }
        }
    }
    m_painting = false;
}

// ---------------------------------------------------------------------------
// QxAxChildFrm

QxAxChildFrm::QxAxChildFrm(QWidget* parent) : qx::ui::ChildFrame(parent)
{
    // Made before the handlers below and before frameContent, which all use it.
    m_statusBar = new CAxStatusBar(this);
    // isHidden reports the bar's own setting; isVisible would also be false while the frame itself
    // is not shown.
    addCommand(kCmdStatusBar, [this] {
        // Shown when hidden, hidden when shown; the layout follows.
        m_statusBar->setVisible(m_statusBar->isHidden());
    });
    addUpdate(kCmdStatusBar, [this](qx::ui::CmdUI& ui) {
        ui.enable(true);
        ui.setCheck(m_statusBar->isHidden() ? 0 : 1);
    });
    setCloseHook([this] { return CloseRule(); });
}

// The timer's function holds this frame's pointer and must not run after it is gone.
QxAxChildFrm::~QxAxChildFrm() { qx::ui::killTimer(this, kCloseRetryTimer); }

QWidget* QxAxChildFrm::frameContent(QWidget* viewWidget)
{
    // The view above the status bar.
    m_content = new QWidget;
    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch factors give spare height to the view. Adding the bar moves it from the frame to
    // m_content, which is why the bar looks for its frame with Of.
    layout->addWidget(viewWidget, 1);
    layout->addWidget(m_statusBar, 0);
    return m_content;
}

// Null when there is no view or it is of another type; the callers test for that.
QxAxView* QxAxChildFrm::SpectrumView() const { return dynamic_cast<QxAxView*>(viewWidget()); }

QxAxChildFrm* QxAxChildFrm::Of(const QWidget* widget)
{
    // Starts at the widget itself, so a frame finds itself.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* frame = dynamic_cast<const QxAxChildFrm*>(w))
            return const_cast<QxAxChildFrm*>(frame);
    return nullptr;
}

QString QxAxChildFrm::frameTitle() const
{
    const QxAxView* view = SpectrumView();
    const QxSystem* system = view ? view->GetSystem() : nullptr;
    if (!system)
        return windowTitle();
    // The framework's window number: the view's place among its
    // document's views while there are several.
    int number = 1;
    const auto& views = system->views();
    if (views.size() > 1) {
        // A view that is alone, or not in the list, keeps number 1; the second of three gets 2.
        for (std::size_t i = 0; i < views.size(); ++i)
            if (views[i] == static_cast<const qx::ui::View*>(view))
                number = static_cast<int>(i) + 1;
    }
    return QString::fromStdString(system->GetSystemName()) + QLatin1Char(':') +
           QString::fromStdString(qx::format(qxres::loadString(IDS_FFT_TITLE_FORMAT), number));
}

void QxAxChildFrm::UpdateTitle()
{
    // The title is rebuilt first, so that the text read below is the new one. An unchanged title
    // ends here without telling the view or the system's sink.
    updateFrameTitle();
    QxAxView* view = SpectrumView();
    if (!view)
        return;
    const QString title = windowTitle();
    if (title == view->GetTitle())
        return;
    const int colon = title.indexOf(QLatin1Char(':'));
    // The short title is what follows the first colon: "Name:Part" gives "Part". Without a colon
    // the whole title serves for both.
    view->SetTitles(title, colon >= 0 ? title.mid(colon + 1) : title);
    if (IQxSystemUiSink* ui = view->SystemUi())
        ui->UpdateViewTitle(view, title.toStdString());
}

// Accepts when there is no system or the mutex is free, answers Retry when a job holds it, and
// Refuse while a retry is already waiting.
qx::ui::ChildFrame::CloseAnswer QxAxChildFrm::CloseRule()
{
    QxAxView* view = SpectrumView();
    QxSystem* system = view ? view->GetSystem() : nullptr;
    if (!system)
        return CloseAnswer::Accept;
    const std::shared_ptr<qx::Mutex>& redraw = system->GetRedrawMutex();
    // A print job or preview of this thread holds the (recursive) mutex:
    // a try would succeed, so ask first.
    bool busy = redraw->isOwnedByCurrentThread();
    if (!busy) {
        // The lock is only a test and is released at the end of this block, so the close goes on
        // without holding the mutex.
        qx::MutexLock lock(redraw, kCloseTry);
        busy = !lock.owns();
    }
    if (!busy) {
        // A close may succeed while an earlier one still waits; stopping the timer keeps it from
        // calling close() again.
        m_closePending = false;
        qx::ui::killTimer(this, kCloseRetryTimer);
        return CloseAnswer::Accept;
    }
    if (m_closePending)
        return CloseAnswer::Refuse;
    // One close waits for the job; it is asked again on a timer, so that a
    // long job is not polled in a loop.
    m_closePending = true;
    qx::ui::setTimer(this, kCloseRetryTimer, kCloseRetryMs, [this] {
        // The timer and the flag are cleared before close(), which runs CloseRule again: with
        // m_closePending still set it would answer Refuse, and the retries would stop. If the
        // mutex is still taken, that call sets a new timer.
        qx::ui::killTimer(this, kCloseRetryTimer);
        m_closePending = false;
        close();
    });
    return CloseAnswer::Retry;
}
