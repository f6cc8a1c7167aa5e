// Every text of the program readable: one walk over the windows a user
// opens - the property pages and bar tabs of a card system (its display
// showing seven channels: card, math, averaged, sub-channel and file
// channels, with both cursors), of its spectrum window and of a generator
// system; every dialog of the menus, each page of the tabbed ones and every
// kind of the New dialog, the playback pages over series they find; the
// print preview's page; the tracking tooltip of a cursor drag; the Info
// View; the status-bar panes; and the parameter-file viewer. It asserts
// that no text (labels, buttons, list headings and cells, tooltips) is
// wider than its room, that no "&" of a mnemonic shows as text, that every
// shown control of a dialog or page lies inside it, that every spin shows a
// text field wide enough for its value, and that no printed text leaves
// the page or runs into another. The walk runs at the display font and
// again under a larger default font.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPrinter>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "app/display/childframe.h"
#include "app/display/displaytooltip.h"
#include "app/display/fftframe.h"
#include "app/display/fftview.h"
#include "app/display/printpreview.h"
#include "app/display/scopedisplay.h"
#include "app/display/statusbar.h"
#include "app/display/trace.h"
#include "app/model/applicationcore.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/res/commandids.h"
#include "app/signals/avgbuffer.h"
#include "app/signals/subbuffer.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/bars/watchbar.h"
#include "app/ui/controls/tabctrl.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/newdialog/newdialog.h"
#include "app/widgets/corewidgets.h"
#include "components/wfpfile/wfpfile.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/mdi.h"
#include "tests/app/model/support/parameters.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/test_home.h"
#include "viewer/metrobrowsedlg.h"
#include "viewer/resource.h"

namespace {

using qxtest::spinUntil;

// A text with the "&" of a mnemonic in it (a doubled "&&" is an "&").
bool HasMnemonic(const QString& text)
{
    static const QRegularExpression marker(QStringLiteral("(^|[^&])(&&)*&[^&\\s]"));
    return marker.match(text).hasMatch();
}

// Whether `w` lies in a window of the toolkit's own file browser (its lists
// grow with the dialog).
bool InFileBrowser(const QWidget* w, const QWidget* root)
{
    for (const QWidget* up = w->parentWidget(); up && up != root; up = up->parentWidget())
        if (qobject_cast<const QFileDialog*>(up))
            return true;
    return false;
}

QString Describe(const QWidget* w)
{
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(w->metaObject()->className())).arg(qx::ui::ctrlId(w));
}

// The cells of a shown list or tree: each must fit its column (the room its
// delegate asks for, indentation of the tree column included), every column
// must start inside the list, and no cell or heading may show a mnemonic's
// "&".
// A list whose columns go on past its width by design (one column per
// parameter) is marked with this property.
constexpr char kScrollsProperty[] = "qxtest.scrolls";

void ListProblems(const QAbstractItemView* view, QStringList& out)
{
    const bool scrolls = view->property(kScrollsProperty).toBool();
    const QAbstractItemModel* model = view->model();
    if (!model || !view->isVisible())
        return;
    auto* tree = qobject_cast<const QTreeView*>(view);
    const auto* list = qobject_cast<const QListView*>(view);
    if (!tree && !list)
        return;
    if (tree && !tree->header()->isHidden()) {
        const QHeaderView* h = tree->header();
        for (int c = 0; c < h->count(); ++c) {
            if (h->isSectionHidden(c))
                continue;
            const QString heading = model->headerData(c, Qt::Horizontal).toString();
            if (!scrolls && h->sectionPosition(c) + h->sectionSize(c) > tree->viewport()->width())
                out << Describe(view) + QStringLiteral(": column \"%1\" ends outside the list (%2 + %3 > %4)")
                                            .arg(heading)
                                            .arg(h->sectionPosition(c))
                                            .arg(h->sectionSize(c))
                                            .arg(tree->viewport()->width());
            if (HasMnemonic(heading))
                out << Describe(view) + QStringLiteral(": raw \"&\" in \"%1\"").arg(heading);
        }
    }
    int seen = 0;
    const std::function<void(const QModelIndex&, int)> rows = [&](const QModelIndex& parent, int depth) {
        for (int r = 0; r < model->rowCount(parent) && seen < 400; ++r, ++seen) {
            for (int c = 0; c < model->columnCount(parent); ++c) {
                const QModelIndex index = model->index(r, c, parent);
                const QString text = index.data(Qt::DisplayRole).toString();
                if (text.isEmpty())
                    continue;
                if (HasMnemonic(text))
                    out << Describe(view) + QStringLiteral(": raw \"&\" in \"%1\"").arg(text);
                int need = view->sizeHintForIndex(index).width();
                int room = 0;
                if (tree) {
                    if (tree->isColumnHidden(c))
                        continue;
                    if (c == tree->header()->logicalIndex(0))
                        need += tree->indentation() * (depth + (tree->rootIsDecorated() ? 1 : 0));
                    room = tree->header()->sectionSize(c);
                } else {
                    if (list->viewMode() != QListView::ListMode || list->isWrapping())
                        continue;
                    room = list->viewport()->width();
                }
                // A cell shown in part carries its whole text as an info tip.
                if (need > room && index.data(Qt::ToolTipRole).toString() != text)
                    out << Describe(view) +
                               QStringLiteral(": cut cell \"%1\" (%2 of %3 pixels)").arg(text).arg(room).arg(need);
            }
            if (tree && tree->isExpanded(model->index(r, 0, parent)))
                rows(model->index(r, 0, parent), depth + 1);
        }
    };
    rows(view->rootIndex(), 0);
}

