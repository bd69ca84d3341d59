/*
 * Turns the rows of one query into printable transcripts, a student at a time. fetch() gathers a
 * student's rows until the number changes, finishStudent() packs the student into a byte buffer
 * and counts the pages, and writeSpool() moves the buffer to the temporary file. page() goes the
 * other way: frameOf() finds the student and the share of grades for a page, student() unpacks the
 * block, and the items are placed from the top down. finishStudent() and student() share one byte
 * layout, and gradesPerPage() and page() the same heights, so each pair must change together.
 */
#include "reports/Transcript.h"

#include "data/Connection.h"
#include "data/Cursor.h"
#include "data/Errors.h"
#include "data/Values.h"
#include "reports/CourseStatistics.h"
#include "reports/DataEnvironment.h"
#include "reports/PageItems.h"
#include "reports/Spool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace reports {

namespace {

// Finished students gather in memory up to this many bytes (1048576) before finishStudent() writes
// them out, which spares a file write per student.
constexpr qsizetype SpoolBlock = 1 << 20;

constexpr int TitleHeight = 570;
constexpr int SubtitleHeight = 480;
constexpr int LineHeight = 360;
constexpr int RowHeight = 330;
// A cell's text stands this far in from its rules.
constexpr int CellInset = 80;
// The square left for the seal: a school's round seal is about 4 cm across.
constexpr int SealSize = 2300;
// Above the grades: the title, two lines of the student, the table's heading row. Below them:
// the figures, the date printed, the signatures beside the seal, and the page's number.
constexpr int TopBlock = TitleHeight + 120 + 2 * LineHeight + 160 + RowHeight;
// Adds up the steps y takes in page() below the table: 240 + 360 + 240 + 360 + 360 + 2300 = 3860
// twips. A step changed there has to change here too, or the seal may run into the page number.
constexpr int BottomBlock = 240 + LineHeight + 240 + LineHeight + 360 + SealSize;
constexpr int FooterBlock = 240 + LineHeight;

// Columns of the grade table, as shares of the width between the margins; 备注 takes the rest.
constexpr double NumberShare = 0.08;
constexpr double CourseShare = 0.34;
constexpr double TeacherShare = 0.2;
// The four shares come to 0.74, which leaves 备注 about 26% of the width.
constexpr double ScoreShare = 0.12;

const ReportFont SubtitleFont{QStringLiteral("宋体"), 15, true};

// About how wide a line of text prints, in twips: a Chinese character an em, others about
// half. Enough to centre a heading; the box reaches the margin, so nothing is cut.
int estimatedWidth(const QString& text, const ReportFont& font) {
    double ems = 0;
    for (const QChar c : text)
        ems += c.unicode() >= 0x1100 ? 1.0 : 0.55;
    return int(ems * font.pointSize * 20);
}

// Moves the left edge in by half the spare width, or not at all when the text is wider than the
// room. Five Chinese characters at 15 points are taken as 5 * 15 * 20 = 1500 twips, so in a width
// of 9000 they start 3750 in.
void placeCentred(Page& page, const QString& name, const QString& text, int left, int width, int y,
                  int height, const ReportFont& font) {
    const int x = left + std::max(0, (width - estimatedWidth(text, font)) / 2);
    placeText(page, name, text, QRect(x, y, left + width - x, height), font);
}

void placeBox(Page& page, const QRect& box) {
    page.lines << QLine(box.left(), box.top(), box.right(), box.top())
               << QLine(box.right(), box.top(), box.right(), box.bottom())
               << QLine(box.right(), box.bottom(), box.left(), box.bottom())
               << QLine(box.left(), box.bottom(), box.left(), box.top());
}

data::DbError spoolError(const QString& what) {
    return data::DbError(
        data::ErrorCode::IoError,
        QStringLiteral("无法写入成绩单的临时文件(%1)。请检查临时目录的剩余空间。").arg(what));
}

// Each text is stored as a four-byte little-endian count of its UTF-8 bytes, then the bytes. "成绩"
// becomes 6, 0, 0, 0 and six bytes; an empty text is just four zero bytes.
void putText(QByteArray& out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const quint32 length = qToLittleEndian(quint32(bytes.size()));
    out.append(reinterpret_cast<const char*>(&length), sizeof length);
    out.append(bytes);
}

// Takes texts back in the order putText() stored them, moving m_at past each one. It holds a
// reference to the block, so the block has to outlive it. With fewer than four bytes left it
// returns a null string.
class Reader {
public:
    explicit Reader(const QByteArray& block) : m_block(block) {}
    QString text() {
        if (m_at + 4 > m_block.size())
            return QString();
        const auto* b = reinterpret_cast<const uchar*>(m_block.constData()) + m_at;
        const quint32 length =
            quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
        m_at += 4;
        const QString s = QString::fromUtf8(m_block.constData() + m_at, qsizetype(length));
        m_at += qsizetype(length);
        return s;
    }

private:
    const QByteArray& m_block;
    qsizetype m_at = 0;
};

// Every student asked for, each with every grade on file beside the course's name and teacher
// (a grade whose course has gone keeps the name it was entered with), by 学号 and 课程号.
data::Query transcriptQuery(const TranscriptRequest& request) {
    // fetch() reads these columns by position, from 0 for 学生.学号 to 11 for 学生.院系, so a new column
    // belongs at the end. The LEFT JOIN keeps a student without grades as one row whose 学生与课程.学号
    // (column 4) is null.
    QString text = QStringLiteral(
        "SELECT 学生.学号, 学生.名字, 学生.班级, 学生.专业, 学生与课程.学号, "
        "课程.课程名称, 学生与课程.课程名称, 课程.授课老师, 学生与课程.成绩, 学生与课程.备注, "
        "学生.性别, 学生.院系 "
        "FROM 学生 LEFT JOIN 学生与课程 ON 学生与课程.学号 = 学生.学号 "
        "LEFT JOIN 课程 ON 课程.课程号 = 学生与课程.课程号");
    QVariantList values;
    // A student number wins over a class name when both are given. The values are bound to the
    // placeholders, not written into the text.
    if (!request.studentNumber.isEmpty()) {
        text += QStringLiteral(" WHERE 学生.学号 = ?");
        values << request.studentNumber;
    } else if (!request.className.isEmpty()) {
        text += QStringLiteral(" WHERE 学生.班级 = ?");
        values << request.className;
    }
    // fetch() starts a new student whenever the number changes, so one student's rows must come
    // together. The course number then fixes the order in which the grades are listed.
    text += QStringLiteral(" ORDER BY 学生.学号, 学生与课程.课程号");
    return data::Query(text, values);
}

} // namespace

