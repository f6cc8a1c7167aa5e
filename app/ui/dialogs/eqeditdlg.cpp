/*
 * Edits an equation or a duration in a small modal dialog and lets the parser judge the text
 * before the dialog may close. The parser library calls RunEditor through the hook that
 * QxEquationEditorInstall sets; RunEditor picks the dialog by kind and runs it. The shared base
 * class fills the edit and handles OK, while the derived classes differ in their template and in
 * the parser call behind Check. Refusals travel as the parser's error text, which has to be
 * fetched right after the failing call.
 */
#include "app/ui/dialogs/eqeditdlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QThread>
#include <array>

#include "components/include/eqparser.h"
#include "platform/com/errortext.h"
#include "platform/ui/controls.h"

using qx::ui::Ctl;
namespace Id = QxEquationEditIds;

namespace {

// The equation and duration editors differ in their prompt only.
constexpr std::array<qx::ui::ControlDef, 5> editorControls(const char* prompt)
{
    // Both templates use the same control ids, which lets the base class reach the edit and the
    // message line without knowing which editor it is.
    return {{
        {qx::ui::IDC_STATIC, Ctl::Label, prompt, 7, 7, 200, 8, 0},
        {Id::kText, Ctl::Edit, "", 7, 18, 240, 12, 0},
        {Id::kMessage, Ctl::Label, "", 7, 34, 240, 8, 0},
        {qx::IDOK, Ctl::DefPushButton, "OK", 143, 48, 50, 14, 0},
        {qx::IDCANCEL, Ctl::PushButton, "Cancel", 197, 48, 50, 14, 0},
    }};
}

constexpr auto kEquationControls = editorControls("Equation of X:");
constexpr qx::ui::DialogTemplate kEquationTemplate{Id::IDD_EQUATION, "Equation", 254, 68, kEquationControls};

constexpr auto kDurationControls = editorControls("Duration (samples, For_( ), Until_( ) or Ramp_( )):");
constexpr qx::ui::DialogTemplate kDurationTemplate{Id::IDD_DURATION, "Duration", 254, 68, kDurationControls};

// The parser's message of the failure just returned.
QString Refusal() { return QString::fromStdString(qx::takeErrorText()); }

// The hook the parser library calls. It returns 1 with a new string in *result after OK, and 0 for
// a cancel, an unknown kind or a refused call.
std::int32_t RunEditor(std::int32_t kind, BSTR text, IEquationParser* parser, BSTR* result)
{
    // qApp is tested before its thread is asked for, since the hook may be called with no
    // application object. These refusals leave *result untouched; later ones leave it null.
    if (!result || !parser || !qApp || QThread::currentThread() != qApp->thread())
        return 0;
    *result = nullptr;
    const QString initial = QString::fromStdString(qx::utf8FromBstr(text));
    QWidget* parent = QApplication::activeWindow();
    std::unique_ptr<QxSegmentTextEditDlg> dialog;
    if (kind == kEqEditEquation)
        dialog = std::make_unique<QxEquationEditDlg>(parser, initial, parent);
    else if (kind == kEqEditDuration)
        dialog = std::make_unique<QxDurationEditDlg>(parser, initial, parent);
    else
        return 0;
    if (dialog->doModal() != qx::IDOK)
        return 0;
    *result = qx::bstrFromUtf8(dialog->Text().toStdString());
    return 1;
}

}  // namespace

QxSegmentTextEditDlg::QxSegmentTextEditDlg(const qx::ui::DialogTemplate* t, IEquationParser* parser,
                                           const QString& text, QWidget* parent)
    : Dialog(t, parent), m_parser(parser), m_text(text)
{}

bool QxSegmentTextEditDlg::onInitDialog()
{
    Dialog::onInitDialog();
    qx::ui::setItemText(this, Id::kText, m_text);
    if (auto* edit = qx::ui::item<QLineEdit>(this, Id::kText)) {
        // QLineEdit cuts a text that is already too long when the limit is set, so the initial
        // text is bound by it as well.
        edit->setMaxLength(kMaxEquationChars);
        edit->setFocus();
    }
    return true;
}

void QxSegmentTextEditDlg::onOK()
{
    // The trimmed copy serves the emptiness test alone: the parser and m_text get the text with
    // its blanks.
    const QString text = qx::ui::itemText(this, Id::kText);
    // An empty text clears the cell: nothing to check.
    const QString refusal = text.trimmed().isEmpty() ? QString() : Check(text);
    if (!refusal.isEmpty()) {
        qx::ui::setItemText(this, Id::kMessage, refusal);
        if (QWidget* edit = qx::ui::item(this, Id::kText))
            edit->setFocus();
        return;  // stays open
    }
    m_text = text;
    endDialog(qx::IDOK);
}

QxEquationEditDlg::QxEquationEditDlg(IEquationParser* parser, const QString& text, QWidget* parent)
    : QxSegmentTextEditDlg(&kEquationTemplate, parser, text, parent)
{}

QString QxEquationEditDlg::Check(const QString& text)
{
    // An error text left over from an earlier call is dropped before the parser runs, so that
    // Refusal reports this check's failure.
    const qx::Bstr b = qx::Bstr::fromUtf8(text.toStdString());
    (void)qx::takeErrorText();
    return FAILED(m_parser->CheckEquation(b.get())) ? Refusal() : QString();
}

QxDurationEditDlg::QxDurationEditDlg(IEquationParser* parser, const QString& text, QWidget* parent)
    : QxSegmentTextEditDlg(&kDurationTemplate, parser, text, parent)
{}

QString QxDurationEditDlg::Check(const QString& text)
{
    const qx::Bstr b = qx::Bstr::fromUtf8(text.toStdString());
    LONG length = 0;
    (void)qx::takeErrorText();
    // The parsed length is not used; the call's success or failure is the answer.
    return FAILED(m_parser->ParseDuration(b.get(), 0, &length)) ? Refusal() : QString();
}

QxEquationEditorInstall::QxEquationEditorInstall() : m_library(qx::Library::load(kEqparserModule))
{
    // The setter is looked up by name. If it is not found, m_installed stays false and the
    // destructor leaves the library alone.
    const auto set = m_library.function<qx_eqparser_set_editor_hook_fn>("qx_eqparser_set_editor_hook");
    if (!set)
        return;
    set(&RunEditor);
    m_installed = true;
}

QxEquationEditorInstall::~QxEquationEditorInstall()
{
    if (!m_installed)
        return;
    // The hook is cleared while m_library is still alive: members are destroyed after this body,
    // and the parser must not keep a pointer to RunEditor.
    if (const auto set = m_library.function<qx_eqparser_set_editor_hook_fn>("qx_eqparser_set_editor_hook"))
        set(nullptr);
}