// A tooltip as the toolkit shows it: its text whole on the screen, no
// mnemonic's "&", and none of the texts the program no longer shows.
void ToolTipProblems(const QWidget* w, QStringList& out)
{
    const QString tip = w->toolTip();
    if (tip.isEmpty())
        return;
    QString plain = tip;
    if (Qt::mightBeRichText(tip)) {
        QTextDocument doc;
        doc.setHtml(tip);
        plain = doc.toPlainText();
    } else {
        if (HasMnemonic(tip))
            out << Describe(w) + QStringLiteral(": raw \"&\" in the tooltip \"%1\"").arg(tip);
        const QFontMetrics fm(QToolTip::font());
        const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
        for (const QString& line : tip.split(QLatin1Char('\n')))
            if (fm.horizontalAdvance(line) > screen)
                out << Describe(w) + QStringLiteral(": tooltip line wider than the screen: \"%1\"").arg(line);
    }
    if (plain.contains(QStringLiteral("For Windows")))
        out << Describe(w) + QStringLiteral(": tooltip says \"For Windows\"");
}

// What cutTexts leaves to the walk: list cells, tooltips, mnemonics drawn
// as text and controls outside their dialog or page.
QStringList MoreProblems(const QWidget* root)
{
    QStringList out;
    QList<const QWidget*> all{root};
    for (const QWidget* w : root->findChildren<QWidget*>())
        all << w;
    for (const QWidget* w : all) {
        if (InFileBrowser(w, root))
            continue;
        if (auto* view = qobject_cast<const QAbstractItemView*>(w))
            ListProblems(view, out);
        ToolTipProblems(w, out);
        if (auto* label = qobject_cast<const QLabel*>(w); label && label->textFormat() != Qt::RichText &&
                                                          !label->buddy() && HasMnemonic(label->text()) &&
                                                          !Qt::mightBeRichText(label->text()))
            out << Describe(w) + QStringLiteral(": raw \"&\" in \"%1\"").arg(label->text());
        // A control of a dialog or page that is shown lies inside it.
        const bool host = qobject_cast<const qx::ui::Dialog*>(w) || qobject_cast<const qx::ui::Page*>(w);
        if (!host || !w->isVisible())
            continue;
        for (const QWidget* c : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (c->isWindow() || !c->isVisibleTo(w))
                continue;
            if (!w->rect().contains(c->geometry()))
                out << Describe(c) + QStringLiteral(" lies outside its window %1 (%2,%3 %4x%5 in %6x%7)")
                                         .arg(Describe(w))
                                         .arg(c->x())
                                         .arg(c->y())
                                         .arg(c->width())
                                         .arg(c->height())
                                         .arg(w->width())
                                         .arg(w->height());
        }
    }
    return out;
}

// The default font of the second run: larger than the display font.
constexpr int kLargeDefaultPixels = 18;

