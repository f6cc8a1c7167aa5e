#include "tests/support/gui_test.h"

#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/gfx/font.h"
#include "platform/ui/actions.h"
#include "platform/ui/appfont.h"
#include "platform/ui/application.h"
#include "platform/ui/command.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "tests/support/test_home.h"

namespace qxtest {

namespace {

QString gFamily;
int gModalCount = 0;
// Read once, when the application is created; see setGuiPlatform.
const char* gPlatform = "offscreen";
bool gAppStarted = false;
// A static inside a function is created at first use, so the queue is ready whichever file's
// initialisation touches it first. The other queues here are built the same way.
std::deque<ModalHandler>& modalHandlers()
{
    static std::deque<ModalHandler> h;
    return h;
}

void setXdgFolders()
{
    // Has to run before the application is created, because Qt reads these variables while it
    // starts. The folders lie in the test home, so a run does not touch the user's own.
    const std::filesystem::path home = qxtest::home();
    const std::filesystem::path cache = home / "xdg-cache";
    const std::filesystem::path runtime = home / "xdg-runtime";
    std::filesystem::create_directories(cache);
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("QT_QPA_PLATFORM", gPlatform, 1);
}

QString addDisplayFont()
{
    // Present when the test links the program's resources (app/res).
    const QString resource = QStringLiteral(":/fonts/QxArial.ttf");
    if (QFile::exists(resource)) {
        const int id = QFontDatabase::addApplicationFont(resource);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            return families.front();
    }
    // Reached when the resource is absent and also when the font file yields no family.
    return QStringLiteral("DejaVu Sans");
}

// One scripted answer to a context menu. A handler goes before the other fields; then byId chooses
// between the command id and the text. An empty text with byId false means the menu is dismissed.
struct PopupAnswer {
    QString text;
    std::uint32_t id = 0;
    bool byId = false;
    PopupHandler handler;
};
std::deque<PopupAnswer>& popupAnswers()
{
    static std::deque<PopupAnswer> a;
    return a;
}
// The top-level texts of each menu shown, kept until verifyGuiServices clears them.
std::vector<QStringList>& popupsShown()
{
    static std::vector<QStringList> shown;
    return shown;
}

// Searches depth first. An item that opens a submenu is entered but never matched itself, so its
// title cannot be chosen.
QAction* findItemByText(const QMenu& menu, const QString& text)
{
    for (QAction* a : menu.actions()) {
        if (a->isSeparator())
            continue;
        if (a->menu()) {
            if (QAction* inner = findItemByText(*a->menu(), text))
                return inner;
            continue;
        }
        if (plainMenuText(a->text()) == text)
            return a;
    }
    return nullptr;
}

class ScriptedPopups final : public qx::ui::PopupMenuService {
public:
    std::uint32_t track(QMenu& menu, const QPoint&) override
    {
        QStringList texts;
        for (QAction* a : menu.actions())
            if (!a->isSeparator())
                texts << plainMenuText(a->text());
        // Recorded before an answer is looked for, so an unexpected menu is listed as well.
        popupsShown().push_back(texts);
        if (popupAnswers().empty()) {
            ADD_FAILURE() << "Unexpected context menu: " << texts.join(QStringLiteral(", ")).toStdString();
            return 0;
        }
        // The answer leaves the queue before it is used, so a menu opened from within the handler
        // or the triggered action takes the next answer.
        PopupAnswer answer = std::move(popupAnswers().front());
        popupAnswers().pop_front();
        if (answer.handler)
            return answer.handler(menu);
        // A dismissed menu returns 0, the same value as the failures below, but reports nothing.
        if (!answer.byId && answer.text.isEmpty())
            return 0;
        QAction* chosen = answer.byId ? qx::ui::findMenuCommand(menu, answer.id) : findItemByText(menu, answer.text);
        const std::string name = answer.byId ? std::to_string(answer.id) : answer.text.toStdString();
        if (!chosen) {
            ADD_FAILURE() << "The context menu has no item \"" << name << "\" ("
                          << texts.join(QStringLiteral(", ")).toStdString() << ")";
            return 0;
        }
        // trigger() does nothing on a disabled action, so without this check the id would be
        // returned though no command ran.
        if (!chosen->isEnabled()) {
            ADD_FAILURE() << "The context menu's item \"" << name << "\" is disabled";
            return 0;
        }
        // As the user's click does: a checkable item toggles, then it fires.
        chosen->trigger();
        return qx::ui::actionCommandId(chosen);
    }
};
ScriptedPopups gPopups;

struct UiWarnings {
    QtMessageHandler previous = nullptr;
    std::deque<QString> expected;
};
UiWarnings& uiWarnings()
{
    static UiWarnings w;
    return w;
}

// Turns a warning of the qx.ui category into a test failure unless it contains the front expected
// text. Expected warnings must therefore come in the order they were queued; a match uses up one
// entry. Everything else goes on to the handler that was installed before.
void failOnUiWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    UiWarnings& w = uiWarnings();
    if (type == QtWarningMsg && context.category && std::string_view(context.category) == "qx.ui") {
        if (!w.expected.empty() && text.contains(w.expected.front()))
            w.expected.pop_front();
        else
            ADD_FAILURE() << "GUI layer warning: " << text.toStdString();
        return;
    }
    if (w.previous)
        w.previous(type, context, text);
}

// Takes the place of the dialog's event loop: the dialog is shown, the handler acts on it
// directly, and the code from its finished signal becomes the result. No loop waits here, so the
// handler must end the dialog before it returns.
int runScriptedModal(QDialog& dialog)
{
    // Counts unexpected dialogs too.
    ++gModalCount;
    if (modalHandlers().empty()) {
        ADD_FAILURE() << "Unexpected modal dialog \"" << dialog.windowTitle().toStdString() << "\"";
        return qx::IDCANCEL;
    }
    // Moved out and removed before it runs, so a dialog opened by the handler is served by the
    // next handler in the queue.
    ModalHandler handler = std::move(modalHandlers().front());
    modalHandlers().pop_front();
    bool ended = false;
    int result = qx::IDCANCEL;
    // The lambda writes to locals of this function, so the connection is cut before they go out of
    // scope.
    const QMetaObject::Connection c = QObject::connect(&dialog, &QDialog::finished, [&](int r) {
        ended = true;
        result = r;
    });
    dialog.show();
    // An exception becomes a failure and goes no further, so the dialog is still ended and hidden
    // below.
    try {
        handler(dialog);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "Modal handler threw: " << e.what();
    } catch (...) {
        ADD_FAILURE() << "Modal handler threw";
    }
    QObject::disconnect(c);
    if (!ended) {
        ADD_FAILURE() << "The handler did not end the modal dialog \"" << dialog.windowTitle().toStdString() << "\"";
        // Ends the dialog for the handler, so the calling code sees a cancelled dialog and no
        // window stays open.
        dialog.done(qx::IDCANCEL);
        result = qx::IDCANCEL;
    }
    dialog.hide();
    return result;
}

// After the last test: unused answers fail the run, then the application
// object goes while Qt is still whole.
class PendingAnswersCheck : public ::testing::Environment {
public:
    explicit PendingAnswersCheck(QApplication* app) : app_(app) {}
    void TearDown() override
    {
        // Comes first, while the queues still hold what the last test left.
        verifyGuiServices();
        qx::ui::setMessageService(nullptr);
        qx::ui::setDialogService(nullptr);
        // The services are taken out before the application is deleted, so its destruction does
        // not run into the scripted ones.
        qx::ui::setModalRunner({});
        qx::ui::setClock(nullptr);
        qx::ui::setPopupMenuService(nullptr);
        clock().reset();
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_;
};

}  // namespace

bool setGuiPlatform(const char* name)
{
    // The platform is fixed once the application exists, so a late call is refused with false.
    if (gAppStarted)
        return false;
    // Keeps the pointer and not a copy: the text must stay valid until guiApp has run. A string
    // literal does.
    gPlatform = name;
    return true;
}

QApplication& guiApp()
{
    // QApplication keeps a reference to argc and the argv pointer, so these must live as long as
    // it does.
    static int argc = 1;
    static char name[] = "qxtest";
    static char* argv[] = {name, nullptr};
    // Deleted when the last test has run (PendingAnswersCheck), before the
    // exit handlers take Qt's own statics away.
    static QApplication* app = [] {
        // Set before anything is built, so setGuiPlatform refuses from here on.
        gAppStarted = true;
        setXdgFolders();
        auto* a = new qx::ui::Application(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Quillscan"));
        // Fonts can be added only once the application object exists.
        gFamily = addDisplayFont();
        const QFont font = qx::fontFromLogFont({gFamily, -11, 400, false, false});
        qx::ui::setApplicationFont(font);
        QApplication::setFont(font);
        qx::ui::setMessageService(&messages());
        qx::ui::setDialogService(&dialogs());
        qx::ui::setModalRunner(runScriptedModal);
        qx::ui::setClock(&clock());
        qx::ui::setPopupMenuService(&gPopups);
        // Installed last; the former handler is kept so that other messages still reach it.
        uiWarnings().previous = qInstallMessageHandler(failOnUiWarnings);
        ::testing::AddGlobalTestEnvironment(new PendingAnswersCheck(a));
        return a;
    }();
    return *app;
}

namespace {

// The room an edit leaves for its text: its contents box less the margin
// the edit keeps on either side.
int editRoom(const QLineEdit* edit)
{
    // The style is asked for the inner box, because the frame's width depends on it. With a box 60
    // wide and no text margins, 60 - 2 * 2 leaves 56 pixels.
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
    const QRect box = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
    const QMargins m = edit->textMargins();
    return box.width() - m.left() - m.right() - 2 * 2;
}

// The room a field has for its text (-1: not a field).
int fieldRoom(const QWidget* w)
{
    // -1 tells a widget that is no field from a field with no room, which spinFieldProblems relies
    // on when it tests for 0 or more.
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return editRoom(e);
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->contentsRect().width();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        opt.rect = b->rect();
        return b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).width();
    }
    return -1;
}

QString describe(const QWidget* w)
{
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(w->metaObject()->className())).arg(qx::ui::ctrlId(w));
}

