// Templates, controls and their notifications, dialogs and pages, the
// common controls, the application font and dialog units - driven by
// control id under the offscreen platform.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <string>
#include <vector>

#include "platform/ui/appfont.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/ddx.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dlgtemplate.h"
#include "tests/support/gui_test.h"

namespace {

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;

// The radio ids run without a gap, since checkRadioButton() is given the first and the last of
// them. IDC_TABS is not in the template; the tab test attaches it by hand.
enum : int {
    IDC_NAME = 1001,
    IDC_COUNT = 1002,
    IDC_AVERAGE = 1003,
    IDC_RISING = 1004,
    IDC_FALLING = 1005,
    IDC_BOTH = 1006,
    IDC_MODE = 1007,
    IDC_SPIN = 1008,
    IDC_TABS = 1009,
    IDC_APPLY = 1010,
    IDC_GROUP = 1011,
    IDC_RANGED = 1012,
};

// Each row gives id, kind, text, x, y, width, height and flags, with the placement in dialog
// units. The order of the rows matters: IDC_SPIN takes the control just before it as its buddy,
// F::Group opens the radio group at IDC_RISING, and two tests build the first three rows alone,
// which must go on containing IDC_NAME and IDC_COUNT.
constexpr qx::ui::ControlDef kControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Name:", 7, 9, 30, 8, 0},
    {IDC_NAME, Ctl::Edit, "", 40, 7, 80, 12, 0},
    {IDC_COUNT, Ctl::Edit, "", 40, 23, 40, 12, F::AlignRight},
    {IDC_SPIN, Ctl::Spin, "", 80, 23, 10, 12, F::AutoBuddy | F::SetBuddyInt},
    {IDC_AVERAGE, Ctl::CheckBox, "&Average", 7, 40, 60, 10, 0},
    {IDC_GROUP, Ctl::GroupBox, "Slope", 7, 52, 120, 40, 0},
    {IDC_RISING, Ctl::RadioButton, "&Rising", 12, 62, 50, 10, F::Group},
    {IDC_FALLING, Ctl::RadioButton, "&Falling", 12, 72, 50, 10, 0},
    {IDC_BOTH, Ctl::RadioButton, "&Both", 12, 82, 50, 10, 0},
    {IDC_MODE, Ctl::ComboDropList, "", 7, 96, 80, 60, 0},
    {IDC_RANGED, Ctl::Spin, "", 100, 96, 10, 12, 0},
    {IDC_APPLY, Ctl::PushButton, "Apply", 7, 112, 50, 14, F::Hidden},
    {qx::IDOK, Ctl::DefPushButton, "OK", 130, 7, 50, 14, 0},
    {qx::IDCANCEL, Ctl::PushButton, "Cancel", 130, 24, 50, 14, 0},
};
constexpr qx::ui::DialogTemplate kTemplate{200, "Acquisition", 190, 130, kControls};

// A dialog with members bound to its controls; it records what it hears.
class SampleDialog : public qx::ui::Dialog {
public:
    // The dialog is given the template's address; kTemplate has static storage and so outlives it.
    SampleDialog() : Dialog(&kTemplate) {}

    QString name = "Scope";
    std::int32_t count = 16;
    bool average = true;
    // Position in the radio group, counted from zero: 0 is IDC_RISING, 1 IDC_FALLING, 2 IDC_BOTH.
    int slope = 1;
    // Index into the combo's items, so 2 is "Roll".
    int mode = 2;
    std::vector<std::pair<int, int>> commands;  // (id, code)
    std::vector<std::pair<int, int>> notifies;
    // When set, onCommand() refuses the spin buttons' requests to move.
    bool refuseSpin = false;

protected:
    // The combo is filled before the base class runs, because the members reach the controls
    // during initialisation: with mode at 2, an empty combo would have no third item to select.
    bool onInitDialog() override
    {
        auto* combo = qx::ui::item<QComboBox>(this, IDC_MODE);
        combo->addItems({"Single", "Repeat", "Roll"});
        qx::ui::item<qx::ui::SpinButton>(this, IDC_RANGED)->setRange(0, 5);
        return Dialog::onInitDialog();
    }
    // One list of bindings serves both directions, from the members to the controls at the start
    // and back on OK. The direction is carried by dx, so a new control needs a single line here.
    void doDataExchange(qx::ui::DataExchange& dx) override
    {
        qx::ui::ddxText(dx, IDC_NAME, name);
        qx::ui::ddxInt(dx, IDC_COUNT, count);
        qx::ui::ddxCheck(dx, IDC_AVERAGE, average);
        qx::ui::ddxRadio(dx, IDC_RISING, slope);
        qx::ui::ddxCBIndex(dx, IDC_MODE, mode);
    }
    // Sorts what arrives into two lists. Notifications that carry data, such as those of the spin
    // buttons, are recorded and end here; plain commands are recorded and passed on to the base
    // class, which IDOK needs to close the dialog.
    bool onCommand(std::uint32_t id, int code) override
    {
        if (notifyData<qx::ui::Notify>()) {
            notifies.emplace_back(static_cast<int>(id), code);
            // A result of 1 is the refusal: the spin button asks before it moves and then stays
            // where it is.
            if (code == qx::ui::UDN_DELTAPOS && refuseSpin)
                setNotifyResult(1);
            return true;
        }
        commands.emplace_back(static_cast<int>(id), code);
        return Dialog::onCommand(id, code);
    }
};

