#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>
#include <utility>

// The grid of 按班级录入成绩: a class's students in number order with the score of one course
// to type in and the band word the score decides beside it. It keeps what the database held
// when the grid was read, so that a save writes only the changed rows and can tell whether
// another clerk changed them since.
namespace grades {

class ClassGradeSheet : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { StudentColumn, NameColumn, ScoreColumn, RemarkColumn, ColumnCount };

    // One student as read: the scores of the student's scored grades for the course (more than
    // one is a fault of older data, which the grid shows and refuses to change).
    struct Student {
        QString number;
        QString name;
        QStringList scores; // display texts, in the table's order
    };

    explicit ClassGradeSheet(QObject* parent = nullptr);

    // Replaces every row; forgets the typing and its undo steps.
    void reset(const QList<Student>& students);
    // Takes the database's values again for these rows (by index): their typing is dropped.
    void reload(const QList<std::pair<int, Student>>& rows);
    // After a save: what is typed is now what the database holds.
    void markSaved();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Typing into a score cell: one undo step.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Sets the score texts of rows first, first + 1, ... as one undo step; texts past the last
    // row are left out. Returns how many were left out.
    int setScores(int first, const QStringList& texts);
    // Empties the score cells of these rows as one undo step.
    void clearScores(const QList<int>& rows);
    // Takes back the last undo step; false when there is none.
    bool undo();
    bool canUndo() const { return !m_undo.isEmpty(); }

    const Student& student(int row) const { return m_rows[row].read; }
    QString scoreText(int row) const { return m_rows[row].typed; }
    // The text as read: the one score, or the scores joined when there are more.
    QString readText(int row) const;
    bool isChanged(int row) const;
    // Why the rules refuse the row's typed score, or nothing. Only a changed row is refused:
    // a duplicate left as it was stays in the file as it was.
    std::optional<QString> problem(int row) const;
    // The band word the typed score decides; empty for an empty or refused score.
    QString remark(int row) const;
    QList<int> changedRows() const;
    int refusedCount() const;
    bool hasChanges() const { return !changedRows().isEmpty(); }

    // The score text as it is stored: trimmed of blanks.
    static QString cleaned(const QString& text);
    // Splits pasted text into one score a line; of a line with tabs (several columns copied)
    // the first cell; the empty line that ends a copied column is not a score.
    static QStringList pastedLines(const QString& text);

private:
    struct Row {
        Student read;
        QString typed;
    };
    using Step = QList<std::pair<int, QString>>; // row, the text before

    void setTexts(const QList<std::pair<int, QString>>& texts);
    void rowChanged(int row);

    QVector<Row> m_rows;
    QList<Step> m_undo;
};

// Why the rules refuse a typed score (not empty), or nothing: not a number, negative, or a
// score the band rule gives no word.
std::optional<QString> scoreProblem(const QString& text);

} // namespace grades
