/*
 * Lets the operator pick a spreadsheet, checks its rows against a database table and then imports
 * them. A new file, table or worksheet leads to check(), and the import button leads to
 * Command2_Click(); both go through run(), which does the job on the shared connection and differs
 * only in its dry-run flag. The report kept in m_report links the two steps, because importable()
 * reads it to decide whether an import may start. Cancelling and closing during a job just set
 * flags: the progress callback reads m_cancel, and the caller of run() reads m_closeAfterRun once
 * the job has returned.
 */
#include "app/frmImportSheet.h"

#include "data/Errors.h"
#include "platform/Controls.h"
#include "platform/FileDialog.h"
#include "platform/MessageBox.h"
#include "session/CenterForm.h"
#include "session/ModuleMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>

namespace app {

namespace {

const QColor Grey(0xC0, 0xC0, 0xC0);

// While the import runs on the shared connection, with events processed to keep its window
// responsive, the other windows take no input: nothing of theirs can be saved inside the
// import's transaction, nor the main window close the connection under it.
class InputOnlyFor : public QObject {
public:
    // Installed on the application object, the filter sees an event before the object it is meant
    // for does. It works for as long as this object lives, so the scope it is declared in sets how
    // long the other windows are shut out.
    explicit InputOnlyFor(QWidget* window) : m_window(window) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~InputOnlyFor() override { QCoreApplication::instance()->removeEventFilter(this); }
    InputOnlyFor(const InputOnlyFor&) = delete;
    InputOnlyFor& operator=(const InputOnlyFor&) = delete;

protected:
    // Returning true drops the event. Types not listed, such as paint and timer events, pass
    // through, so the other windows still redraw while their input is blocked.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::Close:
            break;
        default:
            return false;
        }
        // The window system's window of a widget gets the events before the widget does.
        if (const auto* window = qobject_cast<QWindow*>(watched))
            return window != m_window->windowHandle();
        // The receiver may be a plain QObject, such as a shortcut, so the nearest widget above it
        // decides which window it belongs to. An object with no widget above it ends as null and
        // its event passes.
        QObject* owner = watched;
        while (owner && !owner->isWidgetType())
            owner = owner->parent();
        return owner && static_cast<QWidget*>(owner)->window() != m_window;
    }

private:
    QWidget* m_window;
};

// A column 学号 with letter A reads "学号(A 列)". Both values go into one arg() call, so a heading that
// itself contains "%2" is not filled in a second time.
QString columnText(const admin::SheetProblem& problem) {
    return QStringLiteral("%1(%2 列)").arg(problem.column, problem.letter);
}

} // namespace

