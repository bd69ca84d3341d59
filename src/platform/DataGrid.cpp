#include "platform/DataGrid.h"

#include "data/Errors.h"
#include "platform/FileDialog.h"
#include "platform/MessageBox.h"
#include "platform/RecordsetModel.h"
#include "platform/TableText.h"
#include "platform/XlsxExport.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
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

// Qt names a menu item by its text, access key and all, so a screen reader would say "复制(C)"
// and "导出为 CSV 文件(E)...". The grid's menu items carry the name to announce in this
// property and are described by MenuItemAccessible instead; the shortcut or access key still
// reaches the reader as the item's key binding.
constexpr char AccessibleNameProperty[] = "taruvioAccessibleName";

class MenuItemAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit MenuItemAccessible(QAction* action) : m_action(action) {}

    bool isValid() const override { return m_action && menu(); }
    QObject* object() const override { return m_action; }
    QWindow* window() const override {
        const QMenu* owner = menu();
        return owner ? owner->windowHandle() : nullptr;
    }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(menu());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        if (!m_action)
            return {};
        switch (t) {
        case QAccessible::Name:
            return m_action->property(AccessibleNameProperty).toString();
        case QAccessible::Accelerator:
            return accessKey();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const QMenu* owner = menu();
        if (!owner || !m_action)
            return {};
        const QRect area = owner->actionGeometry(m_action);
        return QRect(owner->mapToGlobal(area.topLeft()), area.size());
    }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        const QMenu* owner = menu();
        if (!m_action || !owner)
            return state;
        state.focusable = true;
        if (!owner->isVisible() || !m_action->isVisible())
            state.invisible = true;
        if (owner->activeAction() == m_action)
            state.focused = true;
        if (!m_action->isEnabled())
            state.disabled = true;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name != pressAction() || !m_action || !m_action->isEnabled())
            return;
        if (QMenu* owner = menu())
            owner->hide();
        m_action->trigger();
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        const QString key = accessKey();
        if (name != pressAction() || key.isEmpty())
            return {};
        return {key};
    }

private:
    QMenu* menu() const {
        if (!m_action)
            return nullptr;
        for (QObject* object : m_action->associatedObjects())
            if (auto* owner = qobject_cast<QMenu*>(object))
                return owner;
        return nullptr;
    }
    // The item's shortcut, or else its access key, as Qt reports them for its own items.
    QString accessKey() const {
        const QKeySequence shortcut = m_action->shortcut();
        const QKeySequence key =
            shortcut.isEmpty() ? QKeySequence::mnemonic(m_action->text()) : shortcut;
        return key.toString(QKeySequence::NativeText);
    }

    QPointer<QAction> m_action;
};

QAccessibleInterface* menuItemAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("QAction"))
        return nullptr;
    auto* action = qobject_cast<QAction*>(object);
    if (!action || !action->property(AccessibleNameProperty).isValid())
        return nullptr;
    return new MenuItemAccessible(action);
}