class WholeTexts : public qxtest::GuiTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        m_font = QApplication::font();
        if (GetParam() > 0) {
            QFont large(QStringLiteral("DejaVu Sans"));
            large.setPixelSize(GetParam());
            QApplication::setFont(large);
        }
        m_demo = std::make_unique<qxtest::DemoApp>(std::vector<std::string>{"-demo", "-generator"});
        ASSERT_TRUE(m_demo->Started());
        m_demo->Frame()->resize(1600, 1000);
    }
    void TearDown() override
    {
        m_demo.reset();
        QApplication::setFont(m_font);
        GuiTest::TearDown();
    }
    qxtest::DemoApp& demo() { return *m_demo; }

    // What a walk found, one line each, under `where`.
    void Collect(const QString& where, const QStringList& cut, const QStringList& spins)
    {
        for (const QString& c : cut)
            m_problems << where + QStringLiteral(": cut \"") + c + QLatin1Char('"');
        for (const QString& s : spins)
            m_problems << where + QStringLiteral(": ") + s;
    }
    void Check(const QString& where, const QWidget* root)
    {
        Collect(where, qxtest::cutTexts(root), qxtest::spinFieldProblems(root));
        Collect(where, {}, MoreProblems(root));
        NoteTemplates(root);
    }
    // The templates of the dialogs and pages under `root` (itself too).
    void NoteTemplates(const QWidget* root)
    {
        QList<const QWidget*> all{root};
        for (const QWidget* w : root->findChildren<QWidget*>())
            all << w;
        for (const QWidget* w : all) {
            if (auto* d = qobject_cast<const qx::ui::Dialog*>(w); d && d->dialogTemplate())
                m_templates.insert(d->dialogTemplate()->id);
            if (auto* p = qobject_cast<const qx::ui::Page*>(w); p && p->dialogTemplate())
                m_templates.insert(p->dialogTemplate()->id);
        }
    }
    QStringList m_problems;
    std::set<int> m_templates;

private:
    std::unique_ptr<qxtest::DemoApp> m_demo;
    QFont m_font;
};

// A channel numbered as the New dialog numbers it, shown in the display.
void Add(QxSystem& system, std::unique_ptr<QxChannel> channel)
{
    channel->SetNumber(system.GetChannelCount() + 1);
    ASSERT_TRUE(system.AddChannel(channel.get(), static_cast<qx::ui::View*>(nullptr)));
    channel.release();
}

// Every tab of the dock's outer tab rows and, under each, every tab of the
// page rows, chosen as the user chooses them. Before each outer tab `keep`
// undoes what the choices before may have activated; after it `check` looks
// at the dock.
void ChooseEveryTab(QWidget* dock, const std::function<void()>& keep, const std::function<void()>& check)
{
    for (QxMainTabCtrl* outer : dock->findChildren<QxMainTabCtrl*>()) {
        for (int i = 0; i < outer->count(); ++i) {
            keep();
            outer->selectByUser(i);
            QCoreApplication::processEvents();
            check();
            for (QxPrprtTabCtrl* pages : dock->findChildren<QxPrprtTabCtrl*>()) {
                if (!pages->isVisible())
                    continue;
                for (int j = 0; j < pages->count(); ++j) {
                    pages->selectByUser(j);
                    QCoreApplication::processEvents();
                }
            }
        }
    }
    check();
}

QStringList StatusBarProblems(QxStatusBar& bar)
{
    QStringList problems;
    qxtest::grab(&bar);  // laid out at its first paint
    for (int i = 0; i < QxStatusBar::kPaneCount; ++i) {
        const auto pane = static_cast<QxStatusBar::Pane>(i);
        const int room = QxStatusBar::TextRoom(pane, bar.PaneRect(pane)).width();
        QFont font = QxStatusBar::PaneTextFont(pane);
        QStringList texts{bar.WidestText(pane)};
        if (pane >= QxStatusBar::Cursor1Pane)
            texts << bar.GetCursorPane(pane).text;
        for (bool italic : {false, true}) {
            font.setItalic(italic);
            for (const QString& t : texts)
                if (QFontMetrics(font).horizontalAdvance(t) > room)
                    problems << QStringLiteral("pane %1: \"%2\"").arg(i).arg(t);
        }
    }
    return problems;
}

