/*
 * Answers the preview's file, page-setup and print questions with Qt's modal dialogs unless
 * another service is installed; the lookup is made on each call, so a swap takes effect at the
 * next one.
 */
#include "reports/ReportDialogs.h"

#include <QFileDialog>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>

namespace reports {

namespace {

class QtReportDialogs final : public ReportDialogService {
public:
    QString saveFileName(QWidget* parent, const QString& caption, const QString& suggestedPath,
                         const QString& filter) override {
        return QFileDialog::getSaveFileName(parent, caption, suggestedPath, filter);
    }
    QString folderName(QWidget* parent, const QString& caption, const QString& start) override {
        return QFileDialog::getExistingDirectory(parent, caption, start);
    }
    bool pageSetup(QWidget* parent, QPrinter& printer) override {
        QPageSetupDialog dialog(&printer, parent);
        return dialog.exec() == QDialog::Accepted;
    }
    bool print(QWidget* parent, QPrinter& printer) override {
        QPrintDialog dialog(&printer, parent);
        // Accepting may leave a page range or an output file name on the caller's printer, so the
        // caller has to read both back.
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
        dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
        return dialog.exec() == QDialog::Accepted;
    }
};

// Read and written without a lock; an installed service must stay alive until it is replaced or
// cleared.
ReportDialogService* g_service = nullptr;

} // namespace

void installReportDialogService(ReportDialogService* service) {
    g_service = service;
}

ReportDialogService& reportDialogs() {
    // Built on the first call even if another service is installed, and kept until exit, so a
    // reference to it stays valid.
    static QtReportDialogs real;
    return g_service ? *g_service : real;
}

} // namespace reports