class Templates : public qxtest::GuiTest {};

TEST_F(Templates, ASampleTemplateIsBuiltPlacedAndDrivenById)
{
    SampleDialog dlg;
    dlg.ensureBuilt();
    EXPECT_EQ(dlg.windowTitle(), "Acquisition");
    EXPECT_EQ(dlg.font(), qx::ui::applicationFont());

    // Placement in dialog units of the application font.
    const QSize du = qx::ui::dialogBaseUnits();
    QWidget* name = qxtest::control(&dlg, IDC_NAME);
    ASSERT_NE(name, nullptr);
    // Four horizontal units make one base width and eight vertical units one base height. With a
    // base of 6 by 13 pixels the edit would lie at x 40 * 6 / 4 = 60 and y 7 * 13 / 8 = 11, the
    // fraction being dropped. Multiplying first keeps the loss below one pixel.
    EXPECT_EQ(name->geometry(),
              QRect(40 * du.width() / 4, 7 * du.height() / 8, 80 * du.width() / 4, 12 * du.height() / 8));
    EXPECT_EQ(dlg.size(), QSize(190 * du.width() / 4, 130 * du.height() / 8));
    EXPECT_TRUE(qx::ui::item(&dlg, IDC_APPLY)->isHidden());
    EXPECT_NE(qx::ui::item<QPushButton>(&dlg, qx::IDOK), nullptr);
    EXPECT_EQ(qx::ui::item<QCheckBox>(&dlg, IDC_NAME), nullptr);  // the typed lookup checks the kind
    // The warning is announced before the lookup that causes it; the lookup then returns null for
    // the unknown id.
    qxtest::expectUiWarning("no control 4711");
    EXPECT_EQ(qx::ui::item(&dlg, 4711), nullptr);

    // Run modally; the test drives it by id and presses OK.
    qxtest::expectModal([](QDialog& d) {
        EXPECT_EQ(qx::ui::itemText(&d, IDC_NAME), "Scope");  // initialised from the members
        EXPECT_EQ(qx::ui::itemText(&d, IDC_COUNT), "16");
        EXPECT_EQ(qx::ui::itemCheck(&d, IDC_AVERAGE), 1);
        EXPECT_EQ(qx::ui::itemCheck(&d, IDC_FALLING), 1);
        EXPECT_EQ(qx::ui::item<QComboBox>(&d, IDC_MODE)->currentIndex(), 2);

        // Typing adds to the text that is there, so "Scope" has to be removed first.
        qx::ui::setItemText(&d, IDC_NAME, "");
        qxtest::type(&d, IDC_NAME, "Trace A");
        // Leading blanks are skipped and reading stops after the digits, which gives 64. The
        // strict exchange tested further down would refuse such a text.
        qx::ui::setItemText(&d, IDC_COUNT, "  64 records");  // read leniently
        // The box starts checked, so one click clears it.
        qxtest::click(&d, IDC_AVERAGE);
        qxtest::click(&d, IDC_BOTH);
        qxtest::select(&d, IDC_MODE, 0);
        qxtest::click(&d, qx::IDOK);
    });
    // OK copies the controls back into the members before doModal() returns, so they can be
    // compared right away.
    EXPECT_EQ(dlg.doModal(), qx::IDOK);
    EXPECT_EQ(dlg.name, "Trace A");
    EXPECT_EQ(dlg.count, 64);
    EXPECT_FALSE(dlg.average);
    EXPECT_EQ(dlg.slope, 2);
    EXPECT_EQ(dlg.mode, 0);
    // The radio group: one checked.
    EXPECT_EQ(qx::ui::itemCheck(&dlg, IDC_FALLING), 0);
    EXPECT_EQ(qx::ui::itemCheck(&dlg, IDC_BOTH), 1);
}

