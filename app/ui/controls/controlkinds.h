#pragma once
// The program's own controls as kinds of the GUI layer's dialog templates,
// so that a template table names them like any other control:
//
//     {1052, QxCtl::OwnerDrawCombo, "", 40, 7, 60, 80, 0},
//
// QxRegisterControlKinds() makes them known to the template builder; every
// dialog and page of this library calls it before it builds, and calling it
// again does nothing.
#include "platform/ui/dlgtemplate.h"

namespace QxCtl {
constexpr qx::ui::Ctl Kind(int n) { return static_cast<qx::ui::Ctl>(static_cast<int>(qx::ui::Ctl::Custom) + n); }
inline constexpr qx::ui::Ctl SmartEdit = Kind(1);       // QxSmartEdit (flags: ReadOnly, AlignRight, AlignCenter)
inline constexpr qx::ui::Ctl SmartButton = Kind(2);     // QxSmartButton (an empty text: an icon button)
inline constexpr qx::ui::Ctl OwnerDrawCombo = Kind(3);  // QxComboBox, a drop-down list (flag: Sorted)
inline constexpr qx::ui::Ctl ColorLabel = Kind(4);      // CLabel
inline constexpr qx::ui::Ctl HyperLink = Kind(5);       // CHyperLink (flags: AlignCenter, AlignRight)
inline constexpr qx::ui::Ctl FlexGrid = Kind(6);        // CMSFlexGrid
inline constexpr qx::ui::Ctl ChannelsCombo = Kind(7);   // QxChannelsComboBox, a drop-down list (flag: Sorted)
inline constexpr qx::ui::Ctl ChannelsList = Kind(8);    // QxChannelsListCtrl
}  // namespace QxCtl

void QxRegisterControlKinds();
