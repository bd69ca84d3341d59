/*
 * Asks the operator for a path to save to or to read from, through an installed service when there
 * is one and otherwise through a Qt dialog. The service is picked from one shared pointer at the
 * moment of each call. A save path then passes the check against open database files, whichever
 * service answered; a path to read is handed back as it came.
 */
#include "platform/FileDialog.h"

#include "data/OpenFiles.h"
#include "platform/MessageBox.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace platform {

namespace {

class RealFileDialog final : public FileDialogService {
public:
    QString saveFileName(QWidget* parent, const SaveFileRequest& request) override {
        QString start = request.suggestedName;
        // A bare name such as "a.csv" starts in the documents folder, or in the home folder when
        // the platform reports none; an absolute path is kept as given.
        if (QDir::isRelativePath(start)) {
            const QString documents =
                QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
            start = QDir(documents.isEmpty() ? QDir::homePath() : documents).filePath(start);
        }
        QFileDialog dialog(parent, request.caption, start, request.filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(request.defaultSuffix);
        dialog.selectFile(start);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    }
    QString openFileName(QWidget* parent, const OpenFileRequest& request) override {
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QFileDialog dialog(parent, request.caption, documents.isEmpty() ? QDir::homePath() : documents,
                           request.filter);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    }
};

// Null selects the real dialog. Only the pointer is kept, so an installed service must live until
// it is replaced.
FileDialogService* g_service = nullptr;

RealFileDialog& realDialog() {
    static RealFileDialog real;
    return real;
}

} // namespace

QString FileDialogService::openFileName(QWidget*, const OpenFileRequest&) {
    return QString();
}

void installFileDialogService(FileDialogService* service) {
    g_service = service;
}

bool RefusedAsOutput(const QString& path, QWidget* parent) {
    // The empty path of a cancelled dialog is no refusal, so it brings up no box.
    if (path.isEmpty() || !data::isOpenDatabaseFile(path))
        return false;
    MsgBox(QStringLiteral("不能保存到 %1:它是本程序正在使用的数据库文件,写入会毁掉其中的"
                          "数据。请另选一个文件名。")
               .arg(QDir::toNativeSeparators(path)),
           Buttons::Ok, Icon::None, QString(), parent);
    return true;
}

QString GetSaveFileName(QWidget* parent, const SaveFileRequest& request) {
    const QString path = (g_service ? g_service : &realDialog())->saveFileName(parent, request);
    // The box has been shown by now, so a caller sees a refusal just as it sees a cancel and has
    // nothing more to tell the operator.
    return RefusedAsOutput(path, parent) ? QString() : path;
}

QString GetOpenFileName(QWidget* parent, const OpenFileRequest& request) {
    return (g_service ? g_service : &realDialog())->openFileName(parent, request);
}

} // namespace platform