QAction* namedAction(const QString& text, const QString& accessibleName, QObject* parent) {
    static const bool installed = [] {
        QAccessible::installFactory(menuItemAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    auto* action = new QAction(text, parent);
    action->setProperty(AccessibleNameProperty, accessibleName);
    return action;
}

// Keeps the wait cursor up for a long export, and takes it down on every way out.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

DataGrid::DataGrid(QWidget* parent)
    : QTableView(parent), m_model(new RecordsetModel(this)), m_shown(m_model) {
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
    // A stop of the forms' tab order: Tab enters the grid at its rows and goes on to the next
    // control, instead of walking every cell of a long result.
    setFocusPolicy(Qt::StrongFocus);
    setTabKeyNavigation(false);

    m_copy = namedAction(QStringLiteral("复制(&C)"), QStringLiteral("复制"), this);
    m_copy->setObjectName(QStringLiteral("copyAction"));
    m_copy->setShortcut(QKeySequence::Copy);
    m_copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_copy, &QAction::triggered, this, &DataGrid::copySelection);
    addAction(m_copy);

    m_export = namedAction(QStringLiteral("导出为 CSV 文件(&E)..."),
                           QStringLiteral("导出为 CSV 文件…"), this);
    m_export->setObjectName(QStringLiteral("exportAction"));
    connect(m_export, &QAction::triggered, this, [this] { exportCsv(); });
    addAction(m_export);

    m_exportXlsx =
        namedAction(QStringLiteral("导出 Excel(&X)..."), QStringLiteral("导出 Excel…"), this);
    m_exportXlsx->setObjectName(QStringLiteral("exportXlsxAction"));
    connect(m_exportXlsx, &QAction::triggered, this, [this] { exportXlsx(); });
    addAction(m_exportXlsx);

    // One popup for the grid's life, opened without a modal loop of its own: assistive
    // technology is told when it opens and which of its items has the focus.
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("gridMenu"));
    m_menu->setAccessibleName(QStringLiteral("表格菜单"));
    m_menu->addAction(m_copy);
    m_menu->addSeparator();
    m_menu->addAction(m_export);
    m_menu->addAction(m_exportXlsx);
    // Copying is offered only while there is something to copy; Ctrl+C stays on.
    connect(m_menu, &QMenu::aboutToHide, this, [this] { m_copy->setEnabled(true); });

    connect(m_model, &QAbstractItemModel::modelReset, this, &DataGrid::fitColumns);
    connect(m_model, &RecordsetModel::fetchFailed, this, [this](const QString& description) {
        MsgBox(description, Buttons::Ok, Icon::None, QString(), this);
    });
}

void DataGrid::setTableModel(QAbstractItemModel* model) {
    if (!model)
        model = m_model;
    if (model == m_shown)
        return;
    if (m_shown != m_model)
        disconnect(m_shown, &QAbstractItemModel::modelReset, this, &DataGrid::fitColumns);
    m_shown = model;
    setModel(model);
    if (model != m_model)
        connect(model, &QAbstractItemModel::modelReset, this, &DataGrid::fitColumns);
    fitColumns();
}

QVariant DataGrid::cellValue(int row, int column) const {
    if (m_shown == m_model)
        return m_model->value(row, column);
    const QModelIndex index = m_shown->index(row, column);
    const QVariant value = m_shown->data(index, RecordsetModel::ValueRole);
    return value.isValid() ? value : m_shown->data(index, Qt::DisplayRole);
}

void DataGrid::bind(data::DataControl* control, const QStringList& fixedColumns) {
    m_model->setFixedColumns(fixedColumns);
    m_model->setDataControl(control);
}

bool DataGrid::knowEveryRow() {
    if (m_shown != m_model)
        return true;
    try {
        WaitCursor wait;
        m_model->completeRowCount();
        return true;
    } catch (const data::DbError& error) {
        MsgBox(error.description(), Buttons::Ok, Icon::None, QString(), this);
        return false;
    }
}

void DataGrid::selectAll() {
    if (knowEveryRow())
        QTableView::selectAll();
}

