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

struct OpenFileRequest {
    QString caption;
    QString filter; // e.g. "表格文件 (*.xlsx *.csv)"
};

class FileDialogService {
public:
    virtual ~FileDialogService() = default;
    // The chosen path, or the empty text when the operator cancelled.
    virtual QString saveFileName(QWidget* parent, const SaveFileRequest& request) = 0;
    // An existing file to read, or the empty text when the operator cancelled; a service that
    // answers only saves cancels every open.
    virtual QString openFileName(QWidget* parent, const OpenFileRequest& request);
};

// nullptr restores the real dialog. The service is not owned.
void installFileDialogService(FileDialogService* service);

// The chosen path; the empty text when the operator cancelled or chose a file RefusedAsOutput.
QString GetSaveFileName(QWidget* parent, const SaveFileRequest& request);

// The chosen file to read; the empty text when the operator cancelled.
QString GetOpenFileName(QWidget* parent, const OpenFileRequest& request);

// Writing an export or a print file over the database (or its log) would replace or truncate
// the file the program is saving into, and closing it would drop the engine's locks: every save
// from then on would be lost. Says so and answers true for such a path.
bool RefusedAsOutput(const QString& path, QWidget* parent);

} // namespace platform
