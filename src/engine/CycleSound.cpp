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
        for (const Programme& p : programmes_)
            if (p.capturing() && ++capturing == 1)
                r = queue_.find(p.capture->recordId());
        if (capturing == 1 && r)
            updateRecord(r->id, [&](RecordingRecord& rec) { rec.lastError = text; });
        Notice notice = noticeAbout(capturing == 1 ? r : nullptr, Notice::Kind::Failed, text,
                                    Notice::Shown::ErrorBox);
        notice.stage = QStringLiteral("record");
        notifier_->tell(notice);
    });
    connect(mci_.get(), &MciInterpreter::unsavedRecordingKept, this, [this](const QString& path) {
        Notice notice =
            noticeAbout(nullptr, Notice::Kind::Info,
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

// One meter, and two programmes may record at once, each from an input of
// its own: the meter follows the capture that began first until it ends, so
// that it never flickers between two inputs.
void CycleEngine::showInputLevel(const QString& alias, double dbfs) {
    const auto capturing = [this](const QString& a) {
        return std::any_of(programmes_.begin(), programmes_.end(), [&](const Programme& p) {
            return p.capturing() && p.alias().compare(a, Qt::CaseInsensitive) == 0;
        });
    };
    if (meteredAlias_.isEmpty() || !capturing(meteredAlias_))
        meteredAlias_ = capturing(alias) ? alias : QString();
    if (alias.compare(meteredAlias_, Qt::CaseInsensitive) == 0)
        emit inputLevelChanged(dbfs);
}

void CycleEngine::StartRecording(Programme& p, TDateTime windowStart, TDateTime windowEnd,
                                 const QString& note) {
    PauseTimer();
    abortBackgroundWork(); // work left from earlier never runs beside a recording
    const QDateTime startedAt = clock().now();
    // Named after the programme's start (its From on the post), also when it
    // begins late: after a restart, a wake-up, a stopped Tavrel, or at the
    // end of the hour the clocks skip.
    const DecodedDateTime programmeStart = DecodeDateTime(windowStart);
    QString stem = Mp3FileNameFor(
        QDateTime(programmeStart.date, programmeStart.time).addMSecs(DateTimeToMs(StartMargin)),
        p.session->Name);
    stem.chop(4); // ".mp3"
    stem = queue_.unusedStem(stem);

    // The record comes first; its write reaches the disk on the records'
    // writer while the capture already runs, for no audio may wait for a
    // sync. A crash in those few milliseconds leaves a capture file that no
    // record owns, which the next run keeps as audio (see EarlierRuns).
    RecordingRecord r;
    r.id = queue_.newId(startedAt, p.number);
    r.programme = p.number;
    r.name = p.session->Name;
    const DecodedDateTime from = DecodeDateTime(windowStart);
    const DecodedDateTime to = DecodeDateTime(windowEnd);
    r.plannedStart = QDateTime(from.date, from.time);
    r.plannedEnd = QDateTime(to.date, to.time);
    r.startedAt = startedAt;
    r.wavName = stem + QStringLiteral(".wav");
    r.mp3Name = stem + QStringLiteral(".mp3");
    r.note = note;
    p.schedule.captureStarted(startedAt, clock().pauseClocks());
    p.lastCaptureTick = startedAt;
    RunHandler([&] { putRecord(r); });
    p.capture->begin(r.id, {RecChannels, RecSamplesPerSec}, p.input);
    tellAbout(&r, Notice::Kind::Started,
              QStringLiteral("Recording began, until %1%2")
                  .arg(r.plannedEnd.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                       note.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(note)));
    // The report row turns to the new recording in one step.
    history_->begin(r.id, {ProgrammeStartOf(r).toString(QStringLiteral("yyyyMMdd")),
                           QStringLiteral("yet"),
                           QStringLiteral("yet"), r.mp3Name});
    // Once the capture runs: the archive's syncs never delay a recording's start.
    archiveFinished();
    warnIfTheDiskIsTooSmall(r);
    publishState(true);
    ResumeTimer();
}

// Said at the start, not when the disk fills: there may still be time to
// make room. The WAV is the most the recording takes at once; its MP3 comes
// after it, a tenth of its size, and the WAV goes once the MP3 is uploaded.
void CycleEngine::warnIfTheDiskIsTooSmall(const RecordingRecord& r) {
    const QStorageInfo disk(WaveDir());
    const qint64 seconds = r.plannedStart.secsTo(r.plannedEnd);
    const qint64 needed = seconds * RecSamplesPerSec * RecChannels * 2 * 11 / 10;
    if (!disk.isValid() || seconds <= 0 || disk.bytesAvailable() >= needed)
        return;
    constexpr qint64 kMB = 1000 * 1000;
    tellAbout(
        &r, Notice::Kind::Warning,
        QStringLiteral("The disk of \"%1\" has room for about %2 min of the %3 min recording of "
                       "%4 (%5 MB free, about %6 MB needed); make room before the recording fills "
                       "it.")
            .arg(QDir::toNativeSeparators(WaveDir()))
            .arg(disk.bytesAvailable() * seconds / needed / 60)
            .arg((seconds + 59) / 60)
            .arg(r.name)
            .arg(disk.bytesAvailable() / kMB)
            .arg((needed + kMB - 1) / kMB),
        Notice::Shown::MessageBox);
}

// A pause of the ticks: the computer slept, or Tavrel was stopped. Whether
// audio went missing is only known when the recording ends (see
// StopRecording).
void CycleEngine::noteSleep(Programme& p, const ProgrammeSchedule::Sleep& pause) {
    p.capture->notePause(PauseText(pause, pause.from.toString(QStringLiteral("HH:mm:ss")),
                                   pause.to.toString(QStringLiteral("HH:mm:ss"))));
}

void CycleEngine::StopRecording(Programme& p) {
    PauseTimer();
    const QString id = p.capture->recordId();
    const QStringList pauses = p.capture->pauses();
    const RecordingRecord* r = queue_.find(id);
    // Without a record (the disk took none) the audio still gets a name.
    const QString wavName =
        r ? r->wavName : queue_.unusedStem(QStringLiteral("_recording")) + QStringLiteral(".wav");
    const QString wavPath = WaveDir() + wavName;
    // The capture's last sync may be under way, and a busy disk makes it
    // last: the sound layer finishes the WAV off this thread, and the rest
    // follows once it is whole.
    p.capture->endAndSave(wavPath, [this, &p, id, pauses, wavPath](bool saved) {
        recordingSaved(p, id, pauses, wavPath, saved);
    });
    ResumeTimer();
}

void CycleEngine::recordingSaved(Programme& p, const QString& id, const QStringList& pauses,
                                 const QString& wavPath, bool saved) {
    PauseTimer();
    const RecordingRecord* r = queue_.find(id);
    const QDateTime endedAt = clock().now();
    if (!saved) {
        // Nothing was captured: the sound layer has said why. Converting and
        // uploading a file that is not this programme would only hide it.
        setReport(id, &Report::record, QStringLiteral("failed"));
        setReport(id, &Report::upload, QStringLiteral("none"));
        updateRecord(id, [&](RecordingRecord& rec) {
            rec.stage = RecordingRecord::Stage::Failed;
            rec.recordText = QStringLiteral("failed");
            rec.uploadText = QStringLiteral("none");
            rec.endedAt = endedAt;
            if (rec.lastError.isEmpty())
                rec.lastError = QStringLiteral("nothing was captured");
        });
        // The sound layer's box said why; the log keeps that nothing came of it.
        Notice notice = noticeAbout(queue_.find(id), Notice::Kind::Failed,
                                    QStringLiteral("Nothing was recorded"));
        notice.stage = QStringLiteral("record");
        notifier_->tell(notice);
        publishState(false);
        ResumeTimer();
        return;
    }
    queue_.syncFileFirst(wavPath);
    // Said, never hidden: the recording still goes on to the server; what to
    // do with it is the user's call.
    const QDateTime startedAt = r ? r->startedAt : endedAt;
    const CaptureOutcome outcome =
        JudgeCapture(p.capture->summary(),
                     {startedAt, endedAt, r ? r->plannedStart : QDateTime(),
                      r ? r->plannedEnd : QDateTime()},
                     r ? r->note : QString(), pauses);
    setReport(id, &Report::record, outcome.recordText);
    const QString name = r ? r->name : p.session->Name;
    updateRecord(id, [&](RecordingRecord& rec) {
        rec.stage = RecordingRecord::Stage::Captured;
        rec.recordText = outcome.recordText;
        rec.endedAt = endedAt;
        rec.note = outcome.note;
    });
    const RecordingRecord* captured = queue_.find(id);
    Notice recorded = noticeAbout(captured, Notice::Kind::Recorded,
                                  QStringLiteral("Recorded (%1)").arg(outcome.recordText));
    if (!captured) {
        recorded.programme = name;
        recorded.file = QDir::toNativeSeparators(wavPath);
    }
    notifier_->tell(recorded);
    const auto warn = [&](const QString& text) {
        Notice warning = recorded;
        warning.kind = Notice::Kind::Warning;
        warning.message = text;
        warning.shown = Notice::Shown::MessageBox;
        notifier_->tell(warning);
    };
    if (!outcome.verdict.isFine())
        warn(RecordingVerdictMessage(name, startedAt, outcome.verdict));
    if (!outcome.note.isEmpty())
        warn(QStringLiteral("The recording of %1 on %2 is not whole: %3.")
                 .arg(name, startedAt.date().toString(QStringLiteral("yyyy-MM-dd")), outcome.note));
    // On to the worker, now if it is free, else after the job under way.
    // The state line goes from Recording straight to RecordDone.
    captured_.push_back(id);
    RunHandler([this] { giveTheWorkerWork(); });
    // The WAV goes once its MP3 is on the server: it is no loss of room.
    checkSpaceForTheNextDay(QFileInfo(wavPath).size());
    publishState(false);
    ResumeTimer();
}

// Monitoring was stopped while the programme captured.
void CycleEngine::stopCaptureByHand(Programme& p) {
    const QString id = p.capture->recordId();
    p.capture->abandon();
    setReport(id, &Report::record, QStringLiteral("stopped"));
    setReport(id, &Report::upload, QStringLiteral("none"));
    updateRecord(id, [&](RecordingRecord& r) {
        r.stage = RecordingRecord::Stage::Stopped;
        r.recordText = QStringLiteral("stopped");
        r.uploadText = QStringLiteral("none");
        r.endedAt = clock().now();
    });
    tellAbout(queue_.find(id), Notice::Kind::Info,
              QStringLiteral("Recording stopped by Monitor Stop; the audio is kept aside"));
}

void CycleEngine::saveRecordingAtShutdown(Programme& p) {
    const QString id = p.capture->recordId();
    const RecordingRecord* r = queue_.find(id);
    if (!r)
        return p.capture->abandon(); // the sound layer keeps the audio aside
    const bool saved = p.capture->endAndSave(WaveDir() + r->wavName);
    const QDateTime endedAt = clock().now();
    if (saved)
        queue_.syncFileFirst(WaveDir() + r->wavName);
    updateRecord(id, [&](RecordingRecord& rec) {
        rec.endedAt = endedAt;
        if (!saved) {
            rec.stage = RecordingRecord::Stage::Failed;
            rec.recordText = QStringLiteral("failed");
            rec.uploadText = QStringLiteral("none");
            return;
        }
        const QString cut = QStringLiteral("cut short when Tavrel ended at %1")
                                .arg(endedAt.toString(QStringLiteral("HH:mm:ss")));
        rec.stage = RecordingRecord::Stage::Captured;
        rec.recordText = QStringLiteral("gaps");
        rec.note = rec.note.isEmpty() ? cut : rec.note + QStringLiteral("; ") + cut;
        rec.nextTry = endedAt; // the next run converts and uploads it at once
    });
    tellAbout(queue_.find(id), Notice::Kind::Info,
              saved ? QStringLiteral("Recording cut short as Tavrel ended; the next run converts "
                                     "and uploads it")
                    : QStringLiteral("Recording lost as Tavrel ended: nothing could be saved"));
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
