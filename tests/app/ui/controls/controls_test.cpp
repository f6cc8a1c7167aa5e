// The shared controls of bars, pages and dialogs, driven by control id under
// the offscreen platform: the numeric edit's filter, underline and commit,
// the repeat button on the manual clock, the display-font replacement of
// micro and plus-minus, labels and links, the tab controls and the grid.
#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/controls/combobox.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/controls/displaytext.h"
#include "app/ui/controls/flexgrid.h"
#include "app/ui/controls/label.h"
#include "app/ui/controls/smartbutton.h"
#include "app/ui/controls/smartedit.h"
#include "app/ui/controls/tabctrl.h"
#include "platform/shell/shell.h"
#include "platform/ui/appfont.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message.h"
#include "tests/support/gui_test.h"

namespace {

using qx::ui::Ctl;

enum : int {
    IDC_VALUE = 1101,
    IDC_OTHER = 1102,
    IDC_REPEAT = 1103,
    IDC_RANGE = 1104,
    IDC_CAPTION = 1105,
    IDC_LINK = 1106,
    IDC_GRID = 1107,
};

constexpr qx::ui::ControlDef kControls[] = {
    {IDC_VALUE, QxCtl::SmartEdit, "", 7, 7, 60, 12, 0},      {IDC_OTHER, Ctl::Edit, "", 7, 23, 60, 12, 0},
    {IDC_REPEAT, QxCtl::SmartButton, "+", 70, 7, 14, 14, 0}, {IDC_RANGE, QxCtl::OwnerDrawCombo, "", 7, 40, 60, 60, 0},
    {IDC_CAPTION, QxCtl::ColorLabel, "", 7, 56, 80, 12, 0},  {IDC_LINK, QxCtl::HyperLink, "", 7, 72, 120, 10, 0},
    {IDC_GRID, QxCtl::FlexGrid, "", 90, 7, 100, 60, 0},
};
constexpr qx::ui::DialogTemplate kTemplate{0, nullptr, 200, 90, kControls};

// A property page that records the commands it hears and its OKs.
class RecordingPage : public qx::ui::Page {
public:
    RecordingPage() : Page((QxRegisterControlKinds(), &kTemplate)) {}

    std::vector<std::pair<int, int>> commands;  // (id, code)
    int oks = 0;

    int Count(int id) const
    {
        return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                              [id](const std::pair<int, int>& c) { return c.first == id; }));
    }
    bool onCommand(std::uint32_t id, int code) override
    {
        commands.emplace_back(static_cast<int>(id), code);
        return Page::onCommand(id, code);
    }

protected:
    void onOK() override { ++oks; }
};

class SharedControls : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        page = std::make_unique<RecordingPage>();
        ASSERT_TRUE(page->create());
        page->resize(400, 200);
        page->show();
        QApplication::setActiveWindow(page.get());
    }
    void TearDown() override
    {
        qx::setUrlOpener({});
        page.reset();
        GuiTest::TearDown();
    }
    template <class T>
    T* Item(int id)
    {
        auto* w = qx::ui::item<T>(page.get(), id);
        EXPECT_NE(w, nullptr) << id;
        return w;
    }

    std::unique_ptr<RecordingPage> page;
};

// ---------------------------------------------------------------------------
// QxSmartEdit
// ---------------------------------------------------------------------------

