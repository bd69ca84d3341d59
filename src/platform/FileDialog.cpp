#include "platform/FileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace platform {

namespace {

class RealFileDialog final : public FileDialogService {
public:
    QString saveFileName(QWidget* parent, const SaveFileRequest& request) override {
        QString start = request.suggestedName;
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
};

FileDialogService* g_service = nullptr;

} // namespace

void installFileDialogService(FileDialogService* service) {
    g_service = service;
}

QString GetSaveFileName(QWidget* parent, const SaveFileRequest& request) {
    static RealFileDialog real;
    return (g_service ? g_service : &real)->saveFileName(parent, request);
}

} // namespace platform
