/*
 * Builds the frame, option buttons and grid for the query windows and runs their reads.
 * Constructors call the builders; later firstRead or search refreshes the form's data control and
 * turns a DbError into a message box, leaving the window open. Of the two, only search changes the
 * record source, and it goes through the shared session::QueryText.
 */
#include "queries/QuerySteps.h"

#include "data/DataControl.h"
#include "data/Errors.h"
#include "platform/Controls.h"
#include "platform/DataGrid.h"
#include "platform/MessageBox.h"
#include "session/CenterForm.h"
#include "session/ModuleMain.h"

#include <QRadioButton>

namespace queries::steps {

void setUpWindow(QWidget* form, const QString& name, double widthTwips) {
    form->setObjectName(name);
    // Setting flags hides a widget that is already visible, so this belongs before the form is
    // shown.
    form->setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    form->setWindowTitle(QStringLiteral("Form1"));
    platform::setBackground(form, QColor(0xD4, 0xD0, 0xC8));
    form->resize(session::TwipsSize(form, widthTwips, 6600));
}

QRadioButton* option(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QRadioButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

void say(QWidget* form, const QString& text) {
    platform::MsgBox(text, platform::Buttons::Ok, platform::Icon::None, QString(), form);
}

platform::DataGrid* makeGrid(QWidget* parent, const QString& caption) {
    auto* grid = new platform::DataGrid(parent);
    grid->setObjectName(QStringLiteral("DataGrid1"));
    grid->setAccessibleName(caption);
    grid->setExportName(caption);
    return grid;
}

void firstRead(QWidget* form, data::DataControl& control) {
    try {
        control.refresh();
    } catch (const data::DbError& error) {
        say(form, error.description());
    }
}

void search(QWidget* form, data::DataControl& control, const data::Query& query,
            const QString& emptyMessage) {
    try {
        // Stored before the query runs, so it stays the last query built even when refresh throws.
        session::QueryText = query;
        control.setRecordSource(session::QueryText);
        control.refresh();
        // Asked only after a refresh that did not throw: without one the result pointer can be
        // null.
        if (control.pagedResult()->isEmpty())
            say(form, emptyMessage);
    } catch (const data::DbError& error) {
        say(form, error.description());
    }
}

} // namespace queries::steps