TEST_F(SharedControls, SmartEditTakesOnlyTheCharactersOfANumber)
{
    // Columns: (units allowed, integer only) = (no, yes) (no, no) (yes, yes) (yes, no).
    struct Row {
        const char* typed;
        bool accepted[4];
    };
    const Row rows[] = {
        {"1", {true, true, true, true}},   {".", {false, true, false, true}},
        {"5", {true, true, true, true}},   {"k", {false, false, true, true}},
        {"K", {false, false, true, true}}, {"x", {false, false, false, false}},
        {"-", {true, true, true, true}},   {" ", {false, false, true, true}},
        {"S", {false, false, true, true}}, {"\u00B5", {false, false, false, false}},
    };
    auto* edit = Item<QxSmartEdit>(IDC_VALUE);
    ASSERT_NE(edit, nullptr);
    for (int column = 0; column < 4; ++column) {
        for (const Row& row : rows) {
            edit->m_unitsAllowed = column >= 2;
            edit->m_integerOnly = column % 2 == 0;
            edit->clear();
            edit->SetUnderline(false);
            qxtest::type(page.get(), IDC_VALUE, QString::fromUtf8(row.typed));
            const bool accepted = row.accepted[column];
            // Inserted as typed (an upper-case unit letter stays upper case),
            // or swallowed without a trace.
            EXPECT_EQ(edit->text(), accepted ? QString::fromUtf8(row.typed) : QString())
                << row.typed << " in column " << column;
            EXPECT_EQ(edit->IsUnderlined(), accepted) << row.typed << " in column " << column;
        }
    }

    // Character by character, as a user types a value.
    edit->m_unitsAllowed = true;
    edit->m_integerOnly = false;
    edit->clear();
    qxtest::type(page.get(), IDC_VALUE, "1.5k");
    EXPECT_EQ(edit->text(), "1.5k");
    edit->m_integerOnly = true;
    edit->clear();
    qxtest::type(page.get(), IDC_VALUE, "1.5k");
    EXPECT_EQ(edit->text(), "15k");
    // Editing keys keep working.
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), "15");
    // The owner clears the underline once it has applied the value.
    edit->SetUnderline(false);
    EXPECT_FALSE(edit->font().underline());
}

TEST_F(SharedControls, SmartEditCommitsOnFocusLossOrOnlyOnEnter)
{
    struct Case {
        bool commitOnEnter;
        bool pressEnter;
        int oksAfterEnter;  // the page's OKs after Enter (when pressed)
        int oksAfterLeaving;
        int commits;  // of them, commands IDOK from the edit
    };
    const Case cases[] = {
        {false, false, 0, 1, 1},  // leaving commits
        {false, true, 1, 2, 1},   // Enter is the page's own OK; leaving commits
        {true, false, 0, 0, 0},   // leaving does not commit
        {true, true, 1, 1, 1},    // Enter commits once; leaving adds nothing
    };
    auto* edit = Item<QxSmartEdit>(IDC_VALUE);
    auto* other = Item<QWidget>(IDC_OTHER);
    ASSERT_TRUE(edit && other);
    for (const Case& c : cases) {
        edit->m_commitOnEnter = c.commitOnEnter;
        edit->setFocus();
        page->oks = 0;
        page->commands.clear();
        qxtest::type(page.get(), IDC_VALUE, "7");
        if (c.pressEnter)
            QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(page->oks, c.oksAfterEnter) << c.commitOnEnter << c.pressEnter;
        other->setFocus();
        EXPECT_FALSE(edit->hasFocus());
        EXPECT_EQ(page->oks, c.oksAfterLeaving) << c.commitOnEnter << c.pressEnter;
        EXPECT_EQ(page->Count(qx::IDOK), c.commits) << c.commitOnEnter << c.pressEnter;
    }
}

