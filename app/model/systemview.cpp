#include "app/model/systemview.h"

#include "app/model/channel.h"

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

namespace {
IQxViewSettingsSchema* g_displaySchema = nullptr;
IQxViewSettingsSchema* g_spectrumSchema = nullptr;

IQxViewSettingsSchema** schemaSlot(QxViewKind kind)
{
    switch (kind) {
        case QxViewKind::ScopeDisplay:
        case QxViewKind::DecimatedDisplay:
            return &g_displaySchema;
        case QxViewKind::SpectrumView:
            return &g_spectrumSchema;
        default:
            return nullptr;
    }
}
}  // namespace

IQxViewSettingsSchema* QxSetViewSettingsSchema(QxViewKind kind, IQxViewSettingsSchema* schema)
{
    IQxViewSettingsSchema** slot = schemaSlot(kind);
    if (!slot)
        return nullptr;
    IQxViewSettingsSchema* previous = *slot;
    *slot = schema;
    return previous;
}

IQxViewSettingsSchema* QxViewSettingsSchema(QxViewKind kind)
{
    IQxViewSettingsSchema** slot = schemaSlot(kind);
    return slot ? *slot : nullptr;
}
