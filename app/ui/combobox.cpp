/*
 * Draws the combo box's field and its popup entries itself, so both look alike. The delegate
 * handles the entries and paintEvent the closed field; both pass the text through QxDisplayText at
 * drawing time, which leaves the stored item texts as they were.
 */
#include "app/ui/combobox.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStylePainter>

#include "app/ui/displaytext.h"
#include "platform/ui/appfont.h"

QString QxComboItemDelegate::displayText(const QVariant& value, const QLocale&) const
{
    return QxDisplayText(value.toString());
}

void QxComboItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QPalette& pal = option.palette;
    QColor background = pal.color(QPalette::Base);
    QColor text = pal.color(QPalette::Text);
    // Disabled is tested first, so a selected entry of a disabled list is drawn grey and not
    // highlighted.
    if (!(option.state & QStyle::State_Enabled)) {
        background = pal.color(QPalette::Button);
        text = pal.color(QPalette::Disabled, QPalette::Text);
    } else if (option.state & QStyle::State_Selected) {
        background = pal.color(QPalette::Highlight);
        text = pal.color(QPalette::HighlightedText);
    }
    painter->save();
    painter->fillRect(option.rect, background);
    // Without a valid index the background is still filled, but no text is drawn.
    if (index.isValid() && index.row() >= 0) {
        painter->setFont(qx::ui::applicationFont());
        painter->setPen(text);
        painter->drawText(option.rect, Qt::AlignCenter | Qt::TextSingleLine,
                          displayText(index.data(Qt::DisplayRole), QLocale::c()));
    }
    painter->restore();
}

QSize QxComboItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QFontMetrics fm(qx::ui::applicationFont());
    // Measures the replaced text, as that is what paint draws. A text 40 pixels wide asks for 48,
    // which leaves 4 on either side once centred.
    return {fm.horizontalAdvance(displayText(index.data(Qt::DisplayRole), QLocale::c())) + 8, fm.height() + 2};
}

QxComboBox::QxComboBox(QWidget* parent) : QComboBox(parent), m_delegate(new QxComboItemDelegate(this))
{
    setFont(qx::ui::applicationFont());
    setItemDelegate(m_delegate);
}

void QxComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // Must be read before the option's text is cleared on the next line.
    const QString current = QxDisplayText(opt.currentText);
    opt.currentText.clear();
    opt.currentIcon = QIcon();
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
    // The field, drawn as its entry is.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    // An editable box shows its text in its own line edit, so drawing it here would put it there
    // twice.
    if (!isEditable() && currentIndex() >= 0) {
        p.setFont(qx::ui::applicationFont());
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        p.drawText(field, Qt::AlignCenter | Qt::TextSingleLine, current);
    }
}
