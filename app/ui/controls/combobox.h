#pragma once
// QxComboBox: the owner-drawn combo box of the pages. Its entries and its
// field are drawn centred on one line in the application font (QxArial),
// with the micro and plus-minus signs replaced by "<" and ">" first; the
// entries themselves keep their texts. Colours follow the state: window
// colours, button face and grey text when disabled, highlight colours for
// the selected entry.
//
// QxComboBoxSink: the one adapter through which the data model fills a
// combo box of any kind (IQxComboSink). A list made sorted (the template's
// Sorted flag) takes each entry in text order, letter case ignored, and
// AddString answers the position the entry got; the model then sets the
// item data at that position. Item data are pointer-sized. A selection set
// through the adapter is silent, as every selection by code.
#include <QComboBox>
#include <QStyledItemDelegate>
#include <cstdint>
#include <string>

#include "app/model/modelsinks.h"

class QxComboItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant& value, const QLocale& locale) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class QxComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit QxComboBox(QWidget* parent = nullptr);

    QxComboItemDelegate* ItemDelegate() const { return m_delegate; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QxComboItemDelegate* m_delegate;
};

class QxComboBoxSink final : public IQxComboSink {
public:
    explicit QxComboBoxSink(QComboBox* combo) : m_combo(combo) {}

    void ResetContent() override;
    int AddString(const std::string& text) override;
    void SetItemData(int index, std::intptr_t data) override;
    void SetCurSel(int index) override;
    void UseDisplayFont() override;

    // The item data of an entry (0 for an index out of range), and the
    // first entry whose data is `data` (-1 when none).
    static std::intptr_t ItemData(const QComboBox* combo, int index);
    static int FindItemData(const QComboBox* combo, std::intptr_t data);

private:
    QComboBox* m_combo;
};
