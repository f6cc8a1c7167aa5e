/*
 * Provides a grid whose cells are read and written through a current cell. That cell is held in
 * m_row and m_col, apart from QTableWidget's own current cell, so a single click does not move it.
 * Resizing clamps it, and a double-click sets it before reporting the click.
 */
#include "app/ui/controls/flexgrid.h"

#include <QHeaderView>
#include <algorithm>

#include "platform/ui/appfont.h"
#include "platform/ui/controls.h"

CMSFlexGrid::CMSFlexGrid(QWidget* parent) : QTableWidget(parent)
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setFont(qx::ui::applicationFont());
    // A new grid has two rows and two columns, the header cells among them.
    setRowCount(2);
    setColumnCount(2);
    connect(this, &QTableWidget::cellDoubleClicked, this, &CMSFlexGrid::OnCellDoubleClicked);
}

void CMSFlexGrid::SetRows(std::int32_t rows)
{
    setRowCount(std::max<std::int32_t>(rows, 0));
    ClampCurrent();
}

void CMSFlexGrid::SetCols(std::int32_t cols)
{
    setColumnCount(std::max<std::int32_t>(cols, 0));
    ClampCurrent();
}

void CMSFlexGrid::ClampCurrent()
{
    // After SetRows(3) a current row of 5 becomes 2. A grid without rows or columns keeps index 0,
    // which names no cell, so SetText checks the bounds itself.
    m_row = std::clamp<std::int32_t>(m_row, 0, std::max(rowCount() - 1, 0));
    m_col = std::clamp<std::int32_t>(m_col, 0, std::max(columnCount() - 1, 0));
}

void CMSFlexGrid::SetRow(std::int32_t row)
{
    if (row >= 0 && row < rowCount())
        m_row = row;
}

void CMSFlexGrid::SetCol(std::int32_t col)
{
    if (col >= 0 && col < columnCount())
        m_col = col;
}

QString CMSFlexGrid::GetText() const
{
    const QTableWidgetItem* it = item(m_row, m_col);
    // A cell has no item until SetText first writes to it.
    return it ? it->text() : QString();
}

void CMSFlexGrid::SetText(const QString& text)
{
    if (m_row >= rowCount() || m_col >= columnCount())
        return;
    QTableWidgetItem* it = item(m_row, m_col);
    if (!it) {
        it = new QTableWidgetItem;
        StyleFixedCell(it, m_row, m_col);
        setItem(m_row, m_col, it);
    }
    it->setText(text);
}

void CMSFlexGrid::StyleFixedCell(QTableWidgetItem* it, int row, int col) const
{
    // Styling happens once, when the item is created; header cells then take the button colours
    // and lose the selectable flag.
    it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (row == 0 || col == 0) {
        it->setBackground(palette().brush(QPalette::Button));
        it->setForeground(palette().brush(QPalette::ButtonText));
        it->setFlags(Qt::ItemIsEnabled);
    }
}

void CMSFlexGrid::SetColWidth(std::int32_t col, std::int32_t twips)
{
    if (col >= 0 && col < columnCount())
        setColumnWidth(col, qx::ui::twipsToPixelsX(std::max<std::int32_t>(twips, 0)));
}

void CMSFlexGrid::OnCellDoubleClicked(int row, int col)
{
    // The cell must be current before the signal goes out, so that a slot can use GetText and
    // SetText on the clicked cell.
    SetRow(row);
    SetCol(col);
    emit DblClick();
    qx::ui::Notify n;
    n.code = qx::ui::NM_DBLCLK;
    qx::ui::notifyHost(this, n);
}
