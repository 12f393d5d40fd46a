// Recording and playback: the stages speak to the sound layer only through
// MCI command texts, and the end of a play comes back as a posted event.
#include "MainForm.h"

#include "Failure.h"
#include "MciNotifyEvent.h"
#include "Mp3FileName.h"
#include "ProgramDir.h"
#include "WaveRecording.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

void TForm1::bindSound() {
    // A capture that fails, at once or hours into a recording, is shown: the
    // stages do not look at command results, so this is how the user learns.
    connect(mci_.get(), &MciInterpreter::captureFailed, this,
            [this](const QString& text) { boxes().showError(text); });
    connect(mci_.get(), &MciInterpreter::unsavedRecordingKept, this, [this](const QString& path) {
        boxes().showMessage(QStringLiteral("The recording that was not finished is kept in \"%1\".")
                                .arg(QDir::toNativeSeparators(path)));
    });
}

void TForm1::MCISend(const QString& command) {
    mci_->send(command, this); // the result is not examined; failures arrive as signals
}

QString TForm1::MakeMp3FileName() {
    return Mp3FileNameFor(clock().now().addMSecs(DateTimeToMs(StartMargin)), P1NameEdit->text());
}

void TForm1::StartRecording() {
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
    MainSession->Mp3FileName = MakeMp3FileName();
    File1EncodedEdit->setText(MainSession->Mp3FileName);
    File1DateEdit->setText(clock().now().toString(QStringLiteral("yyyyMMdd")));
    File1RecordEdit->setText(QStringLiteral("yet"));
    File1UploadEdit->setText(QStringLiteral("yet"));
    SetAppState(Recording);
    ResumeTimer();
}

void TForm1::StopRecording() {
    PauseTimer();
    MCISend(QStringLiteral("STOP WAVEFILE"));
    const QString wavPath = WaveDir() + MainSession->WavFileName;
    const bool saved = mci_->send(QStringLiteral("SAVE WAVEFILE \"%1\" ").arg(wavPath), this) == 0;
    MCISend(QStringLiteral("CLOSE WAVEFILE"));
    if (!saved) {
        // Nothing was captured: the sound layer has said why. Converting and
        // uploading a file that is not this programme would only hide it.
        File1RecordEdit->setText(QStringLiteral("failed"));
        File1UploadEdit->setText(QStringLiteral("none"));
        SetAppState(Waiting);
        ResumeTimer();
        return;
    }
    File1RecordEdit->setText(QStringLiteral("done"));
    SetAppState(RecordDone);
    ResumeTimer();
}

void TForm1::keepInterruptedRecording() {
    // The capture streams into this file and keeps its header current, so
    // after a crash or a power cut all but the last second of audio is there.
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

void TForm1::PlayMp3() {
    PauseTimer();
    MCISend(QStringLiteral("open \"%1\" type Mpegvideo alias mp3")
                .arg(Mp3Dir() + File1EncodedEdit->text()));
    MCISend(QStringLiteral("play mp3 notify"));
    ResumeTimer();
}

void TForm1::StopMp3() {
    PauseTimer();
    MCISend(QStringLiteral("stop mp3"));
    MCISend(QStringLiteral("close mp3"));
    ResumeTimer();
}

void TForm1::File1PlayButtonClick() {
    if (AppState != Idle)
        return;
    PlayStopButton->setEnabled(true);
    SetAppState(Playing);
    PlayMp3();
}

void TForm1::PlayStopButtonClick() {
    if (AppState == Playing)
        endPlayback();
}

// The end of the file, a failed play, or the notification of a play stopped
// by hand (which arrives after the state is Idle and so changes nothing).
void TForm1::MMMCINotify() {
    if (AppState == Playing)
        endPlayback();
}

void TForm1::endPlayback() {
    StopMp3();
    SetAppState(Idle);
    PlayStopButton->setEnabled(false);
    File1PlayButton->setEnabled(true);
}

bool TForm1::event(QEvent* event) {
    if (event->type() == MciNotifyEvent::eventType()) {
        RunHandler([this] { MMMCINotify(); });
        return true;
    }
    return QMainWindow::event(event);
}
