// The conversion stage. The converter is not wired in yet.
#include "MainForm.h"

#include <QLineEdit>

void TForm1::EncodeRecording() {
    File1EncodedEdit->setText(MainSession->Mp3FileName);
    File1UploadEdit->setText(QStringLiteral("doing"));
    SetAppState(Encoding);
    SetAppState(FTPConnecting);
}
