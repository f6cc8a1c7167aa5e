#pragma once
// Documents and the views that show them, without any window code: a view
// here is the interface a document talks to; the widget that implements it
// lives with the program's windows.
//
// A document keeps the list of its views and broadcasts changes to them with
// a hint (updateAllViews): every view but the sender gets onUpdate(sender,
// hint, object). Both are command targets: a view and its document are the
// first two stops of a command's route.
#include <QString>
#include <cstdint>
#include <vector>

#include "platform/ui/command.h"

namespace qx::ui {

class Document;
class DocTemplate;  // platform/ui/mdi.h

class View : public CmdTarget {
public:
    View() = default;
    // Leaves its document.
    ~View() override;

    Document* document() const { return document_; }

    // A change of the document: `sender` is the view that caused it (null
    // for the document itself), `hint` and `object` say what changed.
    virtual void onUpdate(View* sender, std::intptr_t hint, void* object) = 0;
    // Once, after the view was attached to its document and its window was
    // made; by default a full update.
    virtual void onInitialUpdate() { onUpdate(nullptr, 0, nullptr); }
    // The view became or stopped being the active one of its frame.
    virtual void onActivateView(bool active) {}

private:
    friend class Document;
    Document* document_ = nullptr;
};

class Document : public CmdTarget {
public:
    Document() = default;
    // Detaches its remaining views.
    ~Document() override;

    const std::vector<View*>& views() const { return views_; }
    // Attaches a view (it leaves a previous document first).
    void addView(View* view);
    void removeView(View* view);

    // Every view except `sender` gets onUpdate(sender, hint, object). Views
    // that leave or join during the broadcast are handled safely: a view
    // removed on the way is not called; one added on the way is not called.
    void updateAllViews(View* sender, std::intptr_t hint = 0, void* object = nullptr);

    const QString& title() const { return title_; }
    virtual void setTitle(const QString& title) { title_ = title; }
    const QString& pathName() const { return pathName_; }
    void setPathName(const QString& path) { pathName_ = path; }

    // The template that made it (null for a document made by hand).
    DocTemplate* docTemplate() const { return template_; }
    void setDocTemplate(DocTemplate* t) { template_ = t; }

    // Called by the template after creation; false refuses the document.
    virtual bool onNewDocument() { return true; }
    // Called by the template instead of onNewDocument when a file is opened
    // as a document; false refuses it (by default no file is opened).
    virtual bool onOpenDocument(const QString& path) { return false; }
    // Called before the document is deleted with its last view.
    virtual void onCloseDocument() {}
    // Called after a view was added or removed.
    virtual void onChangedViewList() {}

    // Whether the document is deleted when its last view goes (default on).
    bool autoDelete() const { return autoDelete_; }
    void setAutoDelete(bool on) { autoDelete_ = on; }

private:
    std::vector<View*> views_;
    std::uint64_t generation_ = 0;  // bumped on every change of views_
    QString title_;
    QString pathName_;
    DocTemplate* template_ = nullptr;
    bool autoDelete_ = true;
};

}  // namespace qx::ui
