#pragma once
// CMSFlexGrid: the segment grid of the generator pages, over QTableWidget.
//
// Row 0 and column 0 are header cells held as ordinary cells (the program
// writes their texts through Text as any other cell's); cells are addressed
// by making them current (SetRow, SetCol) and reading or writing Text. The
// user cannot edit cells in place: a double-click makes the clicked cell
// current and reports DblClick (and NM_DBLCLK to the hosting page), which
// opens the program's own editor. Column widths are given in twips and
// shown at the screen's DPI.
#include <QTableWidget>
#include <cstdint>

class CMSFlexGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit CMSFlexGrid(QWidget* parent = nullptr);

    // Rows and columns, the header row and column included. A current cell
    // outside the new size moves to the last row or column.
    std::int32_t GetRows() const { return rowCount(); }
    void SetRows(std::int32_t rows);
    std::int32_t GetCols() const { return columnCount(); }
    void SetCols(std::int32_t cols);

    // The current cell; an index outside the grid is ignored.
    std::int32_t GetRow() const { return m_row; }
    void SetRow(std::int32_t row);
    std::int32_t GetCol() const { return m_col; }
    void SetCol(std::int32_t col);

    // Text of the current cell ("" for an empty one, or without a current
    // cell).
    QString GetText() const;
    void SetText(const QString& text);

    // Width of a column in twips (1/1440 inch).
    void SetColWidth(std::int32_t col, std::int32_t twips);

signals:
    // A double-click on a cell, which is then the current cell.
    void DblClick();

private:
    void OnCellDoubleClicked(int row, int col);
    void StyleFixedCell(QTableWidgetItem* item, int row, int col) const;
    void ClampCurrent();

    std::int32_t m_row = 0;
    std::int32_t m_col = 0;
};