// Tests the request in the same order as transcriptQuery(), so the message names the condition
// that was really searched by.
QString noTranscriptText(const TranscriptRequest& request) {
    if (!request.studentNumber.isEmpty())
        return QStringLiteral("没有学号为“%1”的学生,没有可打印的成绩单。")
            .arg(request.studentNumber);
    if (!request.className.isEmpty())
        return QStringLiteral("班级“%1”没有学生,没有可打印的成绩单。").arg(request.className);
    return QStringLiteral("没有学生,没有可打印的成绩单。");
}

TranscriptDocument::TranscriptDocument(data::Connection& connection,
                                       const TranscriptRequest& request, const QDate& printed)
    : m_printed(printed), m_school(data::readSchoolDetails(connection)),
      m_cursor(std::make_unique<data::Cursor>(connection, transcriptQuery(request))) {
    if (const QString failed = openSpool(m_spool, m_reader, QStringLiteral("transcript"));
        !failed.isEmpty())
        throw spoolError(failed);
}

// Defaulted here because the header only declares data::Cursor, and the unique_ptr needs the whole
// type to delete it.
TranscriptDocument::~TranscriptDocument() = default;

std::unique_ptr<TranscriptDocument> TranscriptDocument::open(const TranscriptRequest& request) {
    auto document =
        std::make_unique<TranscriptDocument>(DataEnvironment::instance().Connection1(), request);
    // Reads until the first student is finished, which takes the first row of the next student or
    // the end of the rows. When nobody matches, the document comes back complete with no pages.
    document->fetch(1);
    return document;
}