QStringList SpectrumBarProblems(const CAxStatusBar& bar)
{
    QStringList problems;
    for (const CAxStatusBar::Pane& p : bar.Panes()) {
        QFont font = qx::ui::applicationFont();
        font.setWeight(p.bold ? QFont::Bold : QFont::Normal);
        if (QFontMetrics(font).horizontalAdvance(p.text) > p.fill.width() + 2)
            problems << QStringLiteral("spectrum pane: \"%1\"").arg(p.text);
    }
    return problems;
}

// Copies of the shipped signal file as the series the playback pages find:
// a flat AutoSave series of channels 1 and 2 and a long-name split series.
void WriteSeries()
{
    namespace fs = std::filesystem;
    const fs::path signal = QxApplication::ShippedSetupFolder() / "Demo signal.sig";
    const fs::path flat = QxApp().autoSavePath;
    fs::create_directories(flat);
    for (const char* name : {"AS000001.Sig", "AS000101.Sig", "AS000201.Sig", "AS000002.Sig"})
        fs::copy_file(signal, flat / name, fs::copy_options::overwrite_existing);
    const fs::path split = fs::path(QxApp().defaultSavePath) / "AA20240501_101112_CH01.00001";
    fs::create_directories(split);
    for (const char* name : {"AA20240501_101112_CH01-0001.sig", "AA20240501_101112_CH01-0002.sig"})
        fs::copy_file(signal, split / name, fs::copy_options::overwrite_existing);
}

// A paint device that keeps where each text was drawn (device pixels) and
// draws nothing else.
class TextRecorder final : public QPaintDevice {
public:
    struct Text {
        QString text;
        QRectF rect;
    };
    TextRecorder(QSize size, int dpi) : m_size(size), m_dpi(dpi), m_engine(this) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    const std::vector<Text>& Texts() const { return m_texts; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
            case PdmWidth:
                return m_size.width();
            case PdmHeight:
                return m_size.height();
            case PdmWidthMM:
                return m_size.width() * 254 / (10 * m_dpi);
            case PdmHeightMM:
                return m_size.height() * 254 / (10 * m_dpi);
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return m_dpi;
            case PdmDepth:
                return 32;
            case PdmNumColors:
                return INT_MAX;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(devicePixelRatioFScale());
            default:
                return 0;
        }
    }

