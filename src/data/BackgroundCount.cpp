#include "data/BackgroundCount.h"

#include "data/Connection.h"
#include "data/Errors.h"
#include "data/Session.h"

#include <QCoreApplication>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>

#ifdef TARUVIO_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace data {

struct CountJob {
    std::mutex mutex;
    bool abandoned = false;
    bool finished = false;
    // While the count's connection stands, for abandon() to stop its read: a server's socket,
    // or the file's engine handle.
    int socket = -1;
    void* engine = nullptr;

    void abandon() {
        const std::lock_guard lock(mutex);
        abandoned = true;
        // libpq's wait then ends at once; the descriptor stays libpq's, closed with the
        // connection by the count's own thread.
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
#ifdef TARUVIO_HAVE_SQLITE3
        // The one call the engine lets another thread make on a connection.
        if (engine)
            sqlite3_interrupt(static_cast<sqlite3*>(engine));
#endif
    }
    bool isAbandoned() {
        const std::lock_guard lock(mutex);
        return abandoned;
    }
};

namespace {

// The file's engine handle behind a connection, or nullptr.
void* engineHandle(const Connection& connection) {
#ifdef TARUVIO_HAVE_SQLITE3
    const QSqlDatabase db = connection.session()->database();
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3* const*>(handle.constData());
#else
    Q_UNUSED(connection);
#endif
    return nullptr;
}

// The count's one statement. On a server it is sent as it stands, not prepared: the count has
// no values to bind and its connection no second statement, and a prepared one would be
// released over the socket an abandoned count has shut, which only makes the driver complain.
std::optional<qint64> countOnce(Connection& connection, const Query& query) {
    if (!connection.isServer()) {
        const std::optional<QVariantList> row = connection.firstRow(query);
        return row && !row->isEmpty() ? std::optional(row->first().toLongLong()) : std::nullopt;
    }
    Session& session = *connection.session();
    const ServerWait wait(session);
    QSqlQuery q(session.database());
    q.setForwardOnly(true);
    if (!q.exec(session.withOwnColumns(query.text)))
        throw session.error(q.lastError());
    if (!q.next())
        return std::nullopt;
    return q.value(0).toLongLong();
}

void runCount(const std::shared_ptr<CountJob>& job, const std::function<void(Connection&)>& open,
              const Query& query, const std::function<void(qint64)>& done) {
    std::optional<qint64> rows;
    {
        Connection connection;
        try {
            if (job->isAbandoned())
                return;
            open(connection);
            {
                const std::lock_guard lock(job->mutex);
                if (job->abandoned)
                    return;
                job->socket = serverSocket(*connection.session());
                job->engine = connection.isServer() ? nullptr : engineHandle(connection);
            }
            if (connection.isServer()) {
                // A server from PostgreSQL 14 on then stops counting soon after the count is
                // abandoned, instead of counting on for nobody; an older one refuses the setting,
                // which changes nothing else.
                const ServerWait wait(*connection.session());
                QSqlQuery check(connection.session()->database());
                check.exec(QStringLiteral("SET client_connection_check_interval = 100"));
            }
            rows = countOnce(connection, query);
        } catch (const DbError&) {
            // The grid goes on with the rows it has read and reads further as it is scrolled.
        }
        const std::lock_guard lock(job->mutex);
        job->socket = -1;
        job->engine = nullptr;
    }
    if (!rows)
        return;
    const std::lock_guard lock(job->mutex);
    if (job->abandoned)
        return;
    // Posted while the job stands, so the application is still there to take it; run only if
    // the job still stands then, so whoever asked is still there too.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [job, done, count = *rows] {
            if (!job->isAbandoned())
                done(count);
        },
        Qt::QueuedConnection);
}

// The counts' threads, joined once they have finished or when the program ends.
class Counts {
public:
    static Counts& instance() {
        static Counts counts;
        return counts;
    }
    ~Counts() { endAll(); }

    void start(const std::shared_ptr<CountJob>& job, std::function<void(Connection&)> open,
               Query query, std::function<void(qint64)> done) {
        const std::lock_guard lock(m_mutex);
        if (!m_postRoutine) {
            // Before the application object goes: a count that ends later has nobody to tell.
            qAddPostRoutine(endBackgroundCounts);
            m_postRoutine = true;
        }
        reapFinished();
        m_running.emplace_back(job, std::thread([job, open = std::move(open),
                                                 query = std::move(query), done = std::move(done)] {
                                   runCount(job, open, query, done);
                                   const std::lock_guard jobLock(job->mutex);
                                   job->finished = true;
                               }));
    }

    void endAll() {
        std::vector<std::pair<std::shared_ptr<CountJob>, std::thread>> running;
        {
            const std::lock_guard lock(m_mutex);
            running.swap(m_running);
        }
        for (auto& [job, thread] : running) {
            job->abandon();
            thread.join();
        }
    }

private:
    void reapFinished() {
        for (auto it = m_running.begin(); it != m_running.end();) {
            bool finished = false;
            {
                const std::lock_guard jobLock(it->first->mutex);
                finished = it->first->finished;
            }
            if (finished) {
                it->second.join();
                it = m_running.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex m_mutex;
    std::vector<std::pair<std::shared_ptr<CountJob>, std::thread>> m_running;
    bool m_postRoutine = false;
};

} // namespace

BackgroundCount::BackgroundCount(std::function<void(Connection&)> open, const Query& countQuery,
                                 std::function<void(qint64)> done)
    : m_job(std::make_shared<CountJob>()) {
    // Started once the events waiting now are handled, the grid's painting of its first rows
    // among them: the count's connection and its reading would otherwise compete with them. A
    // count abandoned before then is never started.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [job = m_job, open = std::move(open), query = countQuery,
                        done = std::move(done)]() mutable {
                           if (!job->isAbandoned())
                               Counts::instance().start(job, std::move(open), std::move(query),
                                                        std::move(done));
                       });
}

BackgroundCount::~BackgroundCount() {
    m_job->abandon();
}

bool BackgroundCount::available() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application && application->thread() == QThread::currentThread();
}

void endBackgroundCounts() {
    Counts::instance().endAll();
}

} // namespace data
