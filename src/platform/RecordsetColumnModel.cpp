/*
 * Lists one column of a record set by reading blocks of texts on demand. A reset takes only the
 * row count; data() then turns a row into a block number and block() answers from the cache or
 * reads the set. The cache, the pool of shared texts and the use clock are mutable because
 * painting reaches them through const methods. Signals of the control drive the resets, so rows
 * and cached texts are dropped together.
 */
#include "platform/RecordsetColumnModel.h"

#include "data/DataControl.h"
#include "data/Errors.h"
#include "data/Recordset.h"
#include "data/Values.h"

#include <QMetaObject>

namespace platform {

namespace {

// Texts beyond this many distinct ones are not shared: a column of unique values would
// otherwise keep every text it ever showed.
constexpr qsizetype SharedTexts = 4096;

} // namespace

RecordsetColumnModel::RecordsetColumnModel(QObject* parent) : QAbstractListModel(parent) {}

void RecordsetColumnModel::setSource(data::DataControl* control, const QString& column) {
    // Without this, a refresh of the former control would still reset the list.
    if (m_control)
        disconnect(m_control, nullptr, this, nullptr);
    m_control = control;
    m_column = column;
    if (m_control) {
        connect(m_control, &data::DataControl::refreshed, this, &RecordsetColumnModel::reload);
        connect(m_control, &data::DataControl::aboutToClear, this, &RecordsetColumnModel::release);
        connect(m_control, &QObject::destroyed, this, &RecordsetColumnModel::release);
    }
    reload();
}

// Touches only the model's own members, so it can run while the control is being destroyed. The
// connections stay, and the next refresh fills the list again.
void RecordsetColumnModel::release() {
    beginResetModel();
    m_rows = 0;
    m_blocks.clear();
    m_texts.clear();
    endResetModel();
}

void RecordsetColumnModel::reload() {
    beginResetModel();
    m_rows = 0;
    m_blocks.clear();
    m_texts.clear();
    m_failureReported = false;
    const data::Recordset* set = m_control ? m_control->recordset() : nullptr;
    if (set && set->isOpen() && set->fieldIndex(m_column) >= 0) {
        try {
            m_rows = set->recordCount();
        } catch (const data::DbError& error) {
            // The list stays empty, and the queued signal arrives after endResetModel().
            m_failureReported = true;
            QMetaObject::invokeMethod(
                this, [this, text = error.description()] { emit fetchFailed(text); },
                Qt::QueuedConnection);
        }
    }
    endResetModel();
}

int RecordsetColumnModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

Qt::ItemFlags RecordsetColumnModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

int RecordsetColumnModel::rowsHeld() const {
    int rows = 0;
    for (const Block& b : std::as_const(m_blocks))
        rows += int(b.texts.size());
    return rows;
}

// Null when the set is closed or the read fails. The pointer leads into m_blocks, so use it before
// the next call, which may insert or erase.
const RecordsetColumnModel::Block* RecordsetColumnModel::block(int index) const {
    auto it = m_blocks.find(index);
    if (it != m_blocks.end()) {
        it->lastUse = ++m_clock;
        return &*it;
    }
    const data::Recordset* set = m_control ? m_control->recordset() : nullptr;
    if (!set || !set->isOpen())
        return nullptr;
    Block read;
    try {
        const QVector<QVariant> values =
            set->columnValues(set->fieldIndex(m_column), index * BlockRows, BlockRows);
        read.texts.reserve(values.size());
        // Clearing the pool leaves the held blocks intact, as each QString keeps its own reference
        // to its characters; only the sharing starts afresh.
        if (m_texts.size() > SharedTexts)
            m_texts.clear();
        for (const QVariant& v : values) {
            const QString text = data::displayText(v);
            auto shared = m_texts.constFind(text);
            if (shared == m_texts.cend())
                shared = m_texts.insert(text);
            read.texts << *shared;
        }
    } catch (const data::DbError& error) {
        if (!m_failureReported) {
            m_failureReported = true;
            // Queued: the list is painting now.
            auto* self = const_cast<RecordsetColumnModel*>(this);
            QMetaObject::invokeMethod(
                self, [self, text = error.description()] { emit self->fetchFailed(text); },
                Qt::QueuedConnection);
        }
        // Nothing is cached for a failed read, so a later paint tries again, though without a
        // second report.
        return nullptr;
    }
    // Makes room before inserting, so the new block can't be the one evicted. With last uses 7, 3
    // and 9, the block with 3 goes.
    while (m_blocks.size() >= CachedBlocks) {
        auto oldest = m_blocks.begin();
        for (auto b = m_blocks.begin(); b != m_blocks.end(); ++b)
            if (b->lastUse < oldest->lastUse)
                oldest = b;
        m_blocks.erase(oldest);
    }
    read.lastUse = ++m_clock;
    return &*m_blocks.insert(index, std::move(read));
}

QVariant RecordsetColumnModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows || index.column() != 0 ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    // Row 2500 falls in block 2, which starts at row 2048, at place 452.
    const Block* b = block(index.row() / BlockRows);
    const int inBlock = index.row() % BlockRows;
    // A row whose text can't be had shows as empty; the size check also covers a block that came
    // back shorter than asked.
    if (!b || inBlock >= b->texts.size())
        return QString();
    return b->texts.at(inBlock);
}

} // namespace platform