// Whether a label aligned to its top paints any of its lines, descenders
// included, below its contents: a copy of it as wide and higher, painted,
// shows dark pixels there (its text stands where the label draws it).
bool linesBelowContents(const QLabel* l)
{
    // Only top-aligned text is judged here, and a label without text or width has nothing to
    // paint.
    if (l->text().isEmpty() || !(l->alignment() & Qt::AlignTop) || l->width() <= 0)
        return false;
    QLabel copy;
    copy.setFont(l->font());
    copy.setTextFormat(l->textFormat());
    copy.setText(l->text());
    copy.setWordWrap(l->wordWrap());
    copy.setAlignment(l->alignment());
    copy.setFrameStyle(l->frameStyle());
    copy.setLineWidth(l->lineWidth());
    copy.setMidLineWidth(l->midLineWidth());
    copy.setContentsMargins(l->contentsMargins());
    copy.setMargin(l->margin());
    copy.setIndent(l->indent());
    QPalette palette = copy.palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    copy.setPalette(palette);
    // Four extra line heights give cut lines a place to appear; the width stays, so the lines
    // break where they do in the label.
    copy.resize(l->width(), l->height() + 4 * QFontMetrics(l->font()).height());
    QImage image(copy.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    // DrawChildren alone leaves out the window background, so the image stays white except for the
    // text.
    copy.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRect inside = copy.contentsRect();
    // Starts at the first row below the real label's contents, and not above the copy's own
    // contents.
    for (int y = std::max(l->contentsRect().bottom() + 1, inside.top()); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                return true;
    return false;
}

}  // namespace

// Lists the spin buttons whose text field is missing or too narrow. The field is the buddy if
// there is one, else a sibling that touches the spin button on its left.
QStringList spinFieldProblems(const QWidget* root)
{
    QStringList problems;
    for (const qx::ui::SpinButton* spin : root->findChildren<qx::ui::SpinButton*>()) {
        const QWidget* parent = spin->parentWidget();
        const QWidget* field = spin->buddy();
        const QWidget* neighbour = nullptr;
        if (!field && parent) {
            const QRect g = spin->geometry();
            for (const QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (sibling == spin || sibling->isHidden())
                    continue;
                const QRect o = sibling->geometry();
                // QRect's bottom() is inclusive, so this is one less than the rows shared: two
                // boxes 20 high at the same top give 19.
                const int overlap = std::min(o.bottom(), g.bottom()) - std::max(o.top(), g.top());
                // right() is the last pixel inside, hence the + 1. A field from 10 with width 40
                // ends at 50 and matches a spin button starting at 47 to 53. The shared height
                // must reach half of the lower box, so controls in other rows are left out.
                if (std::abs(o.right() + 1 - g.left()) <= 3 && overlap * 2 >= std::min(o.height(), g.height())) {
                    // A spin button to the left is remembered instead of a field; it excuses this
                    // one from having a field of its own.
                    if (qobject_cast<const qx::ui::SpinButton*>(sibling))
                        neighbour = sibling;
                    else if (fieldRoom(sibling) >= 0)
                        field = sibling;
                }
            }
        }
        if (!field) {
            if (!neighbour && !spin->isHidden())
                problems << describe(spin) + QStringLiteral(": no text field");
            continue;
        }
        // The text shown now must fit, and for a buddy the two limits as well, since it may come
        // to show them. A range of 100 down to 0 adds no limits.
        QStringList texts{qx::ui::controlText(field)};
        if (spin->buddy() && !(spin->lower() == 100 && spin->upper() == 0))
            texts << QString::number(spin->lower()) << QString::number(spin->upper());
        const QFontMetrics fm(field->font());
        for (const QString& t : texts)
            if (fm.horizontalAdvance(t) > fieldRoom(field))
                problems << describe(spin) + QStringLiteral(": \"") + t + QStringLiteral("\" does not fit its field");
    }
    return problems;
}

// Collects the texts under the root that are cut off where they stand. Each kind of control has
// its own measure of room; those that can judge alone continue the loop, while buttons and plain
// labels go on to the common check at its end.
QStringList cutTexts(const QWidget* root)
{
    QStringList cut;
    // A text's width as its control draws it: the widest line, tabs
    // expanded, a mnemonic's "&" not shown.
    const auto width = [](const QFontMetrics& fm, QString text) {
        // fm.size() handles several lines and tabs, which horizontalAdvance does not.
        if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\t')))
            return fm.size(Qt::TextExpandTabs | Qt::TextShowMnemonic, text).width();
        // Removes each "&" that has no second one behind it, so "Save && &Exit" is measured as
        // "Save & Exit".
        text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
        return fm.horizontalAdvance(text);
    };
    for (const QWidget* c : root->findChildren<QWidget*>()) {
        // The toolkit's own file browser inside a file dialog is left out:
        // its folder and type lists grow with the dialog.
        bool inBrowser = false;
        // Stops at the root, so a file dialog that is itself the root still has its direct
        // children checked.
        for (const QWidget* up = c->parentWidget(); up && up != root; up = up->parentWidget())
            inBrowser = inBrowser || qobject_cast<const QFileDialog*>(up);
        if (inBrowser)
            continue;
        int room = 0;
        QString text;
        if (auto* tabs = qobject_cast<const QTabBar*>(c)) {
            // The program's own tab control answers for itself; other tab bars are judged by their
            // style.
            auto* own = qobject_cast<const qx::ui::TabControl*>(tabs);
            for (int i = 0; i < tabs->count(); ++i)
                if (own ? !own->tabTextFits(i) : !qx::ui::tabTextFitsStyle(tabs, i))
                    cut << tabs->tabText(i);
            continue;
        }
        if (auto* h = qobject_cast<const QHeaderView*>(c)) {
            // Each heading of a shown list's header, in its column's width.
            if (h->isHidden() || !h->model())
                continue;
            for (int i = 0; i < h->count(); ++i)
                if (!h->isSectionHidden(i) && h->sectionSize(i) < h->sectionSizeHint(i))
                    cut << h->model()->headerData(i, h->orientation()).toString();
            continue;
        }
        // The style tells how much width is left beside a frame, a radio circle or a check box. A
        // button that is neither push nor radio is measured as a check box.
        if (auto* b = qobject_cast<const QAbstractButton*>(c)) {
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = text = b->text();
            opt.rect = b->rect();
            const QStyle::SubElement part = qobject_cast<const QPushButton*>(b)    ? QStyle::SE_PushButtonContents
                                            : qobject_cast<const QRadioButton*>(b) ? QStyle::SE_RadioButtonContents
                                                                                   : QStyle::SE_CheckBoxContents;
            room = b->style()->subElementRect(part, &opt, b).width();
        } else if (auto* l = qobject_cast<const QLabel*>(c)) {
            text = l->text();
            room = l->contentsRect().width();
            // A label that shows the value after its tabs at a column of its
            // own: the caption before that column, the value after it.
            if (const QVariant column = l->property(qx::ui::kTabColumnProperty); column.isValid()) {
                const QFontMetrics fm(l->font());
                const qsizetype tab = text.indexOf(QLatin1Char('\t'));
                // Without a tab the whole text is the caption and the value is empty.
                const QString caption = text.left(tab < 0 ? text.size() : tab);
                const QString value = tab < 0 ? QString() : text.mid(tab).remove(QLatin1Char('\t'));
                // With the column at 80 and 100 pixels of room, the caption may be 80 wide and the
                // value 20; one pixel more in either counts as cut.
                if (fm.horizontalAdvance(caption) > column.toInt() ||
                    column.toInt() + fm.horizontalAdvance(value) > room)
                    cut << text;
                continue;
            }
            if (linesBelowContents(l)) {
                cut << text;
                continue;
            }
            // A label that breaks its lines at words shows a one-line text
            // wider than itself whole when its broken lines fit its height
            // and no word is wider than it.
            const QFontMetrics fm(l->font());
            if (l->wordWrap() && !text.contains(QLatin1Char('\n')) && width(fm, text) > room && room > 0) {
                // The height of 1 << 20 sets no limit, so the result tells how high the broken
                // text really is. A word that cannot be broken makes it wider than the room.
                const QRect broken = fm.boundingRect(QRect(0, 0, room, 1 << 20), Qt::TextWordWrap, text);
                if (broken.width() > room || broken.height() > l->contentsRect().height())
                    cut << text;
                continue;
            }
        } else if (auto* list = qobject_cast<const QComboBox*>(c)) {
            // Each entry of a list as it shows when chosen.
            QStyleOptionComboBox opt;
            opt.initFrom(list);
            opt.editable = list->isEditable();
            opt.frame = list->hasFrame();
            // The edit field alone, without the arrow beside it.
            room = list->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, list).width();
            const QFontMetrics metrics(list->font());
            for (int i = 0; i < list->count(); ++i)
                if (width(metrics, list->itemText(i)) > room)
                    cut << list->itemText(i);
            continue;
        }
        // Controls of other kinds leave the text empty and pass. A text exactly as wide as its
        // room fits.
        if (!text.isEmpty() && width(QFontMetrics(c->font()), text) > room)
            cut << text;
    }
    return cut;
}

