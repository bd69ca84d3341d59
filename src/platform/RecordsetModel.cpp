/*
 * Presents a data control's current result as table rows, each shown column mapped to a result
 * column or worked out from several. The control's signals drive it: a refresh rebuilds headings,
 * mappings and row count, a clear drops the rows, and a growing count inserts rows. Cell values
 * are not kept here; each read goes back to the control. A DbError met while serving the view
 * becomes one queued signal, whereas value() and completeRowCount() let it through to their
 * caller.
 */
#include "platform/RecordsetModel.h"

#include "data/DataControl.h"
#include "data/Errors.h"
#include "data/PagedResult.h"
#include "data/Recordset.h"
#include "data/Values.h"

#include <QMetaObject>

#include <cmath>

namespace platform {

namespace {

// data::displayText, with a short way for whole numbers: a grid of scores formats millions.
QString cellText(const QVariant& value) {
    if (value.typeId() == QMetaType::Double) {
        const double d = value.toDouble();
        // 85.0 becomes "85", while 85.5 goes on to displayText. The bound keeps the cast within
        // qint64 and turns away infinity; NaN already fails the comparison with its floor.
        if (d == std::floor(d) && std::abs(d) < 1e15)
            return QString::number(qint64(d));
    }
    return data::displayText(value);
}

} // namespace

RecordsetModel::RecordsetModel(QObject* parent) : QAbstractTableModel(parent) {}

void RecordsetModel::setFixedColumns(const QStringList& columns) {
    m_fixed = columns;
    reload();
}

void RecordsetModel::setDerivedColumns(const QList<DerivedColumn>& columns) {
    m_derived = columns;
    reload();
}

void RecordsetModel::setDataControl(data::DataControl* control) {
    // Without this a control replaced earlier would go on reloading this model, and setting the
    // same control twice would run each handler twice.
    if (m_control)
        disconnect(m_control, nullptr, this, nullptr);
    m_control = control;
    if (m_control) {
        connect(m_control, &data::DataControl::refreshed, this, &RecordsetModel::reload);
        connect(m_control, &data::DataControl::aboutToClear, this, &RecordsetModel::release);
        connect(m_control, &data::DataControl::recordCountChanged, this,
                &RecordsetModel::countChanged);
        connect(m_control, &QObject::destroyed, this, &RecordsetModel::release);
    }
    reload();
}

// Headings and column mappings stay, so the view keeps its columns while it has no rows. Clearing
// m_live makes value() answer empty without touching the control's result.
void RecordsetModel::release() {
    beginResetModel();
    m_live = false;
    m_rows = 0;
    endResetModel();
}

void RecordsetModel::reload() {
    beginResetModel();
    // A rebuilt result may report a failure of its own.
    m_failureReported = false;
    m_live = false;
    m_rows = 0;
    QStringList columns;
    if (m_control) {
        if (const data::PagedResult* paged = m_control->pagedResult()) {
            columns = paged->fieldNames();
            m_rows = paged->recordCount();
            m_live = true;
        } else if (const data::Recordset* set = m_control->recordset(); set && set->isOpen()) {
            columns = set->fieldNames();
            m_rows = set->recordCount();
            m_live = true;
        }
    }
    m_headers = m_fixed.isEmpty() ? columns : m_fixed;
    m_sourceColumns.clear();
    m_derivedAt.clear();
    m_derivedFrom.clear();
    for (const QString& heading : std::as_const(m_headers)) {
        const int source = int(columns.indexOf(heading));
        m_sourceColumns << source;
        int derived = -1;
        QVector<int> from;
        // A column the result holds wins over a derived one of the same heading. For a result with
        // A and B and fixed columns A and Sum, where Sum is derived from both, the sources become
        // 0 and -1, the derived indexes -1 and 0, and Sum reads columns 0 and 1.
        for (int d = 0; source < 0 && d < m_derived.size(); ++d) {
            if (m_derived.at(d).heading != heading)
                continue;
            derived = d;
            for (const QString& name : m_derived.at(d).from)
                from << int(columns.indexOf(name));
            break;
        }
        m_derivedAt << derived;
        m_derivedFrom << from;
    }
    endResetModel();
}

void RecordsetModel::countChanged() {
    const data::PagedResult* paged = m_control ? m_control->pagedResult() : nullptr;
    if (!m_live || !paged)
        return;
    const int rows = paged->recordCount();
    // Rows are only ever appended here; a smaller count waits for a reload. Going from 200 known
    // rows to 500 inserts rows 200 to 499.
    if (rows <= m_rows)
        return;
    beginInsertRows(QModelIndex(), m_rows, rows - 1);
    m_rows = rows;
    endInsertRows();
}

bool RecordsetModel::canFetchMore(const QModelIndex& parent) const {
    const data::PagedResult* paged = m_control ? m_control->pagedResult() : nullptr;
    // After a failed read the view gets no more pages until the next reload, or scrolling would
    // repeat the failing read.
    return !parent.isValid() && m_live && paged && paged->isOpen() && paged->isCounting() &&
           !m_failureReported;
}

void RecordsetModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent))
        return;
    try {
        // The row count is not changed here; it grows in countChanged().
        m_control->pagedResult()->readFurther();
    } catch (const data::DbError& error) {
        reportFailure(error.description());
    }
}

