#include "platform/DataGrid.h"

#include "data/Errors.h"
#include "platform/FileDialog.h"
#include "platform/MessageBox.h"
#include "platform/RecordsetModel.h"
#include "platform/TableText.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QSaveFile>
#include <QStyledItemDelegate>

#include <stdexcept>

namespace platform {

namespace {

constexpr int FittedRows = 256;
constexpr int MaxColumnWidth = 400;

// More than any cell shows; the rest of a longer text is never laid out on screen.
constexpr qsizetype ShownCharacters = 500;

QString shownPart(const QString& text) {
    if (text.size() <= ShownCharacters)
        return text;
    qsizetype cut = ShownCharacters;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("…");
}

// Lays out only the start of a long cell: the whole of a text a hundred thousand characters
// long would be shaped at every paint and stall the grid at each scroll. The model keeps the
// whole value for copying and export.
class CellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = shownPart(option->text);
    }
};

// Keeps the wait cursor up for a long export, and takes it down on every way out.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

DataGrid::DataGrid(QWidget* parent) : QTableView(parent), m_model(new RecordsetModel(this)) {
    setModel(m_model);
    setItemDelegate(new CellDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setWordWrap(false);
    setAlternatingRowColors(true);
    // Fixed row heights: a million rows cost nothing until they are painted.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);

    m_copy = new QAction(QStringLiteral("复制(&C)"), this);
    m_copy->setObjectName(QStringLiteral("copyAction"));
    m_copy->setShortcut(QKeySequence::Copy);
    m_copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_copy, &QAction::triggered, this, &DataGrid::copySelection);
    addAction(m_copy);

    m_export = new QAction(QStringLiteral("导出为 CSV 文件(&E)..."), this);
    m_export->setObjectName(QStringLiteral("exportAction"));
    connect(m_export, &QAction::triggered, this, [this] { exportCsv(); });
    addAction(m_export);

    connect(m_model, &QAbstractItemModel::modelReset, this, &DataGrid::fitColumns);
    connect(m_model, &RecordsetModel::fetchFailed, this, [this](const QString& description) {
        MsgBox(description, Buttons::Ok, Icon::None, QString(), this);
    });
}

void DataGrid::bind(data::DataControl* control, const QStringList& fixedColumns) {
    m_model->setFixedColumns(fixedColumns);
    m_model->setDataControl(control);
}

QString DataGrid::selectedText() const {
    QItemSelection selection = selectionModel()->selection();
    if (selection.isEmpty() && currentIndex().isValid())
        selection.select(currentIndex(), currentIndex());
    return tsvText(*m_model, selection);
}

void DataGrid::copySelection() {
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

bool DataGrid::exportCsv() {
    const QString path = GetSaveFileName(
        this, {QStringLiteral("导出为 CSV 文件"), m_exportName + QStringLiteral(".csv"),
               QStringLiteral("CSV 文件 (*.csv)"), QStringLiteral("csv")});
    if (path.isEmpty())
        return false;
    const QString shown = QDir::toNativeSeparators(path);
    QString failure;
    int rows = 0;
    {
        WaitCursor wait;
        // Written aside and put in place at the end, so a failed export leaves an existing file
        // as it was.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            failure = QStringLiteral("不能写入文件 %1:%2").arg(shown, file.errorString());
        } else {
            QStringList headings;
            for (int c = 0; c < m_model->columnCount(); ++c)
                headings << m_model->headerData(c, Qt::Horizontal).toString();
            rows = m_model->rowCount();
            try {
                writeCsv(
                    headings, rows, [this](int r, int c) { return m_model->value(r, c); }, file);
                if (!file.commit())
                    failure = QStringLiteral("不能写入文件 %1:%2").arg(shown, file.errorString());
            } catch (const data::DbError& error) {
                file.cancelWriting();
                failure = error.description();
            } catch (const std::runtime_error& error) {
                file.cancelWriting();
                failure = QStringLiteral("不能写入文件 %1:%2")
                              .arg(shown, QString::fromLocal8Bit(error.what()));
            }
        }
    }
    if (!failure.isEmpty()) {
        MsgBox(failure, Buttons::Ok, Icon::None, QString(), this);
        return false;
    }
    MsgBox(QStringLiteral("已导出 %1 行到 %2。").arg(rows).arg(shown), Buttons::Ok, Icon::None,
           QString(), this);
    return true;
}

void DataGrid::fitColumns() {
    const QFontMetrics heading = horizontalHeader()->fontMetrics();
    const QFontMetrics cells = fontMetrics();
    const int rows = std::min(m_model->rowCount(), FittedRows);
    for (int c = 0; c < m_model->columnCount(); ++c) {
        int width = heading.horizontalAdvance(m_model->headerData(c, Qt::Horizontal).toString()) +
                    2 * heading.averageCharWidth() + 8;
        for (int r = 0; r < rows; ++r)
            width = std::max(width, cells.horizontalAdvance(
                                        shownPart(m_model->data(m_model->index(r, c)).toString())) +
                                        cells.averageCharWidth() + 8);
        setColumnWidth(c, std::min(width, MaxColumnWidth));
    }
}

void DataGrid::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(m_copy);
    menu.addSeparator();
    menu.addAction(m_export);
    m_copy->setEnabled(m_model->rowCount() > 0);
    menu.exec(event->globalPos());
    m_copy->setEnabled(true);
}

} // namespace platform
