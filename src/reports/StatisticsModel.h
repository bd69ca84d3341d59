#pragma once

#include "reports/CourseStatistics.h"

#include <QAbstractTableModel>

// 成绩统计's grid: one course a row, the columns of statisticsHeadings(). Shows the figures
// rounded; RecordsetModel::ValueRole (Qt::UserRole) gives them unrounded, for the exports.
namespace reports {

class StatisticsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setFigures(QList<CourseFigures> figures);
    const QList<CourseFigures>& figures() const { return m_figures; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    QList<CourseFigures> m_figures;
    QStringList m_headings = statisticsHeadings();
};

} // namespace reports
