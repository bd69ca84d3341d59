#pragma once

#include <QStringList>
#include <QTableView>

class QAction;
class QAbstractItemModel;
class QMenu;

namespace data {
class DataControl;
}

namespace platform {

class RecordsetModel;

// A read-only grid bound to a data control, as the query forms and the grade panel show their
// results. Beyond showing rows it lets a clerk take a list elsewhere: Ctrl+C (or the context
// menu) copies the selected cells as tab-separated text that pastes into a spreadsheet, and the
// context menu exports the whole result to a CSV file. The grid takes the focus by Tab and leaves
// it by Tab (the arrow keys move between cells); the menu opens by a right click, Shift+F10 or
// the Menu key, and screen readers announce it and its items by their Chinese names.
class DataGrid : public QTableView {
    Q_OBJECT
public:
    explicit DataGrid(QWidget* parent = nullptr);

    // Shows the control's result after every refresh; fixedColumns as RecordsetModel.
    void bind(data::DataControl* control, const QStringList& fixedColumns = {});
    RecordsetModel* recordsetModel() const { return m_model; }
    // Shows another read-only table model instead of the data control's rows (nullptr: the
    // control's again), with the same copying and exports. Its cells' stored values come from
    // RecordsetModel::ValueRole where it gives one, else from their display text.
    void setTableModel(QAbstractItemModel* model);
    // The file name offered when exporting, without ".csv" or ".xlsx"; also the sheet's name.
    void setExportName(const QString& name) { m_exportName = name; }

    QAction* copyAction() const { return m_copy; }
    QAction* exportAction() const { return m_export; }
    QAction* exportXlsxAction() const { return m_exportXlsx; }
    // The context menu, a popup of the grid's own.
    QMenu* contextMenu() const { return m_menu; }

    QString selectedText() const;
    // Copies the selected cells (or the current cell) to the clipboard.
    void copySelection();
    // Asks for a file and writes the whole result to it; false when cancelled or failed (the
    // operator has then been told why).
    bool exportCsv();
    // The same as an Excel workbook (.xlsx): numbers, dates and texts as what they are.
    bool exportXlsx();
    // Widths that fit each heading and the contents of the first rows.
    void fitColumns();
    // Selects every row of the result, counted first when it is still being counted.
    void selectAll() override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Opens the context menu at globalPos; from the keyboard with its first item chosen, so the
    // keys work at once and a screen reader says where the focus is.
    void openMenu(const QPoint& globalPos, bool fromKeyboard);
    // Where the menu opens from the keyboard: below the current cell, inside the grid.
    QPoint keyboardMenuPosition() const;

    // Makes every row of the shown result known (RecordsetModel::completeRowCount); false when
    // that failed, the operator then told why.
    bool knowEveryRow();
    // The stored value of a cell of the model shown; throws what the model's reads throw.
    QVariant cellValue(int row, int column) const;

    RecordsetModel* m_model = nullptr;
    QAbstractItemModel* m_shown = nullptr; // m_model, or the one setTableModel() gave
    QAction* m_copy = nullptr;
    QAction* m_export = nullptr;
    QAction* m_exportXlsx = nullptr;
    QMenu* m_menu = nullptr;
    QString m_exportName = QStringLiteral("查询结果");
};

} // namespace platform
