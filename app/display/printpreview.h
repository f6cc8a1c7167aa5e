#pragma once
// The print preview of a view (the scope display and the spectrum view
// alike): the page as a print job paints it, in a modal window under the
// preview bar (5008) with Print, Zoom In, Zoom Out, "Colors..." and Close,
// found by their ids. Every render of the page is one print job of the view
// (the view holds the system's redraw mutex only for that render and puts
// its colours and screen size back after it), so between renders the view
// paints live in its own colours. "Colors..." is enabled after a render
// that found a colour device and while the print-colours dialog exists;
// after the dialog the page renders again. Print closes the preview and
// then runs the view's print command.
//
// Threads: the GUI thread. The window runs through the GUI layer's modal
// runner.
#include <QDialog>
#include <functional>
#include <memory>

#include "app/res/commandids.h"

class QPrinter;
class QPrintPreviewWidget;

class QxPrintPreview : public QDialog {
    Q_OBJECT
public:
    // Ids of the bar and its buttons.
    static constexpr int kIdBar = kIdPreviewBar;
    static constexpr int kIdPrint = kIdPreviewPrint;
    static constexpr int kIdZoomIn = kIdPreviewZoomIn;
    static constexpr int kIdZoomOut = kIdPreviewZoomOut;
    static constexpr int kIdColors = kIdPreviewColors;
    static constexpr int kIdClose = kIdPreviewClose;

    struct Hooks {
        // One print job onto the preview's printer; false when it failed.
        std::function<bool(QPrinter& printer)> render;
        // The view's own print command (the print dialog, then a job), run
        // once the preview has closed.
        std::function<void()> print;
        // The print-trace-colours dialog, and whether it may be offered now
        // (after a job that found a colour printer).
        std::function<void()> colors;
        std::function<bool()> colorsEnabled;
    };

    QxPrintPreview(QWidget* parent, Hooks hooks);
    ~QxPrintPreview() override;

    // Renders the page again.
    void Refresh();
    int Renders() const { return m_renders; }
    // Renders whose job failed or threw.
    int FailedRenders() const { return m_failed; }
    QPrintPreviewWidget* Widget() const { return m_widget; }

    // Shows the preview of `view` modally, on the view's main window; it
    // closes when the view goes. False (after "Command failed.") when it
    // cannot start.
    static bool Run(QWidget* view, Hooks hooks);

private:
    void UpdateColorsButton();

    Hooks m_hooks;
    std::unique_ptr<QPrinter> m_printer;
    QPrintPreviewWidget* m_widget = nullptr;
    bool m_printAfterClose = false;
    int m_renders = 0;
    int m_failed = 0;
};
