// Track bar, check lists, image lists and docking bars.
#include <QComboBox>
#include <QPainter>
#include <QTest>
#include <string>
#include <vector>

#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/dlgtemplate.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/mdi.h"
#include "tests/support/gui_test.h"

namespace {

// Stands in for a control's parent window and turns each notification into one line of text, so a
// test can compare a whole sequence of reports, order included, with plain strings. An empty log
// is the proof that a change made by code stayed silent.
class Host : public QWidget, public qx::ui::ControlHost {
public:
    QWidget* hostWidget() override { return this; }
    // The text is "id:code" with a suffix chosen by the data that came along: "/scrollCode@pos"
    // for a scroll, "/rowN" for a list item, nothing otherwise. Scroll code 1 at position 4 from
    // control 1099 ends in "/1@4".
    bool onCommand(std::uint32_t id, int code) override
    {
        QString s = QString("%1:%2").arg(id).arg(code);
        if (const auto* sc = notifyData<qx::ui::NotifyScroll>())
            s += QString("/%1@%2").arg(sc->scrollCode).arg(sc->pos);
        else if (const auto* item = notifyData<qx::ui::NotifyItem>())
            s += QString("/row%1").arg(item->row);
        log.push_back(s.toStdString());
        return true;
    }
    std::vector<std::string> log;
};

class CommonControls : public qxtest::GuiTest {};

TEST_F(CommonControls, TrackBarReportsUserMovesOnlyWithTheirScrollCodes)
{
    Host host;
    auto* bar = new qx::ui::TrackBar(Qt::Vertical, &host);
    qx::ui::attachControl(bar, 1099);
    bar->setRange(0, 10);
    bar->setLineSize(1);
    bar->setPageSize(5);
    // The start of the moves below: 3 + 1 = 4, then 4 - 5 = -1, held at 0, then the maximum 10.
    bar->setPos(3);  // silent
    EXPECT_TRUE(host.log.empty());
    EXPECT_TRUE(bar->invertedAppearance());  // the minimum at the top

    const std::string v = std::to_string(qx::ui::WM_VSCROLL);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    // Each move gives two entries, its own scroll code and then code 8, both with the position
    // already reached.
    const std::vector<std::string> expected = {
        "1099:" + v + "/1@4",  "1099:" + v + "/8@4",   // line down, end of move
        "1099:" + v + "/2@0",  "1099:" + v + "/8@0",   // page up, clamped at the top
        "1099:" + v + "/7@10", "1099:" + v + "/8@10",  // to the bottom
    };
    EXPECT_EQ(host.log, expected);
    EXPECT_EQ(bar->pos(), 10);
}

TEST_F(CommonControls, CheckListReportsTheUsersChangesOnly)
{
    Host host;
    host.resize(300, 200);
    auto* list = new qx::ui::ListView(&host);
    list->setGeometry(0, 0, 300, 200);
    list->setCheckBoxes(true);
    list->setColumns({"Channel", "Unit"});
    qx::ui::attachControl(list, 1200);
    list->addItem({"Ch 1", "V"}, true);
    list->addItem({"Ch 2", "mV"}, false);
    list->setChecked(1, true);  // by code: silent
    EXPECT_TRUE(host.log.empty());
    EXPECT_TRUE(list->isChecked(1));

    host.show();
    list->setFocus();
    // Space acts on the current row, so row 0 must be current before the key. It was added
    // checked, so one toggle clears it.
    list->setCurrentItem(list->topLevelItem(0));  // by code: silent
    EXPECT_TRUE(host.log.empty());
    QTest::keyClick(list, Qt::Key_Space);  // the user unchecks row 0
    EXPECT_FALSE(list->isChecked(0));
    // An assertion, because back() on an empty vector is undefined. Only the last entry is
    // compared, so earlier reports may precede it.
    ASSERT_FALSE(host.log.empty());
    EXPECT_EQ(host.log.back(), "1200:" + std::to_string(qx::ui::LVN_ITEMCHANGED) + "/row0");
}

TEST_F(CommonControls, SortedCombosInsertInPlace)
{
    static constexpr qx::ui::ControlDef kCombos[] = {
        {1300, qx::ui::Ctl::ComboDropList, "", 0, 0, 60, 50, qx::ui::CtlFlag::Sorted},
        {1301, qx::ui::Ctl::ComboDropList, "", 0, 20, 60, 50, 0},
    };
    QWidget page;
    // Stops here unless both controls were built, as the lookups below are used without a null
    // check.
    ASSERT_EQ(qx::ui::buildControls(&page, kCombos), 2);
    auto* sorted = qx::ui::item<QComboBox>(&page, 1300);
    auto* plain = qx::ui::item<QComboBox>(&page, 1301);
    for (const char* t : {"Roll", "average", "Single", "Envelope"}) {
        qx::ui::addComboString(sorted, t);
        qx::ui::addComboString(plain, t);
    }
    // The order ignores case: "b" lands between "average" and "Envelope", at index 1. By character
    // code the capitals would come first and it would land at 4.
    EXPECT_EQ(qx::ui::addComboString(sorted, "b"), 1);
    const auto texts = [](QComboBox* c) {
        QStringList out;
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    };
    EXPECT_EQ(texts(sorted), (QStringList{"average", "b", "Envelope", "Roll", "Single"}));
    EXPECT_EQ(texts(plain), (QStringList{"Roll", "average", "Single", "Envelope"}));
}

TEST_F(CommonControls, ImageListsCutAStripAndSelectedIsTheNextPicture)
{
    // The width is 56, which holds three pictures of 17 with 5 pixels left over; the remainder
    // must not count as a picture.
    QPixmap strip(17 * 3 + 5, 16);  // three whole pictures and a partial one
    strip.fill(Qt::white);
    {
        // The block ends the painter before the strip is read.
        QPainter p(&strip);
        p.fillRect(17, 0, 17, 16, Qt::red);
        p.fillRect(34, 0, 17, 16, Qt::blue);
    }
    const qx::ui::ImageList images(strip, 17);
    EXPECT_EQ(images.count(), 3);
    EXPECT_EQ(images.imageSize(), QSize(17, 16));
    EXPECT_EQ(images.pixmap(1).toImage().pixel(5, 5), QColor(Qt::red).rgb());
    // Valid indexes are 0 to 2; one past the end gives a null pixmap.
    EXPECT_TRUE(images.pixmap(3).isNull());
    const QIcon icon = images.iconWithSelected(1);
    EXPECT_EQ(icon.pixmap(17, 16, QIcon::Normal).toImage().pixel(5, 5), QColor(Qt::red).rgb());
    EXPECT_EQ(icon.pixmap(17, 16, QIcon::Selected).toImage().pixel(5, 5), QColor(Qt::blue).rgb());
    EXPECT_TRUE(images.iconWithSelected(7).isNull());
}

TEST_F(CommonControls, DockingBarIsItsInnerWidgetPlusThreePixelsEachSide)
{
    qx::ui::MainFrame main;
    auto* bar = new qx::ui::DockingBar("Channels", &main);
    auto* inner = new QWidget;
    inner->setFixedSize(200, 120);
    bar->setInner(inner);
    main.addDockWidget(Qt::LeftDockWidgetArea, bar);
    // Ties the layout's hint to barSize(); the next check pins the numbers: 200 + 2 * 3 = 206 and
    // 120 + 2 * 3 = 126.
    EXPECT_EQ(bar->widget()->sizeHint(), qx::ui::DockingBar::barSize(QSize(200, 120)));
    EXPECT_EQ(qx::ui::DockingBar::barSize(QSize(200, 120)), QSize(206, 126));
    EXPECT_EQ(bar->allowedAreas(), Qt::AllDockWidgetAreas);
    // A child widget counts as visible only while its window is shown.
    main.show();
    EXPECT_TRUE(bar->isVisible());
    bar->toggleVisible();
    EXPECT_FALSE(bar->isVisible());
}

}  // namespace
