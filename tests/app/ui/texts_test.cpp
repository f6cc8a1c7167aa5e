// Every text of the program readable: one walk over the windows a user
// opens - the windows of the start (the system-requirements dialog of a
// machine that fails the library check, the emulator notice); the property
// pages and bar tabs of a card system (its display showing seven channels:
// card, math, averaged, sub-channel and file channels, with both cursors),
// of its spectrum window and of a generator system (a standard-shape and
// an equation waveform in its display); every dialog of the menus, each
// page of the tabbed ones and every kind of the New dialog, the playback
// pages over series they find and the segment editors of the generator's
// equation kind; the previews of Load Channel with the largest values a
// file may give them (a ten-digit sample count, a nine-digit record count,
// the longest comment); the Predefined kind with a file of a long path
// (its file label as high as its text with descenders); the Average kind
// with its limit texts at the largest and smallest values they show;
// the boxes of Help > About > Driver information and of the Predefined
// kind's OK without a file as the desktop shows them; the logo at the end
// of the menu bar; the wait window of a long save; the restore's
// progress window and error dialog; the print preview's page; the tracking
// tooltip of a cursor drag; the Info View; the status-bar panes; on a deep
// capture the zoom dialog, and the partial-load dialog of a file larger
// than the deep-memory buffer; the closing window; on a board with two
// trigger engines the pattern-trigger dialogs and the abort window of a
// capture stopped under way; the parameter-file viewer and its About box;
// and the spectrum display control's About box and property page as a
// control container opens them. It asserts that no text (labels, coloured
// labels line by line, buttons, list headings and cells, tooltips) is wider
// than its room, that no "&" of a mnemonic shows as text, that every shown
// control of a dialog or page lies inside it and inside the frame of a
// group box it overlaps, that the values after the tabs of neighbouring
// labels stand in one column, that a box is as wide as its title needs and
// breaks none of its lines, that every spin shows a text field wide enough
// for its value, that no printed text leaves the page or runs into another,
// and that every dialog template of the program, the viewer and the
// control was opened. The walk runs at the display font and again under a larger
// default font.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <utility>

#include "app/display/childframe.h"
#include "app/display/decdisplay.h"
#include "app/display/displaytooltip.h"
#include "app/display/fftframe.h"
#include "app/display/fftview.h"
#include "app/display/printpreview.h"
#include "app/display/scopedisplay.h"
#include "app/display/statusbar.h"
#include "app/display/trace.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/drivertable.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/res/images.h"
#include "app/signals/avgbuffer.h"
#include "app/signals/genbuffer.h"
#include "app/signals/subbuffer.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/bars/watchbar.h"
#include "app/ui/controls/flexgrid.h"
#include "app/ui/controls/label.h"
#include "app/ui/controls/tabctrl.h"
#include "app/ui/dialogs/abortdialog.h"
#include "app/ui/dialogs/appdialogs.h"
#include "app/ui/dialogs/optionsdlg.h"
#include "app/ui/dialogs/restoredialogs.h"
#include "app/ui/dialogs/sigdialogs.h"
#include "app/ui/dialogs/triggerdialogs.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/newdialog/genkindpages.h"
#include "app/ui/newdialog/newdialog.h"
#include "app/ui/newdialog/newpages.h"
#include "app/ui/newdialog/newparameter.h"
#include "app/ui/pages/depthpage.h"
#include "app/ui/pages/triggerpage.h"
#include "app/widgets/corewidgets.h"
#include "components/buffers/sigfile_header.h"
#include "components/wfpfile/wfpfile.h"
#include "displaycontrol/include/tracelet.h"
#include "platform/com/control.h"
#include "platform/com/object.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/mdi.h"
#include "platform/ui/widgetservices.h"
#include "tests/app/model/support/parameters.h"
#include "tests/app/model/support/scripted_driver.h"
#include "tests/app/model/support/signal_file.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/app/ui/support/edits.h"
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

// The x at which a label's text shows what follows its first run of tabs:
// its tab column when it has one, else where the toolkit's tab stops put it
// (-1: no tab).
int TabValueX(const QLabel* label)
{
    const QString text = label->text();
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    if (tab < 0)
        return -1;
    const QVariant column = label->property(qx::ui::kTabColumnProperty);
    if (column.isValid())
        return column.toInt();
    qsizetype value = tab;
    while (value < text.size() && text[value] == QLatin1Char('\t'))
        ++value;
    return QFontMetrics(label->font()).size(Qt::TextExpandTabs, text.left(value)).width();
}

