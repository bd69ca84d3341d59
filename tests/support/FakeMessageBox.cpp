/*
 * Routes message box requests to the instance, which registers itself on construction and clears
 * the registration on destruction.
 */
#include "support/FakeMessageBox.h"

FakeMessageBox::FakeMessageBox() {
    platform::installMessageBoxService(this);
}

FakeMessageBox::~FakeMessageBox() {
    platform::installMessageBoxService(nullptr);
}

platform::Answer FakeMessageBox::show(QWidget*, const platform::MessageBoxRequest& request) {
    m_shown << request;
    // The answer is taken only after this hook, so the hook may still queue it with answerNext().
    if (m_whileShown)
        m_whileShown(request);
    return m_script.isEmpty() ? platform::Answer::Ok : m_script.dequeue();
}

QStringList FakeMessageBox::texts() const {
    QStringList all;
    for (const auto& r : m_shown)
        all << r.text;
    return all;
}
