#pragma once

#include "pgsql/ServerSignIn.h"

namespace data {

struct Session;

// A server session as the sign-in calls it (ServerSignIn.h): each call bounded by the watch,
// its failure read as the session reads every error.
class SessionLink final : public accounts::ServerLink {
public:
    explicit SessionLink(Session& session) : m_session(session) {}

    QList<QStringList> call(const char* sql, const QList<QByteArray>& values) override;
    bool inTransaction() const override;

private:
    Session& m_session;
};

} // namespace data
