#pragma once
// QxPrintPreview: the print preview of a scope view, a window of the
// program's own: Qt's preview widget under the preview bar (5008) with the
// buttons Print, Zoom In, Zoom Out, "Colors..." and Close, found by their
// ids. It runs modally through the GUI layer's modal runner.
//
// Every render of the page is one print job of the view (redraw mutex held,
// print colours set and put back, screen size restored); between renders
// the view paints live in its own colours. "Colors..." is enabled after a
// render that found a colour device and while the print-colours dialog
// exists; after the dialog the page renders again. Print closes the
// preview and runs the view's print command.
//
// Threads: the GUI thread only.
#include <QDialog>
#include <QPointer>
#include <memory>

class QPrinter;
class QPrintPreviewWidget;
class QPushButton;
class QxView;

class QxPrintPreview : public QDialog {
    Q_OBJECT
public:
    QxPrintPreview(QxView& view, QWidget* parent = nullptr);
    ~QxPrintPreview() override;

    QPrintPreviewWidget* Preview() const { return m_preview; }
    // Renders the page again (as the widget does after a change).
    void Render();
    // Renders done so far, and those that failed (a page that threw).
    int Renders() const { return m_renders; }
    int FailedRenders() const { return m_failed; }

private:
    void OnPaintRequested(QPrinter* printer);
    void OnColors();
    void OnPrint();
    void UpdateButtons();

    QPointer<QxView> m_view;
    std::unique_ptr<QPrinter> m_printer;
    QPrintPreviewWidget* m_preview = nullptr;
    QPushButton* m_colors = nullptr;
    bool m_printAfterClose = false;
    int m_renders = 0;
    int m_failed = 0;
};
