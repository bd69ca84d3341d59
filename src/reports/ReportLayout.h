#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A banded report as the report designer holds it: every length in twips (1/1440 inch),
// positions measured from the top left corner of the control's section.
namespace reports {

struct ReportFont {
    QString family;
    double pointSize = 0;
    bool bold = false;
    bool operator==(const ReportFont&) const = default;
};

enum class ControlKind { Label, TextBox };

struct ReportControl {
    ControlKind kind = ControlKind::Label;
    QString name;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    // Absent: the report's default font.
    std::optional<ReportFont> font;
    QString caption;   // a label's fixed text
    QString dataField; // a text box's column
};

enum class SectionKind { ReportHeader, PageHeader, Detail, PageFooter, ReportFooter };

struct ReportSection {
    SectionKind kind = SectionKind::Detail;
    QString name;
    int height = 0;
    QList<ReportControl> controls;
};

// The designer's height of a new, empty section.
constexpr int DefaultSectionHeight = 360;

struct ReportLayout {
    QString name;       // DataReport1, ReportAch, Reportreject
    QString dataMember; // the command whose rows the detail section prints
    QString caption;    // of the preview window
    int leftMargin = 1440;
    int rightMargin = 1440;
    int topMargin = 1440;
    int bottomMargin = 1440;
    // Absent: the width of the page between its margins.
    std::optional<int> width;
    ReportFont defaultFont;
    // Always five, in the order of SectionKind.
    QList<ReportSection> sections;

    const ReportSection& section(SectionKind kind) const { return sections.at(int(kind)); }
    ReportFont fontOf(const ReportControl& control) const {
        return control.font ? *control.font : defaultFont;
    }
    // The distinct data fields of the detail text boxes, in the order they first appear; the
    // rows a report is laid out from hold these values in this order.
    QStringList fields() const;
};

enum class ReportKind { DataReport1, ReportAch, Reportreject };

const ReportLayout& layoutOf(ReportKind kind);

} // namespace reports
