// 修改记录 read back in words: what the window's 修改内容 and 名字 say for each kind of row the
// program writes, from the values as they are stored.
#include "data/History.h"

#include <QtTest>

namespace {

// A null pointer becomes a Null QVariant that still has the type QString, which stands for a row
// without old or new values. It differs from text(""), whose result is an empty but present
// string.
QVariant text(const char* json) {
    return json ? QVariant(QString::fromUtf8(json)) : QVariant(QMetaType::fromType<QString>());
}

} // namespace

class TestHistoryWords : public QObject {
    Q_OBJECT

private slots:
    void words_data();
    void words();
    void hashOfALaterColumn_data();
    void hashOfALaterColumn();
};

// Old and new values are QVariant columns so that a Null reaches the functions as a Null. The last
// column is what studentName must return, empty where no student's name is to be shown.
void TestHistoryWords::words_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QVariant>("oldValues");
    QTest::addColumn<QVariant>("newValues");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("name");

    // A complete student row of thirteen fields. The delete sentence below takes only 学号, 名字 and
    // 班级 from it, so the other ten must not appear in the expected words.
    const char* student =
        R"({"学号":"S001","名字":"张三","班级":"计算机1班","性别":"男","出生年月":"2005-03-01",)"
        R"("民族":"汉族","父母姓名":"张父","地址":"北京市海淀区","邮政编码":"100080",)"
        R"("电话号码":"010-12345678","院系":"信息学院","专业":"计算机科学","附注":""})";
    // The stored keys begin with 附注, yet the sentence starts with 学号 and leaves the two-line note
    // out altogether. An added row has no old values, so the name comes from the new ones.
    QTest::newRow("student added")
        << "学生" << "添加" << text(nullptr)
        << text(R"({"附注":"第一行\n第二行","班级":"计算机2班","名字":"李四","学号":"S100"})")
        << "新增:学号 S100 名字 李四 班级 计算机2班" << "李四";
    // When both sides hold a name the new one is returned: 张三 became 张小三, so studentName gives
    // 张小三.
    QTest::newRow("student changed")
        << "学生" << "修改" << text(R"({"名字":"张三","班级":"1班"})")
        << text(R"({"班级":"2班","名字":"张小三"})") << "名字 张三 → 张小三;班级 1班 → 2班"
        << "张小三";
    QTest::newRow("student number changed, no name in the row")
        << "学生" << "修改" << text(R"({"学号":"S001"})") << text(R"({"学号":"S009"})")
        << "学号 S001 → S009" << "";
    QTest::newRow("student deleted") << "学生" << "删除" << text(student) << text(nullptr)
                                     << "删除:学号 S001 名字 张三 班级 计算机1班" << "张三";
    QTest::newRow("course added")
        << "课程" << "添加" << text(nullptr)
        << text(R"({"课程号":"C03","课程名称":"化学","授课老师":"王老师"})")
        << "新增:课程号 C03 课程名称 化学 授课老师 王老师" << "";
    QTest::newRow("course changed") << "课程" << "修改" << text(R"({"授课老师":"李老师"})")
                                    << text(R"({"授课老师":"王老师"})")
                                    << "授课老师 李老师 → 王老师" << "";
    // A key that is absent drops out together with its label. It is not written as (空), which is
    // for a key that is present with Null or empty text.
    QTest::newRow("course deleted without a teacher")
        << "课程" << "删除" << text(R"({"课程号":"C02","课程名称":"物理"})") << text(nullptr)
        << "删除:课程号 C02 课程名称 物理" << "";
    QTest::newRow("grade added")
        << "学生与课程" << "添加" << text(nullptr)
        << text(R"({"课程号":"C02","学号":"S001","成绩":85,"课程名称":"物理","备注":"良好"})")
        << "新增:学号 S001 课程号 C02 课程名称 物理 成绩 85 备注 良好" << "";
    // The fields in the table's order whatever order the stored object has.
    QTest::newRow("grade changed")
        << "学生与课程" << "修改" << text(R"({"备注":"不及格","成绩":58})")
        << text(R"({"备注":"及格","成绩":62})") << "成绩 58 → 62;备注 不及格 → 及格" << "";
    QTest::newRow("grade deleted")
        << "学生与课程" << "删除"
        << text(R"({"课程号":"C01","学号":"S001","成绩":95,"课程名称":"数学","备注":"优异"})")
        << text(nullptr) << "删除:学号 S001 课程号 C01 课程名称 数学 成绩 95 备注 优异" << "";
    QTest::newRow("a score with decimals")
        << "学生与课程" << "修改" << text(R"({"成绩":59.5})") << text(R"({"成绩":62.25})")
        << "成绩 59.5 → 62.25" << "";
    // Trailing zeros go: 59.0 and 60.0 read 59 and 60, while the row above keeps 59.5 and 62.25 in
    // full.
    QTest::newRow("a score written as 60.0 on a server")
        << "学生与课程" << "修改" << text(R"({"成绩":59.0})") << text(R"({"成绩":60.0})")
        << "成绩 59 → 60" << "";
    // JSON null and empty text both read as (空). The note goes from one to the other and is still
    // listed, so a field is not dropped because its two sides look alike.
    QTest::newRow("Null and empty text") << "学生与课程" << "修改"
                                         << text(R"({"成绩":null,"备注":""})")
                                         << text(R"({"成绩":70,"备注":null})")
                                         << "成绩 (空) → 70;备注 (空) → (空)" << "";
    QTest::newRow("account added") << "超级用户" << "添加" << text(nullptr)
                                   << text(R"({"UserName":"新老师"})") << "新增:用户名 新老师"
                                   << "";
    QTest::newRow("account deleted") << "超级用户" << "删除" << text(R"({"UserName":"旧老师"})")
                                     << text(nullptr) << "删除:用户名 旧老师" << "";
    QTest::newRow("account renamed") << "超级用户" << "修改" << text(R"({"UserName":"甲"})")
                                     << text(R"({"UserName":"乙"})") << "用户名 甲 → 乙" << "";
    QTest::newRow("password changed") << "超级用户" << "修改密码" << text(nullptr)
                                      << text(R"({"UserName":"管理员"})")
                                      << "修改了用户 管理员 的密码" << "";
    QTest::newRow("password hashed") << "超级用户" << "改存为散列" << text(nullptr)
                                     << text(R"({"UserName":"老账户"})")
                                     << "用户 老账户 的密码改存为散列,密码没有变" << "";
    QTest::newRow("sheet imported")
        << "学生" << "导入表格" << text(nullptr)
        << text(R"({"文件":"/home/教务/新生.xlsx","工作表":"Sheet1","行数":20})")
        << "从表格 /home/教务/新生.xlsx 的工作表 Sheet1 导入 20 行" << "";
    // Operations on the whole database have an empty table name. The old values carry only the
    // backup's path, which the sentence puts last, after a semicolon; the server restore below has
    // Null old values and so no such ending.
    QTest::newRow("access database imported")
        << "" << "导入" << text(R"({"原来的数据库备份为":"/srv/db5.mdb.bak"})")
        << text(R"({"文件":"/media/旧系统.mdb","数据库":"/srv/db5.mdb"})")
        << "从 /media/旧系统.mdb 导入,建立 /srv/db5.mdb;原来的数据库备份为 /srv/db5.mdb.bak"
        << "";
    QTest::newRow("restored") << "" << "恢复" << text(R"({"原来的数据库保存为":"/srv/old.mdb"})")
                              << text(R"({"备份":"/backup/db5-0901.mdb","数据库":"/srv/db5.mdb"})")
                              << "从备份 /backup/db5-0901.mdb 恢复 /srv/db5.mdb;原来的数据库保存为 "
                                 "/srv/old.mdb"
                              << "";
    QTest::newRow("restored on a server")
        << "" << "恢复" << text(nullptr)
        << text(R"({"备份":"/backup/s.dump","数据库":"postgresql://db/school"})")
        << "从备份 /backup/s.dump 恢复 postgresql://db/school" << "";
    // The raw string needs the delimiter j because a value holds a closing parenthesis directly
    // before a quote, which would end a plain raw string early.
    QTest::newRow("upgraded")
        << "" << "升级" << text(nullptr)
        << text(R"j({"修改记录":"改为链式(每行带散列)","行数":12,"重新建立的触发器":"修改记录_不能删除"})j")
        << "修改记录改为链式(每行带散列),原有 12 行;重新建立了触发器 修改记录_不能删除" << "";
    // A field the sentence does not name is still shown.
    QTest::newRow("a field beyond the sentence")
        << "" << "恢复" << text(nullptr) << text(R"({"备份":"/b.mdb","说明":"期末"})")
        << "从备份 /b.mdb 恢复;说明 期末" << "";
    // A row written by some other tool is shown as it is, never hidden or half read.
    QTest::newRow("values that are not JSON")
        << "学生" << "修改" << text("{\"名字\":") << text("张三") << "旧值 {\"名字\":;新值 张三"
        << "";
}

