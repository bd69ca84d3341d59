// The grid over a result read on demand: every row comes once and in order however the grid
// jumps, the first page and the empty test are exact, no read keeps another connection from
// saving, the grid's copy and CSV export (quoting, byte-order mark, formula guard), and its menu:
// opened by mouse or keyboard, and seen by screen readers.
#include "data/DataControl.h"
#include "data/Errors.h"
#include "data/OpenFiles.h"
#include "data/PagedResult.h"
#include "platform/DataGrid.h"
#include "platform/FileDialog.h"
#include "platform/RecordsetModel.h"
#include "platform/TableText.h"
#include "support/FakeMessageBox.h"
#include "support/FileSizeLimit.h"
#include "support/TestDatabase.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

namespace {

const QString ProviderText = QStringLiteral(
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=db5.mdb;Persist Security Info=False");

// Answers the save dialog from the test: a path, or the empty text for Cancel.
class FakeFileDialog final : public platform::FileDialogService {
public:
    FakeFileDialog() { platform::installFileDialogService(this); }
    ~FakeFileDialog() override { platform::installFileDialogService(nullptr); }
    QString saveFileName(QWidget*, const platform::SaveFileRequest& request) override {
        requests << request;
        return answer;
    }
    QString answer;
    QList<platform::SaveFileRequest> requests;
};

} // namespace

class TestGrid : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<FakeMessageBox> m_boxes;
    std::unique_ptr<data::Connection> m_connection;

    // n grades for students S0000.. in two classes, rows numbered by their score.
    void addGrades(int n) {
        QSqlDatabase db = m_db->db();
        db.transaction();
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO 学生与课程 (课程号, 学号, 成绩, 课程名称, 备注) "
                                 "VALUES ('C1', ?, ?, '数学', '及格')"));
        for (int i = 0; i < n; ++i) {
            q.addBindValue(QStringLiteral("S%1").arg(i % 50, 4, 10, QLatin1Char('0')));
            q.addBindValue(i);
            q.exec();
        }
        db.commit();
    }

    std::unique_ptr<data::PagedResult> open(const data::Query& query, int cachedPages = 64) {
        return std::make_unique<data::PagedResult>(*m_connection, query, cachedPages);
    }

    static QStringList column(data::PagedResult& result, int column, QList<int> rows) {
        QStringList values;
        for (int r : rows)
            values << data::displayText(result.value(r, column));
        return values;
    }

    // A grid over 学生与课程 (学号, 成绩, 课程名称), shown, with the focus.
    struct ShownGrid {
        data::DataControl control;
        platform::DataGrid grid;
    };
    std::unique_ptr<ShownGrid> showGrid() {
        auto shown = std::make_unique<ShownGrid>();
        shown->control.setConnectionString(ProviderText);
        shown->control.setFetchOnDemand(true);
        shown->control.setRecordSource(data::Query(QStringLiteral("select * from 学生与课程")));
        shown->grid.bind(&shown->control, {"学号", "成绩", "课程名称"});
        shown->control.refresh();
        shown->grid.resize(500, 300);
        shown->grid.show();
        shown->grid.activateWindow();
        if (!QTest::qWaitForWindowActive(&shown->grid))
            return nullptr;
        shown->grid.setFocus();
        return shown;
    }

    // The menu's items that are not separators, by their texts.
    static QStringList itemTexts(const QMenu* menu) {
        QStringList texts;
        for (const QAction* action : menu->actions())
            if (!action->isSeparator())
                texts << action->text();
        return texts;
    }