// Keeps room for the signatures and seal on each page, continued ones too, so that one number
// holds for all pages. With a height of 16838, margins of 1000 and a school name, 14838 - 1900 -
// 480 - 3860 - 600 = 7998 twips hold 24 rows of 330. The floor of 1 keeps partsOf() from dividing
// by zero on tiny paper.
int TranscriptDocument::gradesPerPage() const {
    const int heading = m_school.name.isEmpty() ? 0 : SubtitleHeight;
    const int room = m_geometry.height - m_geometry.top - m_geometry.bottom - TopBlock - heading -
                     BottomBlock - FooterBlock;
    return std::max(1, room / RowHeight);
}

// Starts from the nearest mark at or before the student and adds the pages of those in between.
// For student 130 that is mark 2, the first page of student 128, plus the pages of 128 and 129.
int TranscriptDocument::firstPageOf(qint64 student) const {
    if (student < 0 || student >= studentCount())
        throw std::out_of_range("no such transcript student");
    const size_t mark = size_t(student / StudentsPerMark);
    int first = m_firstPages[mark];
    for (qint64 s = qint64(mark) * StudentsPerMark; s < student; ++s)
        first += partsOf(m_gradeCounts[size_t(s)]);
    return first;
}

int TranscriptDocument::pagesOf(qint64 student) const {
    if (student < 0 || student >= studentCount())
        throw std::out_of_range("no such transcript student");
    return partsOf(m_gradeCounts[size_t(student)]);
}

// Rounds up: at 24 lines a page, 24 grades take one page and 25 take two. A student without grades
// still takes one.
int TranscriptDocument::partsOf(int grades) const {
    const int per = gradesPerPage();
    return std::max(1, (grades + per - 1) / per);
}

// Must be called once per student, in order from 0, because m_pages is at that moment the
// student's first page. The mark is stored before the pages are added for the same reason.
void TranscriptDocument::addFrames(qint64 student, int grades) {
    if (student % StudentsPerMark == 0)
        m_firstPages.push_back(m_pages);
    m_pages += partsOf(grades);
}

TranscriptDocument::Frame TranscriptDocument::frameOf(int index) const {
    if (index < 0 || index >= m_pages)
        throw std::out_of_range("no such transcript page");
    // The mark at or before the page, then the students after it until the one it is of.
    const auto after = std::upper_bound(m_firstPages.begin(), m_firstPages.end(), index);
    // The first mark is page 0 and the index is not negative, so upper_bound never returns begin()
    // and the subtraction holds.
    const size_t mark = size_t(after - m_firstPages.begin()) - 1;
    qint64 student = qint64(mark) * StudentsPerMark;
    int first = m_firstPages[mark];
    // Passes over students whose last page comes before the index. The check against m_pages above
    // guarantees that one of those counted holds the page, which ends the loop.
    while (first + partsOf(m_gradeCounts[size_t(student)]) <= index)
        first += partsOf(m_gradeCounts[size_t(student++)]);
    const int per = gradesPerPage();
    const int grades = m_gradeCounts[size_t(student)];
    const int part = index - first;
    // At 24 lines a page, a student with 50 grades has three parts; the last starts at grade 48
    // and holds min(24, 50 - 48) = 2.
    return Frame{student, part * per, std::min(per, grades - part * per), part, partsOf(grades)};
}

// Pages are counted again from m_gradeCounts alone, with no read of the spool or the database.
// Page numbers obtained before the change may no longer point at the same student.
void TranscriptDocument::setGeometry(const PageGeometry& geometry) {
    if (geometry == m_geometry)
        return;
    m_geometry = geometry;
    m_firstPages.clear();
    m_pages = 0;
    for (size_t i = 0; i < m_gradeCounts.size(); ++i)
        addFrames(qint64(i), m_gradeCounts[i]);
}

