// The Info View offscreen: its rows over two card systems with real signal
// buffers, removals, the Delete walk, values from the measurer, the
// commands and the caption band.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <chrono>
#include <functional>
#include <memory>

#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/ui/bars/watchbar.h"
#include "tests/app/model/support/parameters.h"
#include "tests/app/model/support/scripted_driver.h"
#include "tests/app/model/support/system_rig.h"
#include "tests/support/gui_test.h"

namespace {

using qxtest::parameterOf;

using Rows = std::vector<std::string>;

// Every row as "name" indented by depth, with " = value" when it has one.
Rows outline(const QxWatchWnd& w, bool values = false)
{
    Rows out;
    for (QTreeWidgetItem* item : w.Rows()) {
        // Depth starts at 1 for a system row, so a system gets no indent and a parameter at depth
        // 4 gets 2 * (4 - 1) = 6 spaces, the form the expected lists are written in.
        std::string line(static_cast<std::size_t>(2 * (QxWatchWnd::Depth(item) - 1)), ' ');
        line += item->text(0).toStdString();
        // A row still waiting for its value prints as its bare name, even when values are asked
        // for.
        if (values && !item->text(1).isEmpty())
            line += " = " + item->text(1).toStdString();
        out.push_back(line);
    }
    return out;
}

// The row at "System/YT1/Ch 01/Top": each name a child of the one before.
QTreeWidgetItem* row(const QxWatchWnd& w, const std::string& path)
{
    QTreeWidgetItem* at = nullptr;
    std::size_t from = 0;
    // One path component is resolved per pass. Of siblings with the same text the first one wins.
    for (;;) {
        const std::size_t slash = path.find('/', from);
        // Without a further slash the count is npos, so substr takes the rest of the path as the
        // last name.
        const QString name =
            QString::fromStdString(path.substr(from, slash == std::string::npos ? slash : slash - from));
        QTreeWidgetItem* found = nullptr;
        // As long as no parent has been found, the search runs over the tree's top-level rows.
        const int n = at ? at->childCount() : w.topLevelItemCount();
        for (int i = 0; i < n && !found; ++i) {
            QTreeWidgetItem* c = at ? at->child(i) : w.topLevelItem(i);
            if (c->text(0) == name)
                found = c;
        }
        // The two ways out share this return: a missing component gives null, the last component
        // gives its row. Callers therefore have to test for null.
        if (!found || slash == std::string::npos)
            return found;
        at = found;
        from = slash + 1;
    }
}

// The rows below one row, indented by depth.
Rows below(QTreeWidgetItem* item)
{
    Rows out;
    // A removed row gives an empty list, which lets a caller compare it with {} directly.
    if (!item)
        return out;
    // The lambda calls itself, so it needs a named std::function captured by reference. The
    // starting row is listed as well, at its own depth rather than at zero.
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* i) {
        out.push_back(std::string(static_cast<std::size_t>(2 * (QxWatchWnd::Depth(i) - 1)), ' ') +
                      i->text(0).toStdString());
        for (int c = 0; c < i->childCount(); ++c)
            walk(i->child(c));
    };
    walk(item);
    return out;
}

