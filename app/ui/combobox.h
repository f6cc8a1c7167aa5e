#pragma once
// QxComboBox: the owner-drawn combo box of the pages. Its entries and its
// field are drawn centred on one line in the application font (QxArial),
// with the micro and plus-minus signs replaced by "<" and ">" first; the
// entries themselves keep their texts. Colours follow the state: window
// colours, button face and grey text when disabled, highlight colours for
// the selected entry.
#include <QComboBox>
#include <QStyledItemDelegate>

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