// Called when the number changes and when the rows end; without a student being read it does
// nothing.
void TranscriptDocument::finishStudent() {
    if (!m_current)
        return;
    TranscriptStudent& s = *m_current;
    s.courses = int(s.grades.size());
    // The mean divides by the scores, not by the courses: 50, 70 and a grade without a score give
    // 60 over three courses listed.
    s.mean = m_scored > 0 ? figureText(m_sum / m_scored) : QStringLiteral("—");
    m_sum = 0;
    m_scored = 0;
    QByteArray grades;
    for (const TranscriptGrade& g : std::as_const(s.grades)) {
        putText(grades, g.courseName);
        putText(grades, g.teacher);
        putText(grades, g.score);
        putText(grades, g.remark);
    }
    // Taken before anything is appended: the block will start after what the file holds and what
    // still waits in the buffer.
    m_offsets.push_back(m_spool.size() + m_buffer.size());
    // student() reads these back in this very order, and the count of grades has to come before
    // the grades themselves.
    putText(m_buffer, s.number);
    putText(m_buffer, s.name);
    putText(m_buffer, s.sex);
    putText(m_buffer, s.className);
    putText(m_buffer, s.department);
    putText(m_buffer, s.major);
    putText(m_buffer, QString::number(s.grades.size()));
    putText(m_buffer, QString::number(s.belowSixty));
    putText(m_buffer, s.mean);
    m_buffer.append(grades);
    m_gradeCounts.push_back(int(s.grades.size()));
    addFrames(qint64(m_offsets.size()) - 1, int(s.grades.size()));
    // s refers into m_current, so this can only come once the last use of s is over.
    m_current.reset();
    if (m_buffer.size() >= SpoolBlock)
        writeSpool();
}

void TranscriptDocument::writeSpool() {
    if (m_buffer.isEmpty())
        return;
    // A short write counts as a failure too, since every later offset assumes that the whole
    // buffer reached the file.
    if (m_spool.write(m_buffer) != m_buffer.size())
        throw spoolError(m_spool.errorString());
    m_buffer.clear();
}

// pages is the total wanted, not a number to add. Returns true once the rows have ended or been
// stopped, and false when there may be more. A call that ends in the middle of a student leaves
// m_current, m_sum and m_scored as they are, and the next call goes on from there.
bool TranscriptDocument::fetch(int pages, int budgetMs) {
    if (!m_cursor)
        return true;
    QElapsedTimer timer;
    timer.start();
    int sinceCheck = 0;
    bool ended = false;
    while (pageCount() < pages) {
        if (!m_cursor->next()) {
            ended = true;
            break;
        }
        const QString number = m_cursor->value(0).toString();
        // A page is only counted here or at the end of the rows, so the loop stops after taking
        // the first row of the following student, who is then already in m_current.
        if (!m_current || m_current->number != number) {
            finishStudent();
            m_current.emplace();
            m_current->number = number;
            m_current->name = data::displayText(m_cursor->value(1));
            m_current->className = data::displayText(m_cursor->value(2));
            m_current->major = data::displayText(m_cursor->value(3));
            m_current->sex = data::displayText(m_cursor->value(10));
            m_current->department = data::displayText(m_cursor->value(11));
        }
        // Null here means the join found no grade for the student, who is kept with an empty list.
        if (!m_cursor->value(4).isNull()) {
            TranscriptGrade grade;
            const QVariant courseName = m_cursor->value(5);
            grade.courseName =
                data::displayText(courseName.isNull() ? m_cursor->value(6) : courseName);
            grade.teacher = data::displayText(m_cursor->value(7));
            const QVariant score = m_cursor->value(8);
            grade.score = data::displayText(score);
            grade.remark = data::displayText(m_cursor->value(9));
            bool ok = false;
            // ok stays false for a null score, and the isfinite test keeps a NaN or an infinity
            // from spoiling the sum. A score of 59.5 counts as below sixty, 60 does not.
            const double value = score.isNull() ? 0 : score.toDouble(&ok);
            // A grade without a score is listed, and counts in neither the mean nor the resits.
            if (ok && std::isfinite(value)) {
                m_sum += value;
                ++m_scored;
                if (value < 60)
                    ++m_current->belowSixty;
            }
            m_current->grades << grade;
        }
        // The clock is looked at once in 256 rows, so even a budget of 0 reads up to that many. A
        // negative budget sets no limit.
        if (budgetMs >= 0 && ++sinceCheck == 256) {
            sinceCheck = 0;
            if (timer.elapsed() >= budgetMs)
                break;
        }
    }
    if (ended)
        finishStudent();
    // Students already counted can be asked for as soon as this returns, and student() reads them
    // through m_reader. Both the buffer and the file's own buffering therefore have to be emptied
    // first.
    writeSpool();
    if (!m_spool.flush())
        throw spoolError(m_spool.errorString());
    if (ended) {
        // Gives the rows back at once: an open read would hold other routes' writes.
        m_cursor.reset();
    }
    return ended;
}

