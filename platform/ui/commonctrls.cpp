/*
 * Gives Qt's tab bar, slider and item widgets, and one hand-painted up-down control, a Win32-style
 * notification behaviour. A user's action enters through an event handler or slider signal, is
 * emitted as a Qt signal, and is then passed to notifyHost as a Notify structure with the matching
 * code. Tab changes and spin steps ask first, and either a slot or the host can refuse them.
 * Handlers run synchronously and may delete the control, so a QPointer is tested after such calls
 * before members are used again. ListView sends nothing itself; it marks the time in which Qt
 * processes user input.
 */
#include "platform/ui/commonctrls.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QStyleOption>
#include <algorithm>

#include "platform/text/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/services.h"

namespace qx::ui {

// ---------------------------------------------------------------------------
// TabControl
// ---------------------------------------------------------------------------

bool tabTextFitsStyle(const QTabBar* bar, int index)
{
    // With no bar or no such tab there is no text to cut off, so the answer is true.
    if (!bar || index < 0 || index >= bar->count())
        return true;
    // The option repeats what the style needs to lay out the tab, so that the text box returned
    // below is the one left beside the icon and margins.
    QStyleOptionTab opt;
    opt.initFrom(bar);
    opt.shape = bar->shape();
    opt.text = bar->tabText(index);
    opt.icon = bar->tabIcon(index);
    opt.iconSize = bar->iconSize();
    opt.rect = bar->tabRect(index);
    const QRect box = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &opt, bar);
    QString shown = opt.text;
    // Drops each ampersand that is not followed by another, since mnemonic marks take no width:
    // "&File" is measured as "File" and "A&&B" as "A&B".
    shown.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return QFontMetrics(bar->font()).horizontalAdvance(shown) <= box.width();
}

TabControl::TabControl(QWidget* parent) : QTabBar(parent)
{
    setElideMode(Qt::ElideNone);
    setUsesScrollButtons(true);
    setDrawBase(true);
}

// An index outside 0 to count() - 1, -1 included, changes nothing.
void TabControl::setCurSel(int index)
{
    if (index >= 0 && index < count())
        setCurrentIndex(index);
}

// Order matters: slots of selChanging are asked first, then the host, then the tab changes, then
// both are told. The host is asked even when a slot has already vetoed, and it can add a veto but
// not lift one.
bool TabControl::selectByUser(int index)
{
    const int from = currentIndex();
    if (index < 0 || index >= count() || index == from || !isTabEnabled(index))
        return false;
    QPointer<TabControl> self(this);
    bool veto = false;
    emit selChanging(from, index, &veto);
    if (!self)
        return false;
    NotifyTab changing;
    changing.code = TCN_SELCHANGING;
    changing.from = from;
    changing.to = index;
    if (notifyHost(this, changing))
        veto = true;
    // Tests veto before self, but both end the call with the old tab still current.
    if (veto || !self)
        return false;
    userChange_ = true;
    setCurrentIndex(index);
    userChange_ = false;
    emit selChanged(index);
    // The selection did change before a slot deleted the control, so the answer is true although
    // the host gets no TCN_SELCHANGE.
    if (!self)
        return true;
    NotifyTab changed;
    changed.code = TCN_SELCHANGE;
    changed.from = from;
    changed.to = index;
    notifyHost(this, changed);
    return true;
}

int TabControl::insertItem(int index, const QString& text, const QVariant& data)
{
    // insertTab may place the tab elsewhere than asked (an index out of range appends it), so the
    // data goes to the index it returns.
    const int i = insertTab(index, text);
    setTabData(i, data);
    return i;
}

bool TabControl::deleteItem(int index)
{
    if (index < 0 || index >= count())
        return false;
    // removeTab gives no result, which is why the range is checked above to tell the caller
    // whether a tab was removed.
    removeTab(index);
    return true;
}

void TabControl::deleteAllItems()
{
    while (count() > 0)
        removeTab(count() - 1);
}

int TabControl::findItemData(const QVariant& data) const
{
    for (int i = 0; i < count(); ++i)
        if (tabData(i) == data)
            return i;
    return -1;
}

bool TabControl::tabTextFits(int index) const { return tabTextFitsStyle(this, index); }

int TabControl::itemHeight() const { return count() > 0 ? tabRect(0).height() : 0; }

int TabControl::itemAt(const QPoint& pos) const
{
    // Goes through the virtual itemRect, so a derived control that draws its tabs elsewhere gets
    // matching clicks without overriding this.
    for (int i = 0; i < count(); ++i)
        if (itemRect(i).contains(pos))
            return i;
    return -1;
}

