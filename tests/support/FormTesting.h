#pragma once

#include <QAccessible>
#include <QCoreApplication>
#include <QEvent>
#include <QStringList>
#include <QWidget>

// Small helpers for driving forms by their named controls.
namespace formtesting {

// Runs the deletes that closing a form queued, so the next test starts with no form loaded.
inline void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The named controls in the order Tab visits them, starting from the first of names.
inline QStringList tabSequence(QWidget* form, const QStringList& names) {
    QWidget* start = form->findChild<QWidget*>(names.value(0));
    QStringList order;
    if (!start)
        return order;
    QWidget* w = start;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && names.contains(w->objectName()) &&
            !order.contains(w->objectName()))
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w && w != start);
    return order;
}

// What assistive technology announces for a control.
inline QString accessibleName(QWidget* widget) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// The caption assistive technology reads for a control through its labelled-by relation; on
// Linux a combo box's own name is its text, so its caption reaches the reader only this way.
inline QString labelledBy(QWidget* widget) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    if (!iface)
        return QString();
    const auto relations = iface->relations(QAccessible::Label);
    return relations.isEmpty() ? QString() : relations.first().first->text(QAccessible::Name);
}

} // namespace formtesting