TEST_F(SharedControls, SmartButtonRepeatsItsClickWhileHeld)
{
    auto* button = Item<QxSmartButton>(IDC_REPEAT);
    ASSERT_NE(button, nullptr);
    const QPoint inside = button->rect().center();

    // Held for one second: four repeats, then the button's own click on
    // release.
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_TRUE(qxtest::clock().hasTimer(button, QxSmartButton::kRepeatTimerId));
    qxtest::clock().advance(1000);
    EXPECT_EQ(page->Count(IDC_REPEAT), 4);
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(page->Count(IDC_REPEAT), 5);
    for (const auto& c : page->commands)
        EXPECT_TRUE(c.first != IDC_REPEAT || c.second == qx::ui::BN_CLICKED) << c.second;
    EXPECT_FALSE(qxtest::clock().hasTimer(button, QxSmartButton::kRepeatTimerId));
    qxtest::clock().advance(1000);
    EXPECT_EQ(page->Count(IDC_REPEAT), 5);

    // Leaving the button stops the repeats; a release outside is no click.
    page->commands.clear();
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, inside);
    qxtest::clock().advance(500);
    EXPECT_EQ(page->Count(IDC_REPEAT), 2);
    QTest::mouseMove(button, QPoint(button->width() + 20, inside.y()));
    qxtest::clock().advance(1000);
    EXPECT_EQ(page->Count(IDC_REPEAT), 2);
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(button->width() + 20, inside.y()));
    EXPECT_EQ(page->Count(IDC_REPEAT), 2);

    // The leave notification itself stops them too.
    page->commands.clear();
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, inside);
    qxtest::clock().advance(250);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    qxtest::clock().advance(1000);
    EXPECT_EQ(page->Count(IDC_REPEAT), 1);
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, inside);
}

// ---------------------------------------------------------------------------
// Display font: micro and plus-minus
// ---------------------------------------------------------------------------

// The reference: the same text drawn as the label draws it, in DejaVu Sans.
QImage DrawReference(const QSize& size, const QFont& labelFont, const QColor& background, const QColor& text,
                     const QString& s)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(QRect(QPoint(0, 0), size), background);
    QFont f = labelFont;
    f.setFamily(QStringLiteral("DejaVu Sans"));
    p.setFont(f);
    p.setPen(text);
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter | Qt::TextSingleLine, s);
    return image;
}

TEST_F(SharedControls, ControlsDrawingInTheDisplayFontShowMicroAndPlusMinusThroughItsSigns)
{
    ASSERT_EQ(qx::ui::applicationFont().family(), "QxArial");
    EXPECT_EQ(QxDisplayText(QString::fromUtf8("5 \u00B5s \u00B12 V <>")), "5 <s >2 V <>");

    // The combo's entries keep their texts; they are drawn replaced.
    auto* combo = Item<QxComboBox>(IDC_RANGE);
    ASSERT_NE(combo, nullptr);
    combo->addItem(QString::fromUtf8("\u00B1500 mV"));
    combo->addItem(QString::fromUtf8("50 \u00B5V"));
    EXPECT_EQ(combo->itemText(1), QString::fromUtf8("50 \u00B5V"));
    EXPECT_EQ(combo->ItemDelegate()->displayText(combo->itemText(1), QLocale::c()), "50 <V");
    EXPECT_EQ(combo->ItemDelegate()->displayText(combo->itemText(0), QLocale::c()), ">500 mV");

    // A drawn entry with "<" in QxArial shows the micro sign of DejaVu Sans.
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 120, 20);
    option.palette = combo->palette();
    option.state = QStyle::State_Enabled;
    QImage drawn(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&drawn);
        combo->ItemDelegate()->paint(&p, option, combo->model()->index(1, 0));
    }
    EXPECT_EQ(drawn,
              DrawReference(option.rect.size(), qx::ui::applicationFont(), combo->palette().color(QPalette::Base),
                            combo->palette().color(QPalette::Text), QString::fromUtf8("50 \u00B5V")));

    // A label stores the replaced text and draws the plus-minus sign.
    auto* label = Item<CLabel>(IDC_CAPTION);
    ASSERT_NE(label, nullptr);
    qx::ui::setItemText(page.get(), IDC_CAPTION, QString::fromUtf8("\u00B15 V"));
    EXPECT_EQ(label->text(), ">5 V");
    EXPECT_EQ(qx::ui::itemText(page.get(), IDC_CAPTION), ">5 V");
    EXPECT_EQ(qxtest::grab(label).convertToFormat(QImage::Format_ARGB32_Premultiplied),
              DrawReference(label->size(), label->font(), label->BkColor(), label->TextColor(),
                            QString::fromUtf8("\u00B15 V")));
    // A genuine "<" stays "<" in the model's text.
    label->setText("a < b");
    EXPECT_EQ(label->text(), "a < b");
}

