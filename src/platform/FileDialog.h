#pragma once

#include <QString>

class QWidget;

// Every file dialog of the program goes through this service, so tests can answer it instead of
// blocking on a modal dialog.
namespace platform {

struct SaveFileRequest {
    QString caption;
    QString suggestedName; // a file name, or a path
    QString filter;        // e.g. "CSV 文件 (*.csv)"
    QString defaultSuffix; // added when the typed name has none, e.g. "csv"
};

class FileDialogService {
public:
    virtual ~FileDialogService() = default;
    // The chosen path, or the empty text when the operator cancelled.
    virtual QString saveFileName(QWidget* parent, const SaveFileRequest& request) = 0;
};

// nullptr restores the real dialog. The service is not owned.
void installFileDialogService(FileDialogService* service);

QString GetSaveFileName(QWidget* parent, const SaveFileRequest& request);

} // namespace platform
