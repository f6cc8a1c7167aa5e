/*
 * Paints the combo box and fills combo boxes for the data model. The delegate, a child of the
 * combo box, draws the popup's entries, while paintEvent draws the closed field in the same font
 * and centring. The sink keeps a bare pointer to a combo box that must outlive it, and blocks that
 * box's signals while it clears, adds or selects.
 */
#include "app/ui/controls/combobox.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QSignalBlocker>
#include <QStylePainter>

#include "app/ui/controls/displaytext.h"
#include "platform/ui/appfont.h"
#include "platform/ui/controls.h"

QString QxComboItemDelegate::displayText(const QVariant& value, const QLocale&) const
{
    return QxDisplayText(value.toString());
}

void QxComboItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QPalette& pal = option.palette;
    QColor background = pal.color(QPalette::Base);
    QColor text = pal.color(QPalette::Text);
    // Disabled is tested before selected, so a selected entry of a disabled list gets no
    // highlight.
    if (!(option.state & QStyle::State_Enabled)) {
        background = pal.color(QPalette::Button);
        text = pal.color(QPalette::Disabled, QPalette::Text);
    } else if (option.state & QStyle::State_Selected) {
        background = pal.color(QPalette::Highlight);
        text = pal.color(QPalette::HighlightedText);
    }
    painter->save();
    painter->fillRect(option.rect, background);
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
    // Measures the replaced text that paint draws: 40 wide in a font 14 high asks for 48 by 16.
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
    const QString current = QxDisplayText(opt.currentText);
    // The text was copied before this clears it; the style then has no text or icon to paint, and
    // the drawText below supplies the text.
    opt.currentText.clear();
    opt.currentIcon = QIcon();
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
    // The field, drawn as its entry is.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    // An editable box shows its text in its own line edit, and index -1 leaves the field empty.
    if (!isEditable() && currentIndex() >= 0) {
        p.setFont(qx::ui::applicationFont());
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        p.drawText(field, Qt::AlignCenter | Qt::TextSingleLine, current);
    }
}

// ---------------------------------------------------------------------------
// QxComboBoxSink
// ---------------------------------------------------------------------------

void QxComboBoxSink::ResetContent()
{
    const QSignalBlocker quiet(m_combo);
    m_combo->clear();
}

int QxComboBoxSink::AddString(const std::string& text)
{
    const QSignalBlocker quiet(m_combo);
    // In a sorted list adding B and then A answers 0 both times, so an entry needs its item data
    // before the next one is added.
    return qx::ui::addComboString(m_combo, QString::fromStdString(text));
}

void QxComboBoxSink::SetItemData(int index, std::intptr_t data)
{
    m_combo->setItemData(index, QVariant::fromValue<qlonglong>(data));
}

void QxComboBoxSink::SetCurSel(int index)
{
    const QSignalBlocker quiet(m_combo);
    // With 3 entries, index 3 becomes -1, which clears the selection.
    m_combo->setCurrentIndex(index < m_combo->count() ? index : -1);
}

void QxComboBoxSink::UseDisplayFont() { m_combo->setFont(qx::ui::applicationFont()); }

std::intptr_t QxComboBoxSink::ItemData(const QComboBox* combo, int index)
{
    if (!combo || index < 0 || index >= combo->count())
        return 0;
    // An entry without data reads as 0, so FindItemData matches it when asked for 0.
    return static_cast<std::intptr_t>(combo->itemData(index).value<qlonglong>());
}

int QxComboBoxSink::FindItemData(const QComboBox* combo, std::intptr_t data)
{
    if (!combo)
        return -1;
    for (int i = 0; i < combo->count(); ++i)
        if (ItemData(combo, i) == data)
            return i;
    return -1;
}