// ---------------------------------------------------------------------------
// Labels and links
// ---------------------------------------------------------------------------

TEST_F(SharedControls, LabelsOpenNothingUnlessMarkedAsLinks)
{
    std::vector<QUrl> opened;
    qx::setUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    auto* label = Item<CLabel>(IDC_CAPTION);
    ASSERT_NE(label, nullptr);
    label->setText("https://www.tarnwell.example/");
    qxtest::click(page.get(), IDC_CAPTION);
    EXPECT_TRUE(opened.empty());

    label->SetOpenOnClick(true);
    qxtest::click(page.get(), IDC_CAPTION);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://www.tarnwell.example/"));

    // A text that is no allowed URL is never handed on; a label fails
    // silently.
    for (const char* text : {"/usr/bin/xterm -e sh", "ftp://host/file", "Channel 1; rm -rf ~"}) {
        label->setText(text);
        qxtest::click(page.get(), IDC_CAPTION);
    }
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(qxtest::messages().shown().empty());
    EXPECT_EQ(qxtest::messages().beeps(), 0);

    // Colours and font variants.
    label->SetTextColor(0x00800000u);  // 0x00BBGGRR: blue 128
    EXPECT_EQ(label->TextColor(), QColor(0, 0, 128));
    label->SetFontBold(true);
    label->SetFontSize(16);
    EXPECT_EQ(label->LogFont().weight, 700);
    EXPECT_EQ(label->font().weight(), QFont::Bold);
    EXPECT_NEAR(QFontMetrics(label->font()).height(), 16, 1);  // a positive height is the cell height
}

TEST_F(SharedControls, HyperLinksOpenAllowedUrlsAndSayWhyOthersFail)
{
    std::vector<QUrl> opened;
    bool succeed = false;
    qx::setUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return succeed;
    });
    auto* link = Item<CHyperLink>(IDC_LINK);
    ASSERT_NE(link, nullptr);
    const QString expectedBox =
        "Can't open link:\n\nThere is no application associated\nwith the given filename extension.";

    // Sized to its text, the URL as tool tip, the link colour at first.
    link->SetURL("https://www.tarnwell.example/support");
    EXPECT_EQ(link->ShownText(), "https://www.tarnwell.example/support");
    EXPECT_EQ(link->toolTip(), "https://www.tarnwell.example/support");
    EXPECT_EQ(link->width(), QFontMetrics(link->font()).horizontalAdvance(link->ShownText()));
    EXPECT_EQ(link->CurrentColor(), CHyperLink::LinkColor());

    // The desktop cannot open it: a beep and the box, not visited.
    qxtest::messages().expect(qx::IDOK, "Can't open link:");
    qxtest::click(page.get(), IDC_LINK);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(qxtest::messages().beeps(), 1);
    ASSERT_EQ(qxtest::messages().shown().size(), 1u);
    EXPECT_EQ(qxtest::messages().shown()[0].text, expectedBox);
    EXPECT_EQ(qxtest::messages().shown()[0].icon(), qx::MB_ICONWARNING);
    EXPECT_FALSE(link->IsVisited());

    // A scheme outside the allow-list is not opened and says so.
    link->SetURL("javascript:alert(1)");
    qxtest::messages().expect(qx::IDOK, "Can't open link:");
    EXPECT_FALSE(link->FollowLink());
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(qxtest::messages().beeps(), 2);
    EXPECT_EQ(qxtest::messages().shown().back().text, expectedBox);

    // Opened: visited from then on; the space key follows it as well.
    succeed = true;
    link->SetURL("https://www.tarnwell.example/");
    link->setFocus();
    EXPECT_EQ(link->CurrentColor(), CHyperLink::ActiveColor());
    QTest::keyClick(link, Qt::Key_Space);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_TRUE(link->IsVisited());
    qx::ui::item(page.get(), IDC_OTHER)->setFocus();
    EXPECT_EQ(link->CurrentColor(), CHyperLink::VisitedColor());
    EXPECT_EQ(qxtest::messages().shown().size(), 2u);
}

