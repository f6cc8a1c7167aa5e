#pragma once
// The print preview of a spectrum view: the page as a print job paints it,
// in a modal window under the preview bar (5008) with Print, Zoom In, Zoom
// Out, "Colors..." and Close, found by their ids. Every render of the page
// is one print job of the view (the view holds the system's redraw mutex
// only for that render and puts its colours back after it), so between
// renders the view paints live in its own colours. Print closes the preview
// and then runs the view's print command.
//
// Threads: the GUI thread. The window runs through the GUI layer's modal
// runner.
#include <QDialog>
#include <functional>
#include <memory>

class QPrinter;
class QPrintPreviewWidget;

class QxSpectrumPreview : public QDialog {
    Q_OBJECT
public:
    // Ids of the bar and its buttons.
    static constexpr int kIdBar = 5008;
    static constexpr int kIdPrint = 58116;
    static constexpr int kIdZoomIn = 58117;
    static constexpr int kIdZoomOut = 58118;
    static constexpr int kIdColors = 32941;
    static constexpr int kIdClose = 58112;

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

    QxSpectrumPreview(QWidget* parent, Hooks hooks);
    ~QxSpectrumPreview() override;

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
