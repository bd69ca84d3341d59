#pragma once

#include "data/SchoolDetails.h"
#include "reports/PagedDocument.h"

#include <QDate>
#include <QFile>
#include <QTemporaryFile>

#include <memory>
#include <optional>
#include <vector>

namespace data {
class Connection;
class Cursor;
} // namespace data

// 成绩单: a student's grades on a page of their own, for one student, a class or the whole
// school. The rows stream from the database in 学号 order; each student, once complete, goes to
// a temporary file, and only where each one starts stays in memory.
namespace reports {

struct TranscriptRequest {
    QString studentNumber; // one student; or
    QString className;     // every student of one class; both empty: every student
};

// What one student's transcript prints.
struct TranscriptGrade {
    QString courseName;
    QString teacher;
    QString score; // as the other reports print it; empty for a grade without a score
    QString remark;
};

struct TranscriptStudent {
    QString number;
    QString name;
    QString sex;
    QString className;
    QString department; // 院系
    QString major;
    QList<TranscriptGrade> grades;
    int courses = 0;    // the grades listed
    QString mean;       // of the scores, one decimal; "—" without any
    int belowSixty = 0; // scores below 60
};

class TranscriptDocument final : public PagedDocument {
public:
    // Reads the school's details and runs the query on connection; throws data::DbError.
    TranscriptDocument(data::Connection& connection, const TranscriptRequest& request,
                       const QDate& printed = QDate::currentDate());
    ~TranscriptDocument() override;

    // On the reports' connection, Connection1, with the first page laid out. Throws DbError.
    static std::unique_ptr<TranscriptDocument> open(const TranscriptRequest& request);

    QString name() const override { return QStringLiteral("成绩单"); }
    QString caption() const override { return QStringLiteral("Taruvio - 成绩单"); }
    const PageGeometry& geometry() const override { return m_geometry; }
    void setGeometry(const PageGeometry& geometry) override;
    bool fetch(int pages, int budgetMs = -1) override;
    bool isComplete() const override { return !m_cursor; }
    void stop() override;
    int pageCount() const override { return m_pages; }
    Page page(int index) const override;

    qint64 studentCount() const { return qint64(m_offsets.size()); }
    TranscriptStudent student(qint64 index) const;
    // Grade lines a page holds on the current paper (a student with more goes on).
    int gradesPerPage() const;
    // The pages of one student's transcript: the first (from 0) and how many. Laid out
    // students only.
    int firstPageOf(qint64 student) const;
    int pagesOf(qint64 student) const;
    const data::SchoolDetails& school() const { return m_school; }

private:
    struct Frame {
        qint64 student = 0;
        int firstGrade = 0;
        int gradeCount = 0;
        int part = 0;  // from 0
        int parts = 1; // the student's pages
    };
    void finishStudent();
    void addFrames(qint64 student, int grades);
    int partsOf(int grades) const;
    Frame frameOf(int index) const;
    void writeSpool();

    PageGeometry m_geometry;
    QDate m_printed;
    data::SchoolDetails m_school;
    std::unique_ptr<data::Cursor> m_cursor;
    std::optional<TranscriptStudent> m_current; // being read
    double m_sum = 0;                           // of its scores
    int m_scored = 0;
    QTemporaryFile m_spool;
    mutable QFile m_reader;
    QByteArray m_buffer;
    std::vector<qint64> m_offsets;  // where each student starts in the spool
    std::vector<int> m_gradeCounts; // per student, to lay the pages out again
    // The pages follow from the grade counts on the current paper: kept are the first page of
    // every StudentsPerMark-th student (8 bytes for that many) and the pages so far.
    static constexpr qint64 StudentsPerMark = 64;
    std::vector<int> m_firstPages;
    int m_pages = 0;
};

// What to say instead of an empty print job when nobody matches the request.
QString noTranscriptText(const TranscriptRequest& request);

// The file one student's transcript is exported to: "学号-姓名.pdf", with every character a
// file name cannot hold (a slash, a control character, and those other systems refuse:
// \ : * ? " < > |) replaced by "_", no leading dot, and short enough for the file system.
QString transcriptFileName(const QString& number, const QString& name);
// The same with " (n)" before ".pdf": the name taken when an earlier one is in use.
QString numberedFileName(const QString& fileName, int n);

} // namespace reports