// Writes a trapezoid into a channel's signal-buffer object.
void fill(QxChannel* channel, int lift)
{
    IDirectQuillscanBuffer* b = channel->GetBuffer();
    // A failed lock returns from this function only; the caller carries on. The exclusive lock is
    // held over the new shape, the samples and the change notice, so that no reader that locks the
    // buffer meets a half-written signal.
    ASSERT_TRUE(b && b->Lock(kQxLockExclusive, qx::kInfinite));
    ITarnBuffer* t = b->GetBufferObject();
    const std::int32_t n = 5000;
    t->put_Type(dtInt32);
    t->put_SampleBits(12);
    t->put_Min(-2048);
    t->put_Max(2048);
    t->put_Resolution(2048);
    t->put_Records(1);
    // The samples lie 1 µs apart, so the last of the 5000 is at 4999 µs, the same end that rangeOf
    // gives a new range.
    t->put_Finish((n - 1) * 1e-6);
    t->put_Start(0);
    t->put_Size(n);
    std::intptr_t data = 0;
    // The data pointer is fetched only after the shape is set, because a change of shape can move
    // the data block.
    t->get_Data(&data);
    auto* codes = reinterpret_cast<std::int32_t*>(data);
    for (std::int32_t i = 0; codes && i < n; ++i) {
        const int p = i % 1000;
        // A period is 1000 samples: 300 low, 200 rising by 5, 300 at 1000 and 200 falling by 5.
        // The codes are stored negated: p = 400 with a lift of 100 gives -((400 - 300) * 5 + 100)
        // = -600. The lowest code the tests write is -(1000 + 300) = -1300, inside the declared
        // -2048 to 2048.
        codes[i] = -((p < 300 ? 0 : p < 500 ? (p - 300) * 5 : p < 800 ? 1000 : (1000 - p) * 5) + lift);
    }
    t->BufferChanged();
    b->Unlock(kQxLockExclusive);
}

