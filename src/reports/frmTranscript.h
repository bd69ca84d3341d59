#pragma once

#include "platform/Forms.h"
#include "reports/ReportPreview.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace reports {

struct TranscriptRequest;

// The preview of the transcripts asked for last. Beside 导出 PDF (the whole selection in one
// file) it exports one file per student into a chosen folder.
class TranscriptReport final : public ReportPreview {
    Q_OBJECT
public:
    TranscriptReport();
    void exportEachStudent();
};

// 成绩单: whose transcripts to print (one student by 学号, every student of a class, or the
// whole school), shown in the reports' preview.
class frmTranscript : public platform::Form<QWidget> {
    Q_OBJECT
public:
    frmTranscript();

    void Form_Load() override;

    QRadioButton* Option1 = nullptr; // 学号:
    QLineEdit* Text1 = nullptr;
    QRadioButton* Option2 = nullptr; // 班级:
    QComboBox* Combo1 = nullptr;
    QRadioButton* Option3 = nullptr; // 全部学生
    QPushButton* Command1 = nullptr; // 预览
    QPushButton* Command2 = nullptr; // 退出

private slots:
    void Command1_Click();
    void Command2_Click();
};

// Opens the transcripts of request in their preview; says why instead when there is nobody to
// print or the data cannot be read. Returns the preview, or nullptr.
TranscriptReport* ShowTranscripts(const TranscriptRequest& request, QWidget* parent = nullptr);

} // namespace reports