void TabControl::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        // The tab bar's own press would select the tab it finds there,
        // silently: the choice goes through selectByUser only.
        const int i = itemAt(e->position().toPoint());
        if (i >= 0 && i != currentIndex())
            selectByUser(i);
        // From here on only the event and the local index are used, because a handler run by
        // selectByUser may have deleted the control. A press beside the tabs is ignored and so
        // passes on to the parent.
        if (i >= 0)
            e->accept();
        else
            e->ignore();
        return;
    }
    QTabBar::mousePressEvent(e);
}

void TabControl::keyPressEvent(QKeyEvent* e)
{
    int step = 0;
    switch (e->key()) {
        case Qt::Key_Left:
            step = -1;
            break;
        case Qt::Key_Right:
            step = 1;
            break;
        default:
            QTabBar::keyPressEvent(e);
            return;
    }
    // Skips disabled tabs and stops at the ends without wrapping: with tab 1 current and tab 2
    // disabled, Right selects tab 3. The loop ends after the first enabled tab even if that change
    // is vetoed, so a veto never leads on to a further tab. The key counts as used even when
    // nothing moved.
    for (int i = currentIndex() + step; i >= 0 && i < count(); i += step)
        if (isTabEnabled(i)) {
            selectByUser(i);
            break;
        }
    e->accept();
}

// Ignoring the event lets the parent have it, for example to scroll.
void TabControl::wheelEvent(QWheelEvent* e) { e->ignore(); }

// ---------------------------------------------------------------------------
// SpinButton
// ---------------------------------------------------------------------------

namespace {
// The initial delay and the later repeats use this same id, so stopRepeat has one timer to kill.
constexpr std::uint32_t kRepeatTimer = 1;
constexpr int kRepeatDelayMs = 400;
constexpr int kRepeatIntervalMs = 100;
}  // namespace

SpinButton::SpinButton(Qt::Orientation orientation, QWidget* parent) : QWidget(parent), orientation_(orientation)
{
    // A click on an arrow leaves the keyboard focus where it was, for example in the buddy edit.
    setFocusPolicy(Qt::NoFocus);
}

void SpinButton::setRange(int lower, int upper)
{
    lower_ = lower;
    upper_ = upper;
    // Brings the old position into the new range: position 0 becomes 5 when the range is set to
    // 5..10.
    setPos(pos_);
}

void SpinButton::setPos(int pos)
{
    // std::clamp needs its low bound first, and a reversed range is legal here, so the bounds are
    // put in order: with 100 and 0, a position of 150 becomes 100. The buddy's text is left alone;
    // setBuddy and step write it.
    pos_ = std::clamp(pos, std::min(lower_, upper_), std::max(lower_, upper_));
    update();
}

int SpinButton::pos() const { return pos_; }

void SpinButton::setBuddy(QLineEdit* buddy, bool setBuddyInt)
{
    buddy_ = buddy;
    // A null buddy turns the text exchange off whatever the flag says; otherwise the edit shows
    // the current position at once.
    buddyInt_ = setBuddyInt && buddy;
    if (buddyInt_)
        buddy_->setText(QString::number(pos_));
}

// Shared by both arrows and the repeat timer. It takes over the buddy's number, asks the slots and
// the host, moves, writes the text back and reports. In the default range 100..0, up from 5
// announces a delta of -1 and ends at 4. At a limit the position stays, yet the step is still
// reported and returns true.
bool SpinButton::step(bool up)
{
    // Text typed since the last step counts as the starting position. The 64-bit result is limited
    // to 32 bits before the cast, then to the range by setPos: "250" in 0..100 starts from 100.
    if (buddyInt_ && buddy_)
        setPos(static_cast<int>(
            std::clamp<std::int64_t>(qx::parseLeadingInt64(buddy_->text().toStdString()), INT32_MIN, INT32_MAX)));
    const int delta = up ? upDelta() : -upDelta();
    QPointer<SpinButton> self(this);
    bool refuse = false;
    emit deltaPos(pos_, delta, &refuse);
    if (!self)
        return false;
    NotifyUpDown n;
    n.code = UDN_DELTAPOS;
    n.pos = pos_;
    n.delta = delta;
    if (notifyHost(this, n))
        refuse = true;
    if (refuse || !self)
        return false;
    // Adds in 64 bits so that a position at the limit of int cannot overflow before it is clamped.
    // It reads pos_ again, so a position set by a handler during the question is the one that
    // moves.
    const std::int64_t next = static_cast<std::int64_t>(pos_) + delta;
    pos_ = static_cast<int>(std::clamp<std::int64_t>(next, std::min(lower_, upper_), std::max(lower_, upper_)));
    if (buddyInt_ && buddy_)
        buddy_->setText(QString::number(pos_));
    update();
    emit positionChanged(pos_);
    if (!self)
        return true;
    NotifyScroll s;
    s.code = orientation_ == Qt::Vertical ? static_cast<int>(WM_VSCROLL) : static_cast<int>(WM_HSCROLL);
    s.scrollCode = TB_THUMBPOSITION;
    s.pos = pos_;
    notifyHost(this, s);
    return true;
}

