#pragma once

#include "platform/MessageBox.h"

#include <QList>
#include <QQueue>

#include <functional>

// Records every box the program shows and answers from a script (OK when the script is empty).
// Installed for its lifetime.
class FakeMessageBox final : public platform::MessageBoxService {
public:
    FakeMessageBox();
    ~FakeMessageBox() override;

    platform::Answer show(QWidget* parent, const platform::MessageBoxRequest& request) override;

    void answerNext(platform::Answer answer) { m_script.enqueue(answer); }
    // Runs while a box is "open", as the event loop would run timers under a modal box.
    void whileShown(std::function<void(const platform::MessageBoxRequest&)> action) {
        m_whileShown = std::move(action);
    }
    const QList<platform::MessageBoxRequest>& shown() const { return m_shown; }
    QStringList texts() const;
    void clear() { m_shown.clear(); }

private:
    QList<platform::MessageBoxRequest> m_shown;
    QQueue<platform::Answer> m_script;
    std::function<void(const platform::MessageBoxRequest&)> m_whileShown;
};
