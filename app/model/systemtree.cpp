/*
 * Fills the tree top down in one pass over systems, displays, channels and parameters, and prunes
 * it on the way back up. A node has to exist before its children can be inserted under it, so
 * whether it stays empty is known only once its inner loop has ended; it is then deleted or
 * expanded. Removing the last channel of a display can therefore remove the display, and then the
 * system. Nothing clears the tree first: new nodes are added to what it already holds.
 */
#include "app/model/systemtree.h"

#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/model/systemview.h"
#include "app/signals/directbuffer.h"

void FillSystemTree(QxTreeInterface& tree, const std::vector<QxSystem*>& systems, const QxSystemTreeOptions& options)
{
    for (QxSystem* system : systems) {
        if (!system || !system->GetCard())
            continue;  // generator systems and systems without card
        const std::string systemName = system->GetSystemName();
        QxTreeInterface::Item systemItem =
            tree.InsertItem(nullptr, systemName, QxSystemTreeImage::kSystem, QxSystemTreeImage::kSystem + 1);
        for (qx::ui::View* v : system->views()) {
            // A null entry or a view of a foreign class casts to null here. Decimated displays
            // pass the test below, since IsScopeDisplay accepts both display kinds.
            auto* view = dynamic_cast<IQxSystemView*>(v);
            if (!view || !view->IsScopeDisplay())
                continue;
            const std::string title = options.displayTitle ? options.displayTitle(*view) : systemName;
            QxTreeInterface::Item displayItem =
                tree.InsertItem(systemItem, title, QxSystemTreeImage::kDisplay, QxSystemTreeImage::kDisplay + 1);
            // The pointer is stored as void* from an IQxSystemView*, so a reader must cast it back
            // to exactly that type.
            tree.SetItemData(displayItem, QxTreeItemData{0, view, {}});
            std::vector<QxChannel*> channels;
            view->CollectVisibleChannels(channels);
            for (QxChannel* channel : channels) {
                if (!channel || channel->IsDecimatedCardChannel())
                    continue;
                const std::int32_t image = channel->GetImageIndex();
                QxTreeInterface::Item channelItem =
                    tree.InsertItem(displayItem, channel->GetDisplayName(true), image - 6, image - 5);
                // Runs before pruning, so a channel is reported even if its node is deleted below
                // for want of parameters.
                if (options.callback)
                    options.callback(channel, options.userValue);
                QxTreeItemData data;
                if (IDirectQuillscanBuffer* buffer = channel->GetBuffer())
                    data.object = qx::ComPtr<IUnknown>(buffer->GetBufferObject());
                tree.SetItemData(channelItem, std::move(data));
                // Without parameters a channel is a leaf; going on to the emptiness test below
                // would delete its node.
                if (!options.withParameters)
                    continue;
                if (options.parameters) {
                    const std::vector<QxTreeParameter> params = options.parameters(*view, *channel);
                    for (std::size_t p = 0; p < params.size(); ++p) {
                        if (!params[p].checked)
                            continue;
                        // The position also counts unchecked parameters, so the images don't
                        // depend on what else is checked: position 3 gives 22 and 23.
                        const auto img = QxSystemTreeImage::kFirstParameter + 2 * static_cast<std::int32_t>(p);
                        QxTreeInterface::Item paramItem = tree.InsertItem(channelItem, params[p].name, img, img + 1);
                        tree.SetItemData(paramItem, QxTreeItemData{0, nullptr, params[p].object});
                        if (params[p].isAverage) {
                            // These two items carry only a number, 1 or 2; the parameter object is
                            // on their parent, whose number is 0.
                            tree.SetItemData(tree.InsertItem(paramItem, "Average", img, img + 1),
                                             QxTreeItemData{1, nullptr, {}});
                            tree.SetItemData(tree.InsertItem(paramItem, "Deviation", img, img + 1),
                                             QxTreeItemData{2, nullptr, {}});
                        }
                    }
                }
                // During a restore a channel that has parameters keeps its node but is not
                // expanded.
                if (!tree.HasChildren(channelItem))
                    tree.DeleteItem(channelItem);
                else if (!system->m_restoring)
                    tree.Expand(channelItem);
            }
            if (!tree.HasChildren(displayItem))
                tree.DeleteItem(displayItem);
            else
                tree.Expand(displayItem);
        }
        if (!tree.HasChildren(systemItem))
            tree.DeleteItem(systemItem);
        else
            tree.Expand(systemItem);
    }
}