// Students finished before this stay and can still be printed. Dropping the cursor makes
// isComplete() true, so the last page so far counts as the end of the report.
void TranscriptDocument::stop() {
    if (!m_cursor)
        return;
    // The student being read when the rows stopped is left out: his grades may be cut short.
    m_current.reset();
    m_sum = 0;
    m_scored = 0;
    m_cursor.reset();
}

// An index out of range or a failed seek gives an empty student, where firstPageOf() and pagesOf()
// throw.
TranscriptStudent TranscriptDocument::student(qint64 index) const {
    TranscriptStudent s;
    if (index < 0 || index >= studentCount())
        return s;
    const qint64 from = m_offsets[size_t(index)];
    // A block ends where the next one starts; the last ends with the file, which holds because
    // fetch() leaves nothing in the buffer.
    const qint64 to = index + 1 < studentCount() ? m_offsets[size_t(index + 1)] : m_spool.size();
    if (!m_reader.seek(from))
        return s;
    const QByteArray block = m_reader.read(to - from);
    Reader r(block);
    s.number = r.text();
    s.name = r.text();
    s.sex = r.text();
    s.className = r.text();
    s.department = r.text();
    s.major = r.text();
    s.courses = r.text().toInt();
    s.belowSixty = r.text().toInt();
    s.mean = r.text();
    for (int i = 0; i < s.courses; ++i) {
        TranscriptGrade g;
        g.courseName = r.text();
        g.teacher = r.text();
        g.score = r.text();
        g.remark = r.text();
        s.grades << g;
    }
    return s;
}

