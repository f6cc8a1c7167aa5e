#include "platform/ui/document.h"

#include <algorithm>

namespace qx::ui {

View::~View()
{
    if (document_)
        document_->removeView(this);
}

Document::~Document()
{
    for (View* v : views_)
        v->document_ = nullptr;
}

void Document::addView(View* view)
{
    if (!view || view->document_ == this)
        return;
    if (view->document_)
        view->document_->removeView(view);
    views_.push_back(view);
    view->document_ = this;
    ++generation_;
    onChangedViewList();
}

void Document::removeView(View* view)
{
    auto it = std::find(views_.begin(), views_.end(), view);
    if (it == views_.end())
        return;
    views_.erase(it);
    view->document_ = nullptr;
    ++generation_;
    onChangedViewList();
}

void Document::updateAllViews(View* sender, std::intptr_t hint, void* object)
{
    const std::vector<View*> snapshot = views_;
    const std::uint64_t start = generation_;
    for (View* v : snapshot) {
        if (v == sender)
            continue;
        // When the list changed on the way, call only views still attached.
        if (generation_ != start && std::find(views_.begin(), views_.end(), v) == views_.end())
            continue;
        v->onUpdate(sender, hint, object);
    }
    // What the views show changed: so may the state of the commands.
    commandStatesChanged();
}

}  // namespace qx::ui