TEST_F(Templates, SelectionsByCodeAreSilentUserActionsNotify)
{
    SampleDialog dlg;
    dlg.ensureBuilt();
    auto* combo = qx::ui::item<QComboBox>(&dlg, IDC_MODE);
    combo->addItems({"Single", "Repeat", "Roll"});
    dlg.commands.clear();

    // One action and the exact list of notifications it must cause. The list is compared whole, so
    // a notification sent twice fails just like a missing one. The steps build on each other: "x"
    // set by code and "y" typed after it leave "xy".
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::pair<int, int>> heard;
    } steps[] = {
        {"combo by code", [&] { combo->setCurrentIndex(1); }, {}},
        {"combo by user", [&] { qxtest::select(&dlg, IDC_MODE, 2); }, {{IDC_MODE, qx::ui::CBN_SELCHANGE}}},
        {"check by code", [&] { qx::ui::setItemCheck(&dlg, IDC_AVERAGE, 1); }, {}},
        {"check by user", [&] { qxtest::click(&dlg, IDC_AVERAGE); }, {{IDC_AVERAGE, qx::ui::BN_CLICKED}}},
        {"radio by code", [&] { qx::ui::checkRadioButton(&dlg, IDC_RISING, IDC_BOTH, IDC_RISING); }, {}},
        // An edit reports changes made by code as well.
        {"edit by code", [&] { qx::ui::setItemText(&dlg, IDC_NAME, "x"); }, {{IDC_NAME, qx::ui::EN_CHANGE}}},
        {"edit by user", [&] { qxtest::type(&dlg, IDC_NAME, "y"); }, {{IDC_NAME, qx::ui::EN_CHANGE}}},
    };
    for (const Step& s : steps) {
        dlg.commands.clear();
        s.act();
        // Focus changes may add EN_SETFOCUS / EN_KILLFOCUS: only the rest counts here.
        std::vector<std::pair<int, int>> heard;
        for (const auto& c : dlg.commands)
            if (c.second != qx::ui::EN_SETFOCUS && c.second != qx::ui::EN_KILLFOCUS)
                heard.push_back(c);
        EXPECT_EQ(heard, s.heard) << s.what;
    }
    // Silent changes still take effect; the final state is that of the last step on each control.
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(qx::ui::itemText(&dlg, IDC_NAME), "xy");
}

TEST_F(Templates, LeavingAnEditNotifiesKillFocus)
{
    SampleDialog dlg;
    dlg.ensureBuilt();
    dlg.show();
    // Qt moves the keyboard focus, and sends the events for it, in the active window; without this
    // call setFocus() would notify nobody.
    QApplication::setActiveWindow(&dlg);
    QWidget* name = qx::ui::item(&dlg, IDC_NAME);
    QWidget* count = qx::ui::item(&dlg, IDC_COUNT);
    name->setFocus();
    // Forgets the notification from the first setFocus(), so that just the move from one edit to
    // the other is compared, with the loss reported before the gain.
    dlg.commands.clear();
    count->setFocus();
    const std::vector<std::pair<int, int>> expected = {{IDC_NAME, qx::ui::EN_KILLFOCUS},
                                                       {IDC_COUNT, qx::ui::EN_SETFOCUS}};
    EXPECT_EQ(dlg.commands, expected);
}

