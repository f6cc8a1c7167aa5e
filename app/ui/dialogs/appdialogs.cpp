/*
 * Builds a small window for program shutdown and the About box, both laid out from constant
 * control tables and filled in when their onInitDialog runs. The About box takes its system facts
 * through the function objects in QxAboutSources, so other sources can replace the real ones.
 * Memory, disk space and version are read once as the box opens, while the driver report is put
 * together anew at each click of its button. The driver version must be set before that click,
 * since the report compares it with the module's own version text.
 */
#include "app/ui/dialogs/appdialogs.h"

#include <QLabel>
#include <QPixmap>

#include "app/res/images.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/ui/controls/controlkinds.h"
#include "app/ui/controls/label.h"
#include "app/ui/frame/weblinks.h"
#include "platform/memory/physical.h"
#include "platform/module/library.h"
#include "platform/text/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dlgtemplate.h"
#include "platform/ui/services.h"

namespace {

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;

QString loadText(std::uint32_t id) { return QString::fromUtf8(qxres::loadString(id)); }

QPixmap programIcon() { return QPixmap::fromImage(qxres::icon(IDI_PROGRAM)); }

// ---------------------------------------------------------------------------
// Closing window
// ---------------------------------------------------------------------------

constexpr qx::ui::ControlDef kClosingControls[] = {
    {QxClosingIds::kIcon, Ctl::Picture, "", 7, 8, 21, 20, 0},
    {QxClosingIds::kPleaseWait, QxCtl::ColorLabel, "Please wait while Quillscan is closing...", 34, 7, 170, 12, 0},
    {QxClosingIds::kFewMoments, QxCtl::ColorLabel, "This may take a few moments ....", 34, 21, 170, 10, 0},
};
// The null caption goes with the frameless window flag set in the constructor, which leaves no
// title bar to show one.
constexpr qx::ui::DialogTemplate kClosingTemplate{QxClosingIds::IDD, nullptr, 211, 38, kClosingControls};

// ---------------------------------------------------------------------------
// About box
// ---------------------------------------------------------------------------

constexpr qx::ui::ControlDef kAboutControls[] = {
    {QxAboutIds::kIcon, Ctl::Picture, "", 7, 7, 21, 20, 0},
    {QxAboutIds::kVersion, Ctl::Label, "", 36, 8, 170, 18, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Physical memory:", 36, 32, 70, 8, 0},
    {QxAboutIds::kPhysicalMemory, Ctl::Label, "", 110, 32, 96, 8, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Free disk space:", 36, 44, 70, 8, 0},
    {QxAboutIds::kFreeDiskSpace, Ctl::Label, "", 110, 44, 96, 8, 0},
    {QxAboutIds::kWebLink, QxCtl::HyperLink, "", 36, 58, 170, 10, 0},
    {qx::IDOK, Ctl::DefPushButton, "OK", 214, 7, 70, 14, 0},
    {QxAboutIds::kSystemInformation, Ctl::PushButton, "System Information", 214, 25, 70, 14, 0},
    {QxAboutIds::kDriverInformation, Ctl::PushButton, "Driver information", 214, 43, 70, 14, 0},
};
constexpr qx::ui::DialogTemplate kAboutTemplate{QxAboutIds::IDD, "About Quillscan", 291, 76, kAboutControls};

}  // namespace

// ---------------------------------------------------------------------------
// CClosingDlg
// ---------------------------------------------------------------------------

CClosingDlg::CClosingDlg() : Dialog((QxRegisterControlKinds(), &kClosingTemplate), nullptr)
{
    // setWindowFlags replaces the whole set of flags, so every flag the window needs has to be in
    // this one expression.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
}

bool CClosingDlg::onInitDialog()
{
    if (auto* icon = qx::ui::item<QLabel>(this, QxClosingIds::kIcon))
        icon->setPixmap(programIcon());
    if (auto* l = qx::ui::item<CLabel>(this, QxClosingIds::kPleaseWait)) {
        l->SetFontSize(16);
        l->SetFontBold(true);
        l->SetTextColor(QColor(0, 0, 128));
    }
    if (auto* l = qx::ui::item<CLabel>(this, QxClosingIds::kFewMoments)) {
        l->SetFontSize(14);
        l->SetTextColor(QColor(0, 128, 0));
    }
    return Dialog::onInitDialog();
}

// The caller owns the window through the pointer. A second call with the pointer already set does
// nothing, and the pointer stays set even when create fails, so a later call does not try again.
void QxShowClosingDialog(std::unique_ptr<CClosingDlg>& window)
{
    if (window)
        return;
    window = std::make_unique<CClosingDlg>();
    if (!window->create())
        return;
    // repaint draws at once, whereas update would wait for the event loop, which may not run again
    // while the program shuts down.
    window->repaint();
}

// ---------------------------------------------------------------------------
// CAboutDlg
// ---------------------------------------------------------------------------

QxAboutSources QxAboutSources::System()
{
    QxAboutSources s;
    s.isLoaded = [](std::string_view module) { return qx::isLoaded(module); };
    s.modulePath = [](std::string_view module) { return qx::loadedModulePath(module).string(); };
    s.moduleVersion = [](std::string& out, std::string_view module) { return GetModuleVersionText(out, module); };
    s.physicalMemory = [] { return qx::physicalMemoryBytes(); };
    s.freeDiskSpace = [] { return GetDiskFreeSpace64(""); };
    return s;
}

// The comma expression registers the control kinds before Dialog receives the template, which uses
// one of them for the web link.
CAboutDlg::CAboutDlg(QWidget* parent, QxAboutSources sources)
    : Dialog((QxRegisterControlKinds(), &kAboutTemplate), parent), m_sources(std::move(sources))
{}

void CAboutDlg::SetDriverVersion(std::int16_t major, std::int16_t minor)
{
    m_driverMajor = major;
    m_driverMinor = minor;
}

bool CAboutDlg::onInitDialog()
{
    if (auto* icon = qx::ui::item<QLabel>(this, QxAboutIds::kIcon))
        icon->setPixmap(programIcon());
    // Physical memory in kB, counted in 64 bits.
    const std::uint64_t memory = m_sources.physicalMemory ? m_sources.physicalMemory() : 0;
    // The integer division drops any part of a kilobyte: 8589934592 bytes give 8388608. Without a
    // memory source the figure is 0.
    qx::ui::setItemText(
        this, QxAboutIds::kPhysicalMemory,
        QString::fromStdString(qx::format(qxres::loadString(IDS_ABOUT_PHYSICAL_MEMORY), memory / 1024)));
    // -1 stands for unavailable, whether the source is missing or returned it. A result of 0 is a
    // real value and is formatted as a size.
    const std::int64_t free = m_sources.freeDiskSpace ? m_sources.freeDiskSpace() : -1;
    qx::ui::setItemText(this, QxAboutIds::kFreeDiskSpace,
                        free == -1 ? loadText(IDS_ABOUT_UNAVAILABLE) : QString::fromStdString(FormatByteSize(free)));
    qx::ui::setItemText(this, QxAboutIds::kVersion, QString::fromStdString(FormatVersionText(false, m_edition)));
    if (auto* link = qx::ui::item<CHyperLink>(this, QxAboutIds::kWebLink)) {
        link->SetURL(QString::fromUtf8(kQxMakerWebAddress));
        link->SizeToText();
    }
    return Dialog::onInitDialog();
}

// Returns an empty string when Boardcap is not loaded, which the caller takes as nothing to
// report. Otherwise the Boardcap section comes first, followed by a section for each driver found.
QString CAboutDlg::DriverReport() const
{
    const auto loaded = [this](std::string_view m) { return m_sources.isLoaded && m_sources.isLoaded(m); };
    const std::string unknown = qxres::loadString(IDS_UNKNOWN);
    const auto path = [&](std::string_view m) {
        std::string p = m_sources.modulePath ? m_sources.modulePath(m) : std::string();
        return p.empty() ? unknown : p;
    };
    // A missing source, a failed query and an empty result all end as the same "unknown" text, so
    // the report has no blank fields.
    const auto version = [&](std::string_view m) {
        std::string v;
        if (!m_sources.moduleVersion || !m_sources.moduleVersion(v, m) || v.empty())
            return unknown;
        return v;
    };
    if (!loaded("Boardcap"))
        return {};
    std::string text =
        qx::format("Boardcap path:\t\t%s\nBoardcap version:\t\t%s\n\n", path("Boardcap"), version("Boardcap"));
    // Only one of these two modules is reported, and cardlink wins if both are loaded. With
    // neither, the section is left out.
    const char* driver = loaded("cardlink") ? "cardlink" : loaded("mockcard") ? "mockcard" : nullptr;
    if (driver) {
        const auto minor = static_cast<std::uint16_t>(m_driverMinor);
        // The minor value packs two numbers, the low byte printed first. Major 2 with minor 0x0503
        // gives "2.03.05".
        const std::string reported = qx::format("%d.%02d.%02d", m_driverMajor, minor & 0xFF, (minor >> 8) & 0xFF);
        std::string shown = version(driver);
        // The reported version is added in brackets only when it differs from the module's text,
        // which includes the case where that text is "unknown".
        if (shown != reported)
            shown += " (" + reported + ")";
        text += qx::format("Ostrasense driver path:\t%s\nOstrasense driver version:\t%s\n\n", path(driver), shown);
    }
    if (loaded("wavelink"))
        text += qx::format("Synthora driver path:\t%s\nSynthora driver version:\t%s\n", path("wavelink"),
                           version("wavelink"));
    return QString::fromStdString(text);
}

bool CAboutDlg::onCommand(std::uint32_t id, int code)
{
    if (code == qx::ui::BN_CLICKED && id == static_cast<std::uint32_t>(QxAboutIds::kDriverInformation)) {
        OnDriverInformation();
        return true;
    }
    if (code == qx::ui::BN_CLICKED && id == static_cast<std::uint32_t>(QxAboutIds::kSystemInformation))
        return true;  // no action
    // Everything else, including the OK button, is left to the base class.
    return Dialog::onCommand(id, code);
}

void CAboutDlg::OnDriverInformation()
{
    const QString report = DriverReport();
    if (report.isEmpty()) {
        // With nothing to report, the button is disabled instead of opening an empty message box.
        qx::ui::enableItem(this, QxAboutIds::kDriverInformation, false);
        return;
    }
    qx::ui::messageBox(report, {}, qx::MB_OK | qx::MB_ICONINFORMATION, this);
}