// ---------------------------------------------------------------------------
// Tab controls
// ---------------------------------------------------------------------------

TEST_F(SharedControls, PropertyTabsFindTheirPagesAndSendThemOk)
{
    QxPrprtTabCtrl tabs;
    RecordingPage first, second;
    const QString longTitle = QString(150, QLatin1Char('T'));
    EXPECT_EQ(tabs.InsertPage(0, &first, "Input"), 0);
    EXPECT_EQ(tabs.InsertPage(1, &second, longTitle), 1);
    EXPECT_EQ(tabs.GetPage(0), &first);
    EXPECT_EQ(tabs.GetPage(1), &second);
    EXPECT_EQ(tabs.GetPage(2), nullptr);
    EXPECT_EQ(tabs.GetPage(-1), nullptr);
    EXPECT_EQ(tabs.FindPage(&second), 1);
    // The text is kept whole and shown whole: a bar too narrow for its tabs
    // scrolls them (below).
    EXPECT_EQ(tabs.tabText(1), longTitle);

    EXPECT_EQ(qx::ui::sendMessage(&tabs, QxPrprtTabCtrl::kMsgPageOK, 1), 0);
    EXPECT_EQ(second.oks, 1);
    EXPECT_EQ(first.oks, 0);
    qx::ui::sendMessage(&tabs, QxPrprtTabCtrl::kMsgPageOK, 7);  // no such page: nothing
    EXPECT_EQ(first.oks + second.oks, 1);

    // Inserting in front keeps every page with its tab.
    RecordingPage zeroth;
    tabs.InsertPage(0, &zeroth, "Trace");
    EXPECT_EQ(tabs.GetPage(0), &zeroth);
    EXPECT_EQ(tabs.GetPage(2), &second);
    tabs.deleteItem(1);
    EXPECT_EQ(tabs.GetPage(1), &second);
    EXPECT_EQ(tabs.GetPage(2), nullptr);
    tabs.resize(300, 30);
    EXPECT_FALSE(qxtest::grab(&tabs).isNull());
    EXPECT_TRUE(tabs.tabTextFits(0));
    EXPECT_TRUE(tabs.tabTextFits(1));
    EXPECT_GT(tabs.tabRect(1).width(), tabs.width());
}

TEST_F(SharedControls, MainTabsCarryImagesAndDataAndDrawTheSelectedPicture)
{
    QxMainTabCtrl tabs;
    ASSERT_GT(tabs.GetImageList()->count(), 5);
    int systemA = 0, systemB = 0;
    tabs.InsertTab(0, QString(40, QLatin1Char('S')), 4, &systemA);
    tabs.InsertTab(1, "Card", 8, &systemB);
    EXPECT_EQ(tabs.tabText(0).size(), 40);  // not cut at 20 characters
    EXPECT_EQ(tabs.GetItemData(1), &systemB);
    EXPECT_EQ(tabs.GetItemImage(1), 8);
    EXPECT_EQ(tabs.FindItem(&systemB), 1);
    EXPECT_EQ(tabs.FindItem(nullptr), -1);
    tabs.SetBottom(true);
    tabs.resize(120, 22);
    tabs.SetItemSize(QSize(70, 18));
    // Items are at least that size and wider for a longer text, whole
    // however narrow the bar (it scrolls).
    EXPECT_EQ(tabs.tabRect(1).size(), QSize(70, 18));
    EXPECT_GT(tabs.tabRect(0).width(), 70);
    EXPECT_TRUE(tabs.tabTextFits(0));
    tabs.resize(200, 22);
    EXPECT_EQ(tabs.tabRect(1).size(), QSize(70, 18));
    EXPECT_TRUE(tabs.tabTextFits(0));
    tabs.resize(tabs.tabRect(0).width() + tabs.tabRect(1).width(), 22);  // both shown

    // The selected item shows its picture's selected form (image + 1), the
    // others their normal picture, at (item left + 3, item top).
    const auto pictureOf = [&](int index) {
        const QImage all = qxtest::grab(&tabs);                          // lays the bar out first
        const QRect item = tabs.itemRect(index).adjusted(2, 1, -2, -1);  // where it shows
        return all.copy(item.left() + 3, item.top(), 16, 16).convertToFormat(QImage::Format_RGB32);
    };
    const auto expected = [&](int image) {
        QImage e(16, 16, QImage::Format_RGB32);
        e.fill(tabs.palette().color(QPalette::Button));
        QPainter p(&e);
        p.drawPixmap(0, 0, tabs.GetImageList()->pixmap(image));
        return e;
    };
    ASSERT_NE(expected(8), expected(9));
    tabs.setCurSel(1);
    EXPECT_EQ(pictureOf(1), expected(9));
    EXPECT_EQ(pictureOf(0), expected(4));
    tabs.setCurSel(0);
    EXPECT_EQ(pictureOf(1), expected(8));
    EXPECT_EQ(pictureOf(0), expected(5));

    // Removing a tab keeps the images with their tabs.
    tabs.deleteItem(0);
    EXPECT_EQ(tabs.GetItemImage(0), 8);
    EXPECT_EQ(tabs.GetItemData(0), &systemB);
}