// Reads the student back from the spool on each call, so a transcript of three pages is unpacked
// three times.
Page TranscriptDocument::page(int index) const {
    const Frame f = frameOf(index);
    const TranscriptStudent s = student(f.student);
    const PageGeometry& g = m_geometry;
    const int left = g.left;
    const int width = std::max(1, g.width - g.left - g.right);
    const int right = left + width;
    Page page;
    page.frame.index = index;
    page.frame.firstRow = f.student;
    page.frame.rowCount = f.gradeCount;
    page.frame.reportHeader = index == 0;
    // While rows are still coming, the last page so far is not the end of the report.
    page.frame.reportFooter = index == pageCount() - 1 && isComplete();

    int y = g.top;
    const QString title =
        f.part > 0 ? QStringLiteral("学生成绩单(续)") : QStringLiteral("学生成绩单");
    if (m_school.name.isEmpty()) {
        placeCentred(page, QStringLiteral("Title"), title, left, width, y, TitleHeight, TitleFont);
        y += TitleHeight;
    } else {
        placeCentred(page, QStringLiteral("School"), m_school.name, left, width, y, TitleHeight,
                     TitleFont);
        y += TitleHeight;
        placeCentred(page, QStringLiteral("Title"), title, left, width, y, SubtitleHeight,
                     SubtitleFont);
        y += SubtitleHeight;
    }
    y += 120;
    // The student: 学号, 姓名, 性别 on one line, 班级, 院系, 专业 on the next.
    const int third = width / 3;
    // Captures y by reference, so the same helper serves both lines as y moves down. The third
    // column takes what the division leaves over: of 10000 the first two get 3333 and the last
    // 3334, each less a gap of 60.
    const auto field = [&](int column, const QString& name, const QString& text) {
        placeText(page, name, text,
                  QRect(left + column * third, y, (column == 2 ? width - 2 * third : third) - 60,
                        LineHeight),
                  LineFont);
    };
    field(0, QStringLiteral("txt学号"), QStringLiteral("学号:%1").arg(s.number));
    field(1, QStringLiteral("txt名字"), QStringLiteral("姓名:%1").arg(s.name));
    field(2, QStringLiteral("txt性别"), QStringLiteral("性别:%1").arg(s.sex));
    y += LineHeight;
    field(0, QStringLiteral("txt班级"), QStringLiteral("班级:%1").arg(s.className));
    field(1, QStringLiteral("txt院系"), QStringLiteral("院系:%1").arg(s.department));
    field(2, QStringLiteral("txt专业"), QStringLiteral("专业:%1").arg(s.major));
    y += LineHeight + 160;

    if (s.grades.isEmpty()) {
        placeText(page, QStringLiteral("NoGrades"), QStringLiteral("该学生没有成绩记录。"),
                  QRect(left, y, width, LineHeight), LineFont);
        y += LineHeight;
    } else {
        // A ruled table across the whole width: a rule under every line and between the
        // columns.
        const int xs[] = {left,
                          left + int(width * NumberShare),
                          left + int(width * (NumberShare + CourseShare)),
                          left + int(width * (NumberShare + CourseShare + TeacherShare)),
                          left +
                              int(width * (NumberShare + CourseShare + TeacherShare + ScoreShare)),
                          right};
        static const char* const names[] = {"序号", "课程名称", "授课老师", "成绩", "备注"};
        const int tableTop = y;
        // Prints one line of five cells and moves y below it, then draws the rule under it. The
        // prefix keeps the names of heading items ("Label") apart from those of the grades
        // ("txt").
        auto row = [&](const QString& prefix, const QStringList& texts, const ReportFont& font) {
            for (int c = 0; c < 5; ++c)
                placeText(page, prefix + QString::fromUtf8(names[c]), texts.value(c),
                          QRect(xs[c] + CellInset, y + 70, xs[c + 1] - xs[c] - 2 * CellInset,
                                RowHeight - 70),
                          font);
            y += RowHeight;
            placeRule(page, left, y, right);
        };
        placeRule(page, left, y, right);
        QStringList headings;
        for (const char* name : names)
            headings << QString::fromUtf8(name);
        row(QStringLiteral("Label"), headings, HeadingFont);
        // i counts through all the student's grades, so the numbering runs on: with 24 lines a
        // page, the second page starts at 25.
        for (int i = f.firstGrade; i < f.firstGrade + f.gradeCount && i < s.grades.size(); ++i) {
            const TranscriptGrade& grade = s.grades.at(i);
            row(QStringLiteral("txt"),
                {QString::number(i + 1), grade.courseName, grade.teacher, grade.score,
                 grade.remark},
                CellFont);
        }
        // Drawn after the rows because only now is y the bottom of the table. Six edges give the
        // five columns their sides.
        for (const int x : xs)
            page.lines << QLine(x, tableTop, x, y);
    }
    // Every page of the student's transcript says which of his pages it is.
    placeCentred(page, QStringLiteral("PageNumber"),
                 QStringLiteral("第 %1 页 共 %2 页").arg(f.part + 1).arg(f.parts), left, width,
                 g.height - g.bottom - LineHeight, LineHeight, CellFont);
    y += 240;
    // The figures, the date, the signatures and the seal belong to the student's last page only.
    if (f.part + 1 < f.parts) {
        placeText(page, QStringLiteral("Continued"), QStringLiteral("(接下页)"),
                  QRect(left, y, width, LineHeight), CellFont);
        return page;
    }
    placeText(page, QStringLiteral("Summary"),
              QStringLiteral("课程数:%1    平均分:%2    不及格(低于 60 分):%3 门")
                  .arg(s.courses)
                  .arg(s.mean)
                  .arg(s.belowSixty),
              QRect(left, y, width, LineHeight), LineFont);
    y += LineHeight + 240;
    placeText(page, QStringLiteral("Printed"),
              QStringLiteral("打印日期:%1").arg(m_printed.toString(QStringLiteral("yyyy年M月d日"))),
              QRect(left, y, width, LineHeight), LineFont);
    y += LineHeight + 360;
    // Who signs, each on a line of his own, and the square the seal goes in beside them.
    const QRect seal(right - SealSize, y, SealSize, SealSize);
    const int lineEnd = std::max(left + 2000, seal.left() - 600);
    // The rule starts where the label is estimated to end, 120 twips on, and lies 40 above the
    // bottom of the line.
    const auto signature = [&](const QString& name, const QString& role, int at) {
        const QString text = QStringLiteral("%1(签名):").arg(role);
        const int labelWidth = std::min(estimatedWidth(text, LineFont) + 120, lineEnd - left);
        placeText(page, name, text, QRect(left, at, labelWidth, LineHeight), LineFont);
        placeRule(page, left + labelWidth, at + LineHeight - 40, lineEnd);
    };
    signature(QStringLiteral("Signature"), QStringLiteral("班主任"), y + 240);
    // The second signature starts at 240 + 720 = 960 below the seal's top and ends at 1320, within
    // the seal's 2300.
    signature(QStringLiteral("OfficeSignature"), m_school.signingOffice(),
              y + 240 + 2 * LineHeight);
    placeBox(page, seal);
    placeCentred(page, QStringLiteral("Seal"), QStringLiteral("(盖章)"), seal.left(), SealSize,
                 seal.top() + (SealSize - LineHeight) / 2, LineHeight, CellFont);
    return page;
}