// Fixture with two card systems and three fake displays, the first two on one system. SetUp fills
// the buffers and checks parameters but builds no bar; a test calls makeBar when its checks are in
// place, and the bar then reaches the fixture through the callbacks set there. Parameter checks
// live in the buffers' ranges, not in the bar, so they survive a rebuild or a new bar.
class WatchBarTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        qxtest::GuiTest::SetUp();
        qxtest::SetRigApplication(false);
        std::int32_t one = 1, two = 2;
        cards[0] = std::make_unique<QxCard>(one, 0, commandLine);
        cards[1] = std::make_unique<QxCard>(two, 0, commandLine);
        for (int s = 0; s < 2; ++s) {
            systems[s] = std::make_unique<QxSystem>();
            systems[s]->AttachCard(cards[s].get());
        }
        systems[0]->AttachView(&first);
        systems[0]->AttachView(&second);
        systems[1]->AttachView(&third);
        ch1 = systems[0]->GetChannelAt(0);
        ch2 = systems[0]->GetChannelAt(1);
        other = systems[1]->GetChannelAt(0);
        // A fatal failure in SetUp keeps the test body from running, so the tests use these
        // channel pointers without checking them again.
        ASSERT_TRUE(ch1 && ch2 && other);
        // Different lifts keep the levels of the three channels apart.
        fill(ch1, 0);
        fill(ch2, 100);
        fill(other, 200);
        first.Show({ch1, ch2});
        second.Show({ch1});
        third.Show({other});
        // Checked: Top and Period (with statistics) of ch1 in both displays,
        // Mean of ch2, Top of the other system's channel.
        check(first, ch1, {u"Top", u"Period"});
        check(second, ch1, {u"Top"});
        check(first, ch2, {u"Mean"});
        check(third, other, {u"Top"});
    }
    void TearDown() override
    {
        // The order matters: the bar's services hand out pointers to the systems, so the bar goes
        // first, and the systems go before the cards attached to them.
        bar.reset();
        for (auto& s : systems)
            s.reset();
        for (auto& c : cards)
            c.reset();
        qxtest::GuiTest::TearDown();
    }

    // The cookie tells the displays' ranges in one buffer apart. Channel 1 is shown in both the
    // first and the second display, and with a shared cookie a check made for one would appear in
    // the other.
    static std::int32_t cookieOf(const IQxSystemView* v, const IQxSystemView* a, const IQxSystemView* b)
    {
        return v == a ? 11 : v == b ? 12 : 13;
    }
    // Finds the range of a display in the channel's buffer, or adds it on first use. Since check()
    // and the bar's range service both come through here with the same cookie, the bar sees the
    // parameters that a test checked. A channel without a buffer object gives an empty pointer.
    qx::ComPtr<IRange> rangeOf(IQxSystemView& v, QxChannel& c)
    {
        ITarnBuffer* t = c.GetBuffer() ? c.GetBuffer()->GetBufferObject() : nullptr;
        if (!t)
            return {};
        const std::int32_t cookie = cookieOf(&v, &first, &second);
        qx::ComPtr<IRange> r;
        if (SUCCEEDED(t->get_Range(cookie, r.put())) && r)
            return r;
        qx::ComPtr<IRanges> ranges;
        t->get_Ranges(ranges.put());
        ranges->Add(cookie, 0.0, 4999e-6, r.put());
        return r;
    }
    // Changes the range only. A bar that already exists needs a Rebuild before its rows show a
    // newly checked parameter.
    void check(IQxSystemView& v, QxChannel* c, std::initializer_list<const char16_t*> names)
    {
        auto r = rangeOf(v, *c);
        for (const char16_t* n : names)
            parameterOf(r.get(), n)->put_Checked(1);
    }
    // Builds the bar, which fills its rows at once from the parameters checked so far. On a second
    // call the new bar is complete before the assignment destroys the old one.
    void makeBar()
    {
        QxWatchControlBar::Services s;
        s.systems = [this] { return std::vector<QxSystem*>{systems[0].get(), systems[1].get()}; };
        s.range = [this](IQxSystemView& v, QxChannel& c) { return rangeOf(v, c); };
        // The third display is titled YT1 too, so a title is unique only within its system and row
        // paths have to begin with the system's name.
        s.displayTitle = [this](qx::ui::View* v) {
            return std::string(v == &first ? "YT1" : v == &second ? "YT2" : "YT1");
        };
        // This and the other state callbacks read the fixture's members when they are called, so a
        // test can change active, activeIsScope or newDialogOpen after the bar is built.
        s.activeSystem = [this] { return active; };
        s.activeViewIsScope = [this] { return activeIsScope; };
        // Nothing is opened or sent here: dialog requests and commands become log lines in the
        // order they come, such as "open 4 1".
        s.openNewDialog = [this](std::uint32_t tab, std::uint32_t kind) {
            log.push_back("open " + std::to_string(tab) + " " + std::to_string(kind));
        };
        s.newDialogOpen = [this] { return newDialogOpen; };
        s.sendCommand = [this](std::uint32_t id) { log.push_back("command " + std::to_string(id)); };
        bar = std::make_unique<QxWatchControlBar>(std::move(s));
        bar->resize(300, 400);
    }
    // Runs the event loop until every parameter row has a text.
    bool waitForValues()
    {
        QElapsedTimer t;
        t.start();
        // Gives up after 20 seconds and returns false, leaving the failure to the caller. A tree
        // without parameter rows counts as complete on the first pass.
        while (t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            bool all = true;
            for (QTreeWidgetItem* item : bar->Wnd()->Rows())
                if (QxWatchWnd::Depth(item) >= 4 && item->text(1).isEmpty())
                    all = false;
            if (all)
                return true;
        }
        return false;
    }
    void select(std::initializer_list<const char*> paths)
    {
        bar->Wnd()->clearSelection();
        for (const char* p : paths) {
            QTreeWidgetItem* item = row(*bar->Wnd(), p);
            ASSERT_NE(item, nullptr) << p;
            item->setSelected(true);
        }
    }

    // Declared ahead of the cards, so it exists before SetUp creates them and is destroyed after
    // them.
    qxtest::ScriptedDriver driver{2, 1u << 16};
    QxCommandLineInfo commandLine;
    // The systems are given the addresses of these views, so the views have to outlive them;
    // TearDown resets the systems while the views still exist.
    qxtest::FakeSystemView first, second, third;
    std::unique_ptr<QxCard> cards[2];
    std::unique_ptr<QxSystem> systems[2];
    QxChannel* ch1 = nullptr;
    QxChannel* ch2 = nullptr;
    QxChannel* other = nullptr;
    std::unique_ptr<QxWatchControlBar> bar;
    QxSystem* active = nullptr;
    bool activeIsScope = true;
    bool newDialogOpen = false;
    std::vector<std::string> log;
};

