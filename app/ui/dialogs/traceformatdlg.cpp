/*
 * Two small modal dialogs for a trace: one picks line style and pen width with a live preview, the
 * other edits a channel's unit name and scale factor. In the first, a click stores the choice in
 * the dialog's fields, the buttons are set again from those fields, and the preview repaints by
 * reading them through its reference to the dialog. The second works on copies and replaces them
 * when OK finds a usable factor. QxRunEngUnitsDialog carries the values from the channel into that
 * dialog and, after OK, back.
 */
#include "app/ui/dialogs/traceformatdlg.h"

#include <qdrawutil.h>
#include <QAbstractButton>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <array>
#include <cmath>

#include "app/core/helpers.h"
#include "app/display/scopedisplay.h"
#include "app/model/channel.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/ui/controls/controlkinds.h"
#include "platform/gfx/gfx.h"
#include "platform/text/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace Id = QxTraceFormatIds;

namespace {

// A group of five push-like choices in a row (the styles, the widths).
constexpr std::array<qx::ui::ControlDef, 6> choiceRow(const char* title, std::int16_t y, const int (&ids)[5],
                                                      const char* const (&texts)[5])
{
    std::array<qx::ui::ControlDef, 6> out{};
    out[0] = {qx::ui::IDC_STATIC, Ctl::GroupBox, title, 4, y, 116, 26, 0};
    // Buttons are 20 wide at a pitch of 22, so they start at 8, 30, 52, 74 and 96. The last ends
    // at 116, inside the box that spans 4 to 120.
    for (std::size_t i = 0; i < 5; ++i)
        out[1 + i] = {ids[i],
                      Ctl::PushLikeCheck,
                      texts[i],
                      static_cast<std::int16_t>(8 + 22 * i),
                      static_cast<std::int16_t>(y + 10),
                      20,
                      12,
                      0};
    return out;
}

// The position in this row is the value of m_style, 0 to 4.
constexpr const char* kStyleTexts[5] = {"___", "_ _", "...", "_.", "_.."};
// Here the value is the position plus one, so the first button means m_width 1.
constexpr const char* kWidthTexts[5] = {"1", "2", "3", "4", "5"};

constexpr qx::ui::ControlDef kFormatOtherControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Preview:", 4, 60, 40, 8, 0},
    {Id::kPreview, Ctl::Label, "", 4, 70, 116, 16, 0},
    {qx::ui::IDOK, Ctl::DefPushButton, "Apply", 126, 4, 44, 14, 0},
    {qx::ui::IDCANCEL, Ctl::PushButton, "Cancel", 126, 22, 44, 14, 0},
};
constexpr auto kFormatControls =
    qx::ui::joinControls(choiceRow("Style", 2, Id::kStyles, kStyleTexts),
                         choiceRow("Pen width", 30, Id::kWidths, kWidthTexts), std::to_array(kFormatOtherControls));
constexpr qx::ui::DialogTemplate kFormatTemplate{Id::IDD, "Format trace", 176, 90, kFormatControls};

constexpr qx::ui::ControlDef kUnitsControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Units", 4, 6, 30, 8, 0},
    {QxEngUnitsIds::kUnits, Ctl::Edit, "", 40, 4, 40, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Factor", 4, 22, 30, 8, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "1 V ==>", 40, 22, 30, 8, 0},
    {QxEngUnitsIds::kFactor, Ctl::Edit, "", 72, 20, 50, 12, 0},
    {qx::ui::IDOK, Ctl::DefPushButton, "OK", 130, 4, 44, 14, 0},
    {qx::ui::IDCANCEL, Ctl::PushButton, "Cancel", 130, 22, 44, 14, 0},
};
constexpr qx::ui::DialogTemplate kUnitsTemplate{QxEngUnitsIds::IDD, "Engineering units", 180, 40, kUnitsControls};

// Runs the registration while the constructor argument is evaluated, and so ahead of the Dialog
// base constructor that receives the template. The address stays valid because a reference
// template argument must name an object with static storage.
template <const qx::ui::DialogTemplate& T>
const qx::ui::DialogTemplate* Template()
{
    QxRegisterControlKinds();
    return &T;
}

}  // namespace

// ---------------------------------------------------------------------------
// Format trace

QxTraceFormatDlg::QxTraceFormatDlg(QWidget* parent) : Dialog(Template<kFormatTemplate>(), parent) {}

bool QxTraceFormatDlg::onInitDialog()
{
    Dialog::onInitDialog();
    // The preview takes the place of its static.
    if (QWidget* placeholder = qx::ui::item<QWidget>(this, Id::kPreview)) {
        // Parented to the dialog, which therefore outlives the reference the preview holds to it.
        auto* preview = new QxTraceFormatPreview(*this, this);
        preview->setGeometry(placeholder->geometry());
        // The placeholder goes after its geometry has been read and before its id passes on, so a
        // lookup of kPreview finds one widget, the new one.
        delete placeholder;
        qx::ui::setCtrlId(preview, Id::kPreview);
        preview->show();
    }
    ShowChecks();
    return true;
}

// Makes both rows exclusive by setting all ten buttons from the two fields. A field outside its
// range leaves its row with no button down.
void QxTraceFormatDlg::ShowChecks()
{
    for (int i = 0; i < 5; ++i) {
        qx::ui::setItemCheck(this, Id::kStyles[i], i == m_style ? 1 : 0);
        qx::ui::setItemCheck(this, Id::kWidths[i], i + 1 == m_width ? 1 : 0);
    }
    if (QWidget* preview = qx::ui::item<QWidget>(this, Id::kPreview))
        preview->update();
}