// For example, "2021/01" and "A:B" give "2021_01-A_B.pdf". Two students can still end up with one
// name, which numberedFileName() tells apart.
QString transcriptFileName(const QString& number, const QString& name) {
    QString base = number.trimmed() + QLatin1Char('-') + name.trimmed();
    static const QString refused = QStringLiteral("/\\:*?\"<>|");
    for (QChar& c : base)
        if (refused.contains(c) || c.category() == QChar::Other_Control ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char('_');
    // A leading dot would hide the file; trailing dots and blanks other systems drop.
    if (base.startsWith(QLatin1Char('.')))
        base[0] = QLatin1Char('_');
    // The hyphen between number and name stops this loop at the latest, so the base cannot become
    // empty.
    while (base.endsWith(QLatin1Char('.')) || base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    // 255 bytes a name: room kept for ".pdf" and a " (n)" that tells two of one name apart.
    constexpr qsizetype Room = 255 - 4 - 8;
    // The limit of 243 counts UTF-8 bytes, not characters: Chinese characters of three bytes each
    // fit 81 times. A surrogate pair is cut as a whole, since half of one is not a character.
    while (base.toUtf8().size() > Room)
        base.chop(base.size() >= 2 && base.at(base.size() - 1).isLowSurrogate() ? 2 : 1);
    return base + QStringLiteral(".pdf");
}

// Expects a name that ends in ".pdf", as four characters are cut unseen: "a.pdf" with 2 gives "a
// (2).pdf". Up to 1 the name stays as it is.
QString numberedFileName(const QString& fileName, int n) {
    if (n <= 1)
        return fileName;
    QString base = fileName;
    base.chop(4); // ".pdf"
    return QStringLiteral("%1 (%2).pdf").arg(base).arg(n);
}

} // namespace reports
