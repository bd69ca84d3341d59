#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace admin {

// A failure the tool reports to the operator. The message is Chinese and says what to do.
class AdminError : public std::exception {
public:
    explicit AdminError(QString message);
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace admin
