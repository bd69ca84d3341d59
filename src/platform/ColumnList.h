#pragma once

#include <QString>

class QComboBox;

namespace data {
class DataControl;
}

namespace platform {

// Fills a drop-down list with one column of every row of a data control's record set, in the
// set's order, duplicates included, through a RecordsetColumnModel: the texts are read as the
// list shows them, so a list over a whole school opens at once. Called again (after a save or a
// delete through the set) it reads the rows anew. The box keeps the text it shows.
void fillListFromColumn(QComboBox* box, data::DataControl* control, const QString& column);

} // namespace platform
