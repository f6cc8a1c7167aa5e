#pragma once
// The windows start-up shows: the splash window, the system-requirements
// dialog and the emulator-mode notice.
#include <QImage>
#include <QString>
#include <QWidget>

#include "platform/ui/dialog.h"

// The splash: a frameless window exactly the size of the splash picture
// (bitmap 143), centred on the screen, with the arrow cursor. While it is
// shown, message boxes hide it.
class QxSplashWnd : public QWidget {
    Q_OBJECT
public:
    QxSplashWnd();
    ~QxSplashWnd() override;

    // Creates and shows the window; false when the picture cannot be loaded.
    bool CreateSplash(QWidget* parent = nullptr);
    // The same with a given picture.
    bool CreateSplash(const QImage& bitmap, QWidget* parent = nullptr);
    const QImage& Bitmap() const { return m_bitmap; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage m_bitmap;
};

namespace QxSystemRequirementsIds {
inline constexpr int IDD = 446;
inline constexpr int kLink = 1368;
inline constexpr int kMessage = 1369;
inline constexpr int kDetails = 1370;
}  // namespace QxSystemRequirementsIds

// "System requirements": told to the user before the program ends because a
// system library is too old. Start-up sets the link and the details and
// runs it modally.
class CIEDlg : public qx::ui::Dialog {
    Q_OBJECT
public:
    explicit CIEDlg(QWidget* parent = nullptr);

    // The link target, handed to the dialog's hyperlink.
    void SetLink(const QString& url);
    // The details; shown at once when the dialog exists, else when it opens.
    void SetDetails(const QString& details);
    QString Details() const { return m_details; }

protected:
    bool onInitDialog() override;

private:
    QString m_details;
    QString m_link;
};

namespace QxDemoNoticeIds {
inline constexpr int IDD = 475;
inline constexpr int kDontShowAgain = 1365;
}  // namespace QxDemoNoticeIds

// The emulator-mode notice. OK stores the profile value
// "Application"/"ShowDemoOpenDialog": "false" when "Don't Show This Again"
// is checked, else "true".
class CShowOpenDemoDialog : public qx::ui::Dialog {
    Q_OBJECT
public:
    explicit CShowOpenDemoDialog(QWidget* parent = nullptr);

protected:
    void onOK() override;
};
