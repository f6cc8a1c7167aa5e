// The viewer's main dialog: a parameter file chosen on the command line or
// with "Select ...", a range of its records listed in a report list, and
// the text export of that range.
#pragma once

#include <QIcon>
#include <QString>
#include <cstdint>

#include "components/wfpfile/wfpfile.h"
#include "platform/ui/dialog.h"

class QAction;

namespace metrobrowse {

// The texts of the viewer (string table) and its icon.
void registerViewerStrings();
QIcon programIcon();

class AboutDlg : public qx::ui::Dialog {
    Q_OBJECT
public:
    explicit AboutDlg(QWidget* parent = nullptr);

protected:
    bool onInitDialog() override;
};

class MetroBrowseDlg : public qx::ui::Dialog {
    Q_OBJECT
public:
    // `commandLine` is what followed the program's name.
    explicit MetroBrowseDlg(const QString& commandLine = {}, QWidget* parent = nullptr);

    const QString& commandLineFile() const { return fileName_; }
    bool fileLoaded() const { return loaded_; }
    const wfp::Header& header() const { return header_; }
    // Whether the startup load or file choice is still to come.
    bool firstPaintPending() const { return firstPaint_; }
    // The about item of the window's menu (the system menu's stand-in).
    QAction* aboutAction() const { return aboutAction_; }

    // The steps the controls trigger, callable directly.
    void loadFile(const QString& path);
    void refresh();
    void selectFile();
    void saveAsText();
    // A system-menu command: 16 to 31 open the About box; false for others.
    bool onSysCommand(int id);

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    void onOK() override {}
    void paintEvent(QPaintEvent* e) override;

private:
    void onFirstPaint();
    bool onRecordArrow(int spinId, int delta);
    std::uint32_t editNumber(int id) const;

    QString fileName_;  // from the command line
    bool firstPaint_ = true;
    bool loaded_ = false;
    wfp::Header header_;
    QIcon icon_;
    QAction* aboutAction_ = nullptr;
};

}  // namespace metrobrowse
