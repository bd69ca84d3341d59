#pragma once

#include "data/Query.h"

#include <QtGlobal>

#include <functional>
#include <memory>

namespace data {

class Connection;
struct CountJob;

// Counts a query's rows on a connection and in a thread of their own, so that a grid of a whole
// school's grades shows its first rows while the engine counts the rest (count(*) of 5,000,000
// grades takes a server a few hundred milliseconds, the file's engine some forty).
//
// done runs on the program's main thread, through its event loop, with the count; never after
// the count was abandoned, and not at all when the count failed (the caller then goes on with
// the rows it knows).
class BackgroundCount {
public:
    // open opens the count's connection, in the count's thread, on the database the result's
    // connection is open on. The count starts once the event loop has handled the events
    // waiting now (a grid's first screen).
    BackgroundCount(std::function<void(Connection&)> open, const Query& countQuery,
                    std::function<void(qint64)> done);
    // Abandons the count: its read is stopped at once (a server's socket shut, the file's
    // statement interrupted) and its thread ends by itself.
    ~BackgroundCount();
    BackgroundCount(const BackgroundCount&) = delete;
    BackgroundCount& operator=(const BackgroundCount&) = delete;

    // Whether a count can run in the background here: a Qt application whose event loop
    // delivers the answer, on the thread that runs it.
    static bool available();

private:
    std::shared_ptr<CountJob> m_job;
};

// Abandons every count still running and waits for their threads, so that none is inside the
// driver while the program ends. Also done when the program's statics are destroyed.
void endBackgroundCounts();

} // namespace data
