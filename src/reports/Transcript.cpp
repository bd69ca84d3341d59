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

constexpr qsizetype SpoolBlock = 1 << 20;

constexpr int TitleHeight = 570;
constexpr int LineHeight = 360;
constexpr int RowHeight = 300;
// Above the grades: the title, two lines of the student, the headings. Below them: the
// figures, the date printed and the signature.
constexpr int TopBlock = TitleHeight + 120 + 2 * LineHeight + 120 + RowHeight + 40;
constexpr int BottomBlock = 200 + LineHeight + 480 + LineHeight + 480 + LineHeight;

// Columns of the grade lines, as shares of the width between the margins.
constexpr double CourseShare = 0.36;
constexpr double TeacherShare = 0.24;
constexpr double ScoreShare = 0.16;

data::DbError spoolError(const QString& what) {
    return data::DbError(
        data::ErrorCode::IoError,
        QStringLiteral("无法写入成绩单的临时文件(%1)。请检查临时目录的剩余空间。").arg(what));
}

void putText(QByteArray& out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const quint32 length = qToLittleEndian(quint32(bytes.size()));
    out.append(reinterpret_cast<const char*>(&length), sizeof length);
    out.append(bytes);
}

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
    QString text = QStringLiteral(
        "SELECT 学生.学号, 学生.名字, 学生.班级, 学生.专业, 学生与课程.学号, "
        "课程.课程名称, 学生与课程.课程名称, 课程.授课老师, 学生与课程.成绩, 学生与课程.备注 "
        "FROM 学生 LEFT JOIN 学生与课程 ON 学生与课程.学号 = 学生.学号 "
        "LEFT JOIN 课程 ON 课程.课程号 = 学生与课程.课程号");
    QVariantList values;
    if (!request.studentNumber.isEmpty()) {
        text += QStringLiteral(" WHERE 学生.学号 = ?");
        values << request.studentNumber;
    } else if (!request.className.isEmpty()) {
        text += QStringLiteral(" WHERE 学生.班级 = ?");
        values << request.className;
    }
    text += QStringLiteral(" ORDER BY 学生.学号, 学生与课程.课程号");
    return data::Query(text, values);
}

} // namespace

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
    : m_printed(printed),
      m_cursor(std::make_unique<data::Cursor>(connection, transcriptQuery(request))) {
    if (const QString failed = openSpool(m_spool, m_reader, QStringLiteral("transcript"));
        !failed.isEmpty())
        throw spoolError(failed);
}

TranscriptDocument::~TranscriptDocument() = default;

std::unique_ptr<TranscriptDocument> TranscriptDocument::open(const TranscriptRequest& request) {
    auto document =
        std::make_unique<TranscriptDocument>(DataEnvironment::instance().Connection1(), request);
    document->fetch(1);
    return document;
}

int TranscriptDocument::gradesPerPage() const {
    const int room =
        m_geometry.height - m_geometry.top - m_geometry.bottom - TopBlock - BottomBlock;
    return std::max(1, room / RowHeight);
}

int TranscriptDocument::partsOf(int grades) const {
    const int per = gradesPerPage();
    return std::max(1, (grades + per - 1) / per);
}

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
    const size_t mark = size_t(after - m_firstPages.begin()) - 1;
    qint64 student = qint64(mark) * StudentsPerMark;
    int first = m_firstPages[mark];
    while (first + partsOf(m_gradeCounts[size_t(student)]) <= index)
        first += partsOf(m_gradeCounts[size_t(student++)]);
    const int per = gradesPerPage();
    const int grades = m_gradeCounts[size_t(student)];
    const int part = index - first;
    return Frame{student, part * per, std::min(per, grades - part * per), part, partsOf(grades)};
}

void TranscriptDocument::setGeometry(const PageGeometry& geometry) {
    if (geometry == m_geometry)
        return;
    m_geometry = geometry;
    m_firstPages.clear();
    m_pages = 0;
    for (size_t i = 0; i < m_gradeCounts.size(); ++i)
        addFrames(qint64(i), m_gradeCounts[i]);
}

void TranscriptDocument::finishStudent() {
    if (!m_current)
        return;
    TranscriptStudent& s = *m_current;
    s.courses = int(s.grades.size());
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
    m_offsets.push_back(m_spool.size() + m_buffer.size());
    putText(m_buffer, s.number);
    putText(m_buffer, s.name);
    putText(m_buffer, s.className);
    putText(m_buffer, s.major);
    putText(m_buffer, QString::number(s.grades.size()));
    putText(m_buffer, QString::number(s.belowSixty));
    putText(m_buffer, s.mean);
    m_buffer.append(grades);
    m_gradeCounts.push_back(int(s.grades.size()));
    addFrames(qint64(m_offsets.size()) - 1, int(s.grades.size()));
    m_current.reset();
    if (m_buffer.size() >= SpoolBlock)
        writeSpool();
}

