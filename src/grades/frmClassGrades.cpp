/*
 * Lets a clerk fill in one course's scores for a whole class in a grid and save them together.
 * Choosing a course and a class reads the students into Sheet, the model behind Grid1; typing,
 * pasting and deleting change the sheet and nothing reaches the database until 保存. The course and
 * class that were read are remembered apart from the combo boxes, and saving, printing and
 * exporting work from those. An open cell editor must be committed before changes are counted or
 * saved, which is why finishTyping comes first on those paths.
 */
#include "grades/frmClassGrades.h"

#include "data/Errors.h"
#include "data/Values.h"
#include "grades/GradeBands.h"
#include "platform/Controls.h"
#include "platform/FileDialog.h"
#include "platform/MessageBox.h"
#include "platform/XlsxExport.h"
#include "session/CenterForm.h"
#include "session/ModuleMain.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace grades {

namespace {

const QColor Grey(0xC0, 0xC0, 0xC0);

// The score cell's editor: Enter and the arrows up and down end the typing and move, as in a
// spreadsheet; Esc takes the typing back and leaves the window open.
class ScoreDelegate : public QStyledItemDelegate {
public:
    explicit ScoreDelegate(ClassGradeTable* table) : QStyledItemDelegate(table), m_table(table) {}

protected:
    // The view installs its delegate as an event filter on the cell editor, so keys arrive here
    // before the editor gets them. Qt sends ShortcutOverride before it fires a shortcut; accepting
    // it turns Esc into an ordinary key press, which the base class handles by closing the editor
    // without storing the text.
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* editor = qobject_cast<QWidget*>(object);
        if (editor && event->type() == QEvent::ShortcutOverride &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // The window's Esc closes it; inside a cell it only takes the typing back.
            event->accept();
            return true;
        }
        if (editor && event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            int step = 0;
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                key->key() == Qt::Key_Down)
                step = 1;
            else if (key->key() == Qt::Key_Up)
                step = -1;
            // With Ctrl or Alt held the key is left to the base class.
            if (step != 0 && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
                // The text must be committed before the editor is closed, or it would be lost.
                // NoHint stops the view from choosing a next cell itself, since moveBy does that.
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                m_table->moveBy(step);
                // The key is used up here, so the base filter does not commit and close a second
                // time.
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    ClassGradeTable* m_table;
};

QString joinedLines(const QStringList& lines) {
    return lines.join(QLatin1Char('\n'));
}

} // namespace

ClassGradeTable::ClassGradeTable(QWidget* parent) : QTableView(parent) {
    setItemDelegate(new ScoreDelegate(this));
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                    QAbstractItemView::EditKeyPressed);
    // Tab leaves the grid for the next control instead of stepping from cell to cell.
    setTabKeyNavigation(false);
    // Four columns share the width; a name or number never has to be widened by hand.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
}

// Null when no model is set or the model is of another type, so callers test the result.
ClassGradeSheet* ClassGradeTable::sheet() const {
    return qobject_cast<ClassGradeSheet*>(model());
}

// Moves the current cell by that many rows and puts it in the score column, whatever column it was
// in. The target is held inside the table: on the last of 30 rows, 29 + 1 is cut back to 29, and
// on the first, 0 - 1 becomes 0. A missing current cell has row -1 and is counted as row 0.
void ClassGradeTable::moveBy(int rows) {
    if (!model() || model()->rowCount() == 0)
        return;
    const int row = qBound(0, qMax(currentIndex().row(), 0) + rows, model()->rowCount() - 1);
    setCurrentIndex(model()->index(row, ClassGradeSheet::ScoreColumn));
}

