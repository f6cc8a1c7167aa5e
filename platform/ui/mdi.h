#pragma once
// The multiple-document frame: a main window with child frames, each
// holding one view of a document; document templates that make documents,
// frames and views; the active frame, view and document; next child,
// cascade and the two tilings; New Window on the same document.
//
// The route of a command from the main frame is: the active view, its
// document, its child frame, the main frame, the application (command.h).
#include <QDockWidget>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/actions.h"
#include "platform/ui/command.h"
#include "platform/ui/controls.h"
#include "platform/ui/document.h"
#include "platform/ui/message.h"

class QMdiArea;

namespace qx::ui {

class MainFrame;

class ChildFrame : public QMdiSubWindow, public CmdTarget, public ControlHost, public MessageReceiver {
    Q_OBJECT
public:
    explicit ChildFrame(QWidget* parent = nullptr);
    ~ChildFrame() override;

    // The view widget (which implements View) becomes the frame's content.
    void setView(QWidget* viewWidget);
    QWidget* viewWidget() const { return viewWidget_; }
    View* view() const;
    Document* document() const;

    // The widget the frame shows for its view: the view itself, or a widget
    // of the frame's own that holds it (a view above a status bar).
    virtual QWidget* frameContent(QWidget* viewWidget) { return viewWidget; }

    // "title", or "title:n" while the document has several views.
    virtual QString frameTitle() const;
    void updateFrameTitle();

    // True from an accepted close until the frame is deleted.
    bool isClosing() const { return closing_; }

    // Whether the frame may close now: Refuse keeps it; Retry keeps it and
    // asks again a little later (the close is posted again). An accepted
    // close hides the frame at once; on the next pass of the event loop the
    // view goes, then the document when that was its last view, then the
    // frame (deleteLater). No document closes inside a widget destructor,
    // and no view is deleted inside one of its own calls.
    enum class CloseAnswer { Accept, Refuse, Retry };
    using CloseHook = std::function<CloseAnswer()>;
    void setCloseHook(CloseHook hook) { closeHook_ = std::move(hook); }

    QWidget* hostWidget() override { return this; }
    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

protected:
    virtual CloseAnswer canClose();
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;

private:
    friend class DocTemplate;
    // The view, then the document when it has no view left.
    void releaseView();
    void finishClose();

    bool closing_ = false;
    QPointer<QWidget> viewWidget_;
    View* view_ = nullptr;
    Document* document_ = nullptr;
    DocTemplate* template_ = nullptr;
    QPointer<MainFrame> main_;
    CloseHook closeHook_;
};

// Makes documents of one kind with their frames and views, and owns the
// documents it made.
class DocTemplate {
public:
    using DocumentFactory = std::function<std::unique_ptr<Document>()>;
    using FrameFactory = std::function<ChildFrame*()>;
    // The view widget for a document (a QWidget that implements View).
    using ViewFactory = std::function<QWidget*(Document& document)>;

    // The document string has up to seven parts separated by '\n': window
    // title, document name, new-file name, filter name, filter extension,
    // file type id, file type name.
    DocTemplate(QString docString, DocumentFactory document, FrameFactory frame, ViewFactory view);
    ~DocTemplate();
    DocTemplate(const DocTemplate&) = delete;
    DocTemplate& operator=(const DocTemplate&) = delete;

    QString docString(int part) const;
    const QString& docString() const { return docString_; }

    // A new document (onNewDocument must agree) with its first frame; null
    // when refused or when a factory failed.
    Document* openNewDocument(MainFrame& main);
    // A new document opened from a file (onOpenDocument must agree) with its
    // first frame; null when refused or when a factory failed.
    Document* openDocumentFile(MainFrame& main, const QString& path);
    // A further frame and view on an existing document of this template.
    ChildFrame* createFrame(MainFrame& main, Document& document);

    std::vector<Document*> documents() const;
    bool owns(const Document* document) const;
    // Closes every frame of every document (vetoes are not asked) and
    // deletes the documents.
    void closeAllDocuments();
    // Deletes a document whose last view has gone (when it deletes itself).
    void releaseDocument(Document* document);

private:
    QString docString_;
    DocumentFactory makeDocument_;
    FrameFactory makeFrame_;
    ViewFactory makeView_;
    void updateTitles(const Document* document);
    // The titles of the document's frames in `main`, whichever template
    // made them (a document's views may come from several templates).
    static void updateAllTitles(MainFrame& main, const Document* document);
    Document* openDocument(MainFrame& main, const std::function<bool(Document&)>& open);

