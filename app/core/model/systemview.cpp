/*
 * Gives views their default answers: wanted buffers come from the visible channels, skipping null
 * channels and null buffers, and a null or foreign view counts as Other.
 */
#include "app/core/model/systemview.h"

#include "app/core/model/channel.h"

void IQxSystemView::CollectShownBuffers(std::vector<IDirectTarnBuffer*>& out, bool) const
{
    std::vector<QxChannel*> channels;
    CollectVisibleChannels(channels);
    for (QxChannel* c : channels)
        if (c && c->GetBuffer())
            out.push_back(c->GetBuffer());
}

QxViewKind QxViewKindOf(const qx::ui::View* view)
{
    const auto* v = dynamic_cast<const IQxSystemView*>(view);
    return v ? v->GetViewKind() : QxViewKind::Other;
}