QString DataGrid::selectedText() const {
    QItemSelection selection = selectionModel()->selection();
    if (selection.isEmpty() && currentIndex().isValid())
        selection.select(currentIndex(), currentIndex());
    return tsvText(*m_shown, selection);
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
    if (path.isEmpty() || !knowEveryRow())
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
            for (int c = 0; c < m_shown->columnCount(); ++c)
                headings << m_shown->headerData(c, Qt::Horizontal).toString();
            rows = m_shown->rowCount();
            try {
                writeCsv(
                    headings, rows, [this](int r, int c) { return cellValue(r, c); }, file);
                // QSaveFile's commit() ignores a failure to write out its last buffer (a disk
                // that fills at the end): flushed first, so that failure is one too.
                if (!file.flush()) {
                    failure = QStringLiteral("不能写入文件 %1:%2").arg(shown, file.errorString());
                    file.cancelWriting();
                } else if (!file.commit()) {
                    failure = QStringLiteral("不能写入文件 %1:%2").arg(shown, file.errorString());
                }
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

bool DataGrid::exportXlsx() {
    const QString path =
        GetSaveFileName(this, {QStringLiteral("导出 Excel"), m_exportName + QStringLiteral(".xlsx"),
                               QStringLiteral("Excel 工作簿 (*.xlsx)"), QStringLiteral("xlsx")});
    if (path.isEmpty() || !knowEveryRow())
        return false;
    QString failure;
    XlsxSummary summary;
    {
        WaitCursor wait;
        try {
            // The rows come through the model as the grid reads them, a page at a time.
            summary = writeXlsx(path, m_exportName, xlsxColumns(*m_shown), m_shown->rowCount(),
                                [this](int r, int c) { return cellValue(r, c); });
        } catch (const XlsxError& error) {
            failure = error.message();
        } catch (const data::DbError& error) {
            failure = error.description();
        }
    }
    if (!failure.isEmpty()) {
        MsgBox(failure, Buttons::Ok, Icon::None, QString(), this);
        return false;
    }
    QString done =
        QStringLiteral("已导出 %1 行到 %2。").arg(summary.rows).arg(QDir::toNativeSeparators(path));
    if (summary.sheets > 1)
        done +=
            QStringLiteral("一张工作表最多 1048575 行,共分为 %1 张工作表。").arg(summary.sheets);
    if (summary.cutCells > 0)
        done += QStringLiteral("有 %1 个单元格的文字超过 Excel 的上限(32767 个字符),只导出了前 "
                               "32767 个字符。")
                    .arg(summary.cutCells);
    MsgBox(done, Buttons::Ok, Icon::None, QString(), this);
    return true;
}

void DataGrid::fitColumns() {
    const QFontMetrics heading = horizontalHeader()->fontMetrics();
    const QFontMetrics cells = fontMetrics();
    const int rows = std::min(m_shown->rowCount(), FittedRows);
    for (int c = 0; c < m_shown->columnCount(); ++c) {
        int width = heading.horizontalAdvance(m_shown->headerData(c, Qt::Horizontal).toString()) +
                    2 * heading.averageCharWidth() + 8;
        for (int r = 0; r < rows; ++r)
            width = std::max(width, cells.horizontalAdvance(
                                        shownPart(m_shown->data(m_shown->index(r, c)).toString())) +
                                        cells.averageCharWidth() + 8);
        setColumnWidth(c, std::min(width, MaxColumnWidth));
    }
}

void DataGrid::contextMenuEvent(QContextMenuEvent* event) {
    // The Menu key also arrives here from the window system, before its key press.
    const bool fromKeyboard = event->reason() == QContextMenuEvent::Keyboard;
    openMenu(fromKeyboard ? keyboardMenuPosition() : event->globalPos(), fromKeyboard);
    event->accept();
}

void DataGrid::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        openMenu(keyboardMenuPosition(), true);
        event->accept();
        return;
    }
    // Ctrl+End goes to the result's last row, not the last one read so far.
    if (event->key() == Qt::Key_End && (modifiers & Qt::ControlModifier) && !knowEveryRow()) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void DataGrid::openMenu(const QPoint& globalPos, bool fromKeyboard) {
    if (m_menu->isVisible())
        return;
    m_copy->setEnabled(m_shown->rowCount() > 0);
    m_menu->popup(globalPos);
    if (fromKeyboard) {
        for (QAction* action : m_menu->actions()) {
            if (action->isEnabled() && !action->isSeparator()) {
                m_menu->setActiveAction(action);
                break;
            }
        }
    }
}

QPoint DataGrid::keyboardMenuPosition() const {
    const QRect area = viewport()->rect();
    QRect cell = visualRect(currentIndex()).intersected(area);
    if (cell.isEmpty())
        cell = QRect(area.topLeft(), QSize(1, 1));
    return viewport()->mapToGlobal(cell.bottomLeft());
}

} // namespace platform