    std::vector<std::unique_ptr<Document>> documents_;
    std::vector<QPointer<ChildFrame>> frames_;
    friend class ChildFrame;
};

// Tiling rectangles for n windows in `area`: "vertical" places them side by
// side in columns, "horizontal" one above the other in rows. Up to three
// windows share the area in one direction; more form a grid of ceil(sqrt(n))
// columns (rows), the last ones taking one window more when n does not
// divide evenly.
std::vector<QRect> tileRects(const QRect& area, int n, bool vertical);

class MainFrame : public QMainWindow,
                  public CmdTarget,
                  public CommandRouter,
                  public ControlHost,
                  public MessageReceiver {
    Q_OBJECT
public:
    explicit MainFrame(QWidget* parent = nullptr);
    ~MainFrame() override;

    QMdiArea* mdiArea() const { return mdi_; }
    CommandActions& actions() { return *actions_; }

    void addDocTemplate(std::unique_ptr<DocTemplate> t);
    const std::vector<std::unique_ptr<DocTemplate>>& docTemplates() const { return templates_; }

    // The active child frame (the last one activated while the main window
    // is inactive, or made active while it is disabled), its view and
    // document; null when there is none.
    ChildFrame* activeFrame() const;
    View* activeView() const;
    Document* activeDocument() const;
    std::vector<ChildFrame*> frames() const;

    void addFrame(ChildFrame* frame);
    // Activates a frame at once. While the main window is disabled (a
    // progress window runs) the window area cannot activate it: it is the
    // active frame for commands at once, and becomes active in the window
    // area as soon as the main window is enabled again (unless it closed).
    void activateFrame(ChildFrame* frame);
    // The next (or previous) child frame becomes active, in creation order;
    // also while the main window is disabled.
    void activateNext(bool previous = false);

    // Closes every document of every template (and so their frames) while
    // the whole frame still exists; after an accepted close and before the
    // frame is destroyed.
    void closeAllDocuments();

    void cascade();
    void tileHorizontally();
    void tileVertically();
    // A new frame and view on the active document; null without one.
    ChildFrame* newWindow();

    // The route from the active view to the application.
    std::vector<CmdTarget*> route() const;
    bool routeMainCommand(std::uint32_t id) override;
    // The tool bars update once on the next pass of the event loop.
    void requestCommandUpdate() override;
    // One update pass over every command's items.
    void updateCommandUI();

    QWidget* hostWidget() override { return this; }
    bool onCommand(std::uint32_t id, int code) override;
    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

    // Files dropped on the main window or handed on by a child frame that
    // took the drop: onDropFiles, guarded.
    void dropFiles(const QStringList& paths);

protected:
    // Files dropped on the main window (local paths).
    virtual void onDropFiles(const QStringList& paths) {}
    // Frame titles and the layout after a frame was added, removed or
    // activated.
    virtual void recalcLayout() {}

    bool event(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    // An accepted close (the derived frame accepts) closes the documents.
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void tile(bool vertical);

    QMdiArea* mdi_;
    // The frame made active while the main window was disabled.
    QPointer<ChildFrame> pendingActive_;
    CommandActions* actions_;
    std::unique_ptr<MainRouterInstall> routerInstall_;
    std::vector<std::unique_ptr<DocTemplate>> templates_;
};

// A docking bar: a QDockWidget around one inner widget (a tab control with
// pages) inside a 3-pixel border, so its content is sized as the inner
// widget plus 3 pixels on each side; dockable on every side; its close
// button hides it.
class DockingBar : public QDockWidget {
    Q_OBJECT
public:
    static constexpr int kBorder = 3;

    explicit DockingBar(const QString& title, QWidget* parent = nullptr);
    void setInner(QWidget* inner);
    QWidget* inner() const { return inner_; }
    // The bar's size for an inner size: 3 pixels more on each side.
    static QSize barSize(const QSize& inner) { return inner + QSize(2 * kBorder, 2 * kBorder); }
    void toggleVisible() { setVisible(!isVisible()); }

private:
    QPointer<QWidget> inner_;
};

}  // namespace qx::ui
