/*
 * Serves a list of course figures to a table view, working out each cell when it is asked for.
 * setFigures replaces the whole list inside a model reset, so attached views drop their old
 * indexes. data picks the row's figures and leaves the column to statisticsText or
 * statisticsValue, depending on the role.
 */
#include "reports/StatisticsModel.h"

#include "platform/RecordsetModel.h"

namespace reports {

void StatisticsModel::setFigures(QList<CourseFigures> figures) {
    beginResetModel();
    m_figures = std::move(figures);
    endResetModel();
}

// A valid parent is a cell, and the cells of a flat table have no children.
int StatisticsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_figures.size());
}

int StatisticsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_headings.size());
}

QVariant StatisticsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_figures.size())
        return {};
    const CourseFigures& f = m_figures.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return statisticsText(f, index.column());
    case platform::RecordsetModel::ValueRole: // what the grid's exports read
        return statisticsValue(f, index.column());
    case Qt::TextAlignmentRole:
        // The first two columns are set as text, the rest as numbers.
        return index.column() < 2 ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                  : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant StatisticsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    // value() gives an empty text for a section beyond the headings; rows are numbered from 1.
    if (orientation == Qt::Horizontal)
        return m_headings.value(section);
    return section + 1;
}

} // namespace reports