QRect SpinButton::upArrowRect() const
{
    const QRect r = rect();
    if (orientation_ == Qt::Vertical)
        return QRect(r.left(), r.top(), r.width(), r.height() / 2);
    // The right half is the up arrow. Each half-size is subtracted from the whole for the second
    // arrow, so odd sizes leave no gap: a width of 21 gives 10 pixels to down and 11 to up.
    return QRect(r.left() + r.width() / 2, r.top(), r.width() - r.width() / 2, r.height());
}

QRect SpinButton::downArrowRect() const
{
    const QRect r = rect();
    if (orientation_ == Qt::Vertical)
        return QRect(r.left(), r.top() + r.height() / 2, r.width(), r.height() - r.height() / 2);
    return QRect(r.left(), r.top(), r.width() / 2, r.height());
}

QSize SpinButton::sizeHint() const { return orientation_ == Qt::Vertical ? QSize(16, 22) : QSize(22, 16); }

void SpinButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const bool vertical = orientation_ == Qt::Vertical;
    const struct {
        QRect r;
        QStyle::PrimitiveElement arrow;
        int which;
    } parts[] = {
        {upArrowRect(), vertical ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowRight, 1},
        {downArrowRect(), vertical ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowLeft, -1},
    };
    for (const auto& part : parts) {
        QStyleOptionButton button;
        button.initFrom(this);
        button.rect = part.r;
        // pressed_ holds 1 or -1 like the table's last column, so at most one arrow is drawn
        // sunken.
        button.state |= pressed_ == part.which ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &button, &p, this);
        QStyleOption arrow;
        arrow.initFrom(this);
        arrow.rect = part.r.adjusted(3, 3, -3, -3);
        style()->drawPrimitive(part.arrow, &arrow, &p, this);
    }
}

void SpinButton::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !isEnabled())
        return QWidget::mousePressEvent(e);
    // Whatever lies outside the up arrow counts as down.
    const bool up = upArrowRect().contains(e->position().toPoint());
    pressed_ = up ? 1 : -1;
    update();
    QPointer<SpinButton> self(this);
    step(up);
    // A release handled while step ran its handlers has already cleared pressed_ through
    // stopRepeat; starting the timer then would leave it repeating with no button held.
    if (self && pressed_)
        startRepeat(up);
}

void SpinButton::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        stopRepeat();
    QWidget::mouseReleaseEvent(e);
}

void SpinButton::startRepeat(bool up)
{
    // The first firing sets the same timer to the shorter interval and steps too. After the step
    // made by the press itself, steps follow at about 400, 500 and 600 ms.
    qx::ui::setTimer(this, kRepeatTimer, kRepeatDelayMs, [this, up] {
        qx::ui::setTimer(this, kRepeatTimer, kRepeatIntervalMs, [this, up] { step(up); });
        step(up);
    });
}

void SpinButton::stopRepeat()
{
    pressed_ = 0;
    qx::ui::killTimer(this, kRepeatTimer);
    update();
}

// ---------------------------------------------------------------------------
// TrackBar
// ---------------------------------------------------------------------------

TrackBar::TrackBar(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent)
{
    // The minimum at the top of a vertical bar.
    setInvertedAppearance(orientation == Qt::Vertical);
    setInvertedControls(false);
    connect(this, &QAbstractSlider::actionTriggered, this, &TrackBar::onAction);
    // The end of a drag: the final position, then TB_ENDTRACK, which onAction holds back while the
    // thumb is moving.
    connect(this, &QAbstractSlider::sliderReleased, this, [this] {
        const int p = value();
        emit scrolled(TB_THUMBPOSITION, p);
        NotifyScroll s;
        // The this-> is needed, because plain orientation would name the constructor's parameter.
        s.code = this->orientation() == Qt::Vertical ? static_cast<int>(WM_VSCROLL) : static_cast<int>(WM_HSCROLL);
        s.scrollCode = TB_THUMBPOSITION;
        s.pos = p;
        notifyHost(this, s);
        s.scrollCode = TB_ENDTRACK;
        s.result = 0;
        notifyHost(this, s);
    });
}

void TrackBar::setPos(int pos)
{
    // Blocks valueChanged to the bar's listeners; the slider still redraws, as that does not
    // depend on its signals.
    const QSignalBlocker block(this);
    setValue(pos);
}

void TrackBar::setTicFreq(int n)
{
    setTickInterval(n);
    // An interval alone shows nothing while ticks are off; a tick side already chosen is kept.
    if (tickPosition() == QSlider::NoTicks)
        setTickPosition(QSlider::TicksBelow);
}