// The controls of `host` that overlap one of its group boxes lie inside the
// box's frame and below its top line (a control that reaches more than 3
// pixels above the box's contents sits on that line).
void GroupBoxProblems(const QWidget* host, QStringList& out)
{
    const auto children = host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const QWidget* w : children) {
        auto* box = qobject_cast<const QGroupBox*>(w);
        if (!box || !box->isVisibleTo(host))
            continue;
        QStyleOptionGroupBox opt;
        opt.initFrom(box);
        opt.text = box->title();
        opt.lineWidth = 1;
        opt.midLineWidth = 0;
        opt.textAlignment = box->alignment();
        opt.subControls =
            QStyle::SC_GroupBoxFrame | (box->title().isEmpty() ? QStyle::SC_None : QStyle::SC_GroupBoxLabel);
        const auto part = [&](QStyle::SubControl sc) {
            return box->style()->subControlRect(QStyle::CC_GroupBox, &opt, sc, box).translated(box->pos());
        };
        const QRect inside = part(QStyle::SC_GroupBoxFrame).adjusted(1, 1, -1, -1);
        const int top = part(QStyle::SC_GroupBoxContents).top() - 3;
        for (const QWidget* c : children) {
            if (c == box || qobject_cast<const QGroupBox*>(c) || c->isWindow() || !c->isVisibleTo(host) ||
                !c->geometry().intersects(box->geometry()))
                continue;
            if (!inside.contains(c->geometry()) || c->y() < top)
                out << Describe(c) + QStringLiteral(
                                         " sits on the frame of the group \"%1\" (%2,%3 %4x%5; frame %6,%7 "
                                         "%8x%9, contents from %10)")
                                         .arg(box->title())
                                         .arg(c->x())
                                         .arg(c->y())
                                         .arg(c->width())
                                         .arg(c->height())
                                         .arg(inside.x())
                                         .arg(inside.y())
                                         .arg(inside.width())
                                         .arg(inside.height())
                                         .arg(top + 3);
        }
    }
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
        // A coloured label shows each of its lines whole.
        if (auto* label = qobject_cast<const CLabel*>(w); label && label->isVisible() && !label->text().isEmpty()) {
            const QFontMetrics fm(label->font());
            const QStringList lines = label->text().split(QLatin1Char('\n'));
            for (const QString& line : lines)
                if (fm.horizontalAdvance(line) > label->width())
                    out << Describe(w) + QStringLiteral(": cut \"%1\" (%2 of %3 pixels)")
                                             .arg(line)
                                             .arg(label->width())
                                             .arg(fm.horizontalAdvance(line));
            if (static_cast<int>(lines.size()) * fm.height() > label->height())
                out << Describe(w) + QStringLiteral(": the lines of \"%1\" need %2 pixels of %3")
                                         .arg(label->text())
                                         .arg(lines.size() * fm.height())
                                         .arg(label->height());
        }
        // The labels of one window that show a caption, tabs and a value
        // show their values in one column.
        {
            std::set<int> columns;
            QStringList texts;
            for (const QLabel* label : w->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
                if (label->isVisibleTo(w) && TabValueX(label) >= 0) {
                    columns.insert(TabValueX(label));
                    texts << label->text();
                }
            if (columns.size() > 1)
                out << Describe(w) +
                           QStringLiteral(": values out of column: \"%1\"").arg(texts.join(QStringLiteral("\", \"")));
        }
        // A control of a dialog or page that is shown lies inside it.
        const bool host = qobject_cast<const qx::ui::Dialog*>(w) || qobject_cast<const qx::ui::Page*>(w);
        if (!host || !w->isVisible())
            continue;
        GroupBoxProblems(w, out);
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

// A message box as the desktop shows it: as wide as the desktop's title bar
// needs for its title, each line of its text whole, and tab-separated
// values in one column.
QStringList BoxProblems(const QMessageBox& box)
{
    QStringList out;
    const QString where = QStringLiteral("box \"%1\"").arg(box.text().left(40));
    const int need = qx::ui::messageBoxTitleRoom(box.windowTitle());
    if (box.width() < need)
        out << where + QStringLiteral(": %1 pixels wide, its title \"%2\" needs %3")
                           .arg(box.width())
                           .arg(box.windowTitle())
                           .arg(need);
    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label) {
        out << where + QStringLiteral(": no text");
        return out;
    }
    const int room = label->contentsRect().width();
    if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) {
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        doc.setDocumentMargin(0);
        doc.setHtml(label->text());
        doc.setTextWidth(room);
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
            if (b.layout() && b.layout()->lineCount() > 1)
                out << where +
                           QStringLiteral(": \"%1\" broken over %2 lines").arg(b.text()).arg(b.layout()->lineCount());
        if (doc.idealWidth() > room + 1)
            out << where + QStringLiteral(": its text needs %1 pixels of %2").arg(doc.idealWidth()).arg(room);
        for (QTextFrame* frame : doc.rootFrame()->childFrames()) {
            auto* table = qobject_cast<QTextTable*>(frame);
            if (!table || table->columns() < 2)
                continue;
            std::set<int> columns;
            for (int r = 0; r < table->rows(); ++r)
                if (table->cellAt(r, 0).columnSpan() == 1)
                    columns.insert(
                        static_cast<int>(doc.documentLayout()
                                             ->blockBoundingRect(table->cellAt(r, 1).firstCursorPosition().block())
                                             .x()));
            if (columns.size() > 1)
                out << where + QStringLiteral(": values out of column");
        }
        return out;
    }
    // Plain text: the toolkit's tab stops.
    const QFontMetrics fm(label->font());
    std::set<int> columns;
    for (const QString& line : label->text().split(QLatin1Char('\n'))) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab >= 0) {
            qsizetype value = tab;
            while (value < line.size() && line[value] == QLatin1Char('\t'))
                ++value;
            columns.insert(fm.size(Qt::TextExpandTabs, line.left(value)).width());
        }
        if (fm.size(Qt::TextExpandTabs, line).width() > room)
            out << where + QStringLiteral(": \"%1\" broken or cut in %2 pixels").arg(line).arg(room);
    }
    if (columns.size() > 1)
        out << where + QStringLiteral(": values out of column");
    return out;
}

// A signal file whose header says it holds `records` records of `size`
// samples, as many as a file may hold, with a comment of the longest
// length: its samples are a hole the file system does not store, and the
// preview reads its header only (the file is larger than it draws).
void WriteHugeSignalFile(const std::filesystem::path& path, std::int32_t records, std::int32_t size)
{
    ASSERT_NO_FATAL_FAILURE(qxtest::WriteSignalFile(path, 1, 16));
    namespace off = bufcore::sig::off;
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.is_open());
    const auto put = [&f](std::size_t at, std::int64_t value, int bytes) {
        f.seekp(static_cast<std::streamoff>(at));
        for (int i = 0; i < bytes; ++i)
            f.put(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
    };
    const std::int64_t total = std::int64_t(records) * size;
    put(off::memory_size, total, 4);
    put(off::start_address, 0, 4);
    put(off::trigger_address, 0, 4);
    put(off::end_address, (records > 1 ? size : total) - 1, 4);
    put(off::record_layout, records > 1 ? 2 : 0, 2);
    put(off::sample_width, 1, 2);
    f.seekp(off::comment);
    f << std::string(255, 'W') << '\0';
    f.close();
    std::filesystem::resize_file(path, bufcore::sig::kHeaderSize + total * 2);
}

// The default font of the second run: larger than the display font.
constexpr int kLargeDefaultPixels = 18;

