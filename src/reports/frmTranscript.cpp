/*
 * Asks whose transcripts are wanted, lays them out as a document and shows that in a preview,
 * which can also export one PDF per student. Command1_Click turns the chosen option into a
 * TranscriptRequest, and ShowTranscripts opens the document before it touches any preview, so a
 * failed request leaves the earlier one as it was. There is one preview form, reused for each
 * request and left alone while it is busy. The export works on the preview's own document and
 * needs its layout finished first.
 */
#include "reports/frmTranscript.h"

#include "data/Cursor.h"
#include "data/Errors.h"
#include "platform/Controls.h"
#include "platform/MessageBox.h"
#include "reports/ReportDialogs.h"
#include "reports/Transcript.h"
#include "reports/TranscriptExport.h"
#include "session/CenterForm.h"
#include "session/ModuleMain.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace reports {

namespace {

void say(QWidget* parent, const QString& text) {
    platform::MsgBox(text, platform::Buttons::Ok, platform::Icon::None, QString(), parent);
}

} // namespace

TranscriptReport::TranscriptReport()
    : ReportPreview(QStringLiteral("TranscriptReport"), QStringLiteral("Taruvio - 成绩单")) {
    QToolBar* bar = toolBar();
    // Found by its object name, which the base class has to keep for the new action to land beside
    // it.
    QAction* whole = findChild<QAction*>(QStringLiteral("actionExport"));
    auto* each = new QAction(QStringLiteral("每人一个 PDF..."), bar);
    each->setObjectName(QStringLiteral("actionExportEach"));
    each->setToolTip(
        QStringLiteral("每个学生的成绩单导出为一个文件(学号-姓名.pdf),放入选定的文件夹"));
    const QList<QAction*> actions = bar->actions();
    const qsizetype at = actions.indexOf(whole);
    // Placed just after the whole export. With that at position 1 of 3, the new action goes before
    // the one at 2. If it is last, or not found and at is -1, the null makes insertAction append.
    bar->insertAction(at >= 0 && at + 1 < actions.size() ? actions.at(at + 1) : nullptr, each);
    connect(each, &QAction::triggered, this, &TranscriptReport::exportEachStudent);
}

void TranscriptReport::exportEachStudent() {
    // The cast is not checked at run time: this preview may be given nothing but a
    // TranscriptDocument, as ShowTranscripts does. A busy preview is refused, so that two jobs do
    // not work on one document.
    auto* transcripts = static_cast<TranscriptDocument*>(document());
    if (!transcripts || isBusy())
        return;
    // The documents folder may be unknown or not exist on disk; the dialog then starts in the home
    // folder.
    QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = QDir::homePath();
    const QString folder = reportDialogs().folderName(
        this, QStringLiteral("每人一个 PDF:选择存放成绩单的文件夹"), start);
    if (folder.isEmpty())
        return;
    // Done after the folder is chosen, so that cancelling the dialog costs no layout. If the
    // document is still incomplete afterwards nothing is exported, as students would be missing.
    finishLayout();
    if (!transcripts->isComplete())
        return;
    EachStudentExport exported;
    // The full result reaches exported through the reference; the returned bool only tells
    // runWithProgress whether the job went through, false for a stop as well as for a file that
    // failed.
    const Outcome outcome =
        runWithProgress(QStringLiteral("正在导出每个学生的 PDF…"), [&](const auto& progress) {
            // The namespace is needed: inside this method the plain name means the method itself,
            // which hides the free function.
            exported = reports::exportEachStudent(*transcripts, folder, progress);
            return !exported.stopped && exported.failedFile.isEmpty();
        });
    const QString where = QDir::toNativeSeparators(folder);
    // Tested before failedFile, which can name the folder too; the other order would report the
    // folder as a file and speak of transcripts already exported.
    if (exported.folderFailed) {
        say(this,
            QStringLiteral("无法打开文件夹 %1(%2),没有导出成绩单。请选择一个存在且可写的文件夹。")
                .arg(where, exported.failure));
        return;
    }
    // Files written before the failure are counted for the user, so the message says how many
    // students are done.
    if (!exported.failedFile.isEmpty()) {
        say(this, QStringLiteral("无法写入文件 %1(%2)。已导出 %3 个学生的成绩单到 %4,其余没有导出。"
                                 "请检查该文件夹是否可写、磁盘是否已满。")
                      .arg(QDir::toNativeSeparators(exported.failedFile), exported.failure)
                      .arg(exported.files.size())
                      .arg(where));
        return;
    }
    // Both endings give the number of files written: a run cancelled after three students reports
    // 3 and adds that the rest was not exported. Any other outcome puts nothing in the status bar.
    if (outcome == Outcome::Done || outcome == Outcome::Cancelled)
        statusBar()->showMessage(QStringLiteral("已导出 %1 个学生的成绩单到 %2%3")
                                     .arg(exported.files.size())
                                     .arg(where, outcome == Outcome::Cancelled
                                                     ? QStringLiteral("(已取消,其余没有导出)")
                                                     : QString()),
                                 10000);
}

