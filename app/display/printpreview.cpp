/*
 * Shows a modal print preview for a view and, when Print was chosen, runs the view's print command
 * once the window is gone. Run builds the dialog, checks its printer and starts it; the
 * constructor wires the bar's buttons to the preview widget and to the hooks, then renders once.
 * Every paint request of the widget goes through the render hook and then refreshes the state of
 * the Colors button. Print leaves its choice in m_printAfterClose, which Run reads after the modal
 * loop.
 */
#include "app/display/printpreview.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/res/commandids.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "platform/ui/command.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/mdi.h"
#include "platform/ui/services.h"
#include "platform/ui/widgetservices.h"

QxPrintPreview::QxPrintPreview(QWidget* parent, Hooks hooks)
    : QDialog(parent), m_hooks(std::move(hooks)), m_printer(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    setWindowTitle(QStringLiteral("Print Preview"));
    qx::ui::applyPrintSetup(*m_printer);
    m_printer->setFromTo(1, 1);
    m_printer->setColorMode(QPrinter::Color);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QWidget(this);
    qx::ui::setCtrlId(bar, kIdBar);
    auto* buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(4, 2, 4, 2);
    const auto button = [&](int id, const char* text, const std::function<void()>& clicked) {
        auto* b = new QPushButton(QString::fromLatin1(text), bar);
        qx::ui::setCtrlId(b, id);
        // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could press
        // one of them by accident.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, clicked);
        buttons->addWidget(b);
        return b;
    };
    m_widget = new QPrintPreviewWidget(m_printer.get(), this);
    connect(m_widget, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter* printer) {
        ++m_renders;
        bool ok = false;
        // ok stays false when the printer is null, the render hook is empty or the guarded call is
        // cut short, so all of these count as failed renders.
        const bool returned = qx::ui::guarded("print preview", kCmdPrintPreview,
                                              [&] { ok = printer && m_hooks.render && m_hooks.render(*printer); });
        if (!returned || !ok)
            ++m_failed;
        UpdateColorsButton();
    });
    button(kIdPrint, "&Print...", [this] {
        m_printAfterClose = true;
        accept();
    });
    button(kIdZoomIn, "Zoom &In", [this] { m_widget->zoomIn(); });
    button(kIdZoomOut, "Zoom &Out", [this] { m_widget->zoomOut(); });
    button(kIdColors, "Colors...", [this] {
        // Asked again at the click, because the answer may have changed since the last render set
        // the button's state.
        if (!m_hooks.colorsEnabled || !m_hooks.colorsEnabled())
            return;
        if (m_hooks.colors)
            m_hooks.colors();
        Refresh();
    });
    button(kIdClose, "&Close", [this] { reject(); });
    buttons->addStretch(1);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    layout->addWidget(m_widget, 1);
    resize(900, 700);
    // The first render, so that "Colors..." knows the device's colours.
    Refresh();
}

QxPrintPreview::~QxPrintPreview() = default;

void QxPrintPreview::Refresh() { m_widget->updatePreview(); }

void QxPrintPreview::UpdateColorsButton()
{
    if (QWidget* colors = qx::ui::item(this, kIdColors))
        colors->setEnabled(m_hooks.colorsEnabled && m_hooks.colorsEnabled());
}

bool QxPrintPreview::Run(QWidget* view, Hooks hooks)
{
    if (!view) {
        qx::ui::messageBox(QString::fromLatin1(qxres::loadString(IDS_COMMAND_FAILED)));
        return false;
    }
    const QPointer<QWidget> alive(view);
    std::function<void()> print;
    {
        // On the main window; a view without one (its frame on its own)
        // gives an unowned preview, which its frame cannot take along.
        QWidget* owner = qobject_cast<qx::ui::MainFrame*>(view->window());
        // The preview lives in this inner block so that its window and printer are destroyed
        // before the print command below starts.
        QxPrintPreview preview(owner, std::move(hooks));
        if (!preview.m_printer->isValid()) {
            qx::ui::messageBox(QString::fromLatin1(qxres::loadString(IDS_COMMAND_FAILED)));
            return false;
        }
        // The view may go while the preview runs (its frame closed between
        // two renders): the preview goes with it.
        connect(view, &QObject::destroyed, &preview, &QDialog::reject);
        qx::ui::runModal(preview);
        // The hook is moved out because it would be destroyed with the preview. It stays empty
        // after Close or when the view has gone, and then nothing is printed.
        if (preview.m_printAfterClose && alive)
            print = std::move(preview.m_hooks.print);
    }
    if (print)
        print();
    return true;
}
