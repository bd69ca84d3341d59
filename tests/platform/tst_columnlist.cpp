// A drop-down list over one column of a whole table: every row in the set's order, duplicates
// and Nulls included, texts read only as the list needs them, refilled after changes made
// through the set.
#include "data/DataControl.h"
#include "data/Recordset.h"
#include "platform/ColumnList.h"
#include "platform/RecordsetColumnModel.h"
#include "support/TestDatabase.h"

#include <QComboBox>
#include <QtTest>

#include <memory>

namespace {

const QString ProviderText = QStringLiteral(
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=db5.mdb;Persist Security Info=False");

// Expected text for a row, by the same rule as the SQL in addStudents, so the two must change
// together. Row 8 gives 专业3, and row 7 gives an empty text, which is how the list shows the Null
// stored there.
QString majorOf(int oneBased) {
    return oneBased % 7 == 0 ? QString() : QStringLiteral("专业%1").arg(oneBased % 5);
}

} // namespace

class TestColumnList : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;

    void addStudents(int n) {
        // The first SELECT of the recursive query yields 1 before the limit is tested, so without
        // this return a count of 0 would still insert one student.
        if (n == 0)
            return;
        m_db->exec(QStringLiteral(
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                       "INSERT INTO 学生 (学号, 专业) SELECT printf('S%04d', i), "
                       "CASE WHEN i % 7 = 0 THEN NULL ELSE '专业' || (i % 5) END FROM n"),
                   {n});
    }

private slots:
    // Qt Test runs this before each test and each data row, so row numbers start again from 1 in a
    // new database.
    void init() { m_db = std::make_unique<TestDatabase>(); }
    void cleanup() { m_db.reset(); }

    void listsEveryRowReadingOnlyWhatIsShown_data() {
        QTest::addColumn<int>("students");
        QTest::newRow("none") << 0;
        QTest::newRow("a few") << 3;
        QTest::newRow("many blocks") << 5000;
    }

    void listsEveryRowReadingOnlyWhatIsShown() {
        QFETCH(int, students);
        addStudents(students);
        data::DataControl control(QStringLiteral("Adodc2"), ProviderText,
                                  data::Query(QStringLiteral("SELECT * FROM 学生")), nullptr);
        control.refresh();
        QComboBox box;
        box.setEditable(true);
        // Typed before the list is filled, so the checks below show that filling neither replaces
        // the text nor selects an entry.
        box.setEditText(QStringLiteral("打字中"));
        platform::fillListFromColumn(&box, &control, QStringLiteral("专业"));
        auto* model = qobject_cast<platform::RecordsetColumnModel*>(box.model());
        QVERIFY(model);
        QCOMPARE(box.count(), students);
        QCOMPARE(box.currentText(), QStringLiteral("打字中"));
        QCOMPARE(box.currentIndex(), -1);
        // Checked before any entry is read, so it measures what filling alone fetched.
        QVERIFY(model->rowsHeld() <= platform::RecordsetColumnModel::BlockRows);
        // The guard drops positions that small sets lack: 3 students give 0, 1, 2, 1, 1, 2, and
        // none leave nothing to compare.
        for (int row : {0, 1, 2, students / 2, students - 2, students - 1})
            if (row >= 0 && row < students)
                QCOMPARE(box.itemText(row), majorOf(row + 1));
        // Reading every entry keeps only a bounded number of blocks.
        for (int row = 0; row < students; ++row)
            QCOMPARE(box.itemText(row), majorOf(row + 1));
        QVERIFY(model->rowsHeld() <= platform::RecordsetColumnModel::BlockRows *
                                         platform::RecordsetColumnModel::CachedBlocks);
    }

    void refillFollowsSavesAndDeletes() {
        addStudents(3);
        data::DataControl control(QStringLiteral("Adodc2"), ProviderText,
                                  data::Query(QStringLiteral("SELECT * FROM 学生")), nullptr);
        control.refresh();
        QComboBox box;
        box.setEditable(true);
        platform::fillListFromColumn(&box, &control, QStringLiteral("专业"));
        auto* model = box.model();
        data::Recordset& set = *control.recordset();
        // Moves from the first row to the second, which is entry 1 of the list. It stays current
        // after the update, so deleteCurrent below removes that same row and the third student
        // moves up to entry 1.
        set.moveNext();
        set.setValue(QStringLiteral("专业"), QStringLiteral("网络工程"));
        set.update();
        box.setEditText(QStringLiteral("网络工程"));
        platform::fillListFromColumn(&box, &control, QStringLiteral("专业"));
        QCOMPARE(box.model(), model); // the same list, read anew
        QCOMPARE(box.itemText(1), QStringLiteral("网络工程"));
        QCOMPARE(box.currentText(), QStringLiteral("网络工程"));
        set.deleteCurrent();
        platform::fillListFromColumn(&box, &control, QStringLiteral("专业"));
        QCOMPARE(box.count(), 2);
        QCOMPARE(box.itemText(1), majorOf(3));
        // A refresh of the control lists its new set; closing it empties the list.
        m_db->addStudent(QStringLiteral("S9"));
        // No fillListFromColumn call follows: the bound list must follow the control by itself,
        // showing the two remaining students and S9. The reference set is not used from here on,
        // as the control now has a new set.
        control.refresh();
        QCOMPARE(box.count(), 3);
        control.close();
        QCOMPARE(box.count(), 0);
    }
};

QTEST_MAIN(TestColumnList)
#include "tst_columnlist.moc"
