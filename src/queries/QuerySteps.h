#pragma once

#include <QString>

class QRadioButton;
class QWidget;

namespace data {
class DataControl;
struct Query;
} // namespace data
namespace platform {
class DataGrid;
}

// What the two query windows share: their frame, their grid and their search step.
namespace queries::steps {

// A resizable window on the grey ground, titled "Form1", widthTwips wide and 6600 twips high.
void setUpWindow(QWidget* form, const QString& name, double widthTwips);

QRadioButton* option(QWidget* parent, const char* name, const QString& caption);

// A plain box over the form.
void say(QWidget* form, const QString& text);

// The read-only grid of a query, announced and exported under caption.
platform::DataGrid* makeGrid(QWidget* parent, const QString& caption);

// The grid's rows read when the window opens; the data control tells why it has none.
void firstRead(QWidget* form, data::DataControl& control);

// Shows the rows of query (kept as the last query built), or says emptyMessage when there are
// none, or why it failed.
void search(QWidget* form, data::DataControl& control, const data::Query& query,
            const QString& emptyMessage);

} // namespace queries::steps
