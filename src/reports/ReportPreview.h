#pragma once

#include "platform/Forms.h"
#include "reports/ReportDocument.h"
#include "reports/ReportLayout.h"

#include <QMainWindow>
#include <QTimer>

#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QPrinter;
class QSpinBox;
class QToolBar;

namespace reports {

class PageView;

// The preview window of one report: its pages as they will print, laid out while the rows
// stream in, with page navigation, zoom, page setup, printing and export to PDF. Not modal.
class ReportPreview : public platform::Form<QMainWindow> {
    Q_OBJECT
public:
    explicit ReportPreview(ReportKind kind);
    // A report of another kind than the banded three: its objectName and window caption.
    ReportPreview(const QString& name, const QString& caption);
    ~ReportPreview() override;

    void Form_Load() override;
    // Takes the report's pages, replacing any shown before; the first page should already be
    // laid out.
    void setDocument(std::unique_ptr<PagedDocument> document);
    PagedDocument* document() const { return m_document.get(); }
    // Printing, exporting or laying out under a progress dialog: the document is in use.
    bool isBusy() const { return m_busy; }
    PageView* view() const { return m_view; }

    // The toolbar's actions, also reachable by their objectNames.
    void firstPage();
    void previousPage();
    void nextPage();
    void lastPage();
    void pageSetup();
    void print();
    void exportPdf();
    // Reads every remaining row now (as printing and exporting do).
    void finishLayout();

protected:
    void Form_QueryUnload(QCloseEvent* event) override;
    // How a piece of work under the progress dialog ended. Failed is the only end left for the
    // caller to report: a read error has been shown already, and a cancel is no error.
    enum class Outcome { Done, Cancelled, ReadFailed, Failed };
    Outcome runWithProgress(const QString& label,
                            const std::function<bool(const std::function<bool(int, int)>&)>& work);
    QToolBar* toolBar() const { return m_toolBar; }

private:
    void fetchMore();
    void updatePageControls();
    void applyZoom(int index);
    QPrinter& printer();
    // Printing to a file, or painting a PDF that the printer's queue gets once it is whole.
    Outcome printToFile(QPrinter& p, int from, int to);
    Outcome printToQueue(QPrinter& p, int from, int to);

    std::unique_ptr<PagedDocument> m_document;
    std::unique_ptr<QPrinter> m_printer;
    PageView* m_view = nullptr;
    QToolBar* m_toolBar = nullptr;
    QSpinBox* m_pageBox = nullptr;
    QLabel* m_pageCount = nullptr;
    QComboBox* m_zoomBox = nullptr;
    QTimer m_fetchTimer;
    bool m_busy = false;
    bool m_cancel = false;
    bool m_readFailed = false;
};

// The part of showing a report that does not depend on its window: runs the command and lays
// out the first page. Throws data::DbError.
std::unique_ptr<ReportDocument> openReportDocument(ReportKind kind);

// Shows a report's preview: the window that is open is brought forward; otherwise the report
// runs its command, lays out its first page and opens its window, not modal. Throws
// data::DbError when it cannot obtain its data; the caller shows the description.
template <class T> T* ShowReport() {
    auto& forms = platform::Forms::instance();
    if (forms.find<T>())
        return forms.show<T>();
    std::unique_ptr<ReportDocument> document = openReportDocument(T::Kind);
    T* form = forms.load<T>();
    if (!form)
        return nullptr;
    form->setDocument(std::move(document));
    return forms.show<T>();
}

// The preview of a banded report, whose document is the command's rows.
class BandedReportPreview : public ReportPreview {
    Q_OBJECT
public:
    using ReportPreview::ReportPreview;
    ReportDocument* document() const {
        return static_cast<ReportDocument*>(ReportPreview::document());
    }
};

// The three reports, one window each.
class DataReport1 final : public BandedReportPreview {
    Q_OBJECT
public:
    static constexpr ReportKind Kind = ReportKind::DataReport1;
    DataReport1() : BandedReportPreview(Kind) {}
    static DataReport1* Show() { return ShowReport<DataReport1>(); }
};

class ReportAch final : public BandedReportPreview {
    Q_OBJECT
public:
    static constexpr ReportKind Kind = ReportKind::ReportAch;
    ReportAch() : BandedReportPreview(Kind) {}
    static ReportAch* Show() { return ShowReport<ReportAch>(); }
};

class Reportreject final : public BandedReportPreview {
    Q_OBJECT
public:
    static constexpr ReportKind Kind = ReportKind::Reportreject;
    Reportreject() : BandedReportPreview(Kind) {}
    static Reportreject* Show() { return ShowReport<Reportreject>(); }
};

} // namespace reports
