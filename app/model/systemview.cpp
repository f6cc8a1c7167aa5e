/*
 * Answers which buffers a view shows and what kind it is through IQxSystemView, without knowing
 * the concrete view class.
 */
#include "app/model/systemview.h"

#include <algorithm>

#include "app/model/channel.h"

std::vector<IDirectTarnBuffer*> QxVisibleChannelBuffers(const IQxSystemView& view)
{
    std::vector<QxChannel*> channels;
    view.CollectVisibleChannels(channels);
    std::vector<IDirectTarnBuffer*> out;
    out.reserve(channels.size());
    for (QxChannel* c : channels) {
        IDirectTarnBuffer* b = c ? c->GetBuffer() : nullptr;
        // The linear search drops repeats yet keeps trace order: buffers A, B, A give A, B.
        if (b && std::find(out.begin(), out.end(), b) == out.end())
            out.push_back(b);
    }
    return out;
}

QxViewKind QxViewKindOf(const qx::ui::View* view)
{
    const auto* v = dynamic_cast<const IQxSystemView*>(view);
    return v ? v->GetViewKind() : QxViewKind::Other;
}
