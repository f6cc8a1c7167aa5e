#pragma once
// The equation parser's modal editors: QxEquationEditDlg edits one equation,
// QxDurationEditDlg one duration. Each is a one-line edit with a message
// line, OK and Cancel. OK hands the text to the parser; a text the parser
// refuses keeps the dialog open and shows the parser's message (which names
// the position where it has one); an empty text is taken (it empties the
// cell). Texts are edited as typed; the parser
// keeps them without outer blanks.
//
// QxEquationEditorInstall installs the editors as the parser component's
// editor hook (the component reaches no widgets itself) for its lifetime;
// the program holds one once the parser could be created. Unlike the
// program's other services this one is not carried by the application
// context: the parser library takes a plain C function pointer, without a
// context argument, through its exported setter, so the editors are one per
// loaded library.
//
// Threads: the GUI thread only (the hook refuses calls from other threads).
#include <QString>

#include "platform/module/library.h"
#include "platform/ui/dialog.h"

struct IEquationParser;

namespace QxEquationEditIds {
inline constexpr int IDD_EQUATION = 5060;
inline constexpr int IDD_DURATION = 5061;
inline constexpr int kText = 5062;
inline constexpr int kMessage = 5063;
}  // namespace QxEquationEditIds

class QxSegmentTextEditDlg : public qx::ui::Dialog {
    Q_OBJECT
public:
    // The text accepted by OK (as typed).
    const QString& Text() const { return m_text; }

protected:
    QxSegmentTextEditDlg(const qx::ui::DialogTemplate* t, IEquationParser* parser, const QString& text,
                         QWidget* parent);
    bool onInitDialog() override;
    void onOK() override;
    // Empty when the parser takes the text, else its message.
    virtual QString Check(const QString& text) = 0;

    IEquationParser* m_parser;

private:
    QString m_text;
};

class QxEquationEditDlg final : public QxSegmentTextEditDlg {
    Q_OBJECT
public:
    QxEquationEditDlg(IEquationParser* parser, const QString& text, QWidget* parent = nullptr);

protected:
    QString Check(const QString& text) override;
};

class QxDurationEditDlg final : public QxSegmentTextEditDlg {
    Q_OBJECT
public:
    QxDurationEditDlg(IEquationParser* parser, const QString& text, QWidget* parent = nullptr);

protected:
    QString Check(const QString& text) override;
};

class QxEquationEditorInstall {
public:
    // Loads the parser's library (from the program's folder) and installs
    // the hook; Installed() tells whether that worked.
    QxEquationEditorInstall();
    ~QxEquationEditorInstall();
    QxEquationEditorInstall(const QxEquationEditorInstall&) = delete;
    QxEquationEditorInstall& operator=(const QxEquationEditorInstall&) = delete;
    bool Installed() const { return m_installed; }

private:
    qx::Library m_library;
    bool m_installed = false;
};