QString displayFontFamily()
{
    // The family is chosen while the application is set up, so it would be empty without this
    // call.
    guiApp();
    return gFamily;
}

// ---------------------------------------------------------------------------
// Message boxes
// ---------------------------------------------------------------------------

void ScriptedMessages::expect(int answer, const QString& textPart, std::function<void()> whileShown)
{
    answers_.push_back({answer, textPart, std::move(whileShown)});
}

int ScriptedMessages::show(const qx::ui::MessageBoxRequest& r)
{
    // Recorded before the answer is chosen, so unexpected boxes are listed too.
    shown_.push_back({r.text, r.caption, r.style, r.ownerless, r.detail});
    if (answers_.empty()) {
        ADD_FAILURE() << "Unexpected message box [" << r.caption.toStdString() << "] " << r.text.toStdString();
        // After the failure the code under test goes on with the box's default button.
        return qx::defaultAnswer(r.style);
    }
    // Copied and removed before use, because whileShown may open another box, which takes the next
    // answer.
    const Answer a = answers_.front();
    answers_.pop_front();
    // A box with the wrong text is reported but still uses up its answer, so later boxes keep
    // theirs.
    if (!a.textPart.isEmpty() && !r.text.contains(a.textPart))
        ADD_FAILURE() << "Message box \"" << r.text.toStdString() << "\" does not contain \""
                      << a.textPart.toStdString() << "\"";
    if (a.whileShown) {
        try {
            a.whileShown();
        } catch (...) {
            ADD_FAILURE() << "The action while the box was shown threw";
        }
    }
    return a.answer;
}