// Chooses, as the user does, the tabs of `dock` that show `page`: its
// system's or view's outer tab, then its own tab. Whether it shows.
bool ChoosePage(QWidget* dock, QWidget* page)
{
    const auto own = [&] {
        for (QxPrprtTabCtrl* tabs : dock->findChildren<QxPrprtTabCtrl*>())
            for (int j = 0; tabs->isVisible() && j < tabs->count(); ++j)
                if (tabs->GetPage(j) == page) {
                    tabs->selectByUser(j);
                    QCoreApplication::processEvents();
                    return page->isVisible();
                }
        return false;
    };
    if (own())
        return true;
    for (QxMainTabCtrl* outer : dock->findChildren<QxMainTabCtrl*>())
        for (int i = 0; i < outer->count(); ++i) {
            outer->selectByUser(i);
            QCoreApplication::processEvents();
            if (own())
                return true;
        }
    return false;
}

// The dialog templates that the sources of the program, the viewer and the
// display control define.
int TemplatesInSources()
{
    static const QRegularExpression definition(QStringLiteral(R"(qx::ui::DialogTemplate\s+k\w+\s*\{)"));
    int n = 0;
    for (const char* folder : {"app", "viewer", "displaycontrol"})
        for (const auto& e :
             std::filesystem::recursive_directory_iterator(std::filesystem::path(QX_SOURCE_ROOT) / folder)) {
            if (e.path().extension() != ".cpp" && e.path().extension() != ".h")
                continue;
            QFile f(QString::fromStdString(e.path().string()));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(f.readAll());
            for (auto it = definition.globalMatch(text); it.hasNext(); it.next())
                ++n;
        }
    return n;
}

// A dialog template as the walk records it: its id and caption (the viewer
// and the display control number their templates on their own).
using TemplateKey = std::pair<int, std::string>;

