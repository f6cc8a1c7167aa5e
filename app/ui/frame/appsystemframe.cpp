/*
 * Passes requests from the model's systems on to the main window. Spectrum windows, activation and
 * SuperRes changes go to the main frame, scope and decimated displays are built from the
 * application's document templates, and the configuration goes through two callbacks.
 */
#include "app/ui/frame/appsystemframe.h"

#include "app/display/fftview.h"
#include "app/model/system.h"
#include "app/model/systemview.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "platform/ui/guithread.h"
#include "platform/ui/mdi.h"

// The main frame is kept by reference, so it must outlive this object.
QxAppSystemFrame::QxAppSystemFrame(QxMainFrame& main, std::function<void()> save, std::function<void()> restore)
    : m_main(main), m_save(std::move(save)), m_restore(std::move(restore))
{}

bool QxAppSystemFrame::ActivateSystemDisplay(const std::string& systemName)
{
    QX_ASSERT_GUI_THREAD();
    return m_main.ActivateSystemDisplay(systemName);
}

void QxAppSystemFrame::NewDisplay() { m_main.routeMainCommand(QxSystemCommand::kNewDisplay); }

IQxSystemView* QxAppSystemFrame::OpenView(QxSystem& system, QxViewKind kind)
{
    QX_ASSERT_GUI_THREAD();
    if (kind == QxViewKind::SpectrumView) {
        // One way for every spectrum window: on the system's display.
        const std::string name = system.GetSystemName();
        return m_main.OpenSpectrumView(&name);
    }
    QxApplication* app = QxGetApp();
    if (!app)
        return nullptr;
    qx::ui::DocTemplate* t = nullptr;
    switch (kind) {
        case QxViewKind::ScopeDisplay:
            t = app->SystemTemplate();
            break;
        case QxViewKind::DecimatedDisplay:
            t = app->DecimatedTemplate();
            break;
        // Any other kind leaves the template null, so no frame is made and the result is null.
        default:
            break;
    }
    qx::ui::ChildFrame* frame = t ? t->createFrame(m_main, system) : nullptr;
    // Null also comes back when the frame's view does not implement IQxSystemView.
    return frame ? dynamic_cast<IQxSystemView*>(frame->view()) : nullptr;
}

void QxAppSystemFrame::RefreshInfoView() { m_main.RefreshInfoView(); }

void QxAppSystemFrame::ApplySuperResFactor(QxSystem& system, std::uint32_t factor)
{
    QX_ASSERT_GUI_THREAD();
    // A system that does not implement IQxFrameSystem is skipped silently.
    if (auto* s = dynamic_cast<IQxFrameSystem*>(&system))
        m_main.ApplySuperResFactor(factor, s, true);
}

bool QxAppSystemFrame::SaveLastConfiguration()
{
    QX_ASSERT_GUI_THREAD();
    // False means no callback was given; true means it ran, since a void callback cannot report
    // failure.
    if (!m_save)
        return false;
    m_save();
    return true;
}

void QxAppSystemFrame::RestoreLastConfiguration()
{
    QX_ASSERT_GUI_THREAD();
    // Calling an empty std::function would throw std::bad_function_call.
    if (m_restore)
        m_restore();
}
