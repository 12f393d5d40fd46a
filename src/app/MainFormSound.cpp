// Recording and playback stages. For now they move the cycle and fill the
// report row; the sound layer is not wired in yet.
#include "MainForm.h"

#include <QLineEdit>
#include <QPushButton>

QString TForm1::MakeMp3FileName() {
    const QDateTime named = clock().now().addMSecs(DateTimeToMs(StartMargin));
    return named.toString(QStringLiteral("yyMMdd-HHmm")) + u'-' + P1NameEdit->text() +
           QStringLiteral(".mp3");
}

void TForm1::StartRecording() {
    PauseTimer();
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
    File1RecordEdit->setText(QStringLiteral("done"));
    SetAppState(RecordDone);
    ResumeTimer();
}

void TForm1::File1PlayButtonClick() {
    if (AppState != Idle)
        return;
    PlayStopButton->setEnabled(true);
    SetAppState(Playing);
}

void TForm1::PlayStopButtonClick() {
    if (AppState != Playing)
        return;
    SetAppState(Idle);
    PlayStopButton->setEnabled(false);
    File1PlayButton->setEnabled(true);
}
