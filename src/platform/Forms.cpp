/*
 * Keeps the list of loaded forms, from add() when one is created to forget() when it closes.
 * Entries hold QPointers, which turn null if a form is destroyed without closing; lookups by type
 * and loaded() skip such entries, and the next forget() removes them.
 */
#include "platform/Forms.h"

#include <QTimer>

namespace platform {

Forms& Forms::instance() {
    static Forms* forms = new Forms; // lives as long as the program
    return *forms;
}

void Forms::add(QWidget* form, std::type_index type) {
    m_forms.append(Entry{form, type});
}

QWidget* Forms::findType(std::type_index type) const {
    for (const Entry& e : m_forms)
        if (e.type == type && e.form)
            return e.form;
    return nullptr;
}

bool Forms::isLoaded(const QWidget* form) const {
    for (const Entry& e : m_forms)
        if (e.form == form)
            return true;
    return false;
}

QList<QWidget*> Forms::loaded() const {
    QList<QWidget*> forms;
    for (const Entry& e : m_forms)
        if (e.form)
            forms << e.form;
    return forms;
}

bool Forms::unload(QWidget* form) {
    return form->close();
}

void Forms::unloadAllExcept(const QWidget* keep) {
    // Loops over a copy, because closing a form changes m_forms. One form's handlers may also
    // unload another, so each is checked again before it is closed.
    const QList<QWidget*> forms = loaded();
    for (QWidget* form : forms) {
        QPointer<QWidget> guard(form);
        if (form != keep && guard && isLoaded(form))
            form->close();
    }
}

void Forms::forget(const QWidget* form) {
    m_forms.removeIf([form](const Entry& e) { return e.form == form || !e.form; });
    if (m_forms.isEmpty() && !m_checkQueued) {
        m_checkQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_checkQueued = false;
            if (m_forms.isEmpty())
                emit lastFormUnloaded();
        });
    }
}

} // namespace platform
