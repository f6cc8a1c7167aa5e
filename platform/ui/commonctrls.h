#pragma once
// Common controls with the behaviour the program relies on.
//
// TabControl: a tab bar whose user changes are announced twice - "changing"
//   (vetoable: the selection stays) and "changed" - while a selection set by
//   code is silent. Tabs carry item data; the wheel does not switch tabs.
//   Each tab shows its whole text: tabs that do not fit scroll with arrow
//   buttons, never elide.
// SpinButton: an up-down control. Its default range is reversed (lower 100,
//   upper 0), so the up (increase) arrow reports a step of -1 until a range
//   with lower < upper is set; then up reports +1. Before it moves it asks
//   (deltaPos / UDN_DELTAPOS): a refusal cancels the move. Optionally it
//   reads and writes the position as decimal text of a buddy edit.
// TrackBar: a slider whose vertical form has its minimum at the top, with
//   line and page sizes and ticks; user moves notify WM_HSCROLL/WM_VSCROLL
//   with a TB_* code, positions set by code are silent.
// ListView (report list, optionally with check boxes), TreeView, ListBox:
//   item widgets whose NM_CLICK, NM_DBLCLK and LVN_ITEMCHANGED come from
//   the user only; TVN_SELCHANGED also from code.
#include <QAbstractSlider>
#include <QListWidget>
#include <QSlider>
#include <QTabBar>
#include <QTreeWidget>
#include <QVariant>
#include <QWidget>

class QLineEdit;

namespace qx::ui {

class TabControl : public QTabBar {
    Q_OBJECT
public:
    explicit TabControl(QWidget* parent = nullptr);

    // Selection by code: no notification (-1 or an index out of range
    // leaves no tab selected where Qt allows, else changes nothing).
    void setCurSel(int index);
    int curSel() const { return currentIndex(); }
    // The user's selection of a tab, as a click does: "changing" first,
    // then, unless vetoed, the change and "changed". False when vetoed or
    // when the tab is the current one or not selectable.
    bool selectByUser(int index);

    int insertItem(int index, const QString& text, const QVariant& data = {});
    bool deleteItem(int index);
    void deleteAllItems();
    QVariant itemData(int index) const { return tabData(index); }
    void setItemData(int index, const QVariant& data) { setTabData(index, data); }
    // Index of the first tab whose data equals `data`; -1 when none.
    int findItemData(const QVariant& data) const;
    // Height of tab 0's rectangle (0 without tabs).
    int itemHeight() const;
    // Where tab `index` shows (the tab's rectangle unless a derived control
    // draws its tabs elsewhere, as below its pages), and the tab shown at a
    // point (-1: none). Clicks and tests go by these.
    virtual QRect itemRect(int index) const { return tabRect(index); }
    int itemAt(const QPoint& pos) const;
    // Whether tab `index` has room for its whole text where it is drawn.
    virtual bool tabTextFits(int index) const;

signals:
    // Before a user change; set *veto to keep the current tab.
    void selChanging(int from, int to, bool* veto);
    void selChanged(int index);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    bool userChange_ = false;
};

// Whether tab `index` of any tab bar has room for its whole text in the
// style's text box.
bool tabTextFitsStyle(const QTabBar* bar, int index);

class SpinButton : public QWidget {
    Q_OBJECT
public:
    explicit SpinButton(Qt::Orientation orientation = Qt::Vertical, QWidget* parent = nullptr);

    // lower may be greater than upper (the default 100, 0): then the up
    // arrow decreases the position.
    void setRange(int lower, int upper);
    int lower() const { return lower_; }
    int upper() const { return upper_; }
    // Silent; clamped to the range.
    void setPos(int pos);
    int pos() const;

    // The edit whose text shows the position; with `setBuddyInt` the
    // position is read from it before a step and written to it after.
    void setBuddy(QLineEdit* buddy, bool setBuddyInt);
    QLineEdit* buddy() const { return buddy_; }

    // One click of an arrow by the user: asks, then moves (clamped) and
    // reports WM_VSCROLL/WM_HSCROLL (TB_THUMBPOSITION). False when refused.
    bool stepUp() { return step(true); }
    bool stepDown() { return step(false); }
    // The step the up arrow reports: +1 for lower <= upper, else -1.
    int upDelta() const { return lower_ <= upper_ ? 1 : -1; }

    QRect upArrowRect() const;
    QRect downArrowRect() const;
    QSize sizeHint() const override;

signals:
    // Before a move; set *refuse to cancel it.
    void deltaPos(int pos, int delta, bool* refuse);
    void positionChanged(int pos);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool step(bool up);
    void startRepeat(bool up);
    void stopRepeat();

    Qt::Orientation orientation_;
    int lower_ = 100;
    int upper_ = 0;
    int pos_ = 0;
    QLineEdit* buddy_ = nullptr;
    bool buddyInt_ = false;
    int pressed_ = 0;  // 1 up, -1 down
};

class TrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TrackBar(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    void setRange(int min, int max) { QSlider::setRange(min, max); }
    // Silent position change.
    void setPos(int pos);
    int pos() const { return value(); }
    void setLineSize(int n) { setSingleStep(n); }
    void setPageSize(int n) { setPageStep(n); }
    void setTicFreq(int n);

signals:
    void scrolled(int scrollCode, int pos);

private:
    void onAction(int action);
};

class ListView : public QTreeWidget {
    Q_OBJECT
public:
    explicit ListView(QWidget* parent = nullptr);
    // Report style: columns with headers, no tree decoration.
    void setColumns(const QStringList& headers);
    // The column's width in pixels, never narrower than its heading.
    void setColumnWidth(int column, int width);
    // Widens each column to its widest entry (a column never narrows).
    void widenColumnsToContents();
    // Check boxes in column 0.
    void setCheckBoxes(bool on) { checkBoxes_ = on; }
    bool hasCheckBoxes() const { return checkBoxes_; }
    int addItem(const QStringList& texts, bool checked = false);
    bool isChecked(int row) const;
    // Silent.
    void setChecked(int row, bool checked);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    friend void attachControl(QWidget*, int);
    int userInput_ = 0;
    bool checkBoxes_ = false;
};

class TreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TreeView(QWidget* parent = nullptr);
};

class ListBox : public QListWidget {
    Q_OBJECT
public:
    explicit ListBox(QWidget* parent = nullptr);
};

}  // namespace qx::ui