bool QxTraceFormatDlg::onCommand(std::uint32_t id, int code)
{
    if (code == qx::ui::BN_CLICKED)
        for (int i = 0; i < 5; ++i) {
            if (static_cast<int>(id) == Id::kStyles[i]) {
                // The field is set before ShowChecks, which then also keeps a button down when the
                // user clicks the one already chosen.
                m_style = i;
                ShowChecks();
                return true;
            }
            if (static_cast<int>(id) == Id::kWidths[i]) {
                m_width = i + 1;
                ShowChecks();
                return true;
            }
        }
    return Dialog::onCommand(id, code);
}

// Nothing is left to copy, as the clicks have already changed the fields. Cancel does not undo
// them, so a caller has to go by the dialog result.
void QxTraceFormatDlg::onOK() { endDialog(qx::ui::IDOK); }

QxTraceFormatPreview::QxTraceFormatPreview(QxTraceFormatDlg& dialog, QWidget* parent)
    : QWidget(parent), m_dialog(dialog)
{}

void QxTraceFormatPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    qDrawShadePanel(&p, r, palette(), true, 1);
    p.fillRect(r.adjusted(1, 1, -1, -1), qx::colorFromOle(m_dialog.m_background));
    // A style outside 0 to 4 is drawn as style 0; the dialog's own field is not changed.
    const int style = m_dialog.m_style >= 1 && m_dialog.m_style <= 4 ? m_dialog.m_style : 0;
    p.setPen(TracePen(m_dialog.m_penColor, style, m_dialog.m_width));
    // Lets the background fill show through the gaps of a broken line.
    p.setBackgroundMode(Qt::TransparentMode);
    const int y = r.top() + r.height() / 2;
    p.drawLine(r.left() + 2, y, r.right() - 2, y);
}

// ---------------------------------------------------------------------------
// Engineering units

QxEngUnitsDlg::QxEngUnitsDlg(double factor, const std::string& units, QWidget* parent)
    : Dialog(Template<kUnitsTemplate>(), parent), m_factor(factor), m_units(units)
{}

bool QxEngUnitsDlg::onInitDialog()
{
    Dialog::onInitDialog();
    qx::ui::setItemText(this, QxEngUnitsIds::kFactor, QString::fromStdString(qx::format("%f", m_factor)));
    qx::ui::setItemText(this, QxEngUnitsIds::kUnits, QString::fromStdString(m_units));
    // The dialog filters the field's events to tidy the number when the focus leaves it.
    if (QWidget* factor = qx::ui::item<QWidget>(this, QxEngUnitsIds::kFactor))
        factor->installEventFilter(this);
    return true;
}

// Gives a positive finite factor, or nothing if the text has no number at its start. The sign is
// dropped, so "-2.5" reads as 2.5. Zero and values that overflow, such as "1e999", become 1.
std::optional<double> QxEngUnitsDlg::ReadFactor() const
{
    const std::string text = qx::ui::itemText(this, QxEngUnitsIds::kFactor).toStdString();
    if (!HasLeadingNumber(text))
        return std::nullopt;
    double v = std::fabs(std::strtod(text.c_str(), nullptr));
    if (v == 0.0 || !std::isfinite(v))
        v = 1.0;
    return v;
}

bool QxEngUnitsDlg::eventFilter(QObject* watched, QEvent* e)
{
    // Shows the factor as it will be taken: "-2.50" turns into "2.5". Text without a number is
    // left for onOK to refuse. The event goes on to the base class in either case.
    if (e->type() == QEvent::FocusOut)
        if (const std::optional<double> v = ReadFactor())
            qx::ui::setItemText(this, QxEngUnitsIds::kFactor, QString::fromStdString(qx::format("%g", *v)));
    return Dialog::eventFilter(watched, e);
}

void QxEngUnitsDlg::onOK()
{
    // The factor is checked before anything is taken: text without a
    // number is refused and the dialog stays open.
    const std::optional<double> factor = ReadFactor();
    if (!factor) {
        qx::ui::beep();
        // Puts back the last accepted factor, so another OK can succeed at once.
        qx::ui::setItemText(this, QxEngUnitsIds::kFactor, QString::fromStdString(qx::format("%g", m_factor)));
        return;
    }
    QString units = qx::ui::itemText(this, QxEngUnitsIds::kUnits).trimmed();
    // Too long a name is cut to four characters with a message, and OK still goes through.
    if (units.size() > 4) {
        units = units.left(4);
        qx::ui::messageBox(
            QString::fromStdString(qx::ui::formatText(qxres::loadString(IDS_UNITS_TOO_LONG), units.toStdString())));
    }
    // Tested after trimming, so a name of blanks gets the default too.
    if (units.isEmpty())
        units = QString::fromUtf8(qxres::loadString(IDS_UNITS_DEFAULT));
    // Both members change together once the checks are past; a refused factor leaves them as they
    // were.
    m_units = units.toStdString();
    m_factor = *factor;
    endDialog(qx::ui::IDOK);
}

// Returns true if the values were taken over. On any result other than OK the channel is not
// touched.
bool QxRunEngUnitsDialog(QxChannel& channel)
{
    QxEngUnitsDlg dlg(channel.GetUnitFactor(), channel.GetUnits());
    if (dlg.doModal() != qx::ui::IDOK)
        return false;
    channel.SetUnitFactor(dlg.m_factor);
    channel.SetUnits(dlg.m_units);
    return true;
}