// Writes the clipboard's lines into the score column from the current row down, or from the first
// row when there is no current cell. An empty table or a clipboard without lines changes nothing.
void ClassGradeTable::paste() {
    ClassGradeSheet* rows = sheet();
    if (!rows || rows->rowCount() == 0)
        return;
    const QStringList lines = ClassGradeSheet::pastedLines(QGuiApplication::clipboard()->text());
    if (lines.isEmpty())
        return;
    const int first = qMax(currentIndex().row(), 0);
    const int left = rows->setScores(first, lines);
    // The last row that took a line. With 30 students, 5 lines pasted at row 28 leave 3 over, so
    // 28 + 5 - 3 = 30 and the last row is 29.
    const int last = qMin(first + int(lines.size()) - left, rows->rowCount()) - 1;
    setCurrentIndex(rows->index(first, ClassGradeSheet::ScoreColumn));
    // Marks the pasted block. It has to follow setCurrentIndex, which makes a selection of its own
    // and would replace the block.
    selectionModel()->select(QItemSelection(rows->index(first, ClassGradeSheet::ScoreColumn),
                                            rows->index(last, ClassGradeSheet::ScoreColumn)),
                             QItemSelectionModel::ClearAndSelect);
    if (left > 0)
        emit pastedPastEnd(left);
}

// Stores the text of a cell still being edited, as Enter would but without moving on. Without
// this, a score typed just before a save or a close would be missing from the sheet. indexWidget
// also returns an open editor, and nothing happens when the grid is not in editing state.
void ClassGradeTable::finishTyping() {
    if (state() != QAbstractItemView::EditingState)
        return;
    if (QWidget* editor = indexWidget(currentIndex())) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void ClassGradeTable::undo() {
    if (sheet())
        sheet()->undo();
}

// Handles the grid's own keys while no cell editor has the keyboard; inside an editor
// ScoreDelegate sees them first. Keys not taken here go on to QTableView, which starts an editor
// for a typed character.
void ClassGradeTable::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste)) {
        paste();
        return;
    }
    if (event->matches(QKeySequence::Undo)) {
        undo();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        moveBy(1);
        return;
    }
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && sheet()) {
        // A selection may cover several columns, so each row is collected once: three cells
        // selected in row 4 give the single entry 4. With nothing selected the current row is
        // used.
        QList<int> rows;
        for (const QModelIndex& index : selectionModel()->selectedIndexes())
            if (!rows.contains(index.row()))
                rows << index.row();
        if (rows.isEmpty() && currentIndex().isValid())
            rows << currentIndex().row();
        sheet()->clearScores(rows);
        return;
    }
    // A typed score always goes into the score column of the row.
    if (!event->text().isEmpty() && event->text().at(0).isPrint() && currentIndex().isValid() &&
        currentIndex().column() != ClassGradeSheet::ScoreColumn)
        setCurrentIndex(model()->index(currentIndex().row(), ClassGradeSheet::ScoreColumn));
    // The current cell has been moved by now, so the editor that the base class opens on this key,
    // and the character itself, land in the score column.
    QTableView::keyPressEvent(event);
}

