#pragma once
// Dialogs and pages built from templates, and the modal runner.
//
// Dialog: a QDialog built from a template. doModal() builds it, gives it
// the application font, runs onInitDialog (which by default fills the
// controls from the members) and then runs it through the modal runner;
// the answer is the id it ended with (IDOK, IDCANCEL or any other). The OK
// button (id IDOK) runs onOK, which reads the controls and ends with IDOK;
// the Cancel button, Escape and the close box run onCancel (IDCANCEL).
//
// Page: a child window built from a template, for the pages of property
// bars (a child of a tab control, placed by hand). Enter runs onOK and
// Escape onCancel; neither closes the page.
//
// Every modal dialog of the program runs through runModal (never exec()
// directly), so tests can answer it (the test support's modal hook).
#include <QDialog>
#include <functional>

#include "platform/ui/controls.h"
#include "platform/ui/dlgtemplate.h"
#include "platform/ui/message.h"

namespace qx::ui {

class Dialog : public QDialog, public ControlHost, public MessageReceiver {
    Q_OBJECT
public:
    explicit Dialog(const DialogTemplate* t = nullptr, QWidget* parent = nullptr);

    // Builds, initialises and runs the dialog modally: the id it ended with.
    int doModal();
    // Builds, initialises and shows the dialog modelessly; false when
    // onInitDialog refused.
    bool create();
    // Builds the controls and applies the application font (once).
    void ensureBuilt();
    bool isBuilt() const { return built_; }

    void endDialog(int result) { done(result); }
    const DialogTemplate* dialogTemplate() const { return template_; }

    QWidget* hostWidget() override { return this; }
    // IDOK and IDCANCEL clicks run onOK and onCancel.
    bool onCommand(std::uint32_t id, int code) override;
    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

protected:
    // After the controls exist; false refuses to open the dialog.
    virtual bool onInitDialog();
    virtual void onOK();
    virtual void onCancel();

    void accept() override;
    void reject() override;
    bool event(QEvent* e) override;

private:
    const DialogTemplate* template_;
    bool built_ = false;
};

class Page : public QWidget, public ControlHost, public MessageReceiver {
    Q_OBJECT
public:
    explicit Page(const DialogTemplate* t = nullptr, QWidget* parent = nullptr);

    // Builds the controls, applies the application font and runs
    // onInitDialog (once). False when onInitDialog refused.
    bool create();
    bool isCreated() const { return created_; }
    const DialogTemplate* dialogTemplate() const { return template_; }

    QWidget* hostWidget() override { return this; }
    bool onCommand(std::uint32_t id, int code) override;
    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

protected:
    virtual bool onInitDialog();
    virtual void onOK() {}
    virtual void onCancel() {}

    void keyPressEvent(QKeyEvent* e) override;
    bool event(QEvent* e) override;

private:
    const DialogTemplate* template_;
    bool created_ = false;
};

// ---------------------------------------------------------------------------
// Modal runner
// ---------------------------------------------------------------------------

// Runs a built, initialised dialog modally and answers its result.
using ModalRunner = std::function<int(QDialog& dialog)>;
// Replaces the runner (empty: QDialog::exec) and returns the previous one.
ModalRunner setModalRunner(ModalRunner runner);
// Runs the dialog through the runner. Once it has closed, the window that
// was active when it opened is made active again, with the focus in the
// widget that had it (unless that window is gone or hidden, or another
// window, opened by the dialog's work, is active by then). While another
// program has the keyboard (none of this program's windows was active when
// the dialog opened, and the desktop has activated none since) no window is
// activated.
int runModal(QDialog& dialog);

}  // namespace qx::ui
