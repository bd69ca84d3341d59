#pragma once

#include <QString>

class QPrinter;
class QWidget;

// The file, page-setup and print dialogs of the preview windows go through this service, so
// tests answer them instead of blocking on a modal dialog.
namespace reports {

class ReportDialogService {
public:
    virtual ~ReportDialogService() = default;
    // The file to save to; the empty text when the operator cancelled.
    virtual QString saveFileName(QWidget* parent, const QString& caption,
                                 const QString& suggestedPath, const QString& filter) = 0;
    // Lets the operator change the paper; false when cancelled.
    virtual bool pageSetup(QWidget* parent, QPrinter& printer) = 0;
    // Lets the operator choose the printer, the pages and the copies; false when cancelled.
    virtual bool print(QWidget* parent, QPrinter& printer) = 0;
    // A folder to write files into; the empty text when the operator cancelled.
    virtual QString folderName(QWidget* parent, const QString& caption, const QString& start) {
        Q_UNUSED(parent);
        Q_UNUSED(caption);
        Q_UNUSED(start);
        return QString();
    }
};

// nullptr restores the real dialogs. The service is not owned.
void installReportDialogService(ReportDialogService* service);
ReportDialogService& reportDialogs();

} // namespace reports