frmClassGrades::frmClassGrades() {
    setObjectName(QStringLiteral("frmClassGrades"));
    setWindowTitle(QStringLiteral("按班级录入成绩"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    platform::setBackground(this, Grey);
    resize(session::TwipsSize(this, 8400, 8400));

    // The empty rectangles here and below are placeholders; the layouts set up further down give
    // the controls their positions.
    Label1 = platform::makeLabel(this, QStringLiteral("Label1"), QStringLiteral("课程:"), QRect());
    Combo1 = platform::makeComboBox(this, QStringLiteral("Combo1"), QRect(), Label1);
    Label2 = platform::makeLabel(this, QStringLiteral("Label2"), QStringLiteral("班级:"), QRect());
    Combo2 = platform::makeComboBox(this, QStringLiteral("Combo2"), QRect(), Label2);
    for (QComboBox* box : {Combo1, Combo2}) {
        box->setEditable(false);
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        box->setMinimumContentsLength(12);
    }
    Label3 = platform::makeLabel(this, QStringLiteral("Label3"), QStringLiteral("请选择课程和班级"),
                                 QRect());
    Grid1 = new ClassGradeTable(this);
    Grid1->setObjectName(QStringLiteral("Grid1"));
    Grid1->setAccessibleName(QStringLiteral("成绩表"));
    Label3->setBuddy(Grid1);
    // The sheet lives as long as the window and is refilled for each choice, so the grid keeps one
    // model throughout.
    Sheet = new ClassGradeSheet(this);
    Grid1->setModel(Sheet);

    Command1 =
        platform::makeButton(this, QStringLiteral("Command1"), QStringLiteral("保存"), QRect());
    Command2 = platform::makeButton(this, QStringLiteral("Command2"), QStringLiteral("打印登分表"),
                                    QRect());
    Command3 =
        platform::makeButton(this, QStringLiteral("Command3"), QStringLiteral("导出"), QRect());
    Command4 =
        platform::makeButton(this, QStringLiteral("Command4"), QStringLiteral("关闭"), QRect());
    // Enter moves down the grid; it never saves.
    for (QPushButton* button : {Command1, Command2, Command3, Command4}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    auto* choices = new QGridLayout;
    choices->addWidget(Label1, 0, 0);
    choices->addWidget(Combo1, 0, 1);
    choices->addWidget(Label2, 0, 2);
    choices->addWidget(Combo2, 0, 3);
    choices->setColumnStretch(4, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(Command1);
    buttons->addWidget(Command2);
    buttons->addWidget(Command3);
    buttons->addStretch(1);
    buttons->addWidget(Command4);
    auto* layout = new QGridLayout(this);
    layout->addLayout(choices, 0, 0, 1, 2);
    layout->addWidget(Label3, 1, 0);
    layout->addWidget(Grid1, 2, 0);
    layout->addLayout(buttons, 2, 1);
    layout->setRowStretch(2, 1);
    layout->setColumnStretch(0, 1);

    platform::setTabOrder({Combo1, Combo2, Grid1, Command1, Command2, Command3, Command4});

    // Esc acts as a click on 关闭 and so meets the same question about unsaved changes. An open cell
    // editor claims the key first, in ScoreDelegate.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, Command4, &QPushButton::click);

    connect(Grid1, &ClassGradeTable::pastedPastEnd, this, [](int rows) {
        platform::MsgBox(
            QStringLiteral("粘贴的成绩比表中剩下的学生多,多出的%1行没有粘贴。").arg(rows));
    });
    connect(Command1, &QPushButton::clicked, this, &frmClassGrades::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmClassGrades::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &frmClassGrades::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &frmClassGrades::Command4_Click);
}

// Fills both lists and leaves them without a choice, so no grades are read until the clerk has
// picked a course and a class. When a read fails the window stays open with empty lists.
void frmClassGrades::Form_Load() {
    session::CenterForm(this);
    try {
        m_courses = ClassGradeCourses();
        const QStringList classes = ClassGradeClasses();
        const QSignalBlocker blockCourses(Combo1);
        const QSignalBlocker blockClasses(Combo2);
        // Items go in in the order of m_courses, because chosenCourse uses the list's index to
        // find the course.
        for (const CourseChoice& course : std::as_const(m_courses))
            Combo1->addItem(course.text());
        Combo2->addItems(classes);
        // Adding to an empty combo box selects its first item; -1 takes that back.
        Combo1->setCurrentIndex(-1);
        Combo2->setCurrentIndex(-1);
    } catch (const data::DbError& error) {
        platform::MsgBox(error.description());
    }
    // Connected after the filling, so Choice_Changed first runs on a choice made later.
    connect(Combo1, &QComboBox::currentIndexChanged, this, &frmClassGrades::Choice_Changed);
    connect(Combo2, &QComboBox::currentIndexChanged, this, &frmClassGrades::Choice_Changed);
    Combo1->setFocus();
}

// No value while nothing is chosen, when the index is -1. The range check also keeps the lookup
// inside m_courses.
std::optional<CourseChoice> frmClassGrades::chosenCourse() const {
    const int index = Combo1->currentIndex();
    if (index < 0 || index >= m_courses.size())
        return std::nullopt;
    return m_courses[index];
}

// An empty string stands for no class chosen, and callers test for that.
QString frmClassGrades::chosenClass() const {
    return Combo2->currentIndex() < 0 ? QString() : Combo2->currentText();
}

void frmClassGrades::finishTyping() {
    Grid1->finishTyping();
}

// Asks before unsaved scores are lost; why is the action named in the question. It answers true
// without asking when nothing has changed. The open editor is committed first, so a score still
// being typed counts as a change too.
bool frmClassGrades::mayDropChanges(const QString& why) {
    finishTyping();
    if (!Sheet->hasChanges())
        return true;
    return platform::MsgBox(QStringLiteral("有%1个成绩的修改还没有保存,%2将丢失这些修改。确定吗?")
                                .arg(Sheet->changedRows().size())
                                .arg(why),
                            platform::Buttons::OkCancel, platform::Icon::None,
                            QStringLiteral("警告"), this) == platform::Answer::Ok;
}

// Runs after either combo box has already moved to its new item, so refusing means putting the old
// items back. m_shownCourse and m_shownClass hold the last indexes the grid agreed with.
void frmClassGrades::Choice_Changed() {
    if (!mayDropChanges(QStringLiteral("换课程或班级"))) {
        // Without the blockers, setting the indexes back would call this method again and repeat
        // the question.
        const QSignalBlocker blockCourses(Combo1);
        const QSignalBlocker blockClasses(Combo2);
        Combo1->setCurrentIndex(m_shownCourse);
        Combo2->setCurrentIndex(m_shownClass);
        return;
    }
    if (!chosenCourse() || chosenClass().isEmpty()) {
        // With one of the two choices open there is nothing to show. The remembered course is
        // cleared along with the rows, so saving, printing and exporting ask for a choice.
        Sheet->reset({});
        m_readCourse.reset();
        m_readClass.clear();
        m_shownCourse = Combo1->currentIndex();
        m_shownClass = Combo2->currentIndex();
        Label3->setText(QStringLiteral("请选择课程和班级"));
        return;
    }
    readGrid();
}

// Reads the chosen class into the sheet and returns false when nothing is chosen or the read
// fails. The read comes before any state is changed: after an error the old rows, m_readCourse and
// m_readClass still belong together, and a save cannot write one class's scores under another's
// choice.
bool frmClassGrades::readGrid() {
    const std::optional<CourseChoice> course = chosenCourse();
    const QString className = chosenClass();
    if (!course || className.isEmpty())
        return false;
    QList<ClassGradeSheet::Student> students;
    try {
        students = ReadClassGrades(*course, className);
    } catch (const data::DbError& error) {
        platform::MsgBox(error.description());
        return false;
    }
    Sheet->reset(students);
    m_readCourse = course;
    m_readClass = className;
    m_shownCourse = Combo1->currentIndex();
    m_shownClass = Combo2->currentIndex();
    Label3->setText(
        QStringLiteral("%1  %2:%3名学生").arg(course->text(), className).arg(students.size()));
    // Typing can start at once with the first student. An empty class has no cell to select.
    if (!students.isEmpty())
        Grid1->setCurrentIndex(Sheet->index(0, ClassGradeSheet::ScoreColumn));
    return true;
}

// Gives "name(number)" for messages, or the number alone when the sheet has no such student.
QString frmClassGrades::studentText(const QString& number) const {
    for (int row = 0; row < Sheet->rowCount(); ++row)
        if (Sheet->student(row).number == number)
            return QStringLiteral("%1(%2)").arg(Sheet->student(row).name, number);
    return number;
}

// Reads the whole class again but replaces only the rows of the given students, so scores typed
// for the others stay. Needs m_readCourse to be set, which Command1_Click has checked before it
// calls this. On an error the sheet is left as it was.
void frmClassGrades::reloadStudents(const QStringList& numbers) {
    QList<ClassGradeSheet::Student> now;
    try {
        now = ReadClassGrades(*m_readCourse, m_readClass);
    } catch (const data::DbError& error) {
        platform::MsgBox(error.description());
        return;
    }
    // Pairs of a row number in the present sheet and its fresh content. Rows are matched by 学号,
    // since a student's place in the new list can differ.
    QList<std::pair<int, ClassGradeSheet::Student>> rows;
    for (int row = 0; row < Sheet->rowCount(); ++row) {
        ClassGradeSheet::Student student = Sheet->student(row);
        if (!numbers.contains(student.number))
            continue;
        // A student who left the class meanwhile keeps the row, without grades.
        student.scores.clear();
        for (const ClassGradeSheet::Student& s : std::as_const(now))
            if (s.number == student.number)
                student = s;
        rows << std::pair{row, student};
    }
    Sheet->reload(rows);
}

// Saves in fixed stages: commit the open editor, stop on refused scores, collect the changed rows,
// confirm deletions, then write them in one call. Each stage before the write can return with the
// database untouched and the typing still in the sheet.
void frmClassGrades::Command1_Click() {
    if (!m_readCourse) {
        platform::MsgBox(QStringLiteral("请先选择课程和班级!"));
        Combo1->setFocus();
        return;
    }
    finishTyping();
    const int refused = Sheet->refusedCount();
    if (refused > 0) {
        platform::MsgBox(QStringLiteral("有%1个成绩不符合要求(表中已标红,指向它可看原因),"
                                        "请改正后再保存。这次没有保存任何成绩。")
                             .arg(refused));
        // Takes the clerk to the first refused score; the others stay marked.
        for (int row = 0; row < Sheet->rowCount(); ++row)
            if (Sheet->problem(row)) {
                Grid1->setCurrentIndex(Sheet->index(row, ClassGradeSheet::ScoreColumn));
                break;
            }
        Grid1->setFocus();
        return;
    }
    const QList<int> rows = Sheet->changedRows();
    if (rows.isEmpty()) {
        platform::MsgBox(QStringLiteral("没有要保存的修改。"));
        return;
    }
    QList<ClassGradeChange> changes;
    QStringList deleting;
    for (int row : rows) {
        // Carries the student as first read beside the new score, because SaveClassGrades compares
        // those grades with the present ones to notice another clerk's change. An empty cleaned
        // score means the grade is to be deleted, so it is also listed for the confirmation.
        changes << ClassGradeChange{Sheet->student(row),
                                    ClassGradeSheet::cleaned(Sheet->scoreText(row))};
        if (changes.last().score.isEmpty())
            deleting << studentText(Sheet->student(row).number);
    }
    if (!deleting.isEmpty() &&
        platform::MsgBox(QStringLiteral("你的操作将会删除以下学生这门课程的成绩:\n%1\n你确信吗？")
                             .arg(joinedLines(deleting)),
                         platform::Buttons::OkCancel, platform::Icon::None,
                         QStringLiteral("警告")) != platform::Answer::Ok)
        return;
    // Declared outside the try because the counts and the conflict list are needed after it.
    ClassGradeSaveResult result;
    try {
        result = SaveClassGrades(*m_readCourse, m_readClass, changes);
    } catch (const data::DbError& error) {
        // A commit whose answer never came may have saved everything: the message says how to
        // find out, and the typing stays; otherwise nothing was saved.
        if (error.items() == data::saveOutcomeUnknown().items()) {
            platform::MsgBox(error.description());
            return;
        }
        platform::MsgBox(error.description() + QStringLiteral("\n这次没有保存任何成绩。"));
        return;
    }
    if (!result.changedMeanwhile.isEmpty()) {
        // A conflict with even one student means nothing was written, for the others either.
        // Answering Ok reloads just the students named and drops what was typed for them;
        // otherwise the sheet stays unchanged. Either way the clerk has to press 保存 again.
        QStringList names;
        for (const QString& number : std::as_const(result.changedMeanwhile))
            names << studentText(number);
        if (platform::MsgBox(
                QStringLiteral(
                    "以下学生的成绩在本窗口读出后已被其他用户修改,这次没有保存任何成绩:\n"
                    "%1\n要重新读出这些学生的成绩吗?(在本窗口中给他们输入的成绩将被放弃)")
                    .arg(joinedLines(names)),
                platform::Buttons::OkCancel, platform::Icon::None, QString(),
                this) == platform::Answer::Ok)
            reloadStudents(result.changedMeanwhile);
        return;
    }
    // Must come after a successful save only: it makes the present scores the saved state, and
    // done earlier it would hide changes that never reached the database.
    Sheet->markSaved();
    platform::MsgBox(QStringLiteral("保存成功!添加%1个、修改%2个、删除%3个成绩。")
                         .arg(result.added)
                         .arg(result.changed)
                         .arg(result.deleted));
}

// Prints the numbers and names of the students in the grid, in its order. No scores are passed on,
// so unsaved typing makes no difference.
void frmClassGrades::Command2_Click() {
    if (!m_readCourse) {
        platform::MsgBox(QStringLiteral("请先选择课程和班级!"));
        Combo1->setFocus();
        return;
    }
    if (Sheet->rowCount() == 0) {
        platform::MsgBox(QStringLiteral("这个班级没有学生,没有登分表可打印。"));
        return;
    }
    session::GradeSheetStudents students;
    for (int row = 0; row < Sheet->rowCount(); ++row)
        students << std::pair{Sheet->student(row).number, Sheet->student(row).name};
    session::PrintGradeSheet(m_readCourse->text(), m_readClass, students);
}

// Writes a workbook with one row per student in the grid, also for those without a score. It takes
// the scores from the sheet and not from the database, so a score not yet saved is exported as
// well. Cancelling the file dialog gives an empty path and ends it quietly.
void frmClassGrades::Command3_Click() {
    if (!m_readCourse) {
        platform::MsgBox(QStringLiteral("请先选择课程和班级!"));
        Combo1->setFocus();
        return;
    }
    const QString path = platform::GetSaveFileName(
        this,
        {QStringLiteral("导出登分表"),
         QStringLiteral("%1_%2_%3.xlsx").arg(m_readCourse->number, m_readCourse->name, m_readClass),
         QStringLiteral("Excel 工作簿 (*.xlsx)"), QStringLiteral("xlsx")});
    if (path.isEmpty())
        return;
    const QList<platform::XlsxColumn> columns = {
        {QStringLiteral("学号")},     {QStringLiteral("名字")}, {QStringLiteral("课程号")},
        {QStringLiteral("课程名称")}, {QStringLiteral("成绩")}, {QStringLiteral("备注")}};
    const CourseChoice course = *m_readCourse;
    try {
        platform::writeXlsx(
            path, m_readClass, columns, Sheet->rowCount(),
            [this, &course](int row, int column) -> QVariant {
                // The score as the grid shows it where the rules take it; the
                // remark the band rule gives it, so the sheet imports back.
                const QString score = ClassGradeSheet::cleaned(Sheet->scoreText(row));
                // A student holding two scored grades for the course has no single score to
                // export, so the score and remark stay blank, as they do for an empty or refused
                // score. The number, name and course are still written.
                const bool usable = !score.isEmpty() && !Sheet->problem(row) &&
                                    Sheet->student(row).scores.size() <= 1;
                switch (column) {
                case 0:
                    return Sheet->student(row).number;
                case 1:
                    return Sheet->student(row).name;
                case 2:
                    return course.number;
                case 3:
                    return course.name;
                case 4:
                    // Converted by the rules of the number column 成绩, so the cell gets a value and
                    // not the typed text.
                    return usable ? data::convertForColumn(score, data::ColumnType::Number,
                                                           QStringLiteral("成绩"))
                                  : QVariant();
                default:
                    // Column 5, the remark, left blank under the same condition as the score so
                    // that neither appears without the other.
                    return usable ? Sheet->remark(row) : QString();
                }
            });
    } catch (const platform::XlsxError& error) {
        platform::MsgBox(error.message());
        return;
    }
    platform::MsgBox(QStringLiteral("已导出%1名学生的登分表。").arg(Sheet->rowCount()));
}

void frmClassGrades::Command4_Click() {
    platform::Forms::unload(this);
}

// Decides whether the window may close. With a connection the clerk can refuse and keep working;
// once the connection is gone the event is left accepted, and the clerk is told how many changes
// were dropped.
void frmClassGrades::Form_QueryUnload(QCloseEvent* event) {
    if (!session::DbConnection) {
        // The main window has ended the session and closed the connection: nothing can be
        // saved any more and the window cannot stay, but the clerk hears what was dropped.
        finishTyping();
        if (Sheet->hasChanges())
            platform::MsgBox(QStringLiteral("按班级录入成绩中有%1个成绩的修改没有保存,已放弃。")
                                 .arg(Sheet->changedRows().size()));
        return;
    }
    // Ignoring the event keeps the window open with its changes intact.
    if (!mayDropChanges(QStringLiteral("关闭窗口")))
        event->ignore();
}

} // namespace grades