void ScriptedMessages::verifyAndReset()
{
    for (const Answer& a : answers_)
        ADD_FAILURE() << "Unused message-box answer " << a.answer
                      << (a.textPart.isEmpty() ? std::string() : " for \"" + a.textPart.toStdString() + "\"");
    answers_.clear();
    shown_.clear();
    beeps_ = 0;
}

ScriptedMessages& messages()
{
    static ScriptedMessages m;
    return m;
}

// ---------------------------------------------------------------------------
// Common dialogs
// ---------------------------------------------------------------------------

void ScriptedDialogs::expectOpen(const QStringList& files) { answers_.push_back({Kind::Open, files, {}, false, {}}); }
// An empty name stands for a cancelled dialog and is stored as an empty list, which saveFile turns
// back into an empty string.
void ScriptedDialogs::expectSave(const QString& file)
{
    answers_.push_back({Kind::Save, file.isEmpty() ? QStringList() : QStringList{file}, {}, false, {}});
}
void ScriptedDialogs::expectFolder(const QString& folder)
{
    answers_.push_back({Kind::Folder, folder.isEmpty() ? QStringList() : QStringList{folder}, {}, false, {}});
}
void ScriptedDialogs::expectColor(std::optional<QColor> color)
{
    answers_.push_back({Kind::Color, {}, color, false, {}});
}
void ScriptedDialogs::expectPrint(bool accepted) { answers_.push_back({Kind::Print, {}, {}, accepted, {}}); }

