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
#include <algorithm>

void CycleEngine::bindSound() {
    // A capture that fails, at once or hours into a recording, is shown: the
    // stages do not look at command results, so this is how the user learns.
    connect(mci_.get(), &MciInterpreter::captureFailed, this, [this](const QString& text) {
        // The sound layer does not say whose capture failed; with one
        // capture running it can only be that one's.
        const RecordingRecord* r = nullptr;
        int capturing = 0;
        for (const auto& [number, runner] : runners_)
            if (runner->capturing() && ++capturing == 1)
                r = queue_.find(runner->captureId());
        if (capturing == 1 && r)
            records_->update(r->id, [&](RecordingRecord& rec) { rec.lastError = text; });
        Notice notice = RecordBook::noticeAbout(capturing == 1 ? r : nullptr, Notice::Kind::Failed,
                                                text, Notice::Shown::ErrorBox);
        notice.stage = QStringLiteral("record");
        notifier_->tell(notice);
    });
    connect(mci_.get(), &MciInterpreter::unsavedRecordingKept, this, [this](const QString& path) {
        Notice notice = RecordBook::noticeAbout(
            nullptr, Notice::Kind::Info,
            QStringLiteral("The recording that was not finished is kept in \"%1\".")
                .arg(QDir::toNativeSeparators(path)),
            Notice::Shown::MessageBox);
        notice.file = QDir::toNativeSeparators(path);
        notifier_->tell(notice);
    });
}

void CycleEngine::reportInputLevels() {
    connect(mci_.get(), &MciInterpreter::inputLevel, this, &CycleEngine::showInputLevel,
            Qt::UniqueConnection);
}

// One meter, and several programmes may record at once, each from an input of
// its own: the meter follows the capture that began first until it ends, so
// that it never flickers between two inputs.
void CycleEngine::showInputLevel(const QString& alias, double dbfs) {
    const auto capturing = [this](const QString& a) {
        return std::any_of(runners_.begin(), runners_.end(), [&](const auto& entry) {
            return entry.second->capturing() &&
                   entry.second->alias().compare(a, Qt::CaseInsensitive) == 0;
        });
    };
    if (meteredAlias_.isEmpty() || !capturing(meteredAlias_))
        meteredAlias_ = capturing(alias) ? alias : QString();
    if (alias.compare(meteredAlias_, Qt::CaseInsensitive) == 0)
        emit inputLevelChanged(dbfs);
}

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