// Turns Qt's slider actions into TB_* codes. Growing values map to the "down" codes, which fits a
// vertical bar with its minimum at the top. An action without a code here is not reported.
void TrackBar::onAction(int action)
{
    int code = -1;
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            code = TB_LINEDOWN;
            break;
        case QAbstractSlider::SliderSingleStepSub:
            code = TB_LINEUP;
            break;
        case QAbstractSlider::SliderPageStepAdd:
            code = TB_PAGEDOWN;
            break;
        case QAbstractSlider::SliderPageStepSub:
            code = TB_PAGEUP;
            break;
        case QAbstractSlider::SliderToMinimum:
            code = TB_TOP;
            break;
        case QAbstractSlider::SliderToMaximum:
            code = TB_BOTTOM;
            break;
        case QAbstractSlider::SliderMove:
            code = TB_THUMBTRACK;
            break;
        default:
            return;
    }
    // The new position is reported as already taken: the host reads the
    // bar's value during the notification and finds the moved position.
    setValue(sliderPosition());
    QPointer<TrackBar> self(this);
    emit scrolled(code, value());
    if (!self)
        return;
    NotifyScroll s;
    s.code = orientation() == Qt::Vertical ? static_cast<int>(WM_VSCROLL) : static_cast<int>(WM_HSCROLL);
    s.scrollCode = code;
    s.pos = value();
    notifyHost(this, s);
    // A line, page or end move is complete at once, so its TB_ENDTRACK follows directly; a drag
    // gets its own on release. The structure is reused, so its result is cleared first.
    if (self && code != TB_THUMBTRACK) {
        s.scrollCode = TB_ENDTRACK;
        s.result = 0;
        notifyHost(this, s);
    }
}

// ---------------------------------------------------------------------------
// Lists and trees
// ---------------------------------------------------------------------------

ListView::ListView(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
}

void ListView::setColumns(const QStringList& headers)
{
    setColumnCount(static_cast<int>(headers.size()));
    setHeaderLabels(headers);
}

void ListView::setColumnWidth(int column, int width)
{
    // The base class is named because this method hides QTreeWidget's and would otherwise call
    // itself. A width of 20 under a heading that needs 60 gives 60.
    QTreeWidget::setColumnWidth(column, std::max(width, header()->sectionSizeHint(column)));
}

void ListView::widenColumnsToContents()
{
    for (int c = 0; c < columnCount(); ++c)
        QTreeWidget::setColumnWidth(c, std::max(columnWidth(c), sizeHintForColumn(c)));
}

// Box and state are set before the item joins the list, and the list's signals are blocked while
// it is added, so filling a list is not taken for a change. setCheckBoxes therefore affects only
// items added later. The row is looked up rather than assumed to be the last.
int ListView::addItem(const QStringList& texts, bool checked)
{
    auto* it = new QTreeWidgetItem(texts);
    if (checkBoxes_) {
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
    const QSignalBlocker block(this);
    addTopLevelItem(it);
    return indexOfTopLevelItem(it);
}

bool ListView::isChecked(int row) const
{
    const QTreeWidgetItem* it = topLevelItem(row);
    // A row that does not exist counts as unchecked.
    return it && it->checkState(0) == Qt::Checked;
}

void ListView::setChecked(int row, bool checked)
{
    if (QTreeWidgetItem* it = topLevelItem(row))
        it->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void ListView::mousePressEvent(QMouseEvent* e)
{
    // The handler of a notification may delete the list.
    QPointer<ListView> self(this);
    // Signals that Qt emits inside the base call find userInput_ above zero, which tells them from
    // changes made by code. It is a counter so that input handled in a nested event loop does not
    // end the outer mark.
    ++userInput_;
    QTreeWidget::mousePressEvent(e);
    if (self)
        --userInput_;
}

void ListView::mouseReleaseEvent(QMouseEvent* e)
{
    // The handler of a notification may delete the list.
    QPointer<ListView> self(this);
    // Qt emits a click and toggles a check box on release, so this event needs the mark as well as
    // the press.
    ++userInput_;
    QTreeWidget::mouseReleaseEvent(e);
    if (self)
        --userInput_;
}

void ListView::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The handler of a notification may delete the list.
    QPointer<ListView> self(this);
    ++userInput_;
    QTreeWidget::mouseDoubleClickEvent(e);
    if (self)
        --userInput_;
}

void ListView::keyPressEvent(QKeyEvent* e)
{
    // The handler of a notification may delete the list.
    QPointer<ListView> self(this);
    // Keys change the list too: arrows move the current row and Space toggles its check box.
    ++userInput_;
    QTreeWidget::keyPressEvent(e);
    if (self)
        --userInput_;
}

// Keeps no mark of user input, so nothing here tells a selection by the user from one by code.
TreeView::TreeView(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

ListBox::ListBox(QWidget* parent) : QListWidget(parent) { setSelectionMode(QAbstractItemView::SingleSelection); }

}  // namespace qx::ui