void ScriptedDialogs::expectPrintOn(std::function<void(QPrinter&)> choose)
{
    answers_.push_back({Kind::Print, {}, {}, true, std::move(choose)});
}

// Answers must be asked for in the order they were queued. On a mismatch the front answer stays,
// so verifyAndReset reports it as unused as well, and the caller acts as if the dialog had been
// cancelled.
std::optional<ScriptedDialogs::Answer> ScriptedDialogs::next(Kind kind)
{
    asked_.push_back(kind);
    if (answers_.empty() || answers_.front().kind != kind) {
        ADD_FAILURE() << "Unexpected common dialog (kind " << static_cast<int>(kind) << ")";
        return std::nullopt;
    }
    Answer a = answers_.front();
    answers_.pop_front();
    return a;
}

QStringList ScriptedDialogs::openFiles(const qx::ui::FileDialogRequest& r)
{
    fileRequests_.push_back(r);
    const auto a = next(Kind::Open);
    return a ? a->files : QStringList();
}

QString ScriptedDialogs::saveFile(const qx::ui::FileDialogRequest& r)
{
    fileRequests_.push_back(r);
    const auto a = next(Kind::Save);
    return a && !a->files.isEmpty() ? a->files.front() : QString();
}

QString ScriptedDialogs::folder(QWidget*, const QString&, const QString&)
{
    const auto a = next(Kind::Folder);
    return a && !a->files.isEmpty() ? a->files.front() : QString();
}