class WholeTexts : public qxtest::GuiTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        // A board deep enough for the deep-memory display (read when the
        // emulator starts).
        ::setenv("QUILLSCAN_EMU_MEMORY", "32M", 1);
        GuiTest::SetUp();
        m_font = QApplication::font();
        if (GetParam() > 0) {
            QFont large(QStringLiteral("DejaVu Sans"));
            large.setPixelSize(GetParam());
            QApplication::setFont(large);
        }
    }
    void TearDown() override
    {
        m_demo.reset();
        QApplication::setFont(m_font);
        GuiTest::TearDown();
        ::unsetenv("QUILLSCAN_EMU_MEMORY");
    }
    qxtest::DemoApp& demo() { return *m_demo; }
    // The program as the walk's user starts it, answering the emulator
    // notice (checked) with OK.
    void StartDemo()
    {
        qxtest::expectModal([this](QDialog& d) {
            QCoreApplication::processEvents();
            Check(QStringLiteral("Demo notice"), &d);
            qxtest::click(&d, qx::IDOK);
        });
        m_demo = std::make_unique<qxtest::DemoApp>(std::vector<std::string>{"-demo", "-generator"}, true);
        ASSERT_TRUE(m_demo->Started());
        EXPECT_TRUE(m_demo->App().DemoNoticeOffered());
        EXPECT_EQ(qxtest::pendingModals(), 0u);
        m_demo->Frame()->resize(1600, 1000);
    }
    void EndDemo() { m_demo.reset(); }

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
    // The boxes that `action` shows, as the program shows them (the window
    // service's box, handed to the walk by the modal runner): `count` boxes,
    // each checked and closed with its default button.
    void RealBoxes(const QString& where, int count, const std::function<void()>& action)
    {
        qx::ui::WidgetMessageService widgets;
        qx::ui::MessageService* scripted = qx::ui::setMessageService(&widgets);
        for (int i = 0; i < count; ++i)
            qxtest::expectModal([this, where](QDialog& d) {
                QCoreApplication::processEvents();
                auto* box = qobject_cast<QMessageBox*>(&d);
                if (!box) {
                    ADD_FAILURE() << where.toStdString() << ": not a box";
                    qxtest::endDialog(d, qx::IDCANCEL);
                    return;
                }
                Collect(where, {}, BoxProblems(*box));
                box->defaultButton()->click();
            });
        action();
        qx::ui::setMessageService(scripted);
        EXPECT_EQ(qxtest::pendingModals(), 0u) << where.toStdString() << ": the box was not shown";
    }
    // A modal handler that checks the dialog and cancels it.
    qxtest::ModalHandler CheckAndCancel(const QString& where)
    {
        return [this, where](QDialog& d) {
            QCoreApplication::processEvents();
            Check(where, &d);
            qxtest::endDialog(d, qx::IDCANCEL);
        };
    }
    // The templates of the dialogs and pages under `root` (itself too); the
    // option panels of the signal-file dialogs are built from templates of
    // their own.
    void NoteTemplates(const QWidget* root)
    {
        const auto note = [this](const qx::ui::DialogTemplate* t) {
            if (t)
                m_templates.insert({t->id, t->caption ? t->caption : ""});
        };
        QList<const QWidget*> all{root};
        for (const QWidget* w : root->findChildren<QWidget*>())
            all << w;
        for (const QWidget* w : all) {
            if (auto* d = qobject_cast<const qx::ui::Dialog*>(w))
                note(d->dialogTemplate());
            if (auto* p = qobject_cast<const qx::ui::Page*>(w))
                note(p->dialogTemplate());
            if (qobject_cast<const QxSaveSignalDlg*>(w))
                m_templates.insert({QxSaveSignalIds::IDD, ""});
            if (qobject_cast<const QxSigOpenDialog*>(w))
                m_templates.insert({QxSigOpenIds::IDD, ""});
        }
    }
    // The segment editors of the generator's equation kind, opened as the
    // user opens them: a double click on the first segment's Duration, then
    // on its Equation. Each is checked and cancelled.
    void OpenSegmentEditors(QxDialogNewAwgFormula& formula, const QString& where)
    {
        auto* grid = qx::ui::item<CMSFlexGrid>(&formula, QxNewAwgFormulaIds::kGrid);
        ASSERT_NE(grid, nullptr);
        for (const auto& [column, name] : {std::pair{1, "Duration"}, std::pair{2, "Equation"}}) {
            const QRect cell = grid->visualRect(grid->model()->index(1, column));
            ASSERT_TRUE(grid->viewport()->rect().contains(cell.center())) << name;
            qxtest::expectModal(CheckAndCancel(where + QStringLiteral(" / ") + QString::fromLatin1(name)));
            // The second press of a double click arrives as the double click.
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
            EXPECT_EQ(qxtest::pendingModals(), 0u) << "the " << name << " editor was not opened";
        }
    }
    // A board with two trigger engines (one the emulator does not have,
    // served by the scripted driver) in the program started on it as on
    // the emulator: the Trigger page's "Pattern.." opens the advanced
    // dialog, whose Add opens the trigger source dialog.
    void TwoEngineBoardWindows()
    {
        constexpr std::uint16_t kTwoEngineBoard = 0x1006;
        qxtest::ScriptedDriver driver(1, 1 << 16);
        driver.SetBoardType(kTwoEngineBoard);
        driver.SetTriggerAfterPolls(1);
        driver.SetBusyPollsAfterTrigger(1);
        // The driver's table, with an initialisation that reports its board.
        TarnDriverTable table = driver.Table();
        table.tarn_driver_initialize = [](void*, std::uint16_t) -> std::int16_t { return 1; };
        table.tarn_detect_multiple_record = []() -> std::int16_t { return 1; };
        struct Installed {
            const TarnDriverTable* previous;
            ~Installed() { QxInstallDriverTable(previous); }
        } installed{QxInstallDriverTable(&table)};

        qxtest::DemoApp board;
        ASSERT_TRUE(board.Started());
        QxMainFrame* frame = board.Frame();
        QxSystemPrprtBar* bar = board.SystemBar();
        ASSERT_TRUE(frame && bar && board.Card());
        ASSERT_EQ(board.Card()->GetTriggers().size(), 2u);
        QxTriggerSourcePrprtDlg* trigger = bar->TriggerPage();
        ASSERT_TRUE(ChoosePage(frame->SystemsBar(), trigger));
        ASSERT_TRUE(qx::ui::item(trigger, QxTriggerPageIds::kPattern)->isVisible());
        qxtest::expectModal([this](QDialog& d) {
            QCoreApplication::processEvents();
            Check(QStringLiteral("Advanced Trigger Configuration"), &d);
            qxtest::expectModal(CheckAndCancel(QStringLiteral("Trigger source")));
            qxtest::click(&d, QxAdvTrigIds::kAdd);
            EXPECT_EQ(qxtest::pendingModals(), 0u) << "Add opened no dialog";
            qxtest::endDialog(d, qx::IDCANCEL);
        });
        qxtest::click(trigger, QxTriggerPageIds::kPattern);
        EXPECT_EQ(qxtest::pendingModals(), 0u) << "Pattern.. opened no dialog";
    }

    QStringList m_problems;
    std::set<TemplateKey> m_templates;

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
    // The start on a machine whose system libraries fail the check: the
    // "System requirements" dialog tells why, and the start ends.
    {
        QxApplication::Checks checks;
        checks.checkSystemLibraries = [](QString& failures) {
            failures = QStringLiteral("libQt6Widgets.so.6\tversion found 6.0.2,\t required 6.2.0\n");
            return false;
        };
        qxtest::expectModal([this](QDialog& d) {
            QCoreApplication::processEvents();
            Check(QStringLiteral("System requirements"), &d);
            qxtest::endDialog(d, qx::IDOK);
        });
        QxApplication failing(checks);
        EXPECT_FALSE(failing.InitInstance({"-demo"}));
        failing.ExitInstance();
        EXPECT_EQ(qxtest::pendingModals(), 0u);
    }
    // The demo start, with the emulator notice.
    ASSERT_NO_FATAL_FAILURE(StartDemo());

    QxMainFrame* frame = demo().Frame();
    QxSystem* system = demo().System();
    QxDisplay* display = demo().Display();
    // The logo at the right end of the menu bar: whole, in a colour that
    // stands out from the bar (at least half the scale of grey apart), clear
    // of the buttons a maximised display puts into the bar's corner.
    {
        QMenuBar* menus = frame->menuBar();
        auto* logo = menus->findChild<QLabel*>(QStringLiteral("QxMenuBarLogo"));
        ASSERT_NE(logo, nullptr);
        // Placed once the bar has laid out its corner: at its right end.
        const auto rightEnd = [menus] {
            QWidget* corner = menus->cornerWidget(Qt::TopRightCorner);
            return corner && corner->isVisible() ? corner->x() : menus->width();
        };
        ASSERT_TRUE(spinUntil([&] {
            return logo->isVisible() && logo->geometry().right() < rightEnd() &&
                   logo->geometry().right() >= rightEnd() - 12;
        })) << logo->geometry().right()
            << " of " << rightEnd();
        const QImage picture = logo->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage bar = menus->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const int background = qGray(menus->palette().color(QPalette::Window).rgb());
        int drawn = 0, shown = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                drawn += qAlpha(picture.pixel(x, y)) == 255 ? 1 : 0;
        const QRect at = logo->geometry();
        for (int y = at.top(); y <= at.bottom(); ++y)
            for (int x = at.left(); x <= at.right(); ++x)
                if (bar.rect().contains(x, y) && std::abs(qGray(bar.pixel(x, y)) - background) >= 128)
                    ++shown;
        EXPECT_GT(drawn, 50);
        EXPECT_GE(shown, drawn) << "the menu bar shows " << shown << " of the logo's " << drawn << " pixels";
        EXPECT_TRUE(menus->rect().contains(at));
    }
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

    // Two waveforms in the generator's display: standard shape and equation
    // segments (their "AWG Input" pages show different groups).
    QxSystem* generator = demo().GeneratorSystem();
    auto* generatorDisplay = dynamic_cast<QxDisplay*>(generator->GetFirstDisplay());
    ASSERT_NE(generatorDisplay, nullptr);
    {
        QxGenWaveformInfo standard;
        standard.waveformType = kWaveformStandard;
        standard.shape = kShapeSquare;
        standard.sampleCount = 1000;
        QxGenWaveformInfo equation;
        equation.waveformType = kWaveformEquation;
        equation.segments = {{0, "sin(X/10)", "100", false}, {0, "0", "Ramp_( 50 )", false}};
        for (QxGenWaveformInfo& info : {std::ref(standard), std::ref(equation)}) {
            auto channel = std::make_unique<QxChannel>(generator, std::make_unique<QxGenBuffer>(std::move(info)));
            ASSERT_TRUE(generator->AddChannel(channel.get(), static_cast<qx::ui::View*>(generatorDisplay), true));
            channel.release();
        }
    }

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
    const struct {
        qx::ui::View* view;
        qx::ui::ChildFrame* frame;
        const char* name;
    } channelViews[] = {
        {display, display->GetChildFrame(), "display"},
        {spectrum, spectrum->Frame(), "spectrum"},
        {generatorDisplay, generatorDisplay->GetChildFrame(), "generator"},
    };
    for (const auto& entry : channelViews) {
        qx::ui::View* const view = entry.view;
        qx::ui::ChildFrame* const viewFrame = entry.frame;
        const char* const viewName = entry.name;
        const auto keep = [&, view, viewFrame] {
            if (frame->activeView() != view)
                frame->activateFrame(viewFrame);
            frame->ChannelsPrprtBar()->ShowView(view);
        };
        keep();
        if (view == display) {
            ASSERT_GE(frame->ChannelsPrprtBar()->TabCtrl()->count(), 8);  // " All " and every channel
        }
        const QString where = QStringLiteral("Channel Properties (%1)").arg(QString::fromLatin1(viewName));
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
    // The largest values a preview shows: a sample count of ten digits, a
    // record count of nine (each the most a file may hold) and a comment of
    // the longest length.
    const std::filesystem::path huge = qxtest::freshDir("texts-huge");
    const std::filesystem::path previews[] = {huge / "most samples.sig", huge / "most records.sig"};
    ASSERT_NO_FATAL_FAILURE(WriteHugeSignalFile(previews[0], 1, 1073737728));
    ASSERT_NO_FATAL_FAILURE(WriteHugeSignalFile(previews[1], 536868864, 2));
    // The previews of Load Channel: each file chosen in turn, as a click in
    // the file list chooses it.
    const auto previewEach = [this, &previews](QDialog& d, const QString& where) {
        auto& open = dynamic_cast<QxSigOpenDialog&>(d);
        QCoreApplication::processEvents();
        Check(where, &d);
        for (const std::filesystem::path& file : previews) {
            open.OnFileChanged(QString::fromStdString(file.string()));
            QCoreApplication::processEvents();
            Check(where + QStringLiteral(" / preview of ") + QString::fromStdString(file.filename().string()), &d);
        }
        EXPECT_TRUE(qx::ui::itemText(&d, QxSigOpenIds::kRecords).endsWith(QStringLiteral("\t536868864")));
        open.OnFileChanged(QString::fromStdString(previews[0].string()));
        EXPECT_TRUE(qx::ui::itemText(&d, QxSigOpenIds::kDepth).endsWith(QStringLiteral("\t1073737728")));
        qxtest::endDialog(d, qx::IDCANCEL);
    };
    // The About box, and its driver information in the box the program
    // shows.
    const auto aboutAndDrivers = [this](QDialog& d, const QString& where) {
        QCoreApplication::processEvents();
        Check(where, &d);
        RealBoxes(where + QStringLiteral(" / Driver information"), 1,
                  [&d] { qxtest::click(&d, QxAboutIds::kDriverInformation); });
        qxtest::endDialog(d, qx::IDCANCEL);
    };
    // A window ended by its own work: checked as it opens, then its events
    // delivered until it ends (bounded).
    const auto checkUntilEnded = [this](QDialog& d, const QString& where) {
        Check(where, &d);
        bool ended = false;
        QObject::connect(&d, &QDialog::finished, [&ended] { ended = true; });
        QElapsedTimer t;
        t.start();
        while (!ended && t.elapsed() < 20000)
            qxtest::deliverPostedEvents();
        EXPECT_TRUE(ended) << where.toStdString();
    };
    const struct {
        const char* what;
        std::function<bool()> before;
        std::function<void()> open;
        // Drives the window instead of the check that cancels it.
        std::function<void(QDialog&, const QString&)> handle = {};
    } dialogs[] = {
        {"Preferences", {}, command(kCmdPreferences)},
        {"About", {}, command(kCmdAbout), aboutAndDrivers},
        {"New", {}, command(kCmdNewChannel)},
        {"New FFT", {}, command(kCmdNewFft)},
        {"New extended math", {}, command(kCmdNewExtendedMath)},
        {"Waveform parameters", {}, command(kCmdWaveformParameters)},
        {"AutoSave playback", {}, command(kCmdAutoSavePlayback)},
        {"Split file playback", {}, command(kCmdSplitFilePlayback)},
        {"AutoSave", inDisplay(display), command(kCmdAutoSaveSetup)},
        {"Load channel", {}, command(kCmdLoadChannel), previewEach},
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
        // The wait window of a long save: Save Channel of the shipped ten
        // records (loaded with Load Channel), one file per record.
        {"Working",
         [&, system] {
             if (!inDisplay(display)())
                 return false;
             qxtest::expectModal([](QDialog& d) {
                 auto& open = dynamic_cast<QxSigOpenDialog&>(d);
                 open.fileDialog()->selectFile(QDir::current().absoluteFilePath("User/Demo records.sig"));
                 static_cast<QDialog*>(open.fileDialog())->accept();
             });
             const std::int32_t before = system->GetChannelCount();
             frame->routeMainCommand(kCmdLoadChannel);
             if (system->GetChannelCount() != before + 1)
                 return false;
             system->SetSelectedChannel(system->GetChannelAt(before));
             const std::filesystem::path folder = qxtest::freshDir("texts-split");
             qxtest::expectModal([folder](QDialog& d) {
                 auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
                 qxtest::click(&save, QxSaveSignalIds::kSplitRecords);
                 save.fileDialog()->selectFile(QString::fromStdString((folder / "rec.sig").string()));
                 static_cast<QDialog*>(save.fileDialog())->accept();
             });
             return true;
         },
         command(kCmdSaveChannel), checkUntilEnded},
    };
    for (const auto& [what, before, open, handle] : dialogs) {
        const QString where = QString::fromLatin1(what);
        if (before) {
            ASSERT_TRUE(before()) << what;
        }
        qxtest::expectModal([&, where, &handle = handle](QDialog& d) {
            if (handle) {
                handle(d, where);
                return;
            }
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
                            const QString kind = where + QStringLiteral(" / ") + tabs->tabText(i) +
                                                 QStringLiteral(" / ") + list->item(k)->text();
                            Check(kind, &d);
                            for (QxDialogNewAwgFormula* formula : d.findChildren<QxDialogNewAwgFormula*>())
                                if (formula->isVisible())
                                    OpenSegmentEditors(*formula, kind);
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

    // The generator's Predefined kind: a file of a long path chosen with
    // "Select...", and OK without a file, whose box tells so.
    {
        ASSERT_TRUE(inDisplay(generatorDisplay)());
        const std::filesystem::path deep = qxtest::freshDir("texts-long-path") /
                                           "a folder of generator waveforms with a long name" / "signals of the week" /
                                           "and one more folder below them";
        std::filesystem::create_directories(deep);
        // The name as long as the field shows whole (a longer one is shown
        // alone and cut, as the path display keeps the name).
        const std::filesystem::path waveform = deep / "a predefined waveform.sig";
        ASSERT_NO_FATAL_FAILURE(qxtest::WriteSignalFile(waveform, 1, 1000));
        // The New dialog on its Predefined kind (null: none).
        const auto predefinedOf = [](QDialog& d) -> QxDialogNewAwgPredefined* {
            for (QTabWidget* tabs : d.findChildren<QTabWidget*>())
                for (int i = 0; i < tabs->count(); ++i) {
                    tabs->setCurrentIndex(i);
                    QCoreApplication::processEvents();
                    for (QxDialogNewChannel* kinds : d.findChildren<QxDialogNewChannel*>()) {
                        auto* list = qx::ui::findItem<QListWidget>(kinds, QxNewIds::kKindList);
                        if (!kinds->isVisible() || !list)
                            continue;
                        for (int k = 0; k < list->count(); ++k)
                            if (list->item(k)->text() == QStringLiteral("Predefined")) {
                                qxtest::select(kinds, QxNewIds::kKindList, k);
                                QCoreApplication::processEvents();
                            }
                    }
                    for (QxDialogNewAwgPredefined* page : d.findChildren<QxDialogNewAwgPredefined*>())
                        if (page->isVisible())
                            return page;
                }
            return nullptr;
        };
        qxtest::expectModal([&](QDialog& d) {
            QxDialogNewAwgPredefined* page = predefinedOf(d);
            ASSERT_NE(page, nullptr);
            qxtest::expectModal([&waveform](QDialog& files) {
                auto& open = dynamic_cast<QxSigOpenDialog&>(files);
                open.fileDialog()->selectFile(QString::fromStdString(waveform.string()));
                static_cast<QDialog*>(open.fileDialog())->accept();
            });
            qxtest::click(page, QxNewAwgPredefinedIds::kSelect);
            EXPECT_TRUE(qx::ui::itemText(page, QxNewAwgPredefinedIds::kPath)
                            .endsWith(QStringLiteral("a predefined waveform.sig")));
            QCoreApplication::processEvents();
            Check(QStringLiteral("Generator New / Predefined with a long path"), &d);
            qxtest::endDialog(d, qx::IDCANCEL);
        });
        frame->routeMainCommand(kCmdNewChannel);
        qxtest::expectModal([&](QDialog& d) {
            ASSERT_NE(predefinedOf(d), nullptr);
            RealBoxes(QStringLiteral("Generator New / Predefined / OK without a file"), 1,
                      [&d] { qxtest::click(&d, qx::IDOK); });
            if (d.isVisible())
                qxtest::endDialog(d, qx::IDCANCEL);
        });
        frame->routeMainCommand(kCmdNewChannel);
        EXPECT_EQ(qxtest::pendingModals(), 0u);
        qxtest::verifyGuiServices();
        frame->activateFrame(display->GetChildFrame());
        ASSERT_TRUE(spinUntil([&] { return frame->activeView() == display; }));
    }

    // The New dialog's Average kind with its limit texts at the ends of
    // their range: a depth typed far below and far above the record (the
    // edit then left, as Tab leaves it) puts the start's upper limit at the
    // largest and the smallest value it takes; the count's limit without a
    // running average; and, over a capture of several records, the record
    // number's limits of a running average.
    {
        namespace A = QxNewAvgIds;
        constexpr std::int32_t kRecords = 4;
        QxCard* card = demo().Card();
        ASSERT_TRUE(card->IsMultipleRecordAvailable());
        const auto captureRecords = [&](std::int32_t records) {
            card->SetMultipleRecord(records > 1 ? 1 : 0);
            card->SetAcquisitionCount(records);
            return frame->routeMainCommand(kCmdOneShot) && spinUntil([&] {
                       frame->routeMainCommand(kCmdForceTrigger);
                       return in1->GetAvailableRecordCount() == records;
                   }) &&
                   demo().WaitIdle();
        };
        ASSERT_TRUE(captureRecords(kRecords));
        qxtest::expectModal([&](QDialog& d) {
            QWidget* page = dynamic_cast<QxDialogNew&>(d).ChannelPage()->KindPage(QxNewKind::kAverage);
            ASSERT_NE(page, nullptr);
            QCoreApplication::processEvents();
            const auto leave = [page](int id, const QString& text) {
                qx::ui::setItemText(page, id, text);
                qx::ui::notifyCommand(qx::ui::item(page, id), qx::ui::EN_KILLFOCUS);
            };
            const std::int64_t post = in1->GetShape(kQxGuiLockWait).postTrigger;
            const struct {
                const char* depth;
                std::int64_t startMax;
            } depths[] = {
                {"-2000000000", post + 2000000000},
                {"-2147483647", 2147483647},
                {"2147483647", post - 2147483647},
            };
            for (const auto& [depth, startMax] : depths) {
                leave(A::kDepth, QString::fromLatin1(depth));
                EXPECT_EQ(qx::ui::itemText(page, A::kStartMax).toStdString(), "Max: " + std::to_string(startMax));
                Check(QStringLiteral("New / Average kind / depth %1").arg(QString::fromLatin1(depth)), &d);
            }
            qxtest::click(page, A::kRunning);
            EXPECT_EQ(qx::ui::itemText(page, A::kCountMax).toStdString(), "Max: 32768");
            qxtest::click(page, A::kRunning);
            EXPECT_EQ(qx::ui::itemText(page, A::kRecordMax).toStdString(), "Max: " + std::to_string(kRecords));
            EXPECT_TRUE(qx::ui::item(page, A::kRecordMax)->isVisible());
            Check(QStringLiteral("New / Average kind / running average of several records"), &d);
            qxtest::endDialog(d, qx::IDCANCEL);
        });
        frame->routeMainCommand(kCmdNewAveraged);
        EXPECT_EQ(qxtest::pendingModals(), 0u);
        qxtest::verifyGuiServices();
        ASSERT_TRUE(captureRecords(1));
    }

    // The spectrum display control's About box and property page, as a
    // control container opens them: the About method of its dispatch
    // interface and the page's class object (the program offers neither).
    {
        qxtest::expectModal(CheckAndCancel(QStringLiteral("Tracelet About")));
        spectrum->Driver().AboutBox();
        EXPECT_EQ(qxtest::pendingModals(), 0u) << "the control's About box was not opened";
        qx::ComPtr<IControlWindow> page;
        ASSERT_EQ(CoCreateInstance(CLSID_TraceletPropPage, nullptr, qx::CLSCTX_INPROC_SERVER,
                                   qx::uuid_of<IControlWindow>(), page.putVoid()),
                  S_OK);
        QWidget host;
        QWidget* window = nullptr;
        ASSERT_EQ(page->CreateControlWindow(&host, &window), S_OK);
        ASSERT_NE(window, nullptr);
        host.resize(window->size());
        host.show();
        QCoreApplication::processEvents();
        Check(QStringLiteral("Tracelet property page"), window);
        page->DestroyControlWindow();
    }

    // Load Setup of a setup whose trigger level the card refuses: the
    // restore's progress window, the main window disabled behind it, and
    // its error dialog.
    {
        const std::filesystem::path setup = qxtest::freshDir("texts-setup") / "walk.ini";
        qxtest::dialogs().expectSave(QString::fromStdString(setup.string()));
        ASSERT_TRUE(frame->routeMainCommand(kCmdSaveSetup));
        std::string text;
        {
            std::ifstream in(setup, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        const std::size_t at = text.find("TriggerLevel=");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, text.find('\r', at) - at, "TriggerLevel=999");
        std::ofstream(setup, std::ios::binary | std::ios::trunc) << text;
        bool asked = false;
        qxtest::expectModal([&](QDialog& d) {
            asked = true;
            QCoreApplication::processEvents();
            Check(QStringLiteral("Restore Configuration Errors"), &d);
            EXPECT_FALSE(frame->isEnabled());
            QxHaldenRestoreCfgProgressDialog* progress = demo().App().RestoreWindows().Progress();
            EXPECT_NE(progress, nullptr);
            if (progress)
                Check(QStringLiteral("Restore Configuration Progress"), progress);
            qxtest::click(&d, QxRestoreErrorIds::kRestoreThis);
            qxtest::endDialog(d, qx::IDOK);
        });
        qxtest::dialogs().expectOpen({QString::fromStdString(setup.string())});
        ASSERT_TRUE(frame->routeMainCommand(kCmdLoadSetup));
        ASSERT_TRUE(spinUntil([&] { return !demo().App().IsLoadSetupRunning(); }, 60000));
        EXPECT_TRUE(asked);
        qxtest::verifyGuiServices();
    }

    // A deep-memory buffer of 1 MB chosen in Preferences (a quarter of it is
    // the deep-memory limit): Load Channel of a signal file larger than the
    // buffer asks which part of it to load; a post-trigger depth beyond the
    // limit typed on the Depth page switches to the deep-memory display,
    // and on a deep capture a zoom window placed with New Display and a
    // click opens the zoom dialog.
    system = demo().System();
    ASSERT_NE(system, nullptr);
    {
        qxtest::expectModal([](QDialog& d) {
            qx::ui::setItemText(&d, QxOptionsIds::kBufferSize, QStringLiteral("1"));
            qxtest::click(&d, qx::IDOK);
        });
        ASSERT_TRUE(frame->routeMainCommand(kCmdPreferences));
        ASSERT_EQ(QxApp().bufferSize.load(), 1 << 20);
        const std::filesystem::path big = qxtest::freshDir("texts-big") / "big.sig";
        ASSERT_NO_FATAL_FAILURE(qxtest::WriteSignalFile(big, 4, 100000));  // 1.6 MB of samples
        qxtest::expectModal([&big](QDialog& d) {
            auto& open = dynamic_cast<QxSigOpenDialog&>(d);
            open.fileDialog()->selectFile(QString::fromStdString(big.string()));
            static_cast<QDialog*>(open.fileDialog())->accept();
        });
        qxtest::expectModal(CheckAndCancel(QStringLiteral("Partial file load")));
        frame->routeMainCommand(kCmdLoadChannel);
        EXPECT_EQ(qxtest::pendingModals(), 0u) << "the partial-load dialog was not opened";
        qxtest::verifyGuiServices();

        QxSystemPrprtBar* bar = demo().SystemBar();
        ASSERT_NE(bar, nullptr);
        QxTriggerDepthPrprtDlg* depth = bar->DepthPage();
        ASSERT_TRUE(ChoosePage(frame->SystemsBar(), depth));
        qxtest::messages().expect(qx::IDYES, QStringLiteral("switch Quillscan to the decimation mode"));
        ASSERT_NO_FATAL_FAILURE(qxtest::enter(depth, QxDepthPageIds::kPost, QStringLiteral("300000")));
        auto* deep = dynamic_cast<QxDecDisplay*>(system->GetDecimatedDisplay());
        ASSERT_NE(deep, nullptr);
        frame->activateFrame(deep->GetChildFrame());
        ASSERT_TRUE(spinUntil([&] { return frame->activeView() == deep; }));
        IDirectQuillscanControl* control = system->GetControl();
        ASSERT_NE(control, nullptr);
        QxChannel* ch1 = system->GetChannelAt(0);
        ASSERT_TRUE(frame->routeMainCommand(kCmdOneShot));
        ASSERT_TRUE(spinUntil(
            [&] {
                frame->routeMainCommand(kCmdForceTrigger);
                return ch1->GetBuffer()->IsDecimated() && ch1->HasData() && !control->GetBusyState();
            },
            60000));
        frame->updateCommandUI();
        QAction* newDisplay = frame->actions().action(kCmdNewDisplay);
        ASSERT_NE(newDisplay, nullptr);
        ASSERT_TRUE(newDisplay->isEnabled());
        newDisplay->trigger();
        ASSERT_TRUE(deep->IsPlacing());
        const QPoint at(deep->GetClientWidth() / 2, deep->GetClientHeight() / 2);
        const auto mouse = [deep](QEvent::Type type, QPoint p, Qt::MouseButton button) {
            QMouseEvent e(type, QPointF(p), deep->mapToGlobal(QPointF(p)), button,
                          type == QEvent::MouseMove ? Qt::NoButton : button, Qt::NoModifier);
            QCoreApplication::sendEvent(deep, &e);
        };
        mouse(QEvent::MouseMove, at, Qt::NoButton);
        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton);
        qxtest::expectModal(CheckAndCancel(QStringLiteral("Zoom")));
        qxtest::clock().advance(1);
        EXPECT_EQ(qxtest::pendingModals(), 0u) << "the zoom dialog was not opened";
        qxtest::verifyGuiServices();
    }

    // The closing window, shown while the main window closes.
    {
        frame->close();
        ASSERT_TRUE(spinUntil([&] { return !frame->isVisible(); }));
        CClosingDlg* closing = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = qobject_cast<CClosingDlg*>(w); c && c->isVisible())
                closing = c;
        ASSERT_NE(closing, nullptr);
        Check(QStringLiteral("Closing"), closing);
        EndDemo();
    }

    // A board with two trigger engines (one the emulator does not have,
    // served by the scripted driver): the Trigger page's "Pattern.." opens
    // the pattern dialogs.
    ASSERT_NO_FATAL_FAILURE(TwoEngineBoardWindows());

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
        // Its About box, from the item of the window's menu.
        if (file == QStringLiteral(QX_VIEWER_DEMO_FILE)) {
            ASSERT_NE(viewer.aboutAction(), nullptr);
            qxtest::expectModal(CheckAndCancel(QStringLiteral("About Metrobrowse")));
            viewer.aboutAction()->trigger();
            EXPECT_EQ(qxtest::pendingModals(), 0u) << "the viewer's About box was not opened";
        }
        viewer.close();
    }

    // Every dialog template of the program, the viewer and the display
    // control was opened; a template added to the sources joins this list
    // (and the walk).
    const TemplateKey everyTemplate[] = {
        {100, "About Quillscan"},
        {102, ""},
        {108, ""},
        {210, ""},
        {212, ""},
        {213, ""},
        {214, ""},
        {215, ""},
        {217, ""},
        {218, ""},
        {279, ""},
        {302, "New"},
        {303, ""},
        {314, ""},
        {342, "Autosave"},
        {344, ""},
        {345, ""},
        {346, ""},
        {352, ""},
        {360, ""},
        {369, ""},
        {381, ""},
        {402, "Preferences"},
        {404, "Format trace"},
        {414, "Advanced Trigger Configuration"},
        {416, "Trigger source"},
        {417, "Print Trace Colors"},
        {429, ""},
        {435, ""},
        {437, ""},
        {444, "Engineering units"},
        {446, "System requirements"},
        {448, ""},
        {449, ""},
        {451, "Restore Configuration Errors"},
        {452, "Restore Configuration Progress"},
        {454, "Split File Save"},
        {465, "Zoom Deep Memory Channels"},
        {468, "Partial file load"},
        {474, ""},
        {475, "Quillscan"},
        {5000, ""},
        {5002, ""},
        {5043, "Working"},
        {5046, ""},
        {5047, ""},
        {5048, ""},
        {5049, ""},
        {5060, "Equation"},
        {5061, "Duration"},
        // The viewer's.
        {100, "About Metrobrowse"},
        {102, "WFP file Viewer"},
        // The display control's.
        {1, "About Tracelet Control"},
        {200, "General"},
    };
    for (const TemplateKey& t : everyTemplate)
        EXPECT_TRUE(m_templates.count(t)) << "template " << t.first << " \"" << t.second << "\" was not opened";
    for (const TemplateKey& t : m_templates)
        EXPECT_NE(std::find(std::begin(everyTemplate), std::end(everyTemplate), t), std::end(everyTemplate))
            << "template " << t.first << " \"" << t.second << "\" is missing from the list";
    // The abort window ("Acquisition in progress") opens only while a
    // capture runs on past a Stop; its texts are checked where a capture is
    // stopped under way (abortwindow_test.cpp).
    constexpr int kCheckedElsewhere = 1;
    EXPECT_EQ(TemplatesInSources(), static_cast<int>(std::size(everyTemplate)) + kCheckedElsewhere)
        << "the sources define a dialog template that the walk does not know";
    m_problems.removeDuplicates();
    EXPECT_EQ(m_problems.join(QLatin1Char('\n')).toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(Fonts, WholeTexts, ::testing::Values(0, kLargeDefaultPixels),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("DisplayFont") : std::string("LargerDefaultFont");
                         });

}  // namespace