std::string sys(const std::unique_ptr<QxSystem>& s) { return s->GetSystemName(); }

}  // namespace

TEST_F(WatchBarTest, RowsAndRemovals)
{
    makeBar();
    // The first system has 12 rows and the second 4, 16 in all. Only Period brings statistics rows
    // with it.
    const Rows full = {sys(systems[0]),     "  YT1",     "    Ch 01",  "      Top", "      Period", "        Average",
                       "        Deviation", "    Ch 02", "      Mean", "  YT2",     "    Ch 01",    "      Top",
                       sys(systems[1]),     "  YT1",     "    Ch 01",  "      Top"};
    EXPECT_EQ(outline(*bar->Wnd()), full);
    EXPECT_EQ(bar->RowCount(), static_cast<int>(full.size()));

    // The channel goes under every display; the emptied display too.
    bar->RemoveChannel(ch1);
    // YT2 showed nothing but channel 1, so it disappears together with its last channel.
    EXPECT_EQ(outline(*bar->Wnd()), (Rows{sys(systems[0]), "  YT1", "    Ch 02", "      Mean", sys(systems[1]), "  YT1",
                                          "    Ch 01", "      Top"}));
    // The second system's last display: its system row goes, the first stays.
    bar->RemoveView(&third);
    EXPECT_EQ(outline(*bar->Wnd()), (Rows{sys(systems[0]), "  YT1", "    Ch 02", "      Mean"}));
    bar->RemoveView(&third);  // nothing left of it
    // Mean was the last parameter left, so removing its buffer's entries also takes the channel,
    // display and system rows above it.
    bar->RemoveBufferEntries(ch2->GetBuffer()->GetBufferObject());
    EXPECT_EQ(outline(*bar->Wnd()), Rows{});

    // A rebuild shows everything again; a channel without checked
    // parameters and a system without traces have no row.
    parameterOf(rangeOf(third, *other).get(), u"Top")->put_Checked(0);
    bar->Rebuild();
    // The removals took away rows but left the parameters checked, so the rebuild brings back 16 -
    // 4 = 12 rows. The four missing are the second system's, whose only checked parameter was just
    // cleared.
    EXPECT_EQ(outline(*bar->Wnd()).size(), full.size() - 4);
    EXPECT_EQ(bar->Wnd()->topLevelItemCount(), 1);
}

