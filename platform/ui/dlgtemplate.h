#pragma once
// Dialog templates as C++ tables, and the builder that makes their controls.
//
// A template lists its controls as {id, kind, text, x, y, w, h, flags}, with
// positions and sizes in dialog units of the application font (appfont.h).
// The builder creates each control in table order on the parent, places it,
// gives it its id and connects its notifications (controls.h). Texts are
// UTF-8.
//
//     constexpr qx::ui::ControlDef kAbout[] = {
//         {1, Ctl::DefPushButton, "OK", 170, 7, 50, 14, 0},
//         {1050, Ctl::Label, "", 40, 10, 119, 8, 0},
//     };
//     constexpr qx::ui::DialogTemplate kAboutDlg{100, "About Quillscan", 227, 120, kAbout};
//
// A combo box's height in a table includes its drop-down list; the field
// takes the height its font needs.
//
// Radio buttons form groups: a radio with the Group flag (or the first radio
// after a control that is not one) starts a group, and a click checks it
// and clears the others of its group. A group box is a frame drawn behind the
// controls that follow it; it does not own them.
#include <QList>
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

class QAbstractButton;
class QWidget;

namespace qx::ui {

enum class Ctl : std::int16_t {
    Edit,      // QLineEdit (multi-line: QPlainTextEdit)
    Label,     // static text
    GroupBox,  // frame with a title
    PushButton,
    DefPushButton,  // the default button (Enter)
    IconButton,     // push button showing an icon instead of text
    CheckBox,
    ThreeState,  // check box with the indeterminate state
    RadioButton,
    PushLikeCheck,  // check box drawn as a push button
    PushLikeRadio,  // radio button drawn as a push button
    ComboDropList,  // combo box without edit field
    ComboDropDown,  // combo box with edit field
    ListBox,
    ListView,  // report list (ListView)
    TreeView,
    TrackBar,
    Slider,  // plain QSlider
    Spin,    // SpinButton
    Progress,
    Picture,       // an image label
    Custom = 100,  // kinds >= Custom are made by registered factories
};

namespace CtlFlag {
inline constexpr std::uint32_t Hidden = 1u << 0;
inline constexpr std::uint32_t Disabled = 1u << 1;
inline constexpr std::uint32_t Group = 1u << 2;   // starts a radio group
inline constexpr std::uint32_t Sorted = 1u << 3;  // combo / list box
// 1u << 4 is free: owner-drawn combos are a control kind of their own.
inline constexpr std::uint32_t ReadOnly = 1u << 5;     // edit
inline constexpr std::uint32_t Multiline = 1u << 6;    // edit
inline constexpr std::uint32_t Number = 1u << 7;       // edit: digits only
inline constexpr std::uint32_t Vertical = 1u << 8;     // track bar, spin (default), slider
inline constexpr std::uint32_t Horizontal = 1u << 9;   // spin
inline constexpr std::uint32_t AlignRight = 1u << 10;  // text
inline constexpr std::uint32_t AlignCenter = 1u << 11;
inline constexpr std::uint32_t Password = 1u << 12;
inline constexpr std::uint32_t AutoBuddy = 1u << 13;    // spin: the control before it is its buddy
inline constexpr std::uint32_t SetBuddyInt = 1u << 14;  // spin: position as the buddy's text
inline constexpr std::uint32_t Ticks = 1u << 15;        // track bar
inline constexpr std::uint32_t Border = 1u << 16;       // sunken frame (labels)
inline constexpr std::uint32_t CheckBoxes = 1u << 17;   // list view
inline constexpr std::uint32_t NoTabStop = 1u << 18;
}  // namespace CtlFlag

struct ControlDef {
    std::int32_t id;
    Ctl kind;
    const char* text;
    std::int16_t x, y, w, h;  // dialog units
    std::uint32_t flags;
};

// One table of several, in order: a template that repeats a group of
// controls builds the group once (a constexpr function of its place and
// ids) and joins the copies.
template <std::size_t... N>
constexpr std::array<ControlDef, (N + ...)> joinControls(const std::array<ControlDef, N>&... parts)
{
    std::array<ControlDef, (N + ...)> out{};
    auto at = out.begin();
    ((at = std::copy(parts.begin(), parts.end(), at)), ...);
    return out;
}

struct DialogTemplate {
    std::int32_t id;
    const char* caption;
    std::int16_t w, h;  // dialog units
    std::span<const ControlDef> controls;
};

// Makes the widget of a custom kind (the program's own controls); the
// builder then places it and gives it its id.
using ControlFactory = std::function<QWidget*(QWidget* parent, const ControlDef& def)>;
void registerControlKind(Ctl kind, ControlFactory factory);

// Creates the controls of a table on `parent`. Returns the number made.
int buildControls(QWidget* parent, std::span<const ControlDef> controls);
// The controls of a template, the caption for a window and the size.
// A template whose controls repeat an id (other than IDC_STATIC) warns in
// the layer's log category: a lookup by that id could find either.
int buildTemplate(QWidget* parent, const DialogTemplate& t);
// The first id that two controls of the table share; nullopt when none
// (IDC_STATIC and 0 may repeat).
std::optional<std::int32_t> duplicateControlId(std::span<const ControlDef> controls);

// The radio buttons of the group a radio belongs to, in table order (the
// button alone when it has no group).
QList<QAbstractButton*> radioGroupOf(QAbstractButton* radio);

}  // namespace qx::ui
