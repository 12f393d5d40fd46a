#pragma once

#include "Clock.h"

#include <QDateTime>
#include <QString>
#include <optional>

// The "_monitoring" file of the program directory: present while monitoring,
// removed when the user stops it or ends the run. Found at start-up, it means
// the last run ended without the user's say (a crash, a power cut, a
// shutdown). It holds the time the run was last seen alive, once a minute,
// so that the next run can tell which programmes passed while nothing ran.
class RunMarker {
public:
    // Whether the previous run ended while monitoring without the user's say.
    bool wasLeftByTheLastRun() const;
    // When the last run was last seen alive; invalid when the file says nothing.
    QDateTime lastAlive() const;
    // Monitoring goes on at `now`: the file says so, at most once a minute.
    void beat(const ClockReading& now);
    // The user stopped monitoring or ended the run. Throws Failure when the
    // file cannot be removed: the next start would take this run for a crash.
    void remove();

private:
    static QString path();
    std::optional<qint64> lastBeat_; // the wall clock's second of the last beat
};