TEST_F(Templates, StrictNumbersAreRefusedWithAMessage)
{
    QWidget page;
    // A plain widget can hold template controls too; the first three rows are enough, as the third
    // is IDC_COUNT.
    qx::ui::buildControls(&page, std::span(kControls, 3));
    // Where the text is refused, value is 7, the number v starts with: a failed exchange must
    // leave the variable alone. "12abc" is refused for its tail, "1000" for lying above 999, and
    // blanks around a number are accepted.
    struct Case {
        const char* text;
        bool ok;
        std::int32_t value;
    } cases[] = {{" 42 ", true, 42}, {"-3", true, -3}, {"12abc", false, 7}, {"", false, 7}, {"1000", false, 7}};
    for (const Case& c : cases) {
        qx::ui::setItemText(&page, IDC_COUNT, c.text);
        // An answer is queued just for the refused texts, so a box shown for a valid one would
        // fail the test as unexpected.
        if (!c.ok)
            qxtest::messages().expect(qx::IDOK, "whole number");
        // True means from the control into the variable. A new exchange is made for every case, so
        // that failed() tells about this one alone.
        qx::ui::DataExchange dx(&page, true);
        std::int32_t v = 7;
        qx::ui::ddxIntStrict(dx, IDC_COUNT, v, -10, 999, "Please enter a whole number from -10 to 999.");
        EXPECT_EQ(dx.failed(), !c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    EXPECT_EQ(qxtest::messages().shown().size(), 3u);
    EXPECT_EQ(qxtest::messages().shown()[0].icon(), qx::MB_ICONERROR);
}

// ---------------------------------------------------------------------------
// Spin button
// ---------------------------------------------------------------------------

TEST_F(Templates, SpinButtonsStartReversedAndAskBeforeTheyMove)
{
    SampleDialog dlg;
    dlg.ensureBuilt();
    auto* reversed = qx::ui::item<qx::ui::SpinButton>(&dlg, IDC_SPIN);
    auto* ranged = qx::ui::item<qx::ui::SpinButton>(&dlg, IDC_RANGED);
    ASSERT_TRUE(reversed && ranged);
    // The test does not run the dialog modally, so it sets the range itself.
    ranged->setRange(0, 5);
    // A range that starts at 100 and ends at 0 is reversed: up moves towards upper(), so the
    // number falls.
    EXPECT_EQ(reversed->lower(), 100);
    EXPECT_EQ(reversed->upper(), 0);
    EXPECT_EQ(reversed->buddy(), qx::ui::item(&dlg, IDC_COUNT));  // the control before it

    // Up on the default range reports -1; on a range set low to high +1.
    struct Seen {
        int id, pos, delta;
    };
    std::vector<Seen> seen;
    // The id is captured by value because the parameter is gone once watch() returns, while seen
    // is shared by both connections. The bool pointer of the signal is left unused, so watching
    // does not influence whether the button moves.
    auto watch = [&seen](qx::ui::SpinButton* s, int id) {
        QObject::connect(s, &qx::ui::SpinButton::deltaPos, s, [&seen, id](int pos, int delta, bool*) {
            seen.push_back({id, pos, delta});
        });
    };
    watch(reversed, IDC_SPIN);
    watch(ranged, IDC_RANGED);

    // The position was not set by code; the click takes 50 from the buddy's text, reports it and
    // writes 49 back.
    qx::ui::setItemText(&dlg, IDC_COUNT, "50");
    qxtest::clickSpin(&dlg, IDC_SPIN, true);  // reads the buddy, asks, moves
    qxtest::clickSpin(&dlg, IDC_RANGED, true);
    qxtest::clickSpin(&dlg, IDC_RANGED, false);
    qxtest::clickSpin(&dlg, IDC_RANGED, false);  // at the limit: asked, stays
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].pos, 50);
    EXPECT_EQ(seen[0].delta, -1);
    EXPECT_EQ(seen[1].delta, +1);
    EXPECT_EQ(seen[2].delta, -1);
    EXPECT_EQ(reversed->pos(), 49);
    EXPECT_EQ(qx::ui::itemText(&dlg, IDC_COUNT), "49");  // written back to the buddy
    EXPECT_EQ(ranged->pos(), 0);
    // Four clicks give four questions and four scroll messages, so even the click at the limit,
    // which leaves the position at 0, is followed by a scroll.
    int deltas = 0, scrolls = 0;
    for (const auto& n : dlg.notifies) {
        deltas += n.second == qx::ui::UDN_DELTAPOS;
        scrolls += n.second == static_cast<int>(qx::ui::WM_VSCROLL);
    }
    EXPECT_EQ(deltas, 4);
    EXPECT_EQ(scrolls, 4);

    // The host refuses: the position stays, nothing is scrolled.
    dlg.refuseSpin = true;
    dlg.notifies.clear();
    // stepUp() takes the same path as a click and returns false when the host refuses. The single
    // notification is the question; no scroll follows it.
    EXPECT_FALSE(reversed->stepUp());
    EXPECT_EQ(reversed->pos(), 49);
    EXPECT_EQ(qx::ui::itemText(&dlg, IDC_COUNT), "49");
    ASSERT_EQ(dlg.notifies.size(), 1u);
    EXPECT_EQ(dlg.notifies[0].second, qx::ui::UDN_DELTAPOS);

    // Held down, it repeats on the layer's clock until released.
    dlg.refuseSpin = false;
    dlg.show();
    // The press itself makes the first step, from 0 to 1, before any time has passed.
    QTest::mousePress(ranged, Qt::LeftButton, Qt::NoModifier, ranged->upArrowRect().center());
    EXPECT_EQ(ranged->pos(), 1);
    // Read as a delay of 400 ms and repeats every 100 ms, this holds steps at 400, 500, 600 and
    // 700, which carry the position from 1 to 5, the top of the range.
    qxtest::clock().advance(400 + 3 * 100);
    EXPECT_EQ(ranged->pos(), 5);
    QTest::mouseRelease(ranged, Qt::LeftButton, Qt::NoModifier, ranged->upArrowRect().center());
    qxtest::clock().advance(1000);
    EXPECT_EQ(ranged->pos(), 5);
}