std::optional<QColor> ScriptedDialogs::color(QWidget*, const QColor&)
{
    const auto a = next(Kind::Color);
    return a ? a->color : std::nullopt;
}

bool ScriptedDialogs::print(QWidget*, QPrinter& printer, bool)
{
    const auto a = next(Kind::Print);
    // The printer is set up only for an accepted dialog; expectPrint queues no function for it.
    if (a && a->accepted && a->choosePrinter)
        a->choosePrinter(printer);
    return a && a->accepted;
}

void ScriptedDialogs::verifyAndReset()
{
    for (const Answer& a : answers_)
        ADD_FAILURE() << "Unused common-dialog answer (kind " << static_cast<int>(a.kind) << ")";
    answers_.clear();
    asked_.clear();
    fileRequests_.clear();
}

ScriptedDialogs& dialogs()
{
    static ScriptedDialogs d;
    return d;
}

// ---------------------------------------------------------------------------
// Modal dialogs
// ---------------------------------------------------------------------------

void expectModal(ModalHandler handler) { modalHandlers().push_back(std::move(handler)); }

// For dialogs that close by their own doing. The check runs first and the end is listened for only
// afterwards, so it must not close the dialog itself.
void expectModalEndingItself(std::function<void(QDialog& dialog)> check)
{
    expectModal([check = std::move(check)](QDialog& d) {
        if (check)
            check(d);
        bool ended = false;
        QObject::connect(&d, &QDialog::finished, [&ended] { ended = true; });
        // Measures real time, not the manual clock: a dialog that does not end fails after 20
        // seconds instead of hanging the run.
        QElapsedTimer t;
        t.start();
        while (!ended && t.elapsed() < 20000)
            deliverPostedEvents();
        EXPECT_TRUE(ended) << "the window \"" << d.windowTitle().toStdString() << "\" did not end";
    });
}

// ---------------------------------------------------------------------------
// Context menus and warnings
// ---------------------------------------------------------------------------

