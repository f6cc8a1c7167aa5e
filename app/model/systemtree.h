#pragma once
// FillSystemTree: the card systems of the application in a tree (the watch
// bar, the New dialog's parameter page): a node per system, under it a node
// per scope display, under that a node per visible channel and, with
// parameters, a node per checked waveform parameter of the channel's trace
// with "Average" and "Deviation" under averaged ones. Empty display and
// system nodes are removed; with parameters so are channel nodes without
// one.
//
// The items hold counted references to the buffer and parameter objects
// they carry, so a channel removed after the fill leaves nothing dangling.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/model/treeinterface.h"

class QxChannel;
class QxSystem;
class IQxSystemView;

// One waveform parameter of a trace's range, in collection order.
struct QxTreeParameter {
    std::string name;
    bool checked = false;
    bool isAverage = false;
    qx::ComPtr<IUnknown> object;
};

struct QxSystemTreeOptions {
    // Called for every channel node with the channel and `userValue`.
    std::function<void(QxChannel*, std::intptr_t)> callback;
    std::intptr_t userValue = 0;
    // Parameter nodes (the watch bar).
    bool withParameters = false;
    // The display's title (its frame's caption); the system name when none.
    std::function<std::string(IQxSystemView&)> displayTitle;
    // Every parameter of the channel's trace in the display, in collection
    // order; none when not given.
    std::function<std::vector<QxTreeParameter>(IQxSystemView&, QxChannel&)> parameters;
};

// Images of the nodes; a channel's are its image index - 6 and - 5, a
// parameter's 16 + 2p and 17 + 2p for its position p in the collection.
namespace QxSystemTreeImage {
inline constexpr std::int32_t kDisplay = 12;
inline constexpr std::int32_t kSystem = 14;
inline constexpr std::int32_t kFirstParameter = 16;
}  // namespace QxSystemTreeImage

// `systems`: the open systems, template by template, document by document.
void FillSystemTree(QxTreeInterface& tree, const std::vector<QxSystem*>& systems, const QxSystemTreeOptions& options);
