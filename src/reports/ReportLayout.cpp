/*
 * Describes three fixed reports as data, with lengths in twips. Small helpers build labels, text
 * boxes and sections, and one maker per report turns a local column table into a filled
 * ReportLayout. layoutOf builds the three on its first call and hands out references to them. The
 * order of the detail columns also fixes what fields returns, and with it the order of the values
 * in a stored row.
 */
#include "reports/ReportLayout.h"

namespace reports {

namespace {

// Set up at program start and copied when layoutOf first runs, so layoutOf must not be called from
// another file's static initialiser: the names could still be empty then.
const QString Song = QStringLiteral("宋体");
const QString Arial = QStringLiteral("Arial");

ReportControl label(const QString& name, const QString& caption, int left, int top, int width,
                    int height, std::optional<ReportFont> font) {
    ReportControl c;
    c.kind = ControlKind::Label;
    c.name = name;
    c.caption = caption;
    c.left = left;
    c.top = top;
    c.width = width;
    c.height = height;
    c.font = std::move(font);
    return c;
}

// Top stays 0, so a box sits at the upper edge of its section. The name is derived from the field:
// 学号 gives txt学号. With std::nullopt as font, fontOf falls back to the report's default.
ReportControl textBox(const QString& field, int left, int width, int height,
                      std::optional<ReportFont> font) {
    ReportControl c;
    c.kind = ControlKind::TextBox;
    c.name = QStringLiteral("txt") + field;
    c.dataField = field;
    c.left = left;
    c.width = width;
    c.height = height;
    c.font = std::move(font);
    return c;
}

ReportSection section(SectionKind kind, const QString& name, int height,
                      QList<ReportControl> controls = {}) {
    return ReportSection{kind, name, height, std::move(controls)};
}

ReportLayout makeDataReport1() {
    ReportLayout r;
    r.name = QStringLiteral("DataReport1");
    r.dataMember = QStringLiteral("Student");
    r.caption = QStringLiteral("DataReport1");
    // Matches the right edge of the last column: left 7370 plus a box width of 1440 makes 8810.
    r.width = 8810;
    r.defaultFont = {Arial, 8.25, false};
    const ReportFont heading{Song, 9, true};
    struct Column {
        int left;
        const char* label;
        const char* caption;
        const char* field;
    };
    const Column columns[] = {
        {0, "Label1", "学号:", "学号"},     {1134, "Label3", "名字:", "名字"},
        {2268, "Label4", "性别:", "性别"},  {3402, "Label5", "出生年月:", "出生年月"},
        {4535, "Label6", "民族:", "民族"},  {5669, "Label8", "地址:", "地址"},
        {7370, "Label12", "专业:", "专业"},
    };
    QList<ReportControl> labels, boxes;
    for (const Column& c : columns) {
        labels << label(QString::fromUtf8(c.label), QString::fromUtf8(c.caption), c.left, 0, 1305,
                        240, heading);
        boxes << textBox(QString::fromUtf8(c.field), c.left, 1440, 240, std::nullopt);
    }
    // The order must follow SectionKind, since ReportLayout::section uses the kind as an index:
    // Detail is 2, so it has to be the third entry. An empty section still needs its entry, as a
    // missing one would shift those after it.
    r.sections = {
        section(SectionKind::ReportHeader, QStringLiteral("Section4"), 1140,
                {label(QStringLiteral("Label2"), QStringLiteral("按学号排序地址"), 2268, 567, 3405,
                       570, ReportFont{Song, 18, true})}),
        section(SectionKind::PageHeader, QStringLiteral("Section2"), 360, labels),
        section(SectionKind::Detail, QStringLiteral("Section1"), 810, boxes),
        section(SectionKind::PageFooter, QStringLiteral("Section3"), DefaultSectionHeight),
        section(SectionKind::ReportFooter, QStringLiteral("Section5"), DefaultSectionHeight),
    };
    return r;
}

ReportLayout makeReportAch() {
    ReportLayout r;
    r.name = QStringLiteral("ReportAch");
    r.dataMember = QStringLiteral("achievement");
    r.caption = QStringLiteral("Taruvio - ReportAch (DataReport)");
    r.width = 8940;
    r.defaultFont = {Arial, 8.25, false};
    const ReportFont heading{Song, 9, true};
    const ReportFont cell{Song, 9, false};
    struct Column {
        int left;
        const char* label;
        const char* caption;
        int boxWidth;
        const char* field;
    };
    const Column columns[] = {
        {0, "Label2", "学号", 1695, "学号"},
        {1701, "Label3", "名字", 1710, "名字"},
        {3402, "Label4", "课程名称", 1695, "课程名称"},
        {5102, "Label5", "成绩", 1710, "成绩"},
        {6803, "Label6", "授课老师", 1701, "授课老师"},
    };
    QList<ReportControl> labels, boxes;
    for (const Column& c : columns) {
        labels << label(QString::fromUtf8(c.label), QString::fromUtf8(c.caption), c.left, 0, 1701,
                        567, heading);
        // The cells carry their own font, as do the labels, so the report's default font reaches
        // none of these controls.
        boxes << textBox(QString::fromUtf8(c.field), c.left, c.boxWidth, 240, cell);
    }
    r.sections = {
        section(SectionKind::ReportHeader, QStringLiteral("ReportHeader"), 585,
                {label(QStringLiteral("Label1"), QStringLiteral("学生成绩清单"), 0, 0, 2835, 570,
                       ReportFont{Song, 18, true})}),
        section(SectionKind::PageHeader, QStringLiteral("PageHeader"), 570, labels),
        section(SectionKind::Detail, QStringLiteral("achievement_Detail"), 570, boxes),
        section(SectionKind::PageFooter, QStringLiteral("PageFooter"), 30),
        section(SectionKind::ReportFooter, QStringLiteral("ReportFooter"), 15),
    };
    return r;
}

// Leaves width unset, so the report is as wide as the page between its margins. The page header is
// a blank band 360 high, and the columns print without headings. The boxes have no font and take
// the bold default.
ReportLayout makeReportreject() {
    ReportLayout r;
    r.name = QStringLiteral("Reportreject");
    r.dataMember = QStringLiteral("reject");
    r.caption = QStringLiteral("Taruvio - Reportreject (DataReport)");
    r.defaultFont = {Song, 9, true};
    struct Column {
        int left;
        int boxWidth;
        const char* field;
    };
    const Column columns[] = {
        {0, 1701, "成绩"}, {1701, 1701, "名字"}, {3402, 1700, "学号"}, {5102, 1701, "课程名称"}};
    QList<ReportControl> boxes;
    for (const Column& c : columns)
        boxes << textBox(QString::fromUtf8(c.field), c.left, c.boxWidth, 240, std::nullopt);
    r.sections = {
        section(SectionKind::ReportHeader, QStringLiteral("ReportHeader"), 570,
                {label(QStringLiteral("Label1"), QStringLiteral("不及格学生的名单（按学号排列）"),
                       0, 0, 5669, 570, ReportFont{Song, 18, true})}),
        section(SectionKind::PageHeader, QStringLiteral("PageHeader"), 360),
        section(SectionKind::Detail, QStringLiteral("reject_Detail"), 570, boxes),
        section(SectionKind::PageFooter, QStringLiteral("PageFooter"), DefaultSectionHeight),
        section(SectionKind::ReportFooter, QStringLiteral("ReportFooter"), DefaultSectionHeight),
    };
    return r;
}

} // namespace

// Inside this member, section means the ReportLayout method, which hides the helper of that name
// above. A field used by two boxes is listed once, at its first place. For Reportreject the result
// is 成绩, 名字, 学号, 课程名称.
QStringList ReportLayout::fields() const {
    QStringList names;
    for (const ReportControl& c : section(SectionKind::Detail).controls)
        if (c.kind == ControlKind::TextBox && !names.contains(c.dataField))
            names << c.dataField;
    return names;
}

// Whichever kind is asked for first, all three layouts are built, once. The references stay valid
// until static objects are destroyed at exit, which ReportDocument relies on, as it keeps a
// reference and not a copy.
const ReportLayout& layoutOf(ReportKind kind) {
    static const ReportLayout dataReport1 = makeDataReport1();
    static const ReportLayout reportAch = makeReportAch();
    static const ReportLayout reportreject = makeReportreject();
    switch (kind) {
    case ReportKind::DataReport1:
        return dataReport1;
    case ReportKind::ReportAch:
        return reportAch;
    case ReportKind::Reportreject:
        break;
    }
    return reportreject;
}

} // namespace reports
