#include "platform/ColumnList.h"

#include "platform/RecordsetColumnModel.h"

#include <QComboBox>
#include <QListView>

namespace platform {

void fillListFromColumn(QComboBox* box, data::DataControl* control, const QString& column) {
    const QString shown = box->currentText();
    auto* model = qobject_cast<RecordsetColumnModel*>(box->model());
    if (model && model->dataControl() == control && model->column() == column) {
        model->reload();
    } else {
        model = new RecordsetColumnModel(box); // the box's child: it goes with the box
        model->setSource(control, column);
        // Neither the box's size nor the drop-down's rows are measured over every entry, which
        // would read the whole column.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        if (auto* view = qobject_cast<QListView*>(box->view()))
            view->setUniformItemSizes(true);
        box->setModel(model);
    }
    box->setCurrentIndex(-1);
    box->setEditText(shown);
}

} // namespace platform
