#pragma once
// "Print Trace Colors" (dialog 417): the traces of a view with the colours
// their channels print in; "Change" (or a double click on a row) picks a new
// print colour for the selected row's channel, "Continue" closes.
//
// QxTraceListCtrl is the dialog's list (control 1242): a report list whose
// rows a delegate draws: white, grey RGB(192, 192, 192) when selected or
// focused, the name (at most 20 characters) in black centred in the row, a
// 2-pixel line in the channel's print colour across the "Color" column.
#include <QStyledItemDelegate>
#include <string>
#include <vector>

#include "platform/ui/commonctrls.h"
#include "platform/ui/dialog.h"

class IDirectQuillscanBuffer;
class QxChannel;

namespace qx::ui {
class View;
}

namespace QxPrintTraceIds {
inline constexpr int IDD = 417;
inline constexpr int kList = 1242;
inline constexpr int kChange = 3;
inline constexpr int kContinue = 2;
}  // namespace QxPrintTraceIds

// A view whose traces come from source buffers (the spectrum view): the
// source buffer of each trace, in trace order (null for a trace without).
class IQxTraceSourceView {
public:
    virtual ~IQxTraceSourceView() = default;
    virtual std::vector<IDirectQuillscanBuffer*> GetTraceSources() const = 0;
};

struct QxPrintTraceRow {
    std::string name;
    QxChannel* channel = nullptr;
};

// The rows of a view: a scope display's visible traces in its order, named
// by their channels (undecorated); a spectrum view's or a source view's
// traces whose buffer has a channel. None for other views.
std::vector<QxPrintTraceRow> QxPrintTraceRows(qx::ui::View* view);

// The print-colours command of a view: the dialog for its traces, then the
// view redrawn (its window and what it shows).
void QxShowPrintTraceColors(qx::ui::View* view, QWidget* parent = nullptr);

class QxTraceListCtrl : public qx::ui::ListView {
    Q_OBJECT
public:
    static constexpr int kMaxNameChars = 20;
    explicit QxTraceListCtrl(QWidget* parent = nullptr);
    // Appends a row; true when it was inserted.
    bool AddRow(const std::string& name, QxChannel* channel, bool selected = false, bool focused = false);
    QxChannel* ChannelAt(int row) const;
    int RowCount() const { return topLevelItemCount(); }
    int SelectedRow() const;
};

class QxPrintTraceDlg : public qx::ui::Dialog {
    Q_OBJECT
public:
    explicit QxPrintTraceDlg(qx::ui::View* view, QWidget* parent = nullptr);
    QxTraceListCtrl* List() const;

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;

private:
    // The colour dialog for the selected row's channel; nothing without one.
    void ChangeSelected();

    qx::ui::View* m_view;
};
