// The settings: loaded once when the window is made, saved at every commit of
// the server setting dialog and when the window goes.
#include "MainForm.h"

#include "Failure.h"
#include "MemIniFile.h"
#include "ProgramDir.h"
#include "ProgramSettings.h"
#include "SecretStore.h"

#include <QGroupBox>
#include <QLineEdit>

void TForm1::LoadSettings() {
    if (!secrets_)
        secrets_ = std::make_unique<SecretStore>();
    std::optional<QString> unreadable;
    try {
        SettingsFile = std::make_unique<MemIniFile>(SettingsFilePath());
    } catch (const Failure& failure) {
        // Go on with the load defaults; a later save writes the file anew.
        unreadable = failure.text();
        SettingsFile = std::make_unique<MemIniFile>();
        SettingsFile->SetFileName(SettingsFilePath());
    }

    SecretStorageNotice notice;
    const ProgramSettings stored = readProgramSettings(*SettingsFile, *secrets_, &notice);
    if (const auto quality = recQualityFromRecMode(stored.RecMode))
        RecQuality = *quality;
    if (const auto mode = actionModeFromStored(stored.ActionMode)) {
        switch (*mode) {
        case 0:
            SelectActionRecOnly();
            break;
        case 1:
            SelectActionRecEnc();
            break;
        case 2:
            SelectActionRecEncUpload();
            break;
        }
    }
    *engine_->MainSession = stored.Session;
    P1NameEdit->setText(stored.Session.Name);
    P1ServerEdit->setText(stored.Session.Server);
    P1StartTimeEdit->setText(stored.StartTime);
    P1LenHourEdit->setText(stored.LengthHour);
    P1LenMinEdit->setText(stored.LengthMin);
    P1StartDateEdit->setText(stored.StartDate);

    connect(engine_.get(), &CycleEngine::transportMemoryChanged, this,
            &TForm1::SaveLearnedTransport, Qt::UniqueConnection);

    if (notice.text)
        boxes().showMessage(*notice.text);
    if (unreadable)
        boxes().showError(*unreadable);
}

void TForm1::SaveLearnedTransport() {
    if (!SettingsFile)
        return;
    try {
        saveTransportMemory(*SettingsFile, engine_->MainSession->Transport);
    } catch (const Failure& failure) {
        boxes().showError(failure.text());
    }
}

void TForm1::SaveSettings() {
    if (!SettingsFile)
        return; // the window never got as far as loading
    ProgramSettings values;
    values.RecMode = recModeFromRecQuality(RecQuality);
    values.ActionMode = storedActionMode(ActionMode);
    values.Session = *engine_->MainSession;
    values.StartTime = P1StartTimeEdit->text();
    values.LengthHour = P1LenHourEdit->text();
    values.LengthMin = P1LenMinEdit->text();
    values.StartDate = P1StartDateEdit->text();
    SecretStorageNotice notice;
    writeProgramSettings(*SettingsFile, *secrets_, values, &notice);
    if (notice.text)
        boxes().showMessage(*notice.text);
}

void TForm1::ShowReportsCaption() {
    DetailGroupBox->setTitle(QStringLiteral("Reports : ") +
                             SettingsFile->ReadString(QStringLiteral("program1"),
                                                      QStringLiteral("name"),
                                                      QStringLiteral("p1")));
    DetailGroupBox->setEnabled(true);
}

void TForm1::P1NameEditChange() {
    engine_->MainSession->Name = P1NameEdit->text();
}

void TForm1::P1ServerEditChange() {
    engine_->MainSession->Server = P1ServerEdit->text();
}

void TForm1::P2SelectButtonClick() {
    DetailGroupBox->setTitle(QStringLiteral("Reports : ") +
                             SettingsFile->ReadString(QStringLiteral("program2"),
                                                      QStringLiteral("name"),
                                                      QStringLiteral("p2")));
}

void TForm1::CreateServerSettingDialog() {
    Form2 = std::make_unique<TForm2>(*this, boxes());
    Form2->hide();
}

void TForm1::P1SelectButtonClick() {
    if (!Form2)
        return;
    Form2->SetFtpSession(engine_->MainSession.get());
    Form2->show();
    Form2->raise();
    Form2->activateWindow();
}

void TForm1::setPostServer(const QString& server) {
    P1ServerEdit->setText(server);
}

void TForm1::setPostName(const QString& name) {
    P1NameEdit->setText(name);
}