private:
    class Engine final : public QPaintEngine {
    public:
        explicit Engine(TextRecorder* owner) : QPaintEngine(AllFeatures), m_owner(owner) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawLines(const QLineF*, int) override {}
        void drawLines(const QLine*, int) override {}
        void drawRects(const QRectF*, int) override {}
        void drawRects(const QRect*, int) override {}
        void drawPoints(const QPointF*, int) override {}
        void drawPoints(const QPoint*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override
        {
            const QRectF local(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
            m_owner->m_texts.push_back({item.text(), painter()->combinedTransform().mapRect(local)});
        }
        Type type() const override { return User; }

    private:
        TextRecorder* m_owner;
    };
    QSize m_size;
    int m_dpi;
    mutable Engine m_engine;
    std::vector<Text> m_texts;
};

// The printed page of a display on A4 and Letter, either way round, as a
// print job lays it out: every text on the page, and none of the texts
// under the screen image (time labels, the table) running into another.
QStringList PrintedPageProblems(QxDisplay& display)
{
    QStringList out;
    constexpr int kDpi = 600;
    constexpr double kUnit = kDpi / 100.0;
    for (QPageSize::PageSizeId size : {QPageSize::A4, QPageSize::Letter})
        for (QPageLayout::Orientation orientation : {QPageLayout::Portrait, QPageLayout::Landscape}) {
            const QPageLayout layout(QPageSize(size), orientation, QMarginsF(6.35, 6.35, 6.35, 6.35),
                                     QPageLayout::Millimeter);
            const QRect paint = layout.paintRectPixels(kDpi);
            const QString where = QStringLiteral("printed page (%1 %2)")
                                      .arg(QPageSize::name(size))
                                      .arg(orientation == QPageLayout::Portrait ? "portrait" : "landscape");
            TextRecorder device(paint.size(), kDpi);
            const QRect page(0, 0, static_cast<int>(paint.width() / kUnit), static_cast<int>(paint.height() / kUnit));
            {
                QPainter dc(&device);
                dc.scale(kUnit, kUnit);
                display.PrintPageOnto(dc, page, true);
            }
            const std::vector<QRect>& columns = display.PrintedTableColumns();
            const double imageBottom = columns.empty() ? 0.0 : (columns.front().top() - 36) * kUnit;
            std::vector<TextRecorder::Text> below;
            for (const TextRecorder::Text& t : device.Texts()) {
                if (t.text.trimmed().isEmpty())
                    continue;
                if (t.rect.left() < -0.5 || t.rect.right() > paint.width() + 0.5)
                    out << where + QStringLiteral(": \"%1\" leaves the page").arg(t.text);
                if (t.rect.top() >= imageBottom)
                    below.push_back(t);
            }
            for (std::size_t i = 0; i < below.size(); ++i)
                for (std::size_t j = i + 1; j < below.size(); ++j)
                    if (below[i].rect.adjusted(0.5, 0.5, -0.5, -0.5).intersects(below[j].rect))
                        out << where + QStringLiteral(": \"%1\" runs into \"%2\"").arg(below[i].text, below[j].text);
        }
    return out;
}

TEST_P(WholeTexts, EveryPageTabDialogAndPaneShowsItsWholeText)
{
    QxMainFrame* frame = demo().Frame();
    QxSystem* system = demo().System();
    QxDisplay* display = demo().Display();
    ASSERT_TRUE(system && display && demo().GeneratorSystem());
    frame->activateFrame(display->GetChildFrame());  // the generator's display came last
    ASSERT_TRUE(demo().FirstCaptureShown());

    // Seven channels in the display: the two inputs, two math channels, an
    // averaged channel, a sub-channel and a signal file.
    QxChannel* in1 = system->GetChannelAt(0);
    QxChannel* in2 = system->GetChannelAt(1);
    in2->SetUnits("mA");
    Add(*system, std::make_unique<QxChannel>(system, in1, 6, nullptr));
    Add(*system, std::make_unique<QxChannel>(system, in1, 1, in2));
    QxControlVertAvgInfo average;
    average.NumAcq = 8;
    Add(*system, std::make_unique<QxChannel>(system, in2, average));
    Add(*system,
        std::make_unique<QxChannel>(
            system, in1, QxSubChannelLimit(1, QxSubChannelLimit::kRefTrigger, QxSubChannelLimit::kCondReference, -100),
            QxSubChannelLimit(1, QxSubChannelLimit::kRefTrigger, QxSubChannelLimit::kCondReference, 400)));
    ASSERT_EQ(system->LoadChannelFile((QxApplication::ShippedSetupFolder() / "Demo signal.sig").string(), display),
              QxSystem::FileLoadResult::Added);
    ASSERT_GE(display->GetTraceCount(), 7u);
    // The loaded channel's tab has its name from the start.
    QxChannel* file = system->GetChannelAt(system->GetChannelCount() - 1);
    const int fileTab = frame->ChannelsPrprtBar()->TabCtrl()->FindItem(QxChannelBarOf(file));
    ASSERT_GE(fileTab, 0);
    EXPECT_EQ(frame->ChannelsPrprtBar()->TabCtrl()->tabText(fileTab).toStdString(), file->GetName());
    EXPECT_FALSE(file->GetName().empty());

    // Its spectrum window.
    const std::string name = system->GetSystemName();
    QxAxView* spectrum = frame->OpenSpectrumView(&name);
    ASSERT_NE(spectrum, nullptr);
    for (QxChannel* c : {in1, in2})
        ASSERT_NE(spectrum->AddTrace(c->GetBuffer(), 5, 0, 1024, 0, 1, false), nullptr);
    ASSERT_TRUE(spectrum->RunPass(std::chrono::seconds(5)));

    // The display active with both cursors.
    frame->activateFrame(display->GetChildFrame());
    ASSERT_TRUE(spinUntil([&] { return frame->activeView() == display; }));
    frame->routeMainCommand(kCmdCursor1);
    frame->routeMainCommand(kCmdCursor2);
    QCoreApplication::processEvents();
    ASSERT_TRUE(display->GetCursor(0).IsShown() && display->GetCursor(1).IsShown());

    // The three property docks: every tab of every bar and page (choosing a
    // display's tab activates that display); the channel tabs of the
    // display, then of the spectrum window.
    for (qx::ui::DockingBar* dock : {frame->SystemsBar(), frame->DisplaysBar()})
        ChooseEveryTab(
            dock, [] {}, [&, dock] { Check(dock->windowTitle(), dock); });
    // The last display tab chosen activates the spectrum window (queued).
    ASSERT_TRUE(spinUntil([&] { return frame->activeView() == spectrum; }));
    for (qx::ui::View* view : {static_cast<qx::ui::View*>(display), static_cast<qx::ui::View*>(spectrum)}) {
        const auto keep = [&, view] {
            if (frame->activeView() != view)
                frame->activateFrame(view == display ? static_cast<qx::ui::ChildFrame*>(display->GetChildFrame())
                                                     : static_cast<qx::ui::ChildFrame*>(spectrum->Frame()));
            frame->ChannelsPrprtBar()->ShowView(view);
        };
        keep();
        if (view == display) {
            ASSERT_GE(frame->ChannelsPrprtBar()->TabCtrl()->count(), 8);  // " All " and every channel
        }
        const QString where = QStringLiteral("Channel Properties (%1)").arg(view == display ? "display" : "spectrum");
        ChooseEveryTab(frame->ChannelsBar(), keep, [&, where] { Check(where, frame->ChannelsBar()); });
    }

    // The status bars.
    Collect(QStringLiteral("display status bar"), StatusBarProblems(*display->GetChildFrame()->StatusBar()), {});
    Collect(QStringLiteral("spectrum status bar"), SpectrumBarProblems(*spectrum->StatusBar()), {});

    // A cursor dragged with the mouse: its tracking tooltip shows the time
    // and the voltage each on one line, each line whole.
    {
        display->SetTooltipsEnabled(true);
        display->repaint();  // the cursors' columns are those of the last drawing
        QxGraphicCursor& cursor = display->GetCursor(0);
        const int y = display->GetClientHeight() / 2;
        const auto mouse = [display](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent e(type, QPointF(at), display->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(display, &e);
        };
        const QPoint from(cursor.GetX(), y);
        const QPoint to(cursor.GetX() + 30, y);
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        QxTrackingToolTip* tip = display->Tooltip().Widget();
        ASSERT_NE(tip, nullptr);
        EXPECT_TRUE(tip->isVisible());
        const QStringList lines = tip->text().split(QLatin1Char('\n'));
        EXPECT_EQ(lines.size(), 2) << tip->text().toStdString();
        const QFontMetrics fm(tip->font());
        const int room = tip->contentsRect().width() - 2 * tip->margin();
        for (const QString& line : lines)
            if (fm.horizontalAdvance(line) <= tip->MaxTipWidth() && fm.horizontalAdvance(line) > room)
                m_problems << QStringLiteral("cursor drag tooltip: \"%1\" broken in %2 pixels").arg(line).arg(room);
        EXPECT_EQ(tip->height(), tip->heightForWidth(tip->width()));
        EXPECT_LE(tip->height(), static_cast<int>(lines.size()) * fm.lineSpacing() + 2 * tip->margin() + 2)
            << tip->text().toStdString() << " in " << tip->width();
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    // The Info View with the frequency, peak-to-peak and rise time of the
    // two inputs, and their values.
    {
        for (QxChannel* c : {in1, in2}) {
            QxTrace* trace = display->FindTrace(c);
            ASSERT_NE(trace, nullptr);
            qx::ComPtr<IRange> range = trace->GetDisplayRange();
            ASSERT_TRUE(range);
            for (const char16_t* n : {u"Frequency", u"PeakToPeak", u"RiseTime"})
                qxtest::parameterOf(range.get(), n)->put_Checked(1);
        }
        frame->RefreshInfoView();
        QxWatchControlBar* info = frame->InfoView();
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(spinUntil([&] {
            for (QTreeWidgetItem* row : info->Wnd()->Rows())
                if (QxWatchWnd::Depth(row) >= 4 && row->text(1).isEmpty())
                    return false;
            return info->Wnd()->Rows().size() > 3;
        }));
        QCoreApplication::processEvents();
        info->Wnd()->expandAll();
        QCoreApplication::processEvents();
        Check(QStringLiteral("Info View"), info);
    }

    // The dialogs of the menus, each page of the tabbed ones; the
    // generator's in its system.
    frame->activateFrame(display->GetChildFrame());
    ASSERT_TRUE(spinUntil([&] { return frame->activeView() == display; }));
    QxDisplay* generatorDisplay = nullptr;
    for (qx::ui::View* v : demo().GeneratorSystem()->views())
        generatorDisplay = generatorDisplay ? generatorDisplay : dynamic_cast<QxDisplay*>(v);
    ASSERT_NE(generatorDisplay, nullptr);
    const auto inDisplay = [frame](QxDisplay* d) {
        return [frame, d] {
            frame->activateFrame(d->GetChildFrame());
            return spinUntil([&] { return frame->activeView() == d; });
        };
    };
    const auto command = [frame](std::uint32_t id) { return [frame, id] { frame->routeMainCommand(id); }; };
    // A button of the first channel's property pages, its page chosen as
    // the user chooses it.
    constexpr int kUnitsButton = 1361;
    constexpr int kFormatButton = 1228;
    QWidget* channels = frame->ChannelsBar();
    const auto pageShowing = [frame, display, channels, in1](int id) {
        return [frame, display, channels, in1, id] {
            frame->activateFrame(display->GetChildFrame());
            frame->ChannelsPrprtBar()->ShowView(display);
            QxMainTabCtrl* outer = frame->ChannelsPrprtBar()->TabCtrl();
            const int tab = outer->FindItem(QxChannelBarOf(in1));
            if (tab < 0)
                return false;
            outer->selectByUser(tab);
            QCoreApplication::processEvents();
            for (QxPrprtTabCtrl* pages : channels->findChildren<QxPrprtTabCtrl*>()) {
                if (!pages->isVisible())
                    continue;
                for (int j = 0; j < pages->count(); ++j) {
                    pages->selectByUser(j);
                    QCoreApplication::processEvents();
                    for (QWidget* b : channels->findChildren<QWidget*>())
                        if (qx::ui::ctrlId(b) == id && b->isVisible() && b->isEnabled())
                            return true;
                }
            }
            return false;
        };
    };
    const auto clickIn = [channels](int id) {
        return [channels, id] {
            for (QWidget* b : channels->findChildren<QWidget*>())
                if (qx::ui::ctrlId(b) == id && b->isVisible()) {
                    qxtest::click(b->parentWidget(), id);
                    return;
                }
        };
    };
    WriteSeries();
    const struct {
        const char* what;
        std::function<bool()> before;
        std::function<void()> open;
    } dialogs[] = {
        {"Preferences", {}, command(kCmdPreferences)},
        {"About", {}, command(kCmdAbout)},
        {"New", {}, command(kCmdNewChannel)},
        {"New FFT", {}, command(kCmdNewFft)},
        {"New extended math", {}, command(kCmdNewExtendedMath)},
        {"Waveform parameters", {}, command(kCmdWaveformParameters)},
        {"AutoSave playback", {}, command(kCmdAutoSavePlayback)},
        {"Split file playback", {}, command(kCmdSplitFilePlayback)},
        // The AutoSave dialog: its menu command has no handler yet; the
        // program's window service opens it.
        {"AutoSave", {}, [system] { QxSystemUiOf(system)->ShowAutoSaveDialog(system); }},
        {"Load channel", {}, command(kCmdLoadChannel)},
        {"Save channel",
         [system, in1] {
             system->SetSelectedChannel(in1);  // as a click on its trace chooses it
             return true;
         },
         command(kCmdSaveChannel)},
        {"Split file save", {}, command(kCmdSplitFileSave)},
        {"Print preview", inDisplay(display), command(kCmdPrintPreview)},
        {"Print trace colors", inDisplay(display), command(kCmdPrintTraceColors)},
        {"Engineering units", pageShowing(kUnitsButton), clickIn(kUnitsButton)},
        {"Trace format", pageShowing(kFormatButton), clickIn(kFormatButton)},
        {"Generator", inDisplay(generatorDisplay), command(kCmdNewMath)},
        {"Generator New", {}, command(kCmdNewChannel)},
    };
    for (const auto& [what, before, open] : dialogs) {
        const QString where = QString::fromLatin1(what);
        if (before) {
            ASSERT_TRUE(before()) << what;
        }
        qxtest::expectModal([&, where](QDialog& d) {
            QCoreApplication::processEvents();
            Check(where, &d);
            for (QTabWidget* tabs : d.findChildren<QTabWidget*>())
                for (int i = 0; i < tabs->count(); ++i) {
                    tabs->setCurrentIndex(i);
                    QCoreApplication::processEvents();
                    Check(where + QStringLiteral(" / ") + tabs->tabText(i), &d);
                    // Every kind of a kind list, chosen as the user does.
                    for (QxDialogNewChannel* kinds : d.findChildren<QxDialogNewChannel*>()) {
                        auto* list = qx::ui::findItem<QListWidget>(kinds, QxNewIds::kKindList);
                        if (!kinds->isVisible() || !list)
                            continue;
                        for (int k = 0; k < list->count(); ++k) {
                            qxtest::select(kinds, QxNewIds::kKindList, k);
                            QCoreApplication::processEvents();
                            Check(where + QStringLiteral(" / ") + tabs->tabText(i) + QStringLiteral(" / ") +
                                      list->item(k)->text(),
                                  &d);
                        }
                    }
                }
            if (auto* preview = dynamic_cast<QxPrintPreview*>(&d)) {
                EXPECT_GE(preview->Renders(), 1);
                Collect(where, {}, PrintedPageProblems(*display));
                qxtest::click(&d, QxPrintPreview::kIdClose);
                return;
            }
            qxtest::endDialog(d, qx::IDCANCEL);
        });
        open();
        EXPECT_EQ(qxtest::pendingModals(), 0u) << what << " opened no dialog";
        qxtest::verifyGuiServices();
    }

    // The parameter-file viewer on the shipped parameter file, then on one
    // of 120 records, so that row and record numbers of three digits show.
    // Its parameters run on past the list's width (one column each,
    // scrolled to).
    const std::filesystem::path longFile = qxtest::freshDir("texts-viewer") / "long.wfp";
    {
        wfp::Header h;
        h.name = "Ch 01";
        h.records = 120;
        h.valuesPerRecord = 1;
        h.parameters = 2;
        std::vector<wfp::Entry> entries;
        for (std::uint32_t r = 1; r <= h.records; ++r)
            for (const char* name : {"Frequency", "PeakToPeak"}) {
                wfp::Entry e;
                e.kind = wfp::kKindDouble;
                e.name = name;
                e.unit = "V";
                const double value = 0.5 * r;
                std::memcpy(e.value.data(), &value, sizeof value);
                entries.push_back(e);
            }
        ASSERT_TRUE(wfp::writeFile(longFile, h, entries));
    }
    for (const QString& file : {QStringLiteral(QX_VIEWER_DEMO_FILE), QString::fromStdString(longFile.string())}) {
        metrobrowse::registerViewerStrings();
        metrobrowse::MetroBrowseDlg viewer(QStringLiteral("\"%1\"").arg(file));
        ASSERT_TRUE(viewer.create());
        viewer.repaint();
        ASSERT_TRUE(spinUntil([&] { return !viewer.firstPaintPending(); }));
        QCoreApplication::processEvents();
        auto* list = qx::ui::item<qx::ui::ListView>(&viewer, metrobrowse::IDC_LIST);
        ASSERT_NE(list, nullptr);
        EXPECT_GE(list->topLevelItemCount(), 8);
        list->setProperty(kScrollsProperty, true);
        Check(QStringLiteral("Parameter-file viewer"), &viewer);
        viewer.close();
    }

    // Every template a user meets in this walk.
    const int expectedTemplates[] = {100, 102, 108, 210, 212, 213, 214, 215,  217,  218,  279, 302,
                                     303, 314, 342, 344, 345, 346, 352, 360,  381,  402,  404, 417,
                                     429, 435, 437, 444, 448, 449, 454, 5002, 5046, 5047, 5048};
    for (int id : expectedTemplates)
        EXPECT_TRUE(m_templates.count(id)) << "template " << id << " was not opened";
    m_problems.removeDuplicates();
    EXPECT_EQ(m_problems.join(QLatin1Char('\n')).toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(Fonts, WholeTexts, ::testing::Values(0, kLargeDefaultPixels),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("DisplayFont") : std::string("LargerDefaultFont");
                         });

}  // namespace
