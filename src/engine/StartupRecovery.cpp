// A run that starts after a crash, a power cut or a stop finishes what the
// last one left, for the programmes the settings hold now.
#include "StartupRecovery.h"

#include "Clock.h"
#include "EarlierRuns.h"
#include "ProgrammeRunner.h"
#include "RecordingQueue.h"
#include "RunMarker.h"
#include "WaveRecording.h"

#include <QScopeGuard>

namespace {

// Each programme's capture file, and the names of the ones that have one.
EarlierRuns EarlierRunsOf(const StartupRecovery::Programmes& programmes, RecordingQueue& queue,
                          MessageBoxes& boxes, const Clock& clock) {
    std::map<int, QString> captureFiles;
    std::map<int, QString> names;
    for (const auto& [number, p] : programmes) {
        captureFiles[number] = WaveRecording::CaptureFileNameFor(p->alias());
        if (number == 1 || !p->account().Name.isEmpty())
            names[number] = p->account().Name;
    }
    return EarlierRuns(queue, boxes, clock.now(), captureFiles, names);
}

} // namespace

void StartupRecovery::recover(const Programmes& programmes, bool& changed) {
    EarlierRuns earlier = EarlierRunsOf(programmes, queue_, boxes_, clock_);
    const auto noted = qScopeGuard([&] { changed = changed || earlier.changedRecords(); });
    earlier.recover();
}

void StartupRecovery::dropVanishedWork(const Programmes& programmes, bool& changed) {
    EarlierRuns earlier = EarlierRunsOf(programmes, queue_, boxes_, clock_);
    const auto noted = qScopeGuard([&] { changed = changed || earlier.changedRecords(); });
    earlier.dropVanishedWork();
}

QDateTime StartupRecovery::lastSeenAlive(const RunMarker& marker) const {
    QDateTime lastAlive = marker.lastAlive();
    QList<RecordingRecord> records = queue_.all();
    if (const auto newest = queue_.newestArchived())
        records.append(*newest);
    for (const RecordingRecord& r : records) {
        const QDateTime end = r.endedAt.isValid() ? r.endedAt : r.plannedEnd;
        if (end.isValid() && (!lastAlive.isValid() || end > lastAlive))
            lastAlive = end;
    }
    return lastAlive;
}
