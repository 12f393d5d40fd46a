// Recording and playback: the stages speak to the sound layer only through
// MCI command texts, and the end of a play comes back as a posted event.
#include "CycleEngine.h"

#include "Failure.h"
#include "MciNotifyEvent.h"
#include "Mp3FileName.h"
#include "ProgramDir.h"
#include "WaveRecording.h"

#include <QDir>
#include <QFile>

void CycleEngine::bindSound() {
    // A capture that fails, at once or hours into a recording, is shown: the
    // stages do not look at command results, so this is how the user learns.
    connect(mci_.get(), &MciInterpreter::captureFailed, this,
            [this](const QString& text) { boxes().showError(text); });
    connect(mci_.get(), &MciInterpreter::unsavedRecordingKept, this, [this](const QString& path) {
        boxes().showMessage(QStringLiteral("The recording that was not finished is kept in \"%1\".")
                                .arg(QDir::toNativeSeparators(path)));
    });
}

void CycleEngine::reportInputLevels() {
    connect(mci_.get(), &MciInterpreter::inputLevel, this, &CycleEngine::inputLevelChanged,
            Qt::UniqueConnection);
}

void CycleEngine::MCISend(const QString& command) {
    mci_->send(command, this); // the result is not examined; failures arrive as signals
}

QString CycleEngine::MakeMp3FileName() {
    return Mp3FileNameFor(clock().now().addMSecs(DateTimeToMs(StartMargin)), MainSession->Name);
}

void CycleEngine::StartRecording() {
    PauseTimer();
    abortRetryUpload(); // a pending upload never runs beside a recording
    MCISend(QStringLiteral("OPEN NEW TYPE WAVEAUDIO ALIAS WAVEFILE"));
    MCISend(QStringLiteral("SET WAVEFILE FORMAT TAG PCM TIME FORMAT milliseconds ALIGNMENT %1 "
                           "BITSPERSAMPLE 16 CHANNELS %2 SAMPLESPERSEC %3 BYTESPERSEC %4 ")
                .arg(RecChannels * 2)
                .arg(RecChannels)
                .arg(RecSamplesPerSec)
                .arg(RecSamplesPerSec * RecChannels * 2));
    MCISend(QStringLiteral("RECORD WAVEFILE"));
    recordingStartedAt_ = clock().now();
    MainSession->Mp3FileName = MakeMp3FileName();
    setReport(&Report::mp3Name, MainSession->Mp3FileName);
    setReport(&Report::date, clock().now().toString(QStringLiteral("yyyyMMdd")));
    setReport(&Report::record, QStringLiteral("yet"));
    setReport(&Report::upload, QStringLiteral("yet"));
    SetAppState(Recording);
    ResumeTimer();
}

void CycleEngine::StopRecording() {
    PauseTimer();
    MCISend(QStringLiteral("STOP WAVEFILE"));
    const QString wavPath = WaveDir() + MainSession->WavFileName;
    const bool saved =
        mci_->send(QStringLiteral("SAVE WAVEFILE %1 ").arg(MciQuoted(wavPath)), this) == 0;
    MCISend(QStringLiteral("CLOSE WAVEFILE"));
    if (!saved) {
        // Nothing was captured: the sound layer has said why. Converting and
        // uploading a file that is not this programme would only hide it.
        setReport(&Report::record, QStringLiteral("failed"));
        setReport(&Report::upload, QStringLiteral("none"));
        SetAppState(Waiting);
        ResumeTimer();
        return;
    }
    // Hours of silence reported as "done" is what users of unattended
    // recorders dread most: say so. The recording still goes on to the
    // server; what to do with it is the user's call.
    const RecordingVerdict verdict = JudgeRecording(mci_->lastRecordingSummary());
    setReport(&Report::record, verdict.isSilent()  ? QStringLiteral("silent")
                               : verdict.hasGaps() ? QStringLiteral("gaps")
                                                   : QStringLiteral("done"));
    if (!verdict.isFine())
        boxes().showMessage(RecordingVerdictText(MainSession->Name, recordingStartedAt_, verdict));
    SetAppState(RecordDone);
    ResumeTimer();
}

QString RecordingVerdictText(const QString& name, const QDateTime& start,
                             const RecordingVerdict& verdict) {
    const auto at = [&](qint64 offsetMs) {
        return start.addMSecs(offsetMs).toString(QStringLiteral("HH:mm"));
    };
    const auto spans = [&](const QList<RecordingSpan>& list) {
        QStringList texts;
        for (const RecordingSpan& span : list)
            texts << QStringLiteral("from %1 to %2").arg(at(span.startMs), at(span.endMs()));
        return texts.join(QStringLiteral(", "));
    };
    QStringList what;
    if (verdict.silentThroughout)
        what << QStringLiteral("was silent throughout");
    else if (!verdict.silences.isEmpty())
        what << QStringLiteral("was silent ") + spans(verdict.silences);
    if (verdict.hasGaps())
        what << QStringLiteral("lost its input ") + spans(verdict.gaps);
    return QStringLiteral("The recording of %1 on %2 %3.")
        .arg(name, start.date().toString(QStringLiteral("yyyy-MM-dd")),
             what.join(QStringLiteral(" and ")));
}

void CycleEngine::keepInterruptedRecording() {
    // The capture streams into this file, keeps its header current every
    // second and syncs it every five, so after a crash all but the last
    // second of audio is there, after a power cut all but the last five.
    const QString capture = WaveDir() + WaveRecording::kCaptureFileName;
    if (!QFile::exists(capture))
        return;
    const QString kept = WaveRecording::KeepAsUnsaved(capture);
    if (kept.isEmpty())
        throw Failure(QStringLiteral("A recording was cut short when Tavrel last ended, and its "
                                     "audio cannot be moved out of \"%1\"; the next recording "
                                     "replaces it")
                          .arg(QDir::toNativeSeparators(capture)));
    boxes().showMessage(QStringLiteral("A recording was cut short when Tavrel last ended. "
                                       "The audio captured until then is kept in \"%1\".")
                            .arg(QDir::toNativeSeparators(kept)));
}

void CycleEngine::PlayMp3() {
    PauseTimer();
    MCISend(QStringLiteral("open %1 type Mpegvideo alias mp3")
                .arg(MciQuoted(Mp3Dir() + report_.mp3Name)));
    MCISend(QStringLiteral("play mp3 notify"));
    ResumeTimer();
}

void CycleEngine::StopMp3() {
    PauseTimer();
    MCISend(QStringLiteral("stop mp3"));
    MCISend(QStringLiteral("close mp3"));
    ResumeTimer();
}

void CycleEngine::File1PlayButtonClick() {
    if (AppState != Idle)
        return;
    emit playingChanged(true);
    SetAppState(Playing);
    PlayMp3();
}

void CycleEngine::PlayStopButtonClick() {
    if (AppState == Playing)
        endPlayback();
}

// The end of the file, a failed play, or the notification of a play stopped
// by hand (which arrives after the state is Idle and so changes nothing).
void CycleEngine::MMMCINotify() {
    if (AppState == Playing)
        endPlayback();
}

void CycleEngine::endPlayback() {
    StopMp3();
    SetAppState(Idle);
    emit playingChanged(false);
    setPlayable(true);
}

bool CycleEngine::event(QEvent* event) {
    if (event->type() == MciNotifyEvent::eventType()) {
        RunHandler([this] { MMMCINotify(); });
        return true;
    }
    return QObject::event(event);
}
