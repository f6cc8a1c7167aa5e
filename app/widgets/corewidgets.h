#pragma once
// The window and drawing helpers of the application core: showing and
// hiding controls, the tracking tool tip, paths shown in a control, and the
// program's word mark in print headers. Everything else of the core stays
// free of window code (app/core/helpers.h).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <QtCore/QRect>
#include <QtGui/QColor>
#include <QtWidgets/QLabel>

class QPainter;
class QWidget;

void HideControl(QWidget* window);
void ShowControl(QWidget* window);

// A tool tip that follows a point on request (the cursor readouts of the
// displays): a frameless label shown on top, asking its owner for the text
// each time it is shown or moved.
class QxTrackingToolTip : public QLabel {
public:
    using TextProvider = std::function<QString(std::int32_t toolId)>;

    QxTrackingToolTip(QWidget* owner, std::int32_t toolId);

    void SetTextProvider(TextProvider provider) { m_provider = std::move(provider); }
    std::int32_t ToolId() const noexcept { return m_toolId; }
    QWidget* Owner() const noexcept { return m_owner; }
    // The window the tip belongs to, when the tool is named by its window
    // rather than by a number; nullptr otherwise.
    QWidget* ToolWindow() const noexcept { return m_toolWindow; }
    void SetToolWindow(QWidget* window) noexcept { m_toolWindow = window; }

    // The colour of the text (invalid: the palette's tool-tip text) and the
    // widest line in pixels before the text wraps (0: no limit). They hold
    // from the next text on.
    void SetTipTextColor(const QColor& colour);
    void SetMaxTipWidth(int pixels);
    int MaxTipWidth() const noexcept { return m_maxWidth; }

    // Shows the tip with its top-left corner at a global position.
    void TrackActivate(const QPoint& globalPos);
    void TrackPosition(const QPoint& globalPos);
    void TrackDeactivate();

private:
    void refreshText();

    QWidget* m_owner;
    QWidget* m_toolWindow = nullptr;
    int m_maxWidth = 0;
    std::int32_t m_toolId;
    TextProvider m_provider;
};

// The tool tip is owned by the caller (or deleted with the owner window,
// when one is given).
QxTrackingToolTip* CreateTrackingToolTip(QWidget* owner, std::int32_t toolId);
// The form that names the tool by its window: a tip for `window`, owned by
// `parent` (by `window` itself when `parent` is null), with tool id 0. The
// module instance has no meaning here and is ignored. Without a window the
// user is told "Couldn't create the tooltip control." (helper message sink)
// and the result is null.
QxTrackingToolTip* CreateTrackingToolTip(QWidget* window, QWidget* parent, void* instance);

// Finds the control with the numeric id `id` (property "ctrlId") below a
// dialog: the GUI layer's lookup (qx::ui::item).
QWidget* FindDialogItem(QWidget* dialog, std::int32_t id);
// Shows a path in a control, shortened in the middle ("/one/.../file.sig")
// to the number of characters its width holds.
void SetDlgItemPath(QWidget* dialog, std::int32_t id, std::string_view path);

// Draws the word mark into the rectangle (left, top, right, bottom; the
// right edge is not used): nothing below 11 pixels of height; the mark is
// height x 4.087 pixels wide.
void DrawLogoMark(const QColor& colour, const QRect& rect, QPainter* dc);
// The same with a 0x00BBGGRR colour and the four edges.
void DrawLogoMark(std::uint32_t colour, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                  QPainter* dc);