void RecordsetModel::completeRowCount() {
    data::PagedResult* paged = m_control ? m_control->pagedResult() : nullptr;
    // A plain record set needs nothing, since reload() took its whole count.
    if (m_live && paged)
        paged->countNow();
}

void RecordsetModel::reportFailure(const QString& description) const {
    if (m_failureReported)
        return;
    // Set before the signal is queued, so many cells failing in one paint send it once.
    m_failureReported = true;
    // Queued: the grid is painting now.
    auto* self = const_cast<RecordsetModel*>(this);
    QMetaObject::invokeMethod(
        self, [self, text = description] { emit self->fetchFailed(text); }, Qt::QueuedConnection);
}

int RecordsetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int RecordsetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_headers.size());
}

QVariant RecordsetModel::value(int row, int column) const {
    if (!m_live || !m_control || row < 0 || row >= m_rows || column < 0 ||
        column >= m_sourceColumns.size())
        return QVariant();
    const int source = m_sourceColumns.at(column);
    if (source < 0) {
        const int derived = m_derivedAt.at(column);
        if (derived < 0)
            return QVariant();
        QVariantList values;
        // A column the result lacks is passed as an empty value, so the others keep the positions
        // the function expects.
        for (int from : m_derivedFrom.at(column))
            values << (from < 0 ? QVariant() : sourceValue(row, from));
        return m_derived.at(derived).value(values);
    }
    return sourceValue(row, source);
}

QVariant RecordsetModel::sourceValue(int row, int source) const {
    if (data::PagedResult* paged = m_control->pagedResult())
        return paged->isOpen() ? paged->value(row, source) : QVariant();
    const data::Recordset* set = m_control->recordset();
    // The set can hold fewer rows than when reload() counted them, so the row is checked against
    // it again.
    if (!set || !set->isOpen() || row >= set->recordCount())
        return QVariant();
    return set->valueAt(row, source);
}

QVariant RecordsetModel::data(const QModelIndex& index, int role) const {
    // Other roles leave before the read, so asking for a font or a colour fetches no rows.
    if (!index.isValid() || (role != Qt::DisplayRole && role != ValueRole &&
                             role != Qt::TextAlignmentRole && role != Qt::ToolTipRole))
        return QVariant();
    QVariant stored;
    try {
        stored = value(index.row(), index.column());
    } catch (const data::DbError& error) {
        reportFailure(error.description());
        return QVariant();
    }
    switch (role) {
    case ValueRole:
        return stored;
    case Qt::TextAlignmentRole: {
        const int type = stored.typeId();
        const bool number =
            type == QMetaType::Double || type == QMetaType::LongLong || type == QMetaType::Int;
        return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
    }
    case Qt::ToolTipRole: {
        // A tooltip shows a cell cut short, not a text of a hundred thousand characters.
        constexpr qsizetype TipCharacters = 1000;
        const QString text = cellText(stored);
        if (text.size() <= TipCharacters)
            return text;
        // Cutting between the two halves of a surrogate pair would leave a broken character; when
        // unit 999 is a first half, 999 units are kept instead of 1000.
        const qsizetype cut =
            text.at(TipCharacters - 1).isHighSurrogate() ? TipCharacters - 1 : TipCharacters;
        return QString(text.left(cut) + QStringLiteral("…"));
    }
    default:
        return cellText(stored);
    }
}

QVariant RecordsetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < m_headers.size() ? m_headers.at(section) : QVariant();
    return section + 1;
}

Qt::ItemFlags RecordsetModel::flags(const QModelIndex& index) const {
    // Read-only: the query forms never write.
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

} // namespace platform
