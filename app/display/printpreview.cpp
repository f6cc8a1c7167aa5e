#include "app/display/printpreview.h"

#include <QHBoxLayout>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/display/scopeview.h"
#include "app/res/commandids.h"
#include "platform/ui/command.h"
#include "platform/ui/controls.h"

QxPrintPreview::QxPrintPreview(QxView& view, QWidget* parent)
    : QDialog(parent), m_view(&view), m_printer(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    setWindowTitle(QStringLiteral("Print Preview"));
    m_printer->setFromTo(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QWidget(this);
    qx::ui::setCtrlId(bar, kIdPreviewBar);
    auto* row = new QHBoxLayout(bar);
    const auto button = [&](const char* text, int id) {
        auto* b = new QPushButton(QString::fromLatin1(text), bar);
        qx::ui::setCtrlId(b, id);
        b->setAutoDefault(false);
        row->addWidget(b);
        return b;
    };
    QPushButton* print = button("&Print...", kIdPreviewPrint);
    QPushButton* zoomIn = button("Zoom &In", kIdPreviewZoomIn);
    QPushButton* zoomOut = button("Zoom &Out", kIdPreviewZoomOut);
    m_colors = button("Colors...", kIdPreviewColors);
    QPushButton* close = button("&Close", kIdPreviewClose);
    row->addStretch(1);
    layout->addWidget(bar);

    m_preview = new QPrintPreviewWidget(m_printer.get(), this);
    layout->addWidget(m_preview, 1);
    connect(m_preview, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter* p) { OnPaintRequested(p); });
    connect(print, &QPushButton::clicked, this, [this] { OnPrint(); });
    connect(zoomIn, &QPushButton::clicked, this, [this] { m_preview->zoomIn(); });
    connect(zoomOut, &QPushButton::clicked, this, [this] { m_preview->zoomOut(); });
    connect(m_colors, &QPushButton::clicked, this, [this] { OnColors(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    resize(800, 600);
    // The first render, so that the buttons know the device's colours.
    Render();
}

QxPrintPreview::~QxPrintPreview()
{
    if (m_printAfterClose && m_view) {
        // After the preview is gone: Print runs the view's print command.
        QPointer<QxView> view = m_view;
        QTimer::singleShot(0, view, [view] {
            if (view)
                view->PrintView();
        });
    }
}

void QxPrintPreview::Render() { m_preview->updatePreview(); }

void QxPrintPreview::OnPaintRequested(QPrinter* printer)
{
    ++m_renders;
    bool ok = false;
    if (m_view && printer)
        ok = qx::ui::guarded("print preview", kCmdPrintPreview, [&] { m_view->PrintTo(*printer); });
    if (!ok)
        ++m_failed;
    UpdateButtons();
}

void QxPrintPreview::UpdateButtons() { m_colors->setEnabled(m_view && m_view->CanChoosePrintColors()); }

void QxPrintPreview::OnColors()
{
    if (!m_view || !m_view->CanChoosePrintColors())
        return;
    m_view->OnPrintTraceColors();
    Render();
}

void QxPrintPreview::OnPrint()
{
    m_printAfterClose = true;
    accept();
}