private slots:
    void init() {
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        m_connection = std::make_unique<data::Connection>();
        m_connection->setConnectionString(ProviderText);
        m_connection->open();
    }
    void cleanup() {
        m_connection.reset();
        m_boxes.reset();
        m_db.reset();
    }

    // Paged by row identity and by position: the same rows in the same order, whatever the
    // order of the reads and however few pages are kept.
    void everyRowOnceInOrder_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("byRowIdentity");
        QTest::addColumn<int>("cachedPages");
        QTest::newRow("plain query, many pages kept")
            << QStringLiteral("SELECT * FROM 学生与课程") << true << 64;
        QTest::newRow("plain query, two pages kept")
            << QStringLiteral("SELECT * FROM 学生与课程 ") << true << 2;
        QTest::newRow("sorting query, by position")
            << QStringLiteral("SELECT * FROM 学生与课程 ORDER BY 成绩") << false << 2;
    }
    void everyRowOnceInOrder() {
        QFETCH(QString, text);
        QFETCH(bool, byRowIdentity);
        QFETCH(int, cachedPages);
        const int n = 3 * data::PagedResult::PageRows + 17;
        addGrades(n);
        auto result = open(data::Query(text), cachedPages);
        QCOMPARE(result->isPagedByRowIdentity(), byRowIdentity);
        QCOMPARE(result->recordCount(), n);
        QCOMPARE(result->fieldNames(), QStringList({"课程号", "学号", "成绩", "课程名称", "备注"}));
        const int score = result->fieldIndex(QStringLiteral("成绩"));
        // The last row first, then back to the middle, then everything in order.
        QCOMPARE(data::displayText(result->value(n - 1, score)), QString::number(n - 1));
        QCOMPARE(data::displayText(result->value(300, score)), QStringLiteral("300"));
        for (int r = 0; r < n; ++r)
            QCOMPARE(result->value(r, score).toInt(), r);
        QVERIFY(result->value(n, score).isNull());
        QVERIFY(result->rowsHeld() <= cachedPages * data::PagedResult::PageRows);
    }

    void boundValuesAndSubqueryArePaged() {
        addGrades(2000);
        m_db->addStudent(QStringLiteral("S0007"), QStringLiteral("甲"), QStringLiteral("一班"));
        m_db->addStudent(QStringLiteral("S0008"), QStringLiteral("乙"), QStringLiteral("一班"));
        auto result = open(data::Query(
            QStringLiteral(
                "SELECT * FROM 学生与课程 WHERE 学号 IN (SELECT 学号 FROM 学生 WHERE 班级 = ?)"),
            {QStringLiteral("一班")}));
        QVERIFY(result->isPagedByRowIdentity());
        QCOMPARE(result->recordCount(), 80);
        QSet<QString> students;
        for (int r = 0; r < 80; ++r)
            students << result->value(r, 1).toString();
        QCOMPARE(students, QSet<QString>({"S0007", "S0008"}));
    }

    void emptyResultKeepsItsColumns() {
        auto result = open(data::Query(QStringLiteral("SELECT 学号, 名字 FROM 学生 WHERE 学号 = ?"),
                                       {QStringLiteral("x' OR '1'='1")}));
        QVERIFY(result->isEmpty());
        QCOMPARE(result->fieldNames(), QStringList({"学号", "名字"}));
    }

    // A grid showing a large result must never keep another connection from saving: no
    // statement stays open between reads.
    void readsHoldNoLock() {
        addGrades(3 * data::PagedResult::PageRows);
        for (const QString& text : {QStringLiteral("SELECT * FROM 学生与课程"),
                                    QStringLiteral("SELECT * FROM 学生与课程 ORDER BY 学号")}) {
            auto result = open(data::Query(text));
            result->value(data::PagedResult::PageRows + 3, 0);
            QSqlQuery write(m_db->db());
            QVERIFY(write.exec(QStringLiteral("PRAGMA busy_timeout = 0")));
            QVERIFY2(write.exec(QStringLiteral("DELETE FROM 学生与课程 WHERE 成绩 = 0")),
                     qPrintable(write.lastError().text()));
        }
    }

    // Rows deleted after the query ran read as Null instead of shifting or failing.
    void rowsGoneSinceTheQueryReadAsNull() {
        addGrades(3 * data::PagedResult::PageRows);
        auto result = open(data::Query(QStringLiteral("SELECT * FROM 学生与课程")));
        m_db->exec(QStringLiteral("DELETE FROM 学生与课程 WHERE 成绩 >= 300"));
        QCOMPARE(result->recordCount(), 3 * data::PagedResult::PageRows);
        QCOMPARE(result->value(299, 2).toInt(), 299);
        QVERIFY(result->value(600, 2).isNull());
    }

    void closedConnectionIsAnErrorNotACrash() {
        addGrades(600);
        auto result = open(data::Query(QStringLiteral("SELECT * FROM 学生与课程")));
        m_connection->close();
        QCOMPARE(result->value(0, 2).toInt(), 0); // the first page is held
        QVERIFY_THROWS_EXCEPTION(data::DbError, result->value(500, 2));
    }

    // A grid whose rows can no longer be read says so once, not at every cell it paints.
    void readFailureToldOnce() {
        addGrades(600);
        data::DataControl control;
        control.setConnectionString(ProviderText);
        control.setFetchOnDemand(true);
        control.setRecordSource(data::Query(QStringLiteral("select * from 学生与课程")));
        platform::DataGrid grid;
        grid.bind(&control, {"学号", "成绩"});
        control.refresh();
        control.connection().close();
        const QAbstractItemModel* model = grid.model();
        QCOMPARE(model->data(model->index(0, 1)).toString(), QStringLiteral("0")); // held
        for (int pass = 0; pass < 3; ++pass)
            for (const int row : {300, 301, 550})
                QVERIFY(!model->data(model->index(row, 1)).isValid());
        QTRY_COMPARE(m_boxes->shown().size(), 1);
        QTest::qWait(50);
        QCOMPARE(m_boxes->shown().size(), 1);
        QCOMPARE(m_boxes->shown().first().text, QStringLiteral("数据库连接已经关闭。"));
    }

    void modelShowsFixedColumnsReadOnly() {
        m_db->addGrade(QStringLiteral("2001"), QStringLiteral("C1"), -5, QStringLiteral("数学"),
                       QStringLiteral("不及格"));
        data::DataControl control;
        control.setConnectionString(ProviderText);
        control.setFetchOnDemand(true);
        control.setRecordSource(data::Query(QStringLiteral("select * from 学生与课程")));
        platform::RecordsetModel model;
        model.setFixedColumns({"课程号", "课程名称", "成绩", "备注", "不存在"});
        model.setDataControl(&control);
        QCOMPARE(model.columnCount(), 5);
        QCOMPARE(model.rowCount(), 0);
        control.refresh();
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("课程名称"));
        QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("-5"));
        QCOMPARE(model.index(0, 2).data(platform::RecordsetModel::ValueRole).typeId(),
                 QMetaType::Double);
        QCOMPARE(model.index(0, 4).data().toString(), QString());
        QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));

        // A failed refresh leaves the grid empty, never pointing at the set that went away.
        control.setRecordSource(data::Query(QStringLiteral("select * from 没有这张表")));
        QVERIFY_THROWS_EXCEPTION(data::DbError, control.refresh());
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.index(0, 0).data(), QVariant());
    }

    // A derived column reads the other columns of its own row (one the result lacks as Null);
    // a column the result has is read, not derived, even where a derived one has its name.
    void modelDerivesColumnsFromTheRow() {
        m_db->addGrade(QStringLiteral("2001"), QStringLiteral("C1"), 58, QStringLiteral("数学"),
                       QStringLiteral("不及格"));
        m_db->addGrade(QStringLiteral("2002"), QStringLiteral("C1"), 62.5, QStringLiteral("数学"),
                       QStringLiteral("及格"));
        data::DataControl control;
        control.setConnectionString(ProviderText);
        control.setFetchOnDemand(true);
        control.setRecordSource(
            data::Query(QStringLiteral("select 学号, 成绩, 备注 from 学生与课程 order by 学号")));
        platform::RecordsetModel model;
        const auto join = [](const QVariantList& v) -> QVariant {
            QStringList parts;
            for (const QVariant& x : v)
                parts << (x.isNull() ? QStringLiteral("(空)") : data::displayText(x));
            return parts.join(QLatin1Char('/'));
        };
        model.setDerivedColumns({{QStringLiteral("说明"), {"备注", "成绩", "没有"}, join},
                                 {QStringLiteral("备注"), {"学号"}, join}});
        model.setFixedColumns({"学号", "说明", "备注"});
        model.setDataControl(&control);
        control.refresh();
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("不及格/58/(空)"));
        QCOMPARE(model.index(1, 1).data(platform::RecordsetModel::ValueRole).toString(),
                 QStringLiteral("及格/62.5/(空)"));
        QCOMPARE(model.index(1, 2).data().toString(), QStringLiteral("及格"));
    }

    void csvField_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("field");
        QTest::newRow("negative score stays a number") << QVariant(-5.0) << QStringLiteral("-5");
        QTest::newRow("fraction") << QVariant(59.5) << QStringLiteral("59.5");
        QTest::newRow("whole number") << QVariant(77.0) << QStringLiteral("77");
        QTest::newRow("null") << QVariant(QMetaType(QMetaType::Double)) << QString();
        QTest::newRow("chinese text")
            << QVariant(QStringLiteral("高等数学")) << QStringLiteral("高等数学");
        QTest::newRow("formula =")
            << QVariant(QStringLiteral("=1+1")) << QStringLiteral("\"'=1+1\"");
        QTest::newRow("formula +")
            << QVariant(QStringLiteral("+86 10")) << QStringLiteral("\"'+86 10\"");
        QTest::newRow("text minus") << QVariant(QStringLiteral("-5")) << QStringLiteral("\"'-5\"");
        QTest::newRow("formula @")
            << QVariant(QStringLiteral("@SUM(A1)")) << QStringLiteral("\"'@SUM(A1)\"");
        QTest::newRow("comma") << QVariant(QStringLiteral("北京,海淀"))
                               << QStringLiteral("\"北京,海淀\"");
        QTest::newRow("quotation mark")
            << QVariant(QStringLiteral("say \"hi\"")) << QStringLiteral("\"say \"\"hi\"\"\"");
        QTest::newRow("line end") << QVariant(QStringLiteral("a\r\nb"))
                                  << QStringLiteral("\"a\r\nb\"");
        QTest::newRow("formula with quote")
            << QVariant(QStringLiteral("=\"x\"")) << QStringLiteral("\"'=\"\"x\"\"\"");
        QTest::newRow("blank first") << QVariant(QStringLiteral(" =1")) << QStringLiteral(" =1");
    }
    void csvField() {
        QFETCH(QVariant, value);
        QFETCH(QString, field);
        QCOMPARE(platform::csvField(value), field);
    }

    void csvDocumentHasBomHeadingsAndCrLf() {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        const QList<QVariantList> rows = {{QStringLiteral("C1"), -5.0},
                                          {QStringLiteral("=C2"), QVariant()}};
        platform::writeCsv(
            {"课程号", "成绩"}, int(rows.size()), [&](int r, int c) { return rows.at(r).at(c); },
            buffer);
        const QByteArray bytes = buffer.data();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(QString::fromUtf8(bytes.mid(3)),
                 QStringLiteral("课程号,成绩\r\nC1,-5\r\n\"'=C2\",\r\n"));
    }

    // The context menu opens by a right click, by Shift+F10 and by the Menu key (which the window
    // system also sends as a context-menu event), as a popup of the grid; from the keyboard its
    // first item is chosen at once, and Enter carries it out.
    void menuOpensByMouseAndKeyboard_data() {
        QTest::addColumn<int>("key"); // 0: a context-menu event of the given reason instead
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("fromKeyboard");
        QTest::newRow("right click")
            << 0 << Qt::KeyboardModifiers() << int(QContextMenuEvent::Mouse) << false;
        QTest::newRow("Shift+F10")
            << int(Qt::Key_F10) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0 << true;
        QTest::newRow("Menu key") << int(Qt::Key_Menu) << Qt::KeyboardModifiers() << 0 << true;
        QTest::newRow("Menu key as a context-menu event")
            << 0 << Qt::KeyboardModifiers() << int(QContextMenuEvent::Keyboard) << true;
    }
    void menuOpensByMouseAndKeyboard() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, reason);
        QFETCH(bool, fromKeyboard);
        addGrades(5);
        auto shown = showGrid();
        QVERIFY(shown);
        platform::DataGrid& grid = shown->grid;
        QMenu* menu = grid.contextMenu();
        QVERIFY(menu && !menu->isVisible());
        QCOMPARE(menu->parentWidget(), &grid);
        grid.setCurrentIndex(grid.model()->index(2, 0));

        const QPoint click = grid.visualRect(grid.model()->index(1, 1)).center();
        if (key) {
            QTest::keyClick(&grid, Qt::Key(key), modifiers);
        } else {
            QContextMenuEvent event(QContextMenuEvent::Reason(reason), click,
                                    grid.viewport()->mapToGlobal(click));
            QApplication::sendEvent(grid.viewport(), &event);
        }
        QVERIFY(menu->isVisible());
        QCOMPARE(QApplication::activePopupWidget(), menu);
        QCOMPARE(itemTexts(menu),
                 QStringList({"复制(&C)", "导出为 CSV 文件(&E)...", "导出 Excel(&X)..."}));
        QVERIFY(grid.copyAction()->isEnabled());
        if (fromKeyboard) {
            // At the current cell, whatever the pointer does.
            QCOMPARE(menu->activeAction(), grid.copyAction());
            const QRect cell = grid.visualRect(grid.currentIndex());
            QCOMPARE(menu->pos(), grid.viewport()->mapToGlobal(cell.bottomLeft()));
        } else {
            QCOMPARE(menu->activeAction(), nullptr);
            QCOMPARE(menu->pos(), grid.viewport()->mapToGlobal(click));
            QTest::keyClick(menu, Qt::Key_Down);
            QCOMPARE(menu->activeAction(), grid.copyAction());
        }
        // A second press while it is open opens nothing more.
        QTest::keyClick(&grid, Qt::Key_Menu);
        QCOMPARE(QApplication::activePopupWidget(), menu);

        QTest::keyClick(menu, Qt::Key_Down);
        QCOMPARE(menu->activeAction(), grid.exportAction());
        QTest::keyClick(menu, Qt::Key_Up);
        QApplication::clipboard()->clear();
        QTest::keyClick(menu, Qt::Key_Return);
        QVERIFY(!menu->isVisible());
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("S0002\n"));
    }

    // With no rows there is nothing to copy: the menu offers only the export, and Esc closes it.
    void menuOfAnEmptyGridOffersTheExport() {
        auto shown = showGrid();
        QVERIFY(shown);
        platform::DataGrid& grid = shown->grid;
        QCOMPARE(grid.model()->rowCount(), 0);
        QTest::keyClick(&grid, Qt::Key_F10, Qt::ShiftModifier);
        QMenu* menu = grid.contextMenu();
        QVERIFY(menu->isVisible());
        QVERIFY(!grid.copyAction()->isEnabled());
        QCOMPARE(menu->activeAction(), grid.exportAction());
        QTest::keyClick(menu, Qt::Key_Escape);
        QVERIFY(!menu->isVisible());
        QVERIFY(grid.copyAction()->isEnabled());
    }

    // Screen readers find the open menu as a popup menu of the grid, its items by their Chinese
    // names without the access keys, the chosen one focused; they can carry an item out.
    void menuIsAccessible() {
        addGrades(3);
        auto shown = showGrid();
        QVERIFY(shown);
        platform::DataGrid& grid = shown->grid;
        grid.setCurrentIndex(grid.model()->index(1, 0));
        QTest::keyClick(&grid, Qt::Key_Menu);
        QMenu* menu = grid.contextMenu();
        QVERIFY(menu->isVisible());

        QAccessibleInterface* popup = QAccessible::queryAccessibleInterface(menu);
        QVERIFY(popup && popup->isValid());
        QCOMPARE(popup->role(), QAccessible::PopupMenu);
        QCOMPARE(popup->text(QAccessible::Name), QStringLiteral("表格菜单"));
        QVERIFY(!popup->state().invisible);
        // A popup is a window of its own, so its parent is the application.
        QVERIFY(popup->parent());
        QCOMPARE(popup->parent()->role(), QAccessible::Application);
        QCOMPARE(popup->childCount(), 4); // copy, a separator, the two exports
        QStringList names;
        for (int i = 0; i < popup->childCount(); ++i) {
            QAccessibleInterface* item = popup->child(i);
            QVERIFY(item && item->isValid());
            QCOMPARE(item->parent(), popup);
            if (item->role() == QAccessible::Separator)
                continue;
            QCOMPARE(item->role(), QAccessible::MenuItem);
            QVERIFY(!item->state().invisible);
            QVERIFY(!item->rect().isEmpty());
            names << item->text(QAccessible::Name);
        }
        QCOMPARE(names, QStringList({"复制", "导出为 CSV 文件…", "导出 Excel…"}));

        QAccessibleInterface* copy = popup->child(0);
        QCOMPARE(copy->object(), grid.copyAction());
        QVERIFY(copy->state().focused);
        QVERIFY(!popup->child(2)->state().focused);
        QCOMPARE(copy->text(QAccessible::Accelerator),
                 QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText));
        QAccessibleActionInterface* press = copy->actionInterface();
        QVERIFY(press);
        QCOMPARE(press->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        QApplication::clipboard()->clear();
        press->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(!menu->isVisible());
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("S0001\n"));
    }

    // The grid: Ctrl+C copies the selection as tab-separated text, the context menu offers copy
    // and export, and export writes the whole result through the file dialog the test answers.
    void gridCopiesAndExports() {
        addGrades(600);
        m_db->exec(QStringLiteral("UPDATE 学生与课程 SET 课程名称 = '=HYPERLINK(\"x\")' "
                                  "WHERE 成绩 = 1"));
        data::DataControl control;
        control.setConnectionString(ProviderText);
        control.setFetchOnDemand(true);
        control.setRecordSource(data::Query(QStringLiteral("select * from 学生与课程")));
        platform::DataGrid grid;
        grid.bind(&control, {"学号", "成绩", "课程名称"});
        control.refresh();
        grid.resize(500, 300);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QVERIFY(grid.columnWidth(2) >=
                grid.fontMetrics().horizontalAdvance(QStringLiteral("=HYPERLINK(\"x\")")));

        grid.setFocus();
        grid.selectionModel()->select(
            QItemSelection(grid.model()->index(0, 0), grid.model()->index(1, 1)),
            QItemSelectionModel::Select);
        QApplication::clipboard()->clear();
        QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("S0000\t0\nS0001\t1\n"));

        FakeFileDialog dialog;
        QTemporaryDir out;
        dialog.answer.clear(); // Cancel
        QVERIFY(!grid.exportCsv());
        QVERIFY(m_boxes->shown().isEmpty());
        dialog.answer = QDir(out.path()).filePath(QStringLiteral("成绩.csv"));
        QVERIFY(grid.exportCsv());
        QCOMPARE(dialog.requests.last().defaultSuffix, QStringLiteral("csv"));
        QFile file(dialog.answer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 600 + 2); // headings, rows, and the empty text after the last CR LF
        QCOMPARE(lines.at(0), QByteArray("\xEF\xBB\xBF学号,成绩,课程名称\r"));
        QCOMPARE(QString::fromUtf8(lines.at(2)),
                 QStringLiteral("S0001,1,\"'=HYPERLINK(\"\"x\"\")\"\r"));
        QCOMPARE(QString::fromUtf8(lines.at(600)), QStringLiteral("S0049,599,数学\r"));
        QCOMPARE(m_boxes->texts().size(), 1);

        // A file that cannot be written is reported, and nothing is claimed.
        m_boxes->clear();
        dialog.answer = QDir(out.path()).filePath(QStringLiteral("没有的目录/成绩.csv"));
        QVERIFY(!grid.exportCsv());
        QCOMPARE(m_boxes->shown().size(), 1);
        QVERIFY(m_boxes->shown().first().text.startsWith(QStringLiteral("不能写入文件")));

        // Never over the database the program is saving into, nor over its log: the file stays
        // the one the connections write into.
        const std::optional<data::FileIdentity> database = data::identifyFile(m_db->path());
        QVERIFY(database);
        for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
            m_boxes->clear();
            dialog.answer = m_db->path() + suffix;
            QVERIFY(!grid.exportCsv());
            QCOMPARE(m_boxes->shown().size(), 1);
            QVERIFY2(m_boxes->shown().first().text.contains(QStringLiteral("正在使用的数据库文件")),
                     qPrintable(m_boxes->shown().first().text));
        }
        QVERIFY(data::identifyFile(m_db->path()) == database);
        // A name that merely ends like a log, beside a file that is no open database, is fine.
        m_boxes->clear();
        dialog.answer = QDir(out.path()).filePath(QStringLiteral("成绩.csv-wal"));
        QVERIFY(grid.exportCsv());
        QVERIFY(m_boxes->texts().first().startsWith(QStringLiteral("已导出")));

        QVERIFY(grid.actions().contains(grid.copyAction()));
        QVERIFY(grid.actions().contains(grid.exportAction()));
        QCOMPARE(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
    }

    void csvWriteFailureLeavesFilesAlone_data() {
        // Room for a few kilobytes of the file, or for all of it but its last bytes: of 600 rows
        // the whole file waits in its write buffer, which only the end writes out.
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("nearlyAll");
        QTest::addColumn<bool>("existing");
        QTest::newRow("early") << 3000 << false << false;
        QTest::newRow("early, over an earlier file") << 3000 << false << true;
        QTest::newRow("at the end") << 600 << true << false;
        QTest::newRow("at the end, over an earlier file") << 600 << true << true;
    }

    // A disk that fills (here: a file size limit) while the CSV is written is an error that
    // names the file: no export is claimed, nothing half-written is left, an earlier file stays.
    void csvWriteFailureLeavesFilesAlone() {
        QFETCH(int, rows);
        QFETCH(bool, nearlyAll);
        QFETCH(bool, existing);
        addGrades(rows);
        data::DataControl control;
        control.setConnectionString(ProviderText);
        control.setFetchOnDemand(true);
        control.setRecordSource(data::Query(QStringLiteral("select * from 学生与课程")));
        platform::DataGrid grid;
        grid.bind(&control, {"学号", "成绩", "课程名称"});
        control.refresh();
        FakeFileDialog dialog;
        QTemporaryDir out;
        dialog.answer = out.filePath(QStringLiteral("whole.csv"));
        QVERIFY(grid.exportCsv());
        const qint64 whole = QFileInfo(dialog.answer).size();
        QVERIFY(whole > 4096);
        QVERIFY(QFile::remove(dialog.answer));
        m_boxes->clear();

        dialog.answer = out.filePath(QStringLiteral("成绩.csv"));
        const QByteArray earlier = "what was there";
        if (existing) {
            QFile file(dialog.answer);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(earlier);
        }
        {
            FileSizeLimit limit(nearlyAll ? whole - 64 : 4096);
            QVERIFY(limit.isSet());
            QVERIFY(!grid.exportCsv());
        }
        QCOMPARE(m_boxes->texts().size(), 1);
        const QString prefix = QStringLiteral("不能写入文件 %1:").arg(dialog.answer);
        QVERIFY2(m_boxes->texts().first().startsWith(prefix) &&
                     m_boxes->texts().first().size() > prefix.size(),
                 qPrintable(m_boxes->texts().first()));
        QStringList left = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, existing ? QStringList{QStringLiteral("成绩.csv")} : QStringList());
        if (existing) {
            QFile file(dialog.answer);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), earlier);
        }
    }
};

QTEST_MAIN(TestGrid)
#include "tst_grid.moc"
