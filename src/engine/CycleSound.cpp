// Recording and playback: the stages speak to the sound layer only through
// MCI command texts, and the end of a play comes back as a posted event.
#include "CycleEngine.h"

#include "Failure.h"
#include "History.h"
#include "Mp3Player.h"
#include "Mp3FileName.h"
#include "ProgramDir.h"
#include "WaveRecording.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void CycleEngine::bindRunner(ProgrammeRunner& runner) {
    connect(&runner, &ProgrammeRunner::captureStarting, this, [this] {
        PauseTimer();
        pipeline_->abortBackgroundWork(); // work left from earlier never runs beside a recording
    });
    connect(&runner, &ProgrammeRunner::captureStarted, this, [this] {
        // Once the capture runs: the archive's syncs never delay a recording's start.
        archiveFinished();
        publishState(true);
        ResumeTimer();
    });
    connect(&runner, &ProgrammeRunner::captureSaved, this,
            [this](const QString& id, qint64 wavBytes) {
                PauseTimer();
                onCaptureSaved(id, wavBytes);
                letGoOfLeavers();
                ResumeTimer();
            });
    connect(&runner, &ProgrammeRunner::captureLost, this, [this] {
        PauseTimer();
        publishState(false);
        letGoOfLeavers();
        ResumeTimer();
    });
}

void CycleEngine::onCaptureSaved(const QString& id, qint64 wavBytes) {
    // On to the worker, now if it is free, else after the job under way.
    // The state line goes from Recording straight to RecordDone.
    pipeline_->captured(id);
    RunHandler([this] { pipeline_->giveTheWorkerWork(); });
    // The WAV goes once its MP3 is on the server: it is no loss of room.
    checkSpaceForTheNextDay(wavBytes);
    publishState(false);
}

// The next day's recordings on the program folder's disk: the box in the
// window, the journal headless.
void CycleEngine::checkSpaceForTheNextDay(qint64 leaving) {
    const QString warning = nextDaySpace_.check(inOrder_, format_, margins_,
                                                DateTimeFromLocal(now()), clock_->now().date(),
                                                leaving);
    if (!warning.isEmpty())
        notifier_->failure(warning);
}

void CycleEngine::play(const QString& mp3Name) {
    if (AppState != Idle)
        return;
    emit playingChanged(true);
    SetAppState(Playing);
    // No name: the latest recording's.
    player_->play(Mp3Dir() + (mp3Name.isEmpty() ? history_->report().mp3Name : mp3Name));
}

void CycleEngine::stopPlaying() {
    if (AppState == Playing) {
        player_->stop();
        endPlayback();
    }
}

void CycleEngine::endPlayback() {
    SetAppState(Idle);
    emit playingChanged(false);
    setPlayable(true);
}