QString plainMenuText(const QString& text)
{
    // Drops the shortcut after the tab and resolves the mnemonics: "&Copy\tCtrl+C" gives "Copy"
    // and "A && B" gives "A & B". A single "&" at the very end is kept.
    QString t = text.section(QLatin1Char('\t'), 0, 0);
    QString out;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] == QLatin1Char('&') && i + 1 < t.size()) {
            // Steps over the "&" and takes the next character as it is, which makes "&&" one "&".
            out += t[++i];
            continue;
        }
        out += t[i];
    }
    return out;
}

// An empty text dismisses the menu.
void expectPopup(const QString& itemText) { popupAnswers().push_back({itemText, 0, false, {}}); }
// Finds the item by its command id, whatever its text.
void expectPopupCommand(std::uint32_t id) { popupAnswers().push_back({{}, id, true, {}}); }
void expectPopup(PopupHandler handler) { popupAnswers().push_back({{}, 0, false, std::move(handler)}); }
std::size_t pendingPopups() { return popupAnswers().size(); }
const std::vector<QStringList>& shownPopups() { return popupsShown(); }
void expectUiWarning(const QString& part) { uiWarnings().expected.push_back(part); }
std::size_t pendingModals() { return modalHandlers().size(); }
int modalCount() { return gModalCount; }
void endDialog(QDialog& dialog, int result) { dialog.done(result); }

void deliverPostedEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Objects given to deleteLater() are not reliably deleted by processEvents() outside a running
    // event loop, so their events are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---------------------------------------------------------------------------
// Manual clock
// ---------------------------------------------------------------------------

ManualClock::Timer* ManualClock::find(const QObject* receiver, std::uint32_t id)
{
    // The key keeps the address for comparing, while receiver reads null once the object is gone.
    // Asking for both keeps a new object at an old address from matching a dead timer.
    for (Timer& t : timers_)
        if (t.key == receiver && t.id == id && t.receiver)
            return &t;
    return nullptr;
}

void ManualClock::setTimer(QObject* receiver, std::uint32_t id, int ms, std::function<void()> fire)
{
    if (!receiver)
        return;
    // At least 1: an interval of 0 would stay due at the same moment and advance() would not come
    // to an end.
    const std::int64_t interval = ms < 1 ? 1 : ms;
    // Setting a running timer again restarts it from now and puts it behind timers already due at
    // the same moment.
    if (Timer* t = find(receiver, id)) {
        t->interval = interval;
        t->due = now_ + interval;
        t->order = order_++;
        t->fire = std::move(fire);
        return;
    }
    timers_.push_back({receiver, receiver, id, interval, now_ + interval, order_++, std::move(fire)});
}

void ManualClock::killTimer(QObject* receiver, std::uint32_t id)
{
    // Compares the key alone, so the entry goes even when its receiver already reads null.
    std::erase_if(timers_, [&](const Timer& t) { return t.key == receiver && t.id == id; });
}

bool ManualClock::hasTimer(QObject* receiver, std::uint32_t id) const
{
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return t.key == receiver && t.id == id && t.receiver; });
}

// Moves the time on and fires the due timers in order. From 0, timers of 100 and 250 with
// advance(300) fire at 100, 200, 250 and 300. Timers set by a call fire too if they fall due by
// the target. A negative step counts as 0.
void ManualClock::advance(std::int64_t ms)
{
    const std::int64_t target = now_ + (ms > 0 ? ms : 0);
    for (;;) {
        // Repeated in each round, since a call may have destroyed receivers. The search starts
        // afresh as well, because a call may add or remove timers and so move the entries.
        std::erase_if(timers_, [](const Timer& t) { return !t.receiver; });
        Timer* due = nullptr;
        for (Timer& t : timers_)
            if (t.due <= target && (!due || t.due < due->due || (t.due == due->due && t.order < due->order)))
                due = &t;
        if (!due)
            break;
        // The clock stands at the timer's own moment during the call, so a timer set there counts
        // from it.
        now_ = due->due;
        // Set to the next turn before the call, so that a call which kills or restarts its timer
        // has the last word.
        due->due += due->interval;
        const std::function<void()> fire = due->fire;  // the timer may be changed by its own call
        const std::uint32_t id = due->id;
        qx::ui::guarded("timer", id, fire);
    }
    now_ = target;
}

std::size_t ManualClock::timerCount() const
{
    return static_cast<std::size_t>(
        std::count_if(timers_.begin(), timers_.end(), [](const Timer& t) { return !t.receiver.isNull(); }));
}

