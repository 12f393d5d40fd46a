// The FTP stages. The FTP client is not wired in yet.
#include "MainForm.h"

#include <QLineEdit>
#include <QPushButton>

void TForm1::FtpConnect() {
    PauseTimer();
    SetAppState(FTPChDir);
    ResumeTimer();
}

void TForm1::FtpChangeDir() {
    PauseTimer();
    SetAppState(FTPPrepared);
    ResumeTimer();
}

void TForm1::FtpUpload() {
    SetAppState(FTPDisconnecting);
}

void TForm1::FtpDisconnect() {
    PauseTimer();
    File1UploadEdit->setText(QStringLiteral("done"));
    File1PlayButton->setEnabled(true);
    SetAppState(Waiting);
    ResumeTimer();
}