// ---------------------------------------------------------------------------
// Tab control
// ---------------------------------------------------------------------------

class TabHost : public QWidget, public qx::ui::ControlHost {
public:
    QWidget* hostWidget() override { return this; }
    bool onCommand(std::uint32_t, int code) override
    {
        const auto* t = notifyData<qx::ui::NotifyTab>();
        if (!t)
            return false;
        // Logged before the veto is decided, so that a refused change leaves its trace as well.
        log.push_back(std::to_string(code) + ":" + std::to_string(t->from) + ">" + std::to_string(t->to));
        // The veto applies to the question sent before the change; once TCN_SELCHANGE arrives the
        // tab has already changed.
        if (code == qx::ui::TCN_SELCHANGING && t->to == vetoed)
            setNotifyResult(1);
        return true;
    }
    std::vector<std::string> log;
    // No tab has index -1, so nothing is vetoed until a test sets this.
    int vetoed = -1;
};

TEST_F(Templates, TabChangesAreVetoableAndSelectionByCodeIsSilent)
{
    TabHost host;
    // The host is the parent and deletes the control. Made without a template, it gets its id from
    // attachControl(), which select() and the host's notifications rely on.
    auto* tabs = new qx::ui::TabControl(&host);
    qx::ui::attachControl(tabs, IDC_TABS);
    // Their addresses serve as item data; the values are not used. findItemData() has to find the
    // tab by comparing these pointers.
    int pageA = 0, pageB = 0, pageC = 0;
    tabs->insertItem(0, "Input", QVariant::fromValue<void*>(&pageA));
    tabs->insertItem(1, "Trigger", QVariant::fromValue<void*>(&pageB));
    const QString longTitle = "A very long title, shown whole however narrow the bar: its tabs scroll instead";
    tabs->insertItem(2, longTitle, QVariant::fromValue<void*>(&pageC));
    tabs->resize(400, 30);
    host.resize(400, 40);
    EXPECT_EQ(tabs->findItemData(QVariant::fromValue<void*>(&pageB)), 1);
    EXPECT_GT(tabs->itemHeight(), 0);
    EXPECT_EQ(tabs->tabText(2), longTitle);
    EXPECT_EQ(tabs->elideMode(), Qt::ElideNone);
    EXPECT_TRUE(tabs->tabTextFits(2));
    // Together the tabs are wider than the bar's 400 pixels, yet the long title is neither
    // shortened nor cut.
    EXPECT_GT(tabs->tabRect(0).width() + tabs->tabRect(1).width() + tabs->tabRect(2).width(), 400);

    const std::string changing = std::to_string(qx::ui::TCN_SELCHANGING);
    const std::string change = std::to_string(qx::ui::TCN_SELCHANGE);
    tabs->setCurSel(2);  // silent
    EXPECT_TRUE(host.log.empty());
    host.vetoed = 1;
    // Acts as the user would. The log holds the question alone, as the veto stops the change
    // before TCN_SELCHANGE.
    qxtest::select(&host, IDC_TABS, 1);  // vetoed: stays on 2
    EXPECT_EQ(tabs->curSel(), 2);
    EXPECT_EQ(host.log, std::vector<std::string>{changing + ":2>1"});
    host.log.clear();
    qxtest::select(&host, IDC_TABS, 0);
    EXPECT_EQ(tabs->curSel(), 0);
    // An accepted change gives both notifications, the question first, and the second still names
    // the old tab as from.
    EXPECT_EQ(host.log, (std::vector<std::string>{changing + ":2>0", change + ":2>0"}));
    host.log.clear();
    QTest::keyClick(tabs, Qt::Key_Right);  // the keyboard is a user too: to 1, vetoed
    EXPECT_EQ(tabs->curSel(), 0);
    EXPECT_EQ(host.log, std::vector<std::string>{changing + ":0>1"});
}