void ManualClock::reset()
{
    // Removes the timers without firing them.
    timers_.clear();
    now_ = 0;
}

ManualClock& clock()
{
    static ManualClock c;
    return c;
}

// Reports each unused answer, then clears all the queues and the modal count, so a failure stays
// with the test that caused it.
void verifyGuiServices()
{
    messages().verifyAndReset();
    dialogs().verifyAndReset();
    for (std::size_t i = 0; i < modalHandlers().size(); ++i)
        ADD_FAILURE() << "Unused modal-dialog handler";
    modalHandlers().clear();
    gModalCount = 0;
    for (std::size_t i = 0; i < popupAnswers().size(); ++i)
        ADD_FAILURE() << "Unused context-menu answer";
    popupAnswers().clear();
    popupsShown().clear();
    for (const QString& w : uiWarnings().expected)
        ADD_FAILURE() << "Expected GUI layer warning did not come: " << w.toStdString();
    uiWarnings().expected.clear();
}

// ---------------------------------------------------------------------------
// Driving controls
// ---------------------------------------------------------------------------

QWidget* control(const QWidget* root, int id)
{
    // Reports a missing control here, so callers just return on null.
    QWidget* w = qx::ui::findItem(root, id);
    if (!w)
        ADD_FAILURE() << "No control " << id;
    return w;
}

namespace {
// A window that was never shown has not been laid out, so positions taken from its controls could
// be wrong.
void showWindowOf(QWidget* w)
{
    if (!w->window()->isVisible())
        w->window()->show();
}
}  // namespace

void click(const QWidget* root, int id)
{
    QWidget* w = control(root, id);
    if (!w)
        return;
    showWindowOf(w);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

void clickSpin(const QWidget* root, int id, bool up)
{
    // A null control also fails the cast, so a wrong id reports both failures.
    auto* spin = dynamic_cast<qx::ui::SpinButton*>(control(root, id));
    if (!spin) {
        ADD_FAILURE() << "Control " << id << " is no spin button";
        return;
    }
    showWindowOf(spin);
    const QPoint p = (up ? spin->upArrowRect() : spin->downArrowRect()).center();
    QTest::mouseClick(spin, Qt::LeftButton, Qt::NoModifier, p);
}

void type(const QWidget* root, int id, const QString& text)
{
    QWidget* w = control(root, id);
    if (!w)
        return;
    showWindowOf(w);
    // With this focus reason a line edit does not select its contents, as it does on a tab, so the
    // text typed is added to what is there.
    w->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(w, text);
}

// Chooses an entry as a user would, so that the control's own signals follow. Lists, trees and
// tabs get a real click at the entry's centre.
void select(const QWidget* root, int id, int index)
{
    QWidget* w = control(root, id);
    if (!w)
        return;
    showWindowOf(w);
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // As a choice in the drop-down list does: the index, then "activated".
        combo->setCurrentIndex(index);
        // setCurrentIndex() does not send activated, which is the signal for a choice made by the
        // user.
        emit combo->activated(index);
    } else if (auto* tab = dynamic_cast<qx::ui::TabControl*>(w)) {
        QTest::mouseClick(tab, Qt::LeftButton, Qt::NoModifier, tab->itemRect(index).center());
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
        QListWidgetItem* it = list->item(index);
        if (!it) {
            ADD_FAILURE() << "No entry " << index << " in control " << id;
            return;
        }
        // Goes to the viewport, because visualItemRect() is in its coordinates and the viewport
        // takes the mouse events.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(it).center());
    } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
        // The index counts top-level entries only.
        QTreeWidgetItem* it = tree->topLevelItem(index);
        if (!it) {
            ADD_FAILURE() << "No entry " << index << " in control " << id;
            return;
        }
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(it).center());
    } else {
        ADD_FAILURE() << "Control " << id << " has no entries to select";
    }
}

QImage grab(QWidget* widget) { return widget ? widget->grab().toImage() : QImage(); }

// Delivers queued calls first, since they may ask for deletions, and then the deletions. Other
// events and timers stay waiting.
void finishClosing()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Each test starts with the clock at 0 and no timers; the application itself is shared by all
// tests of the program.
void GuiTest::SetUp()
{
    guiApp();
    clock().reset();
}

void GuiTest::TearDown() { verifyGuiServices(); }

}  // namespace qxtest