// ---------------------------------------------------------------------------
// Grid
// ---------------------------------------------------------------------------

TEST_F(SharedControls, GridAddressesCellsThroughTheCurrentCell)
{
    auto* grid = Item<CMSFlexGrid>(IDC_GRID);
    ASSERT_NE(grid, nullptr);
    grid->SetRows(4);
    grid->SetCols(3);
    EXPECT_EQ(grid->GetRows(), 4);
    EXPECT_EQ(grid->GetCols(), 3);
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);

    // Headers are ordinary cells of row 0 and column 0.
    grid->SetRow(0);
    grid->SetCol(1);
    grid->SetText("Duration");
    grid->SetCol(2);
    grid->SetText("Equation");
    grid->SetRow(2);
    grid->SetCol(0);
    grid->SetText("2");
    grid->SetCol(2);
    grid->SetText("sin(t)");
    grid->SetRow(0);
    grid->SetCol(1);
    EXPECT_EQ(grid->GetText(), "Duration");
    grid->SetRow(2);
    grid->SetCol(2);
    EXPECT_EQ(grid->GetText(), "sin(t)");
    grid->SetRow(3);
    EXPECT_EQ(grid->GetText(), "");
    grid->SetRow(9);  // outside: the current cell stays
    EXPECT_EQ(grid->GetRow(), 3);

    // Column widths in twips at the screen's DPI.
    qx::ui::setScreenQuery([] { return qx::ui::ScreenInfo{1280, 1024, 32, 120, 120}; });
    grid->SetColWidth(1, 1440);
    EXPECT_EQ(grid->columnWidth(1), 120);
    qx::ui::setScreenQuery({});

    // A double-click makes its cell current, then reports.
    grid->resize(400, 200);
    int clicks = 0;
    std::pair<int, int> seen;
    QObject::connect(grid, &CMSFlexGrid::DblClick, [&] {
        ++clicks;
        seen = {grid->GetRow(), grid->GetCol()};
    });
    grid->SetRow(1);
    grid->SetCol(1);
    const QRect cell = grid->visualItemRect(grid->item(2, 2));
    ASSERT_TRUE(grid->viewport()->rect().contains(cell.center()));
    // The second press of a double-click arrives as the double-click event.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    EXPECT_EQ(clicks, 0);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(seen, std::make_pair(2, 2));
    EXPECT_EQ(grid->GetText(), "sin(t)");

    // The current cell follows a shrinking grid.
    grid->SetRows(2);
    EXPECT_EQ(grid->GetRow(), 1);
}

}  // namespace
