// Settings handlers. The settings file is not wired in yet: every value takes
// its load default.
#include "MainForm.h"

#include <QGroupBox>
#include <QLineEdit>

void TForm1::LoadSettings() {
    RecQuality = 2;
    SelectActionRecOnly();
    MainSession->Name = QStringLiteral("KBS1");
    MainSession->Server = QStringLiteral("server");
    MainSession->UserName = QStringLiteral("vantor");
    MainSession->UploadPath = QStringLiteral("/home/vantor/_work/");
    MainSession->WavFileName = QStringLiteral("_record.wav");
    MainSession->Mp3FileName = QStringLiteral("_default.mp3");
    P1NameEdit->setText(MainSession->Name);
    P1ServerEdit->setText(MainSession->Server);
    P1StartTimeEdit->setText(QStringLiteral("0000"));
    P1LenHourEdit->setText(QStringLiteral("0"));
    P1LenMinEdit->setText(QStringLiteral("00"));
    P1StartDateEdit->setText(QStringLiteral("20070101"));
}

void TForm1::SaveSettings() {}

void TForm1::ShowReportsCaption() {
    DetailGroupBox->setTitle(QStringLiteral("Reports : p1"));
    DetailGroupBox->setEnabled(true);
}

void TForm1::P1NameEditChange() {
    MainSession->Name = P1NameEdit->text();
}

void TForm1::P1ServerEditChange() {
    MainSession->Server = P1ServerEdit->text();
}

void TForm1::P2SelectButtonClick() {
    DetailGroupBox->setTitle(QStringLiteral("Reports : p2"));
}

void TForm1::P1SelectButtonClick() {}