// The controls are made with empty rectangles because the layouts further down place them.
frmImportSheet::frmImportSheet() {
    setObjectName(QStringLiteral("frmImportSheet"));
    setWindowTitle(QStringLiteral("从表格导入"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    platform::setBackground(this, Grey);
    resize(session::TwipsSize(this, 10800, 7200));

    Label1 = platform::makeLabel(this, QStringLiteral("Label1"), QStringLiteral("表格文件:"),
                                 QRect());
    Text1 = platform::makeTextBox(this, QStringLiteral("Text1"), QRect(), Label1);
    Text1->setReadOnly(true);
    Command1 = platform::makeButton(this, QStringLiteral("Command1"), QStringLiteral("选择文件…"),
                                    QRect());
    Label2 =
        platform::makeLabel(this, QStringLiteral("Label2"), QStringLiteral("导入到表:"), QRect());
    Combo1 = platform::makeComboBox(this, QStringLiteral("Combo1"), QRect(), Label2);
    Combo1->setEditable(false);
    Combo1->addItems(admin::sheetTables());
    Combo1->setCurrentIndex(0);
    Label4 =
        platform::makeLabel(this, QStringLiteral("Label4"), QStringLiteral("工作表:"), QRect());
    Combo2 = platform::makeComboBox(this, QStringLiteral("Combo2"), QRect(), Label4);
    Combo2->setEditable(false);
    // The worksheet names arrive only with a check, so the box takes its width from whatever it
    // then holds.
    Combo2->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    Label4->hide();
    Combo2->hide();
    Label3 = platform::makeLabel(this, QStringLiteral("Label3"),
                                 QStringLiteral("请选择要导入的表格文件(.xlsx 或 .csv)"), QRect());
    Label3->setWordWrap(true);
    Grid1 = new QTableWidget(0, 4, this);
    Grid1->setObjectName(QStringLiteral("Grid1"));
    Grid1->setAccessibleName(QStringLiteral("表格中的问题"));
    Grid1->setHorizontalHeaderLabels({QStringLiteral("行"), QStringLiteral("列"),
                                      QStringLiteral("单元格内容"), QStringLiteral("问题")});
    Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid1->setWordWrap(true);
    Grid1->verticalHeader()->hide();
    Grid1->horizontalHeader()->setStretchLastSection(true);
    Label3->setBuddy(Grid1);
    Progress1 = new QProgressBar(this);
    Progress1->setObjectName(QStringLiteral("Progress1"));
    Progress1->setAccessibleName(QStringLiteral("检查和导入的进度"));
    Progress1->hide();
    Command3 =
        platform::makeButton(this, QStringLiteral("Command3"), QStringLiteral("取消"), QRect());
    Command3->hide();
    Command2 =
        platform::makeButton(this, QStringLiteral("Command2"), QStringLiteral("导入"), QRect());
    // Stays off until a check has passed; check() and setRunning() switch it by importable().
    Command2->setEnabled(false);
    Command4 =
        platform::makeButton(this, QStringLiteral("Command4"), QStringLiteral("关闭"), QRect());

    auto* choices = new QGridLayout;
    choices->addWidget(Label1, 0, 0);
    choices->addWidget(Text1, 0, 1);
    choices->addWidget(Command1, 0, 2);
    choices->addWidget(Label2, 1, 0);
    choices->addWidget(Combo1, 1, 1, Qt::AlignLeft);
    choices->addWidget(Label4, 2, 0);
    choices->addWidget(Combo2, 2, 1, Qt::AlignLeft);
    choices->setColumnStretch(1, 1);
    auto* progress = new QHBoxLayout;
    progress->addWidget(Progress1, 1);
    progress->addWidget(Command3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Command2);
    buttons->addWidget(Command4);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choices);
    layout->addWidget(Label3);
    layout->addWidget(Grid1, 1);
    layout->addLayout(progress);
    layout->addLayout(buttons);

    platform::setTabOrder({Command1, Combo1, Combo2, Grid1, Command3, Command2, Command4});
    platform::pressOnEnterAndEscape(this, Command2, Command4);

    // Connected after the boxes are filled, so adding the table names and choosing the first one
    // does not call a slot.
    connect(Command1, &QPushButton::clicked, this, &frmImportSheet::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmImportSheet::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &frmImportSheet::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &frmImportSheet::Command4_Click);
    connect(Combo1, &QComboBox::currentIndexChanged, this, &frmImportSheet::Combo1_Changed);
    connect(Combo2, &QComboBox::currentIndexChanged, this, &frmImportSheet::Combo2_Changed);
}

void frmImportSheet::Form_Load() {
    session::CenterForm(this);
}

void frmImportSheet::Form_QueryUnload(QCloseEvent* event) {
    // A job under way stops first, taking back what it wrote; the window closes once it has.
    if (m_running) {
        // The job is still running further up the call stack and uses this window, so the close is
        // refused for now. m_cancel stops the job at its next progress report.
        event->ignore();
        m_cancel = true;
        // check() and Command2_Click() look at this flag as soon as run() returns and unload the
        // window then.
        m_closeAfterRun = true;
    }
}

bool frmImportSheet::importable() const {
    // Only a dry run's report counts, so the report of a finished import does not allow a second
    // one. With 30 rows read, one bad row is enough to refuse; a sheet with no rows is refused
    // too.
    return m_report && m_report->dryRun && m_report->rowsRead > 0 && m_report->badRows() == 0;
}

QString frmImportSheet::chosenTable() const {
    return Combo1->currentText();
}

// An empty path means no file was chosen; the earlier file, its report and the grid then stay as
// they were.
void frmImportSheet::Command1_Click() {
    const QString path = platform::GetOpenFileName(
        this, {QStringLiteral("选择要导入的表格"),
               QStringLiteral("表格文件 (*.xlsx *.xls *.ods *.csv *.txt);;所有文件 (*)")});
    if (path.isEmpty())
        return;
    // Made absolute so that the check and the later import open the same file even if the current
    // directory changes in between.
    m_path = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    // A worksheet chosen in the previous workbook need not exist in this one.
    m_sheet.clear();
    Text1->setText(QDir::toNativeSeparators(m_path));
    check();
}

// Before a file is chosen there is nothing to check. The chosen worksheet is kept when the table
// changes.
void frmImportSheet::Combo1_Changed() {
    if (!m_path.isEmpty())
        check();
}

void frmImportSheet::Combo2_Changed() {
    // An index of -1 means no worksheet is selected, so there is no name to take over.
    if (Combo2->currentIndex() < 0)
        return;
    m_sheet = Combo2->currentText();
    check();
}

void frmImportSheet::Command3_Click() {
    // Takes effect when the job next reports progress, because the callback in run() returns the
    // opposite of this flag.
    m_cancel = true;
}

void frmImportSheet::Command4_Click() {
    platform::Forms::unload(this);
}

// Clears m_cancel at both ends of a job, so an old cancel cannot stop the next one.
// m_closeAfterRun is left alone, since the caller reads it after the job has ended.
void frmImportSheet::setRunning(bool running) {
    m_running = running;
    m_cancel = false;
    Progress1->setVisible(running);
    // An empty range makes the bar show a busy animation until the first progress report brings
    // the real total.
    Progress1->setRange(0, 0);
    Command3->setVisible(running);
    Command1->setEnabled(!running);
    Combo1->setEnabled(!running);
    Combo2->setEnabled(!running);
    // After a check m_report is still empty here, so check() enables the button itself later.
    // After an import the check's report is still held, so a failed or cancelled import can be
    // tried again.
    Command2->setEnabled(!running && importable());
    if (running)
        Command3->setFocus();
}

// Blocks its caller until the job ends, while events are still processed inside it. A database
// error is turned into the outcome's failure text, so callers handle it like the job's own
// failures.
admin::SheetImportOutcome frmImportSheet::run(bool dryRun) {
    admin::SheetImportOptions options;
    options.table = chosenTable();
    options.sheet = m_sheet;
    // Points the job at the member from which check() fills Combo2.
    options.sheetNames = &m_sheetNames;
    options.dryRun = dryRun;
    // The window's events every so often, which is soon enough for a person and leaves the
    // rows' work its time.
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    // Events run at most about every 30 ms and once more at the last row: 3000 rows at 1 ms each
    // cause roughly 100 rounds instead of 3000. Capturing the timer by reference works because the
    // job ends before run() returns.
    options.progress = [this, &sinceEvents](int done, int total) {
        Progress1->setRange(0, total);
        Progress1->setValue(done);
        if (sinceEvents.elapsed() >= 30 || done == total) {
            // A click on 取消 or on the close box is handled in here, so the m_cancel returned just
            // below already includes it.
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
        return !m_cancel;
    };
    // The file is read on a thread of its own while the window's events go on (a large
    // workbook takes a while to unpack); its rows are checked and written here.
    options.readAside = [](const std::function<void()>& read) {
        // The connection is made before the thread starts, and the signal is queued to this
        // thread, so even a read that ends before exec() still stops the loop. wait() then makes
        // sure the thread is over before its object is destroyed.
        QEventLoop loop;
        std::unique_ptr<QThread> reader(QThread::create(read));
        QObject::connect(reader.get(), &QThread::finished, &loop, &QEventLoop::quit);
        reader->start();
        loop.exec();
        reader->wait();
    };
    // Set before any event is processed, so a close request during the job finds m_running true.
    setRunning(true);
    Label3->setText(dryRun ? QStringLiteral("正在检查表格中的每一行……")
                           : QStringLiteral("正在导入……"));
    admin::SheetImportOutcome outcome;
    {
        // Ends with this block. The callers' message boxes are windows of their own, and with the
        // filter still in place they would get no clicks or keys.
        const InputOnlyFor guard(this);
        try {
            outcome = admin::tryImportSheet(session::Db(), m_path, options);
        } catch (const data::DbError& error) {
            outcome.failure = error.description();
        }
    }
    setRunning(false);
    return outcome;
}

void frmImportSheet::showProblems(const admin::SheetImportReport& report) {
    // Going through zero rows first deletes the items of the earlier report; the table owns the
    // items it is given.
    Grid1->setRowCount(0);
    Grid1->setRowCount(int(report.problems.size()));
    for (int r = 0; r < report.problems.size(); ++r) {
        const admin::SheetProblem& p = report.problems.at(r);
        const QStringList texts = {QString::number(p.row), columnText(p), p.text, p.message};
        for (int c = 0; c < texts.size(); ++c) {
            auto* item = new QTableWidgetItem(texts.at(c));
            // Shows the full text where the cell is too narrow for it.
            item->setToolTip(texts.at(c));
            Grid1->setItem(r, c, item);
        }
    }
    Grid1->resizeColumnsToContents();
    Grid1->horizontalHeader()->setStretchLastSection(true);
}

void frmImportSheet::check() {
    // Dropped before the run, so a check that fails or is cancelled leaves nothing importable from
    // an earlier file or table.
    m_report.reset();
    m_sheetNames.clear();
    Grid1->setRowCount(0);
    const admin::SheetImportOutcome outcome = run(true);
    if (m_closeAfterRun) {
        // The close was put off by Form_QueryUnload(). Returning at once leaves the widgets and
        // the outcome alone.
        platform::Forms::unload(this);
        return;
    }
    {
        // The workbook's sheets to choose from, the one read chosen (after a failure, the one
        // chosen before, if any).
        const QSignalBlocker quiet(Combo2);
        // With signals on, filling the box would call Combo2_Changed(), which starts another check
        // and would come back here.
        Combo2->clear();
        Combo2->addItems(m_sheetNames);
        // A name that is not in the list gives -1, which leaves the box without a selection.
        // m_sheet itself is not changed, so an empty one still means the default worksheet at
        // import time.
        Combo2->setCurrentIndex(
            int(m_sheetNames.indexOf(outcome.report ? outcome.report->sheet : m_sheet)));
        Label4->setVisible(m_sheetNames.size() > 1);
        Combo2->setVisible(m_sheetNames.size() > 1);
    }
    // A cancelled check needs only the label, since the user asked for it; a failure also gets a
    // message box.
    if (!outcome.report) {
        Label3->setText(outcome.cancelled ? QStringLiteral("已取消检查。")
                                          : QStringLiteral("不能导入这个文件:") + outcome.failure);
        if (!outcome.cancelled)
            platform::MsgBox(outcome.failure, platform::Buttons::Ok, platform::Icon::Exclamation,
                             QString(), this);
        return;
    }
    m_report = outcome.report;
    const admin::SheetImportReport& report = *m_report;
    showProblems(report);
    QString summary = QStringLiteral("工作表“%1”,表“%2”:共 %3 行,")
                          .arg(report.sheet, report.table)
                          .arg(report.rowsRead);
    // Replaces the opening sentence, while the other cases add to it. For 30 rows read with 2 bad
    // ones, the text gives 28 passed and 2 failed, and the import stays off.
    if (report.rowsRead == 0)
        summary = QStringLiteral("工作表“%1”只有列名,没有要导入的行。").arg(report.sheet);
    else if (report.badRows() == 0)
        summary += report.rowsUnchanged == 0
                       ? QStringLiteral("全部通过检查。按“导入”导入这 %1 行。").arg(report.rowsGood)
                       : QStringLiteral("全部通过检查。其中 %1 行的成绩与数据库中已有的完全相同,"
                                        "不会重复写入;按“导入”导入其余 %2 行。")
                             .arg(report.rowsUnchanged)
                             .arg(report.rowsToWrite());
    else
        summary += QStringLiteral("%1 行通过检查,%2 行未通过(问题见下表)。请在表格中改正后"
                                  "重新选择文件;有问题时不会导入任何一行。")
                       .arg(report.rowsGood)
                       .arg(report.badRows());
    if (report.otherSheets > 0)
        summary += QStringLiteral("工作簿中另有 %1 张工作表没有读取,可以在“工作表”中另选。")
                       .arg(report.otherSheets);
    Label3->setText(summary);
    // setRunning(false) ran before m_report was stored, so the button has to be set again here.
    Command2->setEnabled(importable());
}

void frmImportSheet::Command2_Click() {
    // Asks the report again instead of relying on the button being disabled.
    if (!importable()) {
        platform::MsgBox(m_path.isEmpty()
                             ? QStringLiteral("请先选择要导入的表格文件!")
                             : QStringLiteral("表格中有未通过检查的行,不能导入。请改正后重新选择"
                                              "文件。"),
                         platform::Buttons::Ok, platform::Icon::None, QString(), this);
        return;
    }
    const admin::SheetImportOutcome outcome = run(false);
    if (m_closeAfterRun) {
        platform::Forms::unload(this);
        return;
    }
    // m_report still holds the check's result here, so the button stays enabled for another try.
    if (!outcome.report) {
        Label3->setText(outcome.failure);
        if (!outcome.cancelled)
            platform::MsgBox(outcome.failure, platform::Buttons::Ok, platform::Icon::Exclamation,
                             QString(), this);
        return;
    }
    m_report = outcome.report;
    const admin::SheetImportReport& report = *m_report;
    // setRunning() switched the button on again because the check's report was still held then.
    // From here a new check is needed before anything more can be imported.
    Command2->setEnabled(false);
    if (report.refused()) {
        // The database changed since the check (another clerk added some of the rows).
        showProblems(report);
        const QString text = QStringLiteral("检查之后数据库有了变化,表格中有 %1 行现在不能导入"
                                            "(问题见下表),没有导入任何数据。")
                                 .arg(report.badRows());
        Label3->setText(text);
        platform::MsgBox(text, platform::Buttons::Ok, platform::Icon::Exclamation, QString(), this);
        return;
    }
    QString text =
        QStringLiteral("已导入 %1 行到表“%2”。").arg(report.rowsWritten).arg(report.table);
    if (report.rowsUnchanged > 0)
        text += QStringLiteral("另有 %1 行的成绩与数据库中已有的完全相同,没有重复写入。")
                    .arg(report.rowsUnchanged);
    Label3->setText(text);
    platform::MsgBox(text, platform::Buttons::Ok, platform::Icon::None, QString(), this);
}

} // namespace app
