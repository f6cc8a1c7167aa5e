/*
 * Puts up three start-up windows: a picture centred on the screen and two small dialogs laid out
 * by the constant tables below. The picture window registers itself as the current splash when it
 * is shown and gives that up when it is destroyed. The requirements dialog keeps its link and
 * details in members, so they can be set before its controls exist, and onInitDialog() copies them
 * into the controls. The demo notice turns its check box into a profile value when OK is pressed.
 */
#include "app/ui/frame/startupwindows.h"

#include <QPainter>

#include "app/core/appprofile.h"
#include "app/res/images.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/controls/label.h"
#include "platform/ui/appfont.h"
#include "platform/ui/controls.h"
#include "platform/ui/dlgtemplate.h"
#include "platform/ui/widgetservices.h"

namespace {

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;

namespace Req = QxSystemRequirementsIds;
// ColorLabel and HyperLink are the program's own control kinds, so the constructor calls
// QxRegisterControlKinds() in a comma expression before it hands this template to the base class.
// The rows keep a margin of 7 units in the 330-unit width (7 + 316 = 323), and the edit field ends
// at 42 + 45 = 87, inside the group box that ends at 31 + 62 = 93.
constexpr qx::ui::ControlDef kRequirementsControls[] = {
    {Req::kMessage, QxCtl::ColorLabel,
     "Some of the system DLLs are not of required version.\nThe application will be terminated.", 7, 7, 316, 20, 0},
    {qx::ui::IDC_STATIC, Ctl::GroupBox, "Details:", 7, 31, 316, 62, 0},
    {Req::kDetails, Ctl::Edit, "", 13, 42, 304, 45, F::Multiline | F::ReadOnly},
    {qx::ui::IDC_STATIC, Ctl::Label,
     "NOTE: System DLLs can be upgraded by installing Microsoft(r) Internet Explorer(r) version 4.01 or higher.", 7, 98,
     316, 18, 0},
    {Req::kLink, QxCtl::HyperLink, "", 7, 119, 316, 10, 0},
    {qx::IDOK, Ctl::DefPushButton, "OK", 137, 135, 56, 14, 0},
};
constexpr qx::ui::DialogTemplate kRequirementsTemplate{Req::IDD, "System requirements", 330, 156,
                                                       kRequirementsControls};

namespace Demo = QxDemoNoticeIds;
constexpr qx::ui::ControlDef kDemoControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Please note that\n  Demo Mode is for Ostrasense products only.", 10, 10, 170, 20,
     0},
    {Demo::kDontShowAgain, Ctl::CheckBox, "Don't Show This Again", 10, 38, 110, 10, 0},
    {qx::IDOK, Ctl::DefPushButton, "OK", 130, 36, 50, 14, 0},
};
constexpr qx::ui::DialogTemplate kDemoTemplate{Demo::IDD, "Quillscan", 190, 58, kDemoControls};

}  // namespace

// ---------------------------------------------------------------------------
// QxSplashWnd
// ---------------------------------------------------------------------------

QxSplashWnd::QxSplashWnd() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {}

QxSplashWnd::~QxSplashWnd()
{
    // Another splash may have registered since, so the entry is cleared only while it still names
    // this window.
    if (qx::ui::splashWindow() == this)
        qx::ui::setSplashWindow(nullptr);
}

bool QxSplashWnd::CreateSplash(QWidget* parent) { return CreateSplash(qxres::splashImage(), parent); }

bool QxSplashWnd::CreateSplash(const QImage& bitmap, QWidget* parent)
{
    // Tested before anything is changed, so a failed call leaves the window as it was.
    if (bitmap.isNull())
        return false;
    m_bitmap = bitmap;
    // setParent() with a parent alone would embed the picture as a child widget. Passing the flags
    // with Qt::Window keeps it a top-level window that the parent owns. It also hides the widget,
    // so show() has to come later.
    if (parent)
        setParent(parent, windowFlags() | Qt::Window);
    setCursor(Qt::ArrowCursor);
    setFixedSize(m_bitmap.size());
    const qx::ui::ScreenInfo screen = qx::ui::screenInfo();
    // A picture 600 pixels wide on a screen of 1920 starts at (1920 - 600) / 2 = 660. One larger
    // than the screen gets a negative start and overhangs on both sides.
    move((screen.width - m_bitmap.width()) / 2, (screen.height - m_bitmap.height()) / 2);
    qx::ui::setSplashWindow(this);
    show();
    return true;
}

void QxSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, m_bitmap);
}

// ---------------------------------------------------------------------------
// CIEDlg
// ---------------------------------------------------------------------------

CIEDlg::CIEDlg(QWidget* parent) : Dialog((QxRegisterControlKinds(), &kRequirementsTemplate), parent) {}

void CIEDlg::SetLink(const QString& url)
{
    m_link = url;
    // Before the window is built the link is kept for its start.
    if (auto* link = qx::ui::findItem<CHyperLink>(this, Req::kLink))
        link->SetURL(url);
}

void CIEDlg::SetDetails(const QString& details)
{
    m_details = details;
    // Before the build there is no control to write to. The member then carries the text until
    // onInitDialog().
    if (isBuilt())
        qx::ui::setItemText(this, Req::kDetails, details);
}

// Hands over whatever the setters stored before the controls existed; values never set arrive as
// empty strings. The base class runs last and supplies the result.
bool CIEDlg::onInitDialog()
{
    if (auto* label = qx::ui::item<CLabel>(this, Req::kMessage))
        label->SetFontBold(true);
    if (auto* link = qx::ui::item<CHyperLink>(this, Req::kLink)) {
        link->SetURL(m_link);
        link->SizeToText();
    }
    qx::ui::setItemText(this, Req::kDetails, m_details);
    return Dialog::onInitDialog();
}

// ---------------------------------------------------------------------------
// CShowOpenDemoDialog
// ---------------------------------------------------------------------------

CShowOpenDemoDialog::CShowOpenDemoDialog(QWidget* parent) : Dialog(&kDemoTemplate, parent) {}

void CShowOpenDemoDialog::onOK()
{
    const bool dontShow = qx::ui::itemCheck(this, Demo::kDontShowAgain) == 1;
    // Within this class only OK writes the value, so a notice closed another way leaves the stored
    // setting alone.
    QxAppProfile::WriteProfileString("Application", "ShowDemoOpenDialog", dontShow ? "false" : "true");
    endDialog(qx::IDOK);
}