// ---------------------------------------------------------------------------
// Pages
// ---------------------------------------------------------------------------

TEST_F(Templates, EnterAndEscapeInAPageRunOkAndCancelWithoutClosingIt)
{
    // The page has no template, so its controls are added after create(). The overrides do nothing
    // but count, which lets the test tell how often each key got through.
    struct CountingPage : qx::ui::Page {
        CountingPage() : Page(nullptr) {}
        int ok = 0, cancel = 0;
        void onOK() override { ++ok; }
        void onCancel() override { ++cancel; }
    } page;
    ASSERT_TRUE(page.create());
    qx::ui::buildControls(&page, std::span(kControls, 3));
    page.show();
    // Return is pressed in the edit and has to travel up to the page to become onOK(); Escape is
    // sent to the page directly.
    QTest::keyClick(qx::ui::item(&page, IDC_NAME), Qt::Key_Return);
    QTest::keyClick(&page, Qt::Key_Escape);
    EXPECT_EQ(page.ok, 1);
    EXPECT_EQ(page.cancel, 1);
    EXPECT_TRUE(page.isVisible());
    // IDOK sent as a command (the property bar's "send IDOK to the page").
    EXPECT_TRUE(qx::ui::sendCommand(&page, qx::IDOK));
    EXPECT_EQ(page.ok, 2);
}

// ---------------------------------------------------------------------------
// Application font and dialog units
// ---------------------------------------------------------------------------

// A static text's mnemonic: the control after it is its buddy (the label
// then draws the letter underlined, not the "&"); a doubled "&&" is an "&"
// and marks no mnemonic.
TEST_F(Templates, AStaticTextWithAMnemonicLeadsToTheNextControl)
{
    // Hides the table of the same name above. Each label is followed by an edit, so the missing
    // buddy of the second label can come from its text alone and not from a lack of a next
    // control.
    static constexpr qx::ui::ControlDef kControls[] = {
        {qx::ui::IDC_STATIC, Ctl::Label, "&Directory", 2, 4, 40, 8, 0},
        {10, Ctl::Edit, "", 44, 2, 136, 12, 0},
        {qx::ui::IDC_STATIC, Ctl::Label, "Save && Close", 2, 20, 40, 8, 0},
        {11, Ctl::Edit, "", 44, 18, 60, 12, 0},
    };
    QWidget page;
    ASSERT_EQ(qx::ui::buildControls(&page, kControls), 4);
    // Both labels share IDC_STATIC, so they cannot be told apart by id and are taken by type, in
    // the order they were built.
    const auto labels = page.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->buddy(), qx::ui::item(&page, 10));
    EXPECT_EQ(labels[1]->buddy(), nullptr);
}

TEST_F(Templates, DialogUnitsFollowTheApplicationFont)
{
    const QFont font = qx::ui::applicationFont();
    const QFontMetrics fm(font);
    // The average width of the 52 letters, rounded to the nearest pixel by adding half of 52
    // first: a total of 338 gives 364 / 52 = 7, while 337 gives 363 / 52 = 6.
    const int width = (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") + 26) / 52;
    EXPECT_EQ(qx::ui::dialogBaseUnits(), QSize(width, fm.height()));
    EXPECT_EQ(qx::ui::dialogUnitsToPixelsX(8), 2 * width);
    EXPECT_EQ(qx::ui::dialogUnitsToPixelsY(16), 2 * fm.height());

    // A taller font must show in the base units at once, so they cannot be kept from the first
    // call. The old font is put back afterwards, because it is shared by the whole application;
    // EXPECT_GT does not leave the test, so that happens even if the check fails.
    QFont big = font;
    big.setPixelSize(22);
    qx::ui::setApplicationFont(big);
    EXPECT_GT(qx::ui::dialogBaseUnits().height(), fm.height());
    qx::ui::setApplicationFont(font);

    // Replaces the real screen by one with 120 dots per inch, so the results do not depend on the
    // machine. An inch has 1440 twips: 1440 gives 120 pixels and 720 gives 60.
    qx::ui::setScreenQuery([] { return qx::ui::ScreenInfo{1280, 1024, 16, 120, 120}; });
    EXPECT_EQ(qx::ui::screenInfo().depth, 16);
    EXPECT_EQ(qx::ui::twipsToPixelsX(1440), 120);
    EXPECT_EQ(qx::ui::twipsToPixelsY(720), 60);
    // An empty function removes the made-up screen, which would otherwise stay in place for later
    // code.
    qx::ui::setScreenQuery({});
}

}  // namespace