void TranscriptDocument::writeSpool() {
    if (m_buffer.isEmpty())
        return;
    if (m_spool.write(m_buffer) != m_buffer.size())
        throw spoolError(m_spool.errorString());
    m_buffer.clear();
}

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
        if (!m_current || m_current->number != number) {
            finishStudent();
            m_current.emplace();
            m_current->number = number;
            m_current->name = data::displayText(m_cursor->value(1));
            m_current->className = data::displayText(m_cursor->value(2));
            m_current->major = data::displayText(m_cursor->value(3));
        }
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
        if (budgetMs >= 0 && ++sinceCheck == 256) {
            sinceCheck = 0;
            if (timer.elapsed() >= budgetMs)
                break;
        }
    }
    if (ended)
        finishStudent();
    writeSpool();
    if (!m_spool.flush())
        throw spoolError(m_spool.errorString());
    if (ended) {
        // Gives the rows back at once: an open read would hold other routes' writes.
        m_cursor.reset();
    }
    return ended;
}

void TranscriptDocument::stop() {
    if (!m_cursor)
        return;
    // The student being read when the rows stopped is left out: his grades may be cut short.
    m_current.reset();
    m_sum = 0;
    m_scored = 0;
    m_cursor.reset();
}

TranscriptStudent TranscriptDocument::student(qint64 index) const {
    TranscriptStudent s;
    if (index < 0 || index >= studentCount())
        return s;
    const qint64 from = m_offsets[size_t(index)];
    const qint64 to = index + 1 < studentCount() ? m_offsets[size_t(index + 1)] : m_spool.size();
    if (!m_reader.seek(from))
        return s;
    const QByteArray block = m_reader.read(to - from);
    Reader r(block);
    s.number = r.text();
    s.name = r.text();
    s.className = r.text();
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
    page.frame.reportFooter = index == pageCount() - 1 && isComplete();

    int y = g.top;
    placeText(page, QStringLiteral("Title"),
              f.part > 0 ? QStringLiteral("学生成绩单(续)") : QStringLiteral("学生成绩单"),
              QRect(left, y, width, TitleHeight), TitleFont);
    y += TitleHeight + 120;
    const int half = width / 2;
    placeText(page, QStringLiteral("txt学号"), QStringLiteral("学号:%1").arg(s.number),
              QRect(left, y, half, LineHeight), LineFont);
    placeText(page, QStringLiteral("txt名字"), QStringLiteral("姓名:%1").arg(s.name),
              QRect(left + half, y, width - half, LineHeight), LineFont);
    y += LineHeight;
    placeText(page, QStringLiteral("txt班级"), QStringLiteral("班级:%1").arg(s.className),
              QRect(left, y, half, LineHeight), LineFont);
    placeText(page, QStringLiteral("txt专业"), QStringLiteral("专业:%1").arg(s.major),
              QRect(left + half, y, width - half, LineHeight), LineFont);
    y += LineHeight + 120;

    const int courseX = left;
    const int teacherX = courseX + int(width * CourseShare);
    const int scoreX = teacherX + int(width * TeacherShare);
    const int remarkX = scoreX + int(width * ScoreShare);
    auto row = [&](const QString& prefix, const QStringList& texts, const ReportFont& font) {
        const int xs[] = {courseX, teacherX, scoreX, remarkX, right};
        static const char* const names[] = {"课程名称", "授课老师", "成绩", "备注"};
        for (int c = 0; c < 4; ++c)
            placeText(page, prefix + QString::fromUtf8(names[c]), texts.value(c),
                      QRect(xs[c], y, xs[c + 1] - xs[c] - 60, RowHeight), font);
        y += RowHeight;
    };
    if (s.grades.isEmpty()) {
        placeText(page, QStringLiteral("NoGrades"), QStringLiteral("该学生没有成绩记录。"),
                  QRect(left, y, width, LineHeight), LineFont);
        y += LineHeight;
    } else {
        placeRule(page, left, y - 40, right);
        row(QStringLiteral("Label"),
            {QStringLiteral("课程名称"), QStringLiteral("授课老师"), QStringLiteral("成绩"),
             QStringLiteral("备注")},
            HeadingFont);
        placeRule(page, left, y + 20 - 40, right);
        y += 40;
        for (int i = f.firstGrade; i < f.firstGrade + f.gradeCount && i < s.grades.size(); ++i) {
            const TranscriptGrade& grade = s.grades.at(i);
            row(QStringLiteral("txt"), {grade.courseName, grade.teacher, grade.score, grade.remark},
                CellFont);
        }
        placeRule(page, left, y, right);
    }
    y += 200;
    if (f.part + 1 < f.parts) {
        placeText(page, QStringLiteral("Continued"),
                  QStringLiteral("(第 %1 页,共 %2 页,接下页)").arg(f.part + 1).arg(f.parts),
                  QRect(left, y, width, LineHeight), CellFont);
        return page;
    }
    placeText(page, QStringLiteral("Summary"),
              QStringLiteral("课程数:%1    平均分:%2    不及格(低于 60 分):%3 门")
                  .arg(s.courses)
                  .arg(s.mean)
                  .arg(s.belowSixty),
              QRect(left, y, width, LineHeight), LineFont);
    y += LineHeight + 480;
    placeText(page, QStringLiteral("Printed"),
              QStringLiteral("打印日期:%1").arg(m_printed.toString(QStringLiteral("yyyy年M月d日"))),
              QRect(left, y, width, LineHeight), LineFont);
    y += LineHeight + 480;
    const QString signature = QStringLiteral("签名:");
    placeText(page, QStringLiteral("Signature"), signature, QRect(left, y, 1200, LineHeight),
              LineFont);
    placeRule(page, left + 1000, y + LineHeight - 60, left + std::min(width, 5000));
    return page;
}

} // namespace reports