TEST_F(WatchBarTest, DeleteWalk)
{
    // One selection and its expected outcome. Paths are relative to the first system's row, an
    // empty path meaning that row itself; unchecked names parameters of channel 1 in the first
    // display, and defaultHandling is the expected result of DeleteSelected.
    struct Case {
        const char* name;
        std::vector<const char*> selected;
        Rows left;  // rows of the first system's first display
        std::vector<const char16_t*> unchecked;
        bool defaultHandling;
    };
    const std::string s0 = sys(systems[0]);
    // Selected parameter and statistics rows are all deleted and the result is true. A system,
    // display or channel row that comes first ends the walk with false: a display or channel is
    // removed alone, so Mean stays in "channel first", and a system row removes nothing.
    const Case cases[] = {
        {"parameters",
         {"YT1/Ch 01/Top", "YT1/Ch 01/Period"},
         {"  YT1", "    Ch 02", "      Mean"},
         {u"Top", u"Period"},
         true},
        {"average only",
         {"YT1/Ch 01/Period/Average"},
         {"  YT1", "    Ch 01", "      Top", "      Period", "        Deviation", "    Ch 02", "      Mean"},
         {},
         true},
        {"display first", {"YT1", "YT1/Ch 01/Top"}, {}, {}, false},
        {"channel first", {"YT1/Ch 01", "YT1/Ch 02/Mean"}, {"  YT1", "    Ch 02", "      Mean"}, {}, false},
        {"system first",
         {"" /* system */, "YT1/Ch 01/Top"},
         {"  YT1", "    Ch 01", "      Top", "      Period", "        Average", "        Deviation", "    Ch 02",
          "      Mean"},
         {},
         false},
        {"nothing",
         {},
         {"  YT1", "    Ch 01", "      Top", "      Period", "        Average", "        Deviation", "    Ch 02",
          "      Mean"},
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "parameters" case unchecks these two in a range that outlives the bar. Checking them
        // again before makeBar gives every case the full set of rows, whatever ran before it.
        for (auto* n : {u"Top", u"Period"})
            parameterOf(rangeOf(first, *ch1).get(), n)->put_Checked(1);
        makeBar();
        bar->Wnd()->clearSelection();
        for (const char* p : c.selected) {
            const std::string path = *p ? s0 + "/" + p : s0;
            QTreeWidgetItem* item = row(*bar->Wnd(), path);
            ASSERT_NE(item, nullptr) << path;
            item->setSelected(true);
        }
        EXPECT_EQ(bar->DeleteSelected(), c.defaultHandling);
        // In "display first" the YT1 row itself is gone; row() then returns null and below() an
        // empty list, which matches the empty expectation.
        EXPECT_EQ(below(row(*bar->Wnd(), s0 + "/YT1")), c.left);
        for (const char16_t* n : c.unchecked) {
            // Starts at 1 so that a call which leaves the variable untouched fails the check
            // below.
            LONG checked = 1;
            parameterOf(rangeOf(first, *ch1).get(), n)->get_Checked(&checked);
            EXPECT_EQ(checked, 0);
        }
        // The second display's Ch 01 row is untouched by a channel-row delete.
        EXPECT_NE(row(*bar->Wnd(), s0 + "/YT2/Ch 01/Top"), nullptr);
    }
}

// Values: the texts of get_String arrive through the event loop; 0x8002
// only re-reads, coalesced; the last parameter deleted prunes the rows.
TEST_F(WatchBarTest, ValuesFollowTheData)
{
    makeBar();
    ASSERT_TRUE(waitForValues());
    // The expected text is read straight from the parameter and passed through the same
    // DisplayText, so the test depends on no particular number or format.
    auto top = parameterOf(rangeOf(first, *ch1).get(), u"Top");
    qx::Bstr text;
    top->get_String(pvStandard, qx::Variant::i4(1), text.out());
    EXPECT_EQ(row(*bar->Wnd(), sys(systems[0]) + "/YT1/Ch 01/Top")->text(1).toStdString(),
              QxWatchMeasurer::DisplayText(text.view()));
    // Taken without values, so the comparison at the end sees changes in the rows but not in their
    // texts.
    const Rows before = outline(*bar->Wnd());

    fill(ch1, 300);  // new data: 300 higher
    bar->RequestValues();
    bar->RequestValues();
    // This pointer is used all through the wait below, which works only because a value request
    // keeps the existing row items.
    QTreeWidgetItem* topRow = row(*bar->Wnd(), sys(systems[0]) + "/YT1/Ch 01/Top");
    // New texts arrive through the event loop, which has not run since the request, so this is
    // still the value of the old data.
    const QString old = topRow->text(1);
    QElapsedTimer t;
    t.start();
    while (topRow->text(1) == old && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_NE(topRow->text(1), old);
    EXPECT_EQ(outline(*bar->Wnd()), before);  // no rebuild
}

// The columns fit their texts: names at the fill, values when they first
// arrive, in a bar far narrower than the texts.
TEST_F(WatchBarTest, ColumnsFitTheirTexts)
{
    makeBar();
    // Set before the event loop runs, so the values arrive while the bar is already this narrow.
    bar->resize(120, 300);
    ASSERT_TRUE(waitForValues());
    QxWatchWnd* tree = bar->Wnd();
    const QFontMetrics fm(tree->font());
    for (QTreeWidgetItem* item : tree->Rows()) {
        // The cell's left edge already includes the indentation of its depth, so a deep row needs
        // a wider column than a top-level row with the same name.
        const QRect name = tree->visualRect(tree->indexFromItem(item, 0));
        EXPECT_LE(name.left() + tree->iconSize().width() + fm.horizontalAdvance(item->text(0)),
                  tree->columnWidth(0) + tree->header()->offset())
            << item->text(0).toStdString();
        // Strictly less: the value column has to keep at least one pixel beyond the widest text.
        EXPECT_LT(fm.horizontalAdvance(item->text(1)), tree->columnWidth(1)) << item->text(1).toStdString();
    }
}

TEST_F(WatchBarTest, EditWaveformParametersStopsAndRestartsContinuous)
{
    makeBar();
    bar->EditWaveformParameters();  // no active system
    EXPECT_TRUE(log.empty());
    active = systems[0].get();
    // With a system active, an open New dialog alone is enough to make the call do nothing.
    newDialogOpen = true;
    bar->EditWaveformParameters();
    EXPECT_TRUE(log.empty());
    newDialogOpen = false;
    bar->EditWaveformParameters();
    // Comparing the whole log also shows that the two earlier calls left no entry and that no
    // command was sent along with the dialog.
    EXPECT_EQ(log, (std::vector<std::string>{"open 4 1"}));

    // The context menu has its entry only while the active view is a scope view.
    QMenu menu;
    bar->FillContextMenu(menu);
    EXPECT_NE(qx::ui::findMenuCommand(menu, kCmdWaveformParameters), nullptr);
    QMenu none;
    activeIsScope = false;
    bar->FillContextMenu(none);
    EXPECT_TRUE(none.actions().isEmpty());

    // Insert sends 33019 to the main window and keeps the focus on the tree.
    log.clear();
    QKeyEvent insert(QEvent::KeyPress, Qt::Key_Insert, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so the log can be checked without running the
    // event loop.
    QApplication::sendEvent(bar->Wnd(), &insert);
    EXPECT_EQ(log, (std::vector<std::string>{"command " + std::to_string(kCmdWaveformParameters)}));
}

TEST_F(WatchBarTest, CaptionBandIsFilledAroundTheText)
{
    QWidget dock;
    dock.setWindowTitle("Info View");
    QxWatchCaption caption(&dock);
    caption.resize(200, caption.sizeHint().height());
    QImage image(caption.size(), QImage::Format_RGB32);
    // A new QImage has undefined contents; black gives pixels that are never painted a known
    // value.
    image.fill(Qt::black);
    caption.render(&image);
    const QRect band = caption.BandRect();
    EXPECT_EQ(band.height(), caption.fontMetrics().height() + 2);
    EXPECT_EQ(band.width(), caption.fontMetrics().horizontalAdvance("Info View") + 6);
    // QRect::center() rounds down between the first and last pixel. In a caption 200 wide, a band
    // of 80 from x = 60 ends at 139 and has its centre at 99; a band of 81 from 60 ends at 140 and
    // has it at 100.
    EXPECT_EQ(band.center().x(), 100 - (band.width() % 2 == 0 ? 1 : 0));
    // The band's corners carry the face colour; beside and below it the
    // caption's own background stays.
    EXPECT_EQ(QColor(image.pixel(band.topLeft())), QxWatchCaption::FaceColor());
    EXPECT_EQ(QColor(image.pixel(band.bottomRight())), QxWatchCaption::FaceColor());
    // right() and bottom() of a QRect are its last pixels inside, so one step further is the first
    // pixel outside the band.
    EXPECT_NE(QColor(image.pixel(band.left() - 1, band.top())), QxWatchCaption::FaceColor());
    EXPECT_NE(QColor(image.pixel(band.right() + 1, band.top())), QxWatchCaption::FaceColor());
    EXPECT_NE(QColor(image.pixel(band.left(), band.bottom() + 1)), QxWatchCaption::FaceColor());
}
