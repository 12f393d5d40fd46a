#pragma once

#include <QDateTime>
#include <map>

class Clock;
class MessageBoxes;
class ProgrammeRunner;
class RecordingQueue;
class RunMarker;

// What earlier runs left, finished at start-up, and work whose file vanished
// since, let go: through EarlierRuns, for the programmes the engine runs now.
class StartupRecovery {
public:
    using Programmes = std::map<int, ProgrammeRunner*>;
    StartupRecovery(RecordingQueue& queue, MessageBoxes& boxes, const Clock& clock)
        : queue_(queue)
        , boxes_(boxes)
        , clock_(clock) {}

    // `changed` says whether a record changed, also when a failure cut the
    // work short.
    void recover(const Programmes& programmes, bool& changed);
    void dropVanishedWork(const Programmes& programmes, bool& changed);
    // When this folder was last seen alive: the marker's time, or the end of
    // the newest recording, whichever is later. Invalid when neither is known.
    QDateTime lastSeenAlive(const RunMarker& marker) const;

private:
    RecordingQueue& queue_;
    MessageBoxes& boxes_;
    const Clock& clock_;
};
