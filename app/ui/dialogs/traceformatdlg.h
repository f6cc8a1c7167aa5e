#pragma once
// Two small modal dialogs of a channel's pages.
//
// QxTraceFormatDlg ("Format trace", template 404): five line styles and five
//   pen widths as two exclusive rows of checkable buttons, with a preview
//   of a horizontal line in the trace's colour on the display's
//   background, drawn by the traces' own pen rule (QxTracePen). The caller
//   sets the members, runs it, and reads them back after "Apply".
// QxEngUnitsDlg ("Engineering units", template 444): the channel's unit
//   text (at most four characters, "Un" when empty) and factor (its
//   absolute value; 0 becomes 1; text without a number is refused).
//
// Threads: the GUI thread only.
#include <QWidget>
#include <cstdint>
#include <string>

#include "platform/ui/dialog.h"

class QxChannel;

namespace QxTraceFormatIds {
inline constexpr int IDD = 404;
inline constexpr int kPreview = 1229;
inline constexpr int kStyles[5] = {1139, 1147, 1149, 1152, 1154};  // solid .. dash-dot-dot
inline constexpr int kWidths[5] = {1156, 1158, 1157, 1159, 1160};  // 1 .. 5
}  // namespace QxTraceFormatIds

class QxTraceFormatDlg final : public qx::ui::Dialog {
    Q_OBJECT
public:
    explicit QxTraceFormatDlg(QWidget* parent = nullptr);

    std::int32_t m_style = 0;  // 0..4
    std::int32_t m_width = 1;  // 1..5
    std::uint32_t m_background = 0;
    std::uint32_t m_penColor = 0xFFFFFF;

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    void onOK() override;

private:
    void ShowChecks();
};

// The preview of the format dialog (control 1229).
class QxTraceFormatPreview final : public QWidget {
    Q_OBJECT
public:
    QxTraceFormatPreview(QxTraceFormatDlg& dialog, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QxTraceFormatDlg& m_dialog;
};

namespace QxEngUnitsIds {
inline constexpr int IDD = 444;
inline constexpr int kUnits = 1361;
inline constexpr int kFactor = 1362;
}  // namespace QxEngUnitsIds

class QxEngUnitsDlg final : public qx::ui::Dialog {
    Q_OBJECT
public:
    QxEngUnitsDlg(double factor, const std::string& units, QWidget* parent = nullptr);

    double m_factor;
    std::string m_units;

protected:
    bool onInitDialog() override;
    void onOK() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The factor field read back: |number|, 0 -> 1; none without a number.
    std::optional<double> ReadFactor() const;
};

// Runs the units dialog for a channel; after OK the channel takes the
// factor and the text. False after Cancel.
bool QxRunEngUnitsDialog(QxChannel& channel);