TranscriptReport* ShowTranscripts(const TranscriptRequest& request, QWidget* parent) {
    auto& forms = platform::Forms::instance();
    TranscriptReport* open = forms.find<TranscriptReport>();
    // Replacing the document now would take the pages away from the running job, so the preview is
    // brought up with its old pages and returned.
    if (open && open->isBusy()) {
        say(parent, QStringLiteral("成绩单正在打印或导出,请等它完成或取消后再预览。"));
        return forms.show<TranscriptReport>();
    }
    std::unique_ptr<TranscriptDocument> document;
    try {
        document = TranscriptDocument::open(request);
    } catch (const data::DbError& error) {
        say(parent, error.description());
        return nullptr;
    }
    // Nobody to print: a message, and neither a preview nor a print job of empty pages.
    if (document->pageCount() == 0 && document->isComplete()) {
        // Both conditions count: a document with no pages that is not yet complete goes on to the
        // preview, as it may still gain some.
        say(parent, noTranscriptText(request));
        return nullptr;
    }
    // An open preview is reused, otherwise a new one is loaded. If loading fails, the document is
    // freed on return, as it is still owned here.
    TranscriptReport* preview = open ? open : forms.load<TranscriptReport>();
    if (!preview)
        return nullptr;
    // Ownership passes to the preview; document is empty from here on.
    preview->setDocument(std::move(document));
    return forms.show<TranscriptReport>();
}

frmTranscript::frmTranscript() {
    setObjectName(QStringLiteral("frmTranscript"));
    setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("成绩单"));

    auto* frame = new QWidget(this);
    Option1 = new QRadioButton(QStringLiteral("学号(&N):"), frame);
    Option1->setObjectName(QStringLiteral("Option1"));
    Text1 = new QLineEdit(frame);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setAccessibleName(QStringLiteral("学号"));
    Option2 = new QRadioButton(QStringLiteral("班级(&B):"), frame);
    Option2->setObjectName(QStringLiteral("Option2"));
    // The empty rectangle is only a filler, since the grid layout below decides the place and
    // size.
    Combo1 = platform::makeComboBox(frame, QStringLiteral("Combo1"), QRect());
    Combo1->setAccessibleName(QStringLiteral("班级"));
    Option3 = new QRadioButton(QStringLiteral("全部学生(&A)"), frame);
    Option3->setObjectName(QStringLiteral("Option3"));
    auto* options = new QButtonGroup(this);
    options->addButton(Option1);
    options->addButton(Option2);
    options->addButton(Option3);
    Option2->setChecked(true);
    // Typing in a box chooses its way.
    connect(Text1, &QLineEdit::textEdited, Option1, [this] { Option1->setChecked(true); });
    // Unlike textEdited, this signal also comes when code changes the text, as Form_Load does
    // while filling the list.
    connect(Combo1, &QComboBox::editTextChanged, Option2, [this] { Option2->setChecked(true); });

    auto* grid = new QGridLayout(frame);
    grid->addWidget(Option1, 0, 0);
    grid->addWidget(Text1, 0, 1);
    grid->addWidget(Option2, 1, 0);
    grid->addWidget(Combo1, 1, 1);
    grid->addWidget(Option3, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    Command1 = new QPushButton(QStringLiteral("预览(&P)"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setDefault(true);
    Command2 = new QPushButton(QStringLiteral("退出(&X)"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Command1);
    buttons->addWidget(Command2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addLayout(buttons);
    setTabOrder(Option1, Text1);
    setTabOrder(Text1, Option2);
    setTabOrder(Option2, Combo1);
    setTabOrder(Combo1, Option3);
    setTabOrder(Option3, Command1);
    setTabOrder(Command1, Command2);
    // Taken after the layouts are filled, so the height is what the controls need; only the width
    // is fixed.
    resize(420, sizeHint().height());

    connect(Command1, &QPushButton::clicked, this, &frmTranscript::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmTranscript::Command2_Click);
    platform::pressOnEnterAndEscape(this, Command1, Command2);
}

// A failed query is reported and the form stays usable: a student number or a class can still be
// typed, or all students chosen.
void frmTranscript::Form_Load() {
    session::CenterForm(this);
    try {
        data::Cursor classes(session::Db(), data::Query(QStringLiteral(
                                                "SELECT DISTINCT 班级 FROM 学生 ORDER BY 班级")));
        while (classes.next()) {
            const QString name = classes.value(0).toString();
            if (!name.isEmpty())
                Combo1->addItem(name);
        }
    } catch (const data::DbError& error) {
        say(this, error.description());
    }
    // Preselects the first class by name. With none the box is left empty, and Command1_Click then
    // asks for a class.
    Combo1->setEditText(Combo1->count() > 0 ? Combo1->itemText(0) : QString());
    // Set last, so the form opens on the class whatever the filling above did to the options.
    Option2->setChecked(true);
}

// Fills at most one field of the request. Both fields empty mean the whole school, which is what
// Option3 leaves, so a blank number or class must be stopped here or it would ask for every
// student. Spaces around the entry are dropped: " 1001 " becomes "1001", and spaces alone count as
// blank.
void frmTranscript::Command1_Click() {
    TranscriptRequest request;
    if (Option1->isChecked()) {
        request.studentNumber = Text1->text().trimmed();
        if (request.studentNumber.isEmpty()) {
            say(this, QStringLiteral("请输入学号!"));
            Text1->setFocus();
            return;
        }
    } else if (Option2->isChecked()) {
        request.className = Combo1->currentText().trimmed();
        if (request.className.isEmpty()) {
            say(this, QStringLiteral("请选择班级!"));
            Combo1->setFocus();
            return;
        }
    }
    // The result is not needed: ShowTranscripts reports its own errors, and this window stays open
    // for another choice.
    ShowTranscripts(request, this);
}

void frmTranscript::Command2_Click() {
    close();
}

} // namespace reports
