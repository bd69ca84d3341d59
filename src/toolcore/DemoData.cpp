/*
 * Fills a database with made-up students, courses and grades inside one transaction. writeDemoData
 * checks the sizes and lays out the classes, then inserts students, courses and grades in that
 * order, because the grades reuse the numbers, titles and abilities that the two earlier passes
 * collect. One Rng, started from the seed, is handed to the helpers by reference and each draw
 * moves its state on. An added, dropped or moved draw therefore changes the values that later
 * draws give for the same seed, and so does a change to the length of a word list.
 */
#include "toolcore/DemoData.h"

#include "data/Errors.h"
#include "grades/GradeBands.h"
#include "schema/Schema.h"
#include "toolcore/AdminError.h"
#include "toolcore/ToolErrors.h"

#include <QDate>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace admin {

namespace {

// splitmix64: tiny, fast, and the same on every platform, unlike the distributions of <random>.
class Rng {
public:
    explicit Rng(quint64 seed) : m_state(seed) {}
    // Steps the state by an odd constant, so it runs through all 2^64 values before one repeats,
    // and returns a scrambled copy of it. The arithmetic is unsigned, where wrapping round on
    // overflow is well defined.
    quint64 next() {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 <= result < n
    int below(int n) { return int(((next() >> 32) * quint64(n)) >> 32); }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
    // result can be 0 but never 1, so chance(0) is never true and chance(1) always is.
    double uniform() { return double(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return uniform() < p; }
    // Box-Muller transform: two uniform draws make one normal value, and the second value they
    // could give is not kept. Each call therefore uses up two draws.
    double normal(double mean, double sd) {
        // uniform() may return 0, whose logarithm is infinite; 1 minus it lies above 0 and at most
        // at 1.
        const double u1 = 1.0 - uniform();
        const double u2 = uniform();
        return mean + sd * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    // The list must not be empty: below(0) gives 0, which is already out of range for at().
    const QString& pick(const QStringList& list) { return list.at(below(int(list.size()))); }
    // Earlier entries come up more often, as common surnames and cities do.
    const QString& pickSkewed(const QStringList& list) {
        // The power pulls numbers between 0 and 1 towards 0. With 100 entries a draw of 0.5
        // becomes about 0.31 and picks index 30, so half of the draws land in the first 31
        // entries.
        const int i = int(double(list.size()) * std::pow(uniform(), 1.7));
        // Keeps the index inside the list should the product round up to the full size.
        return list.at(std::min(i, int(list.size()) - 1));
    }

private:
    quint64 m_state;
};

// Skipping empty parts makes doubled or trailing spaces harmless. In the lists below, each piece
// of a literal that is continued ends in a space, or its last word would fuse with the first word
// of the next piece.
QStringList words(const QString& spaced) {
    return spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Most common first.
const QStringList& surnames() {
    // Built at the first call and shared by reference afterwards. The position of an entry sets
    // how often pickSkewed returns it, so a new surname belongs where its frequency puts it, not
    // simply at the end.
    static const QStringList list =
        words(QStringLiteral("王 李 张 刘 陈 杨 黄 赵 吴 周 徐 孙 马 朱 胡 郭 何 林 高 罗 郑 梁 谢 "
                             "宋 唐 许 韩 冯 邓 曹 彭 曾 肖 田 董 "
                             "潘 袁 蔡 蒋 余 于 杜 叶 程 魏 苏 吕 丁 任 卢 姚 沈 钟 姜 崔 谭 陆 范 "
                             "汪 廖 石 金 韦 贾 夏 付 方 邹 熊 白 孟 "
                             "秦 邱 侯 江 尹 薛 闫 段 雷 龙 黎 史 陶 贺 毛 郝 顾 龚 邵 万 覃 武 钱 "
                             "戴 严 欧阳 莫 孔 向 常 汤 康 易 乔 赖 "
                             "文 司马 诸葛 上官"));
    return list;
}

// Single characters, as in femaleGiven(): makePerson joins one or two of them to make a given
// name.
const QStringList& maleGiven() {
    static const QStringList list = words(QStringLiteral(
        "伟 强 磊 军 洋 勇 杰 涛 明 超 刚 平 辉 鹏 华 飞 鑫 波 斌 宇 浩 凯 健 俊 帆 帅 旭 宁 龙 林 "
        "博 文 昊 然 轩 "
        "睿 泽 晨 子 志 建 国 家 嘉 天 宏 一 晓 振 海 东 峰 毅 彬 锋 亮 成 翔 奇 哲"));
    return list;
}

const QStringList& femaleGiven() {
    static const QStringList list =
        words(QStringLiteral("芳 娜 敏 静 丽 艳 娟 霞 秀 玲 桂 丹 萍 红 燕 婷 雪 琳 晶 倩 颖 慧 莹 "
                             "佳 欣 怡 悦 雨 梦 思 涵 诗 琪 雯 璐 "
                             "晓 月 彤 婧 蕾 薇 洁 淑 瑶 嘉 可 心 宁 若 语 欢 美 兰 凤 英 春 文"));
    return list;
}

// Leaves out 汉族, which writeDemoData itself gives to about nine students in ten before it turns to
// this list.
const QStringList& ethnicMinorities() {
    static const QStringList list =
        words(QStringLiteral("壮族 回族 满族 维吾尔族 苗族 彝族 土家族 藏族 蒙古族 侗族 布依族 "
                             "瑶族 白族 朝鲜族 哈尼族 黎族 哈萨克族 傣族"));
    return list;
}

// The three values are used together: a student's address, postcode and any landline number come
// from the same entry, so they agree with each other.
struct Place {
    QString area;     // province and city, or a municipality, with its district
    QString postcode; // the district's code
    QString areaCode; // telephone area code
};

// The codes are text because some start with 0, which a number would lose, as in 010 or 050011.
const QList<Place>& places() {
    static const QList<Place> list = {
        {QStringLiteral("北京市海淀区"), QStringLiteral("100080"), QStringLiteral("010")},
        {QStringLiteral("上海市浦东新区"), QStringLiteral("200120"), QStringLiteral("021")},
        {QStringLiteral("广东省广州市天河区"), QStringLiteral("510630"), QStringLiteral("020")},
        {QStringLiteral("江苏省南京市鼓楼区"), QStringLiteral("210008"), QStringLiteral("025")},
        {QStringLiteral("浙江省杭州市西湖区"), QStringLiteral("310013"), QStringLiteral("0571")},
        {QStringLiteral("四川省成都市武侯区"), QStringLiteral("610041"), QStringLiteral("028")},
        {QStringLiteral("湖北省武汉市洪山区"), QStringLiteral("430074"), QStringLiteral("027")},
        {QStringLiteral("陕西省西安市雁塔区"), QStringLiteral("710061"), QStringLiteral("029")},
        {QStringLiteral("湖南省长沙市岳麓区"), QStringLiteral("410083"), QStringLiteral("0731")},
        {QStringLiteral("河南省郑州市金水区"), QStringLiteral("450003"), QStringLiteral("0371")},
        {QStringLiteral("山东省济南市历下区"), QStringLiteral("250011"), QStringLiteral("0531")},
        {QStringLiteral("辽宁省沈阳市和平区"), QStringLiteral("110001"), QStringLiteral("024")},
        {QStringLiteral("天津市南开区"), QStringLiteral("300071"), QStringLiteral("022")},
        {QStringLiteral("重庆市渝中区"), QStringLiteral("400010"), QStringLiteral("023")},
        {QStringLiteral("福建省福州市鼓楼区"), QStringLiteral("350001"), QStringLiteral("0591")},
        {QStringLiteral("安徽省合肥市蜀山区"), QStringLiteral("230031"), QStringLiteral("0551")},
        {QStringLiteral("黑龙江省哈尔滨市南岗区"), QStringLiteral("150001"),
         QStringLiteral("0451")},
        {QStringLiteral("云南省昆明市五华区"), QStringLiteral("650031"), QStringLiteral("0871")},
        {QStringLiteral("河北省石家庄市长安区"), QStringLiteral("050011"), QStringLiteral("0311")},
        {QStringLiteral("江西省南昌市东湖区"), QStringLiteral("330006"), QStringLiteral("0791")},
        {QStringLiteral("山西省太原市小店区"), QStringLiteral("030032"), QStringLiteral("0351")},
        {QStringLiteral("广西壮族自治区南宁市青秀区"), QStringLiteral("530022"),
         QStringLiteral("0771")},
    };
    return list;
}

const QStringList& streets() {
    static const QStringList list =
        words(QStringLiteral("人民路 解放路 中山路 建设路 和平路 新华路 文化路 长江路 黄河路 "
                             "胜利路 学府路 光明街 朝阳路 青年路 "
                             "幸福路 民主路 迎宾大道 滨江路 东风路 复兴路"));
    return list;
}

// Some entries contain a line break, so the demo rows also hold notes of more than one line.
const QStringList& notes() {
    static const QStringList list = {
        QStringLiteral("班长"),
        QStringLiteral("学习委员"),
        QStringLiteral("团支书"),
        QStringLiteral("生活委员"),
        QStringLiteral("获校级三好学生称号"),
        QStringLiteral("获国家励志奖学金"),
        QStringLiteral("转专业学生"),
        QStringLiteral("体育特长生"),
        QStringLiteral("校合唱团成员"),
        QStringLiteral("走读生"),
        QStringLiteral("班长\n获校级一等奖学金"),
        QStringLiteral("休学一年后复学\n需补修高等数学"),
        QStringLiteral("获全国大学生数学建模竞赛省级二等奖"),
    };
    return list;
}

struct Major {
    QString department;
    QString name;
    QString shortName; // as class names write it
};

// Ordered round the departments, so that even a few classes spread over several of them.
const QList<Major>& majors() {
    // Sorted once, at the first call. SchoolClass keeps pointers to the elements, so this list
    // must stay static and unchanged after that.
    static const QList<Major> list = [] {
        const QList<QList<Major>> byDepartment = {
            {{QStringLiteral("信息工程学院"), QStringLiteral("计算机科学与技术"),
              QStringLiteral("计科")},
             {QStringLiteral("信息工程学院"), QStringLiteral("软件工程"), QStringLiteral("软件")},
             {QStringLiteral("信息工程学院"), QStringLiteral("网络工程"), QStringLiteral("网络")}},
            {{QStringLiteral("经济管理学院"), QStringLiteral("会计学"), QStringLiteral("会计")},
             {QStringLiteral("经济管理学院"), QStringLiteral("市场营销"), QStringLiteral("营销")},
             {QStringLiteral("经济管理学院"), QStringLiteral("国际经济与贸易"),
              QStringLiteral("国贸")}},
            {{QStringLiteral("电气与电子工程学院"), QStringLiteral("电子信息工程"),
              QStringLiteral("电信")},
             {QStringLiteral("电气与电子工程学院"), QStringLiteral("通信工程"),
              QStringLiteral("通信")},
             {QStringLiteral("电气与电子工程学院"), QStringLiteral("自动化"),
              QStringLiteral("自动化")}},
            {{QStringLiteral("外国语学院"), QStringLiteral("英语"), QStringLiteral("英语")},
             {QStringLiteral("外国语学院"), QStringLiteral("日语"), QStringLiteral("日语")}},
            {{QStringLiteral("人文学院"), QStringLiteral("汉语言文学"), QStringLiteral("汉语言")},
             {QStringLiteral("人文学院"), QStringLiteral("新闻学"), QStringLiteral("新闻")}},
            {{QStringLiteral("理学院"), QStringLiteral("数学与应用数学"), QStringLiteral("数学")},
             {QStringLiteral("理学院"), QStringLiteral("应用物理学"), QStringLiteral("物理")}},
            {{QStringLiteral("机械工程学院"), QStringLiteral("机械设计制造及其自动化"),
              QStringLiteral("机械")},
             {QStringLiteral("机械工程学院"), QStringLiteral("车辆工程"), QStringLiteral("车辆")}},
        };
        QList<Major> ordered;
        // Round 0 takes the first major of each department, round 1 the second, and so on, which
        // puts seven different departments in the first seven places. The limit of 3 is the size
        // of the largest department; one with a fourth major needs a higher limit or that major is
        // dropped.
        for (int round = 0; round < 3; ++round)
            for (const QList<Major>& department : byDepartment)
                if (round < department.size())
                    ordered << department.at(round);
        return ordered;
    }();
    return list;
}

// Used in this order from the front, so a small number of courses gets the first names. The names
// must differ from each other, since the course titles are built from them.
const QStringList& courseNames() {
    static const QStringList list = words(QStringLiteral(
        "高等数学 大学英语 线性代数 C语言程序设计 数据结构 大学物理 概率论与数理统计 "
        "思想道德与法治 "
        "中国近现代史纲要 数据库原理 计算机网络 操作系统 离散数学 软件工程 管理学原理 会计学原理 "
        "微观经济学 电路分析 体育 大学语文 计算机组成原理 编译原理 宏观经济学 市场营销学 "
        "模拟电子技术 "
        "数字电子技术 信号与系统 自动控制原理 机械制图 理论力学 材料力学 英语写作 日语精读 "
        "现代汉语 "
        "古代汉语 新闻学概论 马克思主义基本原理 大学生心理健康 形势与政策 军事理论"));
    return list;
}

// Numbers outside 1 to 10 are written in digits: 2 gives 二, 11 gives 11.
QString chineseOrdinal(int n) {
    static const QStringList digits = words(QStringLiteral("一 二 三 四 五 六 七 八 九 十"));
    if (n >= 1 && n <= 10)
        return digits.at(n - 1);
    return QString::number(n);
}

struct Person {
    QString name;
    bool male;
};

// With sex given, the draw that would decide it is skipped, so such a call uses one draw fewer.
// Parents are made that way, while students and teachers leave it open.
Person makePerson(Rng& rng, const QString& surname, std::optional<bool> sex = std::nullopt) {
    const bool male = sex ? *sex : rng.chance(0.52);
    const QStringList& given = male ? maleGiven() : femaleGiven();
    const QString first = rng.pick(given);
    QString name = surname + first;
    // A second character equal to the first is dropped, not drawn again, so slightly fewer than 70
    // % of the given names have two characters.
    if (rng.chance(0.7)) {
        const QString second = rng.pick(given);
        if (second != first)
            name += second;
    }
    return {name, male};
}

QString mobileNumber(Rng& rng) {
    static const QStringList prefixes = words(
        QStringLiteral("130 131 132 133 135 136 137 138 139 150 151 152 155 156 158 159 176 177 "
                       "180 181 182 186 187 188 189 191 199"));
    // Three digits of prefix and eight padded with zeros make eleven: a draw of 4711 is written as
    // 00004711.
    return rng.pick(prefixes) +
           QStringLiteral("%1").arg(rng.below(100000000), 8, 10, QLatin1Char('0'));
}

// Cities with a three-digit area code have eight-digit local numbers, the others seven.
QString landlineNumber(Rng& rng, const Place& place) {
    const int digits = place.areaCode.size() == 3 ? 8 : 7;
    // The first digit is 6, 7 or 8, so the local part never starts with 0; the loop then adds
    // digits up to the length. For 010 that makes eight digits after the hyphen, for 0571 seven.
    QString local = QString::number(6 + rng.below(3));
    while (local.size() < digits)
        local += QChar(char16_t(u'0' + rng.below(10)));
    return place.areaCode + QLatin1Char('-') + local;
}

struct SchoolClass {
    QString name;
    // Points into the static list of majors(); not owned.
    const Major* major;
    int year; // of enrolment
};

// Lays out the classes that writeDemoData fills one after the other. classSize must be at least 1,
// which writeDemoData checks before it calls this.
QVector<SchoolClass> makeClasses(int students, int classSize) {
    const QList<Major>& all = majors();
    // Rounds up, so a remainder gets a class of its own: 300 students in classes of 30 make 10
    // classes, 301 make 11, the last with one student.
    const int count = students <= 0 ? 0 : (students + classSize - 1) / classSize;
    // A small school has fewer majors, so that most majors have classes of more than one year.
    const int majorCount = std::clamp((count + 1) / 2 + 2, 1, int(all.size()));
    QVector<SchoolClass> classes;
    classes.reserve(count);
    // Class k: its major, year and number within that major and year are unique to k.
    for (int k = 0; k < count; ++k) {
        // The majors turn fastest, then the four years, then the class number. With 10 classes
        // majorCount is 7, so class 8 takes major 1, year 2021 + 1 and number 1, and is called
        // 会计2201班. The reference leads into the static list, so its address can be stored below.
        const Major& major = all.at(k % majorCount);
        const int year = 2021 + (k / majorCount) % 4;
        const int number = k / (majorCount * 4) + 1;
        classes.push_back({major.shortName + QStringLiteral("%1%2班")
                                                 .arg(year % 100, 2, 10, QLatin1Char('0'))
                                                 .arg(number, 2, 10, QLatin1Char('0')),
                           &major, year});
    }
    return classes;
}

double makeScore(Rng& rng, double ability) {
    double score = rng.normal(ability, 9.0);
    // A score clamped to 100 can still become 100.5 in the half-point branch, which is why that
    // branch limits it again.
    score = std::clamp(score, 0.0, 100.0);
    // Most scores are whole numbers; a few carry a half point.
    if (rng.chance(0.1))
        return std::min(100.0, std::floor(score) + 0.5);
    return std::round(score);
}

data::Engine engineOf(const QSqlDatabase& db) {
    return data::schema::isServer(db) ? data::Engine::PostgreSQL : data::Engine::SQLite;
}

// Takes the query by reference, so lastError() is read after the call whose result arrives as ok.
// The exception it throws inside writeDemoData's try block leads to the rollback.
void check(bool ok, const QSqlQuery& q, data::Engine engine) {
    if (!ok)
        throw AdminError(
            QStringLiteral("不能写入演示数据:%1").arg(adminErrorText(q.lastError(), engine)));
}


// A table's INSERT over the columns the schema declares for it, each value bound at its
// column's place; a column the demo does not fill (one a later version added) stays Null.
struct Columns {
    // In the order of the placeholders, so an index into this list is also a bind position.
    QStringList names;
    // Throws for an unknown name instead of handing on -1. A column renamed in the schema but not
    // here thus stops the whole run.
    int at(QStringView name) const {
        const int index = int(names.indexOf(name));
        if (index < 0)
            throw AdminError(QStringLiteral("演示数据要写的列“%1”不在表中").arg(name));
        return index;
    }
};

// Prepares the statement in q and returns the positions that belong to it. Preparing the next
// table in the same q replaces the statement, so the earlier Columns must not be used for binding
// after that.
Columns prepareInsert(QSqlQuery& q, const QString& table, data::Engine engine) {
    Columns columns{data::schema::columnNames(table)};
    QStringList quoted;
    for (const QString& name : std::as_const(columns.names))
        quoted << data::quoteIdentifier(name);
    // One question mark for each column: three columns end in VALUES (?, ?, ?).
    check(q.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                        .arg(data::quoteIdentifier(table), quoted.join(QLatin1String(", ")),
                             QStringList(columns.names.size(), QStringLiteral("?"))
                                 .join(QLatin1String(", ")))),
          q, engine);
    // Gives each placeholder a Null once. The row loops bind only the columns they fill, and those
    // must be bound anew for each row, or the previous row's value would be written again.
    for (int i = 0; i < columns.names.size(); ++i)
        q.bindValue(i, QVariant());
    return columns;
}

} // namespace

DemoCounts writeDemoData(QSqlDatabase& db, const DemoSizes& sizes, quint64 seed) {
    if (sizes.students < 0 || sizes.courses < 0 || sizes.classSize < 1)
        throw AdminError(QStringLiteral("演示数据的规模不能是负数。"));
    // Worked out in 64 bits. The default 300 students and 20 courses give 8 * 300 = 2400 grades;
    // with 5 courses it is 5 * 300 = 1500.
    const qint64 perStudent = std::min<qint64>(8, sizes.courses);
    const qint64 grades = sizes.grades < 0 ? perStudent * sizes.students : sizes.grades;
    // The grade loop relies on this limit: it means no student is given more grades than there are
    // courses. With no students or no courses only 0 grades pass.
    if (grades > qint64(sizes.students) * sizes.courses)
        throw AdminError(
            QStringLiteral("成绩太多:%1 名学生、%2 门课程最多只能有 %3 条成绩(每人每门课一条)。")
                .arg(sizes.students)
                .arg(sizes.courses)
                .arg(qint64(sizes.students) * sizes.courses));

    // Handed on only to adminErrorText; the INSERT statements are built the same way for both
    // engines.
    const data::Engine engine = engineOf(db);
    Rng rng(seed);
    const QVector<SchoolClass> classes = makeClasses(sizes.students, sizes.classSize);

    if (!db.transaction())
        throw AdminError(
            QStringLiteral("不能写入演示数据:%1").arg(adminErrorText(db.lastError(), engine)));
    try {
        // Declared inside the try block so that the query is destroyed before the handler rolls
        // the transaction back.
        QSqlQuery q(db);
        // Students, class by class, each with a number made of the enrolment year and a serial.
        const Columns student = prepareInsert(q, data::schema::Students, engine);
        // Entry i of both lists belongs to the student written in round i; the grade pass looks
        // them up by the same index.
        QVector<QString> studentNumbers;
        QVector<double> abilities;
        studentNumbers.reserve(sizes.students);
        abilities.reserve(sizes.students);
        const QString male = QStringLiteral("男");
        const QString female = QStringLiteral("女");
        const QString han = QStringLiteral("汉族");
        const QString noNotes = QStringLiteral(""); // the empty text, as a form writes it, not Null
        for (int i = 0; i < sizes.students; ++i) {
            const SchoolClass& schoolClass = classes.at(i / sizes.classSize);
            // The serial runs on through the whole school and does not restart with a class or
            // year, so it alone keeps the numbers apart. With the default sizes the first is
            // 2021000001 and the last 2022000300.
            const QString number = QString::number(schoolClass.year) +
                                   QStringLiteral("%1").arg(i + 1, 6, 10, QLatin1Char('0'));
            // Drawn ahead of the person because the father gets the same surname; the mother draws
            // her own.
            const QString surname = rng.pickSkewed(surnames());
            const Person person = makePerson(rng, surname);
            // Gives a birthday in the year the student turns 18 or 19 before the next new year:
            // enrolment in 2021 means born in 2002 or 2003. The offset is 0 to 364 days, so it
            // never leaves the chosen year.
            const QDate born =
                QDate(schoolClass.year - 19 + rng.below(2), 1, 1).addDays(rng.below(365));
            const QString father = makePerson(rng, surname, true).name;
            const QString mother = makePerson(rng, rng.pickSkewed(surnames()), false).name;
            const Place& place = places().at(rng.below(int(places().size())));
            QString address = place.area + rng.pick(streets()) +
                              QString::number(1 + rng.below(300)) + QStringLiteral("号");
            // Half of the addresses name a building and room. Rooms run over floors 1 to 6 with
            // four on each, 101 to 604: draws of 2 and 3 give 101 + 200 + 3 = 304.
            if (rng.chance(0.5))
                address += QStringLiteral("%1栋%2室")
                               .arg(1 + rng.below(20))
                               .arg(101 + rng.below(6) * 100 + rng.below(4));
            const QString phone = rng.chance(0.8) ? mobileNumber(rng) : landlineNumber(rng, place);
            q.bindValue(student.at(u"学号"), number);
            q.bindValue(student.at(u"名字"), person.name);
            q.bindValue(student.at(u"班级"), schoolClass.name);
            q.bindValue(student.at(u"性别"), person.male ? male : female);
            q.bindValue(student.at(u"出生年月"), born.toString(QStringLiteral("yyyy-MM-dd")));
            q.bindValue(student.at(u"民族"), rng.chance(0.9) ? han : rng.pick(ethnicMinorities()));
            q.bindValue(student.at(u"父母姓名"), father + QStringLiteral("、") + mother);
            q.bindValue(student.at(u"地址"), address);
            q.bindValue(student.at(u"邮政编码"), place.postcode);
            q.bindValue(student.at(u"电话号码"), phone);
            q.bindValue(student.at(u"院系"), schoolClass.major->department);
            q.bindValue(student.at(u"专业"), schoolClass.major->name);
            q.bindValue(student.at(u"附注"), rng.chance(0.7) ? noNotes : rng.pick(notes()));
            check(q.exec(), q, engine);
            studentNumbers.push_back(number);
            // One ability for each student, round which makeScore spreads the single scores by 9,
            // so a good student tends to be good in every course. Before clamping, the scores of
            // the whole school spread by about 11.4, the root of 49 + 81.
            abilities.push_back(rng.normal(77.0, 7.0));
        }

        // Courses: the catalogue, then its continuations (高等数学(二) ...) when more are asked
        // for.
        const Columns course = prepareInsert(q, data::schema::Courses, engine);
        QVector<QString> courseNumbers;
        QVector<QString> courseTitles;
        QStringList teachers;
        // At least four teachers, so pick() has a list to choose from. 20 courses share 10
        // teachers, drawn with repeats, so one may hold several courses and another none.
        for (int t = 0; t < std::max(4, sizes.courses / 2); ++t)
            teachers << makePerson(rng, rng.pickSkewed(surnames())).name;
        const QStringList& catalogue = courseNames();
        for (int c = 0; c < sizes.courses; ++c) {
            // Counts the complete passes through the catalogue of 40 names. Course 40 has part 1
            // and index 0, so it is the first name again, marked as 二.
            const int part = c / int(catalogue.size());
            QString title = catalogue.at(c % catalogue.size());
            if (part > 0)
                title += QStringLiteral("(%1)").arg(chineseOrdinal(part + 1));
            const QString number = QStringLiteral("%1").arg(10001 + c);
            q.bindValue(course.at(u"课程号"), number);
            q.bindValue(course.at(u"课程名称"), title);
            q.bindValue(course.at(u"授课老师"), rng.pick(teachers));
            check(q.exec(), q, engine);
            courseNumbers.push_back(number);
            courseTitles.push_back(title);
        }

        // Grades: each student takes distinct courses, so no student has two scored grades in one
        // course; the remark is always the band word of the score.
        const Columns grade = prepareInsert(q, data::schema::Grades, engine);
        // Looked up once here, because at() searches by name and the loop below may run for a
        // great many rows.
        const int gradeCourse = grade.at(u"课程号");
        const int gradeStudent = grade.at(u"学号");
        const int gradeScore = grade.at(u"成绩");
        const int gradeName = grade.at(u"课程名称");
        const int gradeRemark = grade.at(u"备注");
        // A permutation of the course indices, kept from student to student. It needs no reset,
        // since the shuffle below works from any starting order.
        QVector<int> order(sizes.courses);
        std::iota(order.begin(), order.end(), 0);
        // Shares the grades out evenly and gives the remainder to the first students: 2405 grades
        // for 300 students are 8 each and a ninth for the first five. The test avoids a division
        // by zero.
        const qint64 base = sizes.students > 0 ? grades / sizes.students : 0;
        const qint64 extra = sizes.students > 0 ? grades % sizes.students : 0;
        for (int s = 0; s < sizes.students; ++s) {
            const int taken = int(base + (s < extra ? 1 : 0));
            for (int k = 0; k < taken; ++k) {
                // One step of a Fisher-Yates shuffle: place k gets a course from places k onward,
                // and earlier places are left alone, so a student never meets a course twice. As k
                // is below the number of courses, the range is never empty.
                std::swap(order[k], order[k + rng.below(sizes.courses - k)]);
                const int c = order[k];
                const double score = makeScore(rng, abilities.at(s));
                q.bindValue(gradeCourse, courseNumbers.at(c));
                q.bindValue(gradeStudent, studentNumbers.at(s));
                q.bindValue(gradeScore, score);
                // The title is stored again in the grade row, taken from the list filled by the
                // course pass, so both tables show the same text.
                q.bindValue(gradeName, courseTitles.at(c));
                q.bindValue(gradeRemark, grades::bandWord(score).value_or(QString()));
                check(q.exec(), q, engine);
            }
        }
        // The query is still alive here; finishing it releases its statement before the commit.
        q.finish();
        if (!db.commit())
            throw AdminError(
                QStringLiteral("不能写入演示数据:%1").arg(adminErrorText(db.lastError(), engine)));
    } catch (...) {
        // Also reached when the commit itself fails. The bare throw passes the original exception
        // on unchanged, whatever its type.
        db.rollback();
        throw;
    }
    return {sizes.students, sizes.courses, grades};
}

} // namespace admin
