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
#include <QStorageInfo>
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

namespace {
constexpr qint64 kMB = 1000 * 1000;
// How far ahead the disk is looked at for recordings, in days: a day and an
// hour, so that tomorrow's programme at today's time is counted.
constexpr double kDayAhead = 1.0 + 1.0 / 24;
} // namespace

qint64 FreeSpaceOnDisk(const QString& folder) {
    const QStorageInfo disk(folder);
    return disk.isValid() ? disk.bytesAvailable() : -1;
}

// The next day's recordings on the program folder's disk, said a day ahead
// while there is time to make room, once a day: the box in the window, the
// journal headless.
void CycleEngine::checkSpaceForTheNextDay(qint64 leaving) {
    QList<qint64> windows;
    QStringList names;
    const qint64 margins = (DateTimeToMs(margins_.start) + DateTimeToMs(margins_.end)) / 1000;
    const TDateTime nowWall = DateTimeFromLocal(now());
    for (const auto& [number, p] : runners_) {
        bool hoursOk = false, minutesOk = false;
        const int hours = p->post().lengthHour.trimmed().toInt(&hoursOk);
        const int minutes = p->post().lengthMin.trimmed().toInt(&minutesOk);
        if (!p->active() || !hoursOk || !minutesOk || hours < 0 || minutes < 0)
            continue;
        // Only a programme that airs within the day ahead (its days set,
        // its first date come) needs the room now.
        const TDateTime next = p->nextStart(nowWall);
        if (next == 0 || next - nowWall > kDayAhead)
            continue;
        windows << qint64(hours) * 3600 + qint64(minutes) * 60 + margins;
        names << (p->account().Name.isEmpty() ? QStringLiteral("programme %1").arg(number)
                                              : p->account().Name);
    }
    const qint64 needed = SpaceForRecordings(windows, format_.channels, format_.samplesPerSec);
    qint64 free = freeSpace_(WaveDir());
    if (free >= 0)
        free += std::max<qint64>(leaving, 0);
    const QDate today = clock_->now().date();
    if (windows.isEmpty() || free < 0 || free >= needed || spaceWarnedOn_ == today)
        return;
    spaceWarnedOn_ = today;
    notifier_->failure(
        QStringLiteral("The disk of \"%1\" has %2 MB free, but the next day's recordings (%3) "
                       "need about %4 MB. Make room before they start: a full disk cuts a "
                       "recording short")
            .arg(QDir::toNativeSeparators(WaveDir()))
            .arg(free / kMB)
            .arg(names.join(QStringLiteral(", ")))
            .arg((needed + kMB - 1) / kMB));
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
