#pragma once

#include <QCloseEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <typeindex>
#include <typeinfo>

// The collection of loaded forms. Each form class has at most one loaded instance; showing it
// again brings that window forward with its contents unchanged. Hidden forms stay loaded.
// When the last form unloads, lastFormUnloaded() is emitted (queued, so that a form loaded in
// the same handler, as when signing in again, keeps the program alive).
namespace platform {

class Forms : public QObject {
    Q_OBJECT
public:
    static Forms& instance();

    // Loads the form if it is not loaded (running its load handler), then shows it not modally
    // and brings it forward. Returns nullptr when the form unloaded itself while loading.
    template <class T> T* show();
    // Loads the form without showing it.
    template <class T> T* load();
    template <class T> T* find() const;

    bool isLoaded(const QWidget* form) const;
    int count() const { return int(m_forms.size()); }
    QList<QWidget*> loaded() const;

    // Unloads a form: its query-unload and unload handlers run, then it is gone.
    // Returns false when its query-unload cancelled.
    static bool unload(QWidget* form);
    // Unloads every loaded form except the given one.
    void unloadAllExcept(const QWidget* keep);
    void unloadAll() { unloadAllExcept(nullptr); }

    // Called by a form when it has unloaded.
    void forget(const QWidget* form);

signals:
    void lastFormUnloaded();

private:
    struct Entry {
        QPointer<QWidget> form;
        std::type_index type;
    };
    void add(QWidget* form, std::type_index type);
    QWidget* findType(std::type_index type) const;

    QList<Entry> m_forms;
    bool m_checkQueued = false;
};

// The base of every form: load, query-unload and unload handlers, and the bookkeeping that
// keeps the collection of loaded forms right however the window is closed.
template <class Base> class Form : public Base {
public:
    using Base::Base;
    // Runs once, right after construction, before the form is first shown.
    virtual void Form_Load() {}

protected:
    // May ignore the event to keep the form loaded.
    virtual void Form_QueryUnload(QCloseEvent* event) { Q_UNUSED(event); }
    virtual void Form_Unload() {}

    void closeEvent(QCloseEvent* event) override {
        event->accept();
        Form_QueryUnload(event);
        if (!event->isAccepted())
            return;
        Forms::instance().forget(this);
        Form_Unload();
    }
};

template <class T> T* Forms::find() const {
    return static_cast<T*>(findType(typeid(T)));
}

template <class T> T* Forms::load() {
    if (T* existing = find<T>())
        return existing;
    auto* form = new T;
    form->setAttribute(Qt::WA_DeleteOnClose);
    add(form, typeid(T));
    form->Form_Load();
    return isLoaded(form) ? form : nullptr;
}

template <class T> T* Forms::show() {
    T* form = load<T>();
    if (!form)
        return nullptr;
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

} // namespace platform