void TestHistoryWords::words() {
    QFETCH(QString, table);
    QFETCH(QString, operation);
    QFETCH(QVariant, oldValues);
    QFETCH(QVariant, newValues);
    QFETCH(QString, words);
    QFETCH(QString, name);
    QCOMPARE(data::history::words(table, operation, oldValues, newValues), words);
    QCOMPARE(data::history::studentName(table, oldValues, newValues), name);
}

// A column the history gains later: a row without its value keeps the 散列 it had, one with a
// value is told apart from it, and a value still cannot move between columns unseen.
void TestHistoryWords::hashOfALaterColumn_data() {
    QTest::addColumn<QVariant>("later");
    QTest::addColumn<bool>("sameAsBefore");
    QTest::newRow("Null") << QVariant(QMetaType::fromType<QString>()) << true;
    QTest::newRow("empty text") << QVariant(QStringLiteral("")) << false;
    QTest::newRow("a name") << QVariant(QStringLiteral("张三")) << false;
}

void TestHistoryWords::hashOfALaterColumn() {
    QFETCH(QVariant, later);
    QFETCH(bool, sameAsBefore);
    const QVariant null(QMetaType::fromType<QString>());
    QVariantList original{QStringLiteral("2026-01-01 08:00:00"), QStringLiteral("admin"),
                          QStringLiteral("学生与课程"), QStringLiteral("添加"), QStringLiteral("S001"),
                          QStringLiteral("C01"), QStringLiteral("数学"), null,
                          QStringLiteral(R"({"成绩":90})")};
    // The list must fill the original columns exactly. With one value too few, the later value
    // appended below would be hashed as an original column and the test would check something
    // else.
    QCOMPARE(original.size(), data::history::OriginalColumnCount);
    // The 7 and the "ab" are the same in all three calls, so only the list of values can change
    // the hash.
    const QString before = data::history::rowHash(7, original, QStringLiteral("ab"));
    QVariantList widened = original;
    widened << later;
    QCOMPARE(data::history::rowHash(7, widened, QStringLiteral("ab")) == before, sameAsBefore);
    // The original columns' Nulls still count: a value moved into the later column shows.
    QVariantList moved = original;
    // In original the Null is at index 7 and the JSON at 8; in moved the Nulls are at 7 and 8 and
    // the JSON at 9. The values that are not Null are the same, in the same order, so a hash that
    // skipped every Null would miss the move.
    moved[8] = null;
    moved << original.at(8);
    QVERIFY(data::history::rowHash(7, moved, QStringLiteral("ab")) != before);
}

QTEST_GUILESS_MAIN(TestHistoryWords)
#include "tst_historywords.moc"
