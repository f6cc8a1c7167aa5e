#pragma once
// Dialogs of the application object: the please-wait window shown while the
// main window closes (CClosingDlg) and the About box with its driver report
// (CAboutDlg).
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/core/helpers.h"
#include "platform/ui/dialog.h"

namespace QxClosingIds {
inline constexpr int IDD = 474;
inline constexpr int kPleaseWait = 1509;
inline constexpr int kFewMoments = 1510;
inline constexpr int kIcon = 1511;
}  // namespace QxClosingIds

// The closing window: no caption, the program icon and two coloured labels.
// Modeless, without owner, above the other windows.
class CClosingDlg : public qx::ui::Dialog {
    Q_OBJECT
public:
    CClosingDlg();

protected:
    bool onInitDialog() override;
};

// Creates the closing window the first time (it then stays in `window`,
// which its owner keeps until it ends), shows it and paints it at once.
void QxShowClosingDialog(std::unique_ptr<CClosingDlg>& window);

namespace QxAboutIds {
inline constexpr int IDD = 100;
inline constexpr int kPhysicalMemory = 1021;
inline constexpr int kFreeDiskSpace = 1023;
inline constexpr int kVersion = 1162;
inline constexpr int kWebLink = 1258;
inline constexpr int kSystemInformation = 1012;
inline constexpr int kDriverInformation = 1321;
inline constexpr int kIcon = 1322;
}  // namespace QxAboutIds

// What the About box reads of the machine and of the loaded libraries;
// tests give it a fake module table.
struct QxAboutSources {
    std::function<bool(std::string_view module)> isLoaded;
    // The module's path; "" when it is not known.
    std::function<std::string(std::string_view module)> modulePath;
    std::function<bool(std::string& out, std::string_view module)> moduleVersion;
    std::function<std::uint64_t()> physicalMemory;  // bytes
    std::function<std::int64_t()> freeDiskSpace;    // bytes of the current folder's disk; -1 unknown

    // The running system's.
    static QxAboutSources System();
};

class CAboutDlg : public qx::ui::Dialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr, QxAboutSources sources = QxAboutSources::System());

    // The card driver's version as it reported it to the application:
    // major, and minor with the minor number in its low byte and the build
    // in its high byte.
    void SetDriverVersion(std::int16_t major, std::int16_t minor);
    void SetEdition(QxEdition edition) { m_edition = edition; }

    // The driver report; empty when the capability library is not loaded.
    QString DriverReport() const;

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;

private:
    void OnDriverInformation();

    QxAboutSources m_sources;
    std::int16_t m_driverMajor = 0;
    std::int16_t m_driverMinor = 0;
    QxEdition m_edition = QxEdition::Professional;
};
