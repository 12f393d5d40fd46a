// What keeps the daily cycle going when something fails or ends too soon:
// nobody may be at the desk for days, so a failure is reported once, the
// recording it hit waits in the queue with its record, the cycle goes back
// to waiting for the next recording, and the work left over (a conversion, an
// upload) is done in the background, by this run or by the next.
#include "CycleEngine.h"

#include "EarlierRuns.h"
#include "Failure.h"
#include "PendingUploads.h"
#include "ProgramDir.h"
#include "WaveRecording.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <algorithm>

EarlierRuns CycleEngine::earlierRuns() {
    std::map<int, QString> captureFiles;
    std::map<int, QString> names;
    for (const auto& [number, p] : runners_) {
        captureFiles[number] = WaveRecording::CaptureFileNameFor(p->alias());
        if (number == 1 || !p->account().Name.isEmpty())
            names[number] = p->account().Name;
    }
    return EarlierRuns(queue_, boxes(), clock_->now(), captureFiles, names);
}

void CycleEngine::recoverEarlierRuns() {
    EarlierRuns earlier = earlierRuns();
    const auto changed = qScopeGuard([&] {
        if (earlier.changedRecords())
            emit historyChanged();
    });
    earlier.recover();
    archiveFinished();
}

// Finished recordings leave the working set, so that neither start-up nor
// the tick grows with the years; the history still reads them.
void CycleEngine::archiveFinished() {
    RunHandler([this] { queue_.archiveFinished(); });
}

void CycleEngine::dropVanishedWork() {
    EarlierRuns earlier = earlierRuns();
    earlier.dropVanishedWork();
    if (earlier.changedRecords())
        emit historyChanged();
}

bool CycleEngine::isWorking() const {
    return pipeline_->isBusy();
}

bool CycleEngine::isBusyInBackground() const {
    return pipeline_->isBusyInBackground();
}

bool CycleEngine::hasOpenBackgroundConnection() const {
    return pipeline_->hasOpenConnection();
}

int CycleEngine::retryNow(const QString& id) {
    return pipeline_->retryNow(id);
}
