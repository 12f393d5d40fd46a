// The conversion stage: the recording becomes its MP3 through the converter.
#include "MainForm.h"

#include "Conversion.h"

#include <QLineEdit>

void TForm1::EncodeRecording() {
    File1EncodedEdit->setText(MainSession->Mp3FileName);
    File1UploadEdit->setText(QStringLiteral("doing"));
    // Encoding has no tick handler, so the ticks that arrive while the
    // converter runs only move the clock and cannot start it a second time.
    SetAppState(Encoding);
    LastConverterExitCode = ConvertToMp3(MainSession->WavFileName, MainSession->Mp3FileName);
    SetAppState(FTPConnecting);
}
