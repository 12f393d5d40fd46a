// The settings: loaded once when the window is made, saved at every commit of
// the server setting dialog and when the window goes. The file is read and
// written at once; the passwords come from and go to the secret storage,
// which answers when it can.
#include "MainForm.h"

#include "Failure.h"
#include "MemIniFile.h"
#include "ProgramDir.h"
#include "ProgramSettings.h"
#include "SecretStore.h"

#include <QCheckBox>
#include <QDir>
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

    const ProgramSettings stored = readProgramSettings(*SettingsFile);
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
    engine_->configure(EngineConfigFrom(stored));
    notifyCommand_ = stored.NotifyCommand;
    P1NameEdit->setText(stored.Session.Name);
    P1ServerEdit->setText(stored.Session.Server);
    P1StartTimeEdit->setText(stored.StartTime);
    P1LenHourEdit->setText(stored.LengthHour);
    P1LenMinEdit->setText(stored.LengthMin);
    P1StartDateEdit->setText(stored.StartDate);
    loadRowChoices(1, stored.Weekdays, stored.Input);
    // A file without the second programme leaves its row as built, unticked.
    if (stored.Programme2) {
        const ProgrammeRowSettings& second = *stored.Programme2;
        programme2Loaded_ = second.PasswordFrom;
        P2NameEdit->setText(second.Session.Name);
        P2ServerEdit->setText(second.Session.Server);
        P2StartTimeEdit->setText(second.StartTime);
        P2LenHourEdit->setText(second.LengthHour);
        P2LenMinEdit->setText(second.LengthMin);
        P2StartDateEdit->setText(second.StartDate);
        P2ActiveCheckBox->setChecked(second.Active);
        loadRowChoices(2, second.Weekdays, second.Input);
    }

    connect(engine_.get(), &CycleEngine::transportMemoryChanged, this,
            &TForm1::SaveLearnedTransport, Qt::UniqueConnection);

    // The recordings need no password and start on time; a row's uploads wait
    // in the pending uploads until its password is known.
    awaitPassword(1, stored.PasswordFrom);
    if (stored.Programme2)
        awaitPassword(2, stored.Programme2->PasswordFrom);
    if (unreadable)
        boxes().showError(*unreadable);
    for (const QString& broken : SettingsFile->BrokenValues())
        boxes().showError(broken);
    for (const QString& notice : WeekdaysNotices(stored))
        boxes().showMessage(notice);
    for (const Notice& notice :
         SettingsNotices(stored, QDir::toNativeSeparators(SettingsFilePath())))
        engine_->notifier().tell(notice);
}

void TForm1::awaitPassword(int programme, PasswordSource from) {
    if (from != PasswordSource::Pending)
        return;
    engine_->holdUploads(QStringLiteral("The FTP password is still being read from the secret "
                                        "storage; the MP3 file waits in the pending uploads"),
                         programme);
    readStoredPassword(*SettingsFile, *secrets_, programme, this,
                       [this, programme](const StoredPassword& password) {
                           RunHandler([&] { PasswordArrived(programme, password); });
                       });
}

void TForm1::PasswordArrived(int programme, const StoredPassword& password) {
    TFtpSession& session = engine_->session(programme);
    // A password typed into Setup while the read was under way is the newer one.
    if (session.Password.isEmpty()) {
        session.Password = password.text;
        QLineEdit* shown = Form2 && Form2->isVisible() && Form2->EditedSession() == &session
                               ? Form2->PassWordEdit
                               : nullptr;
        if (shown && shown->text().isEmpty() && !shown->isModified())
            shown->setText(password.text);
    }
    if (programme == 2)
        programme2Loaded_ = password.from;
    // Without a secret storage the uploads go with what the profile has, as
    // they always did; the user is told once.
    engine_->holdUploads(QString(), programme);
    if (const auto reason = secrets_->TakeUnavailableNotice())
        boxes().showMessage(noSecretStorageText(*reason));
}

void TForm1::SaveLearnedTransport(int programme) {
    if (!SettingsFile)
        return;
    // A second row the file does not keep yet gets its section with the
    // next full save, not from an upload.
    if (programme == 2 && !programme2Loaded_ && !row2Touched_)
        return;
    try {
        saveTransportMemory(*SettingsFile, engine_->session(programme).Transport, programme);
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
    values.Session = engine_->session(1);
    values.StartTime = P1StartTimeEdit->text();
    values.LengthHour = P1LenHourEdit->text();
    values.LengthMin = P1LenMinEdit->text();
    values.StartDate = P1StartDateEdit->text();
    values.NotifyCommand = notifyCommand_; // the file's own; the window does not edit it
    values.Weekdays = rowChoices(1).weekdays;
    values.Input = rowChoices(1).input;
    if (programme2Loaded_ || row2Touched_) {
        ProgrammeRowSettings second;
        second.Active = P2ActiveCheckBox->isChecked();
        second.Session = engine_->session(2);
        second.PasswordFrom = programme2Loaded_.value_or(PasswordSource::None);
        second.StartTime = P2StartTimeEdit->text();
        second.LengthHour = P2LenHourEdit->text();
        second.LengthMin = P2LenMinEdit->text();
        second.StartDate = P2StartDateEdit->text();
        second.Weekdays = rowChoices(2).weekdays;
        second.Input = rowChoices(2).input;
        values.Programme2 = second;
    }
    // A password not read yet is not written: the secret storage keeps what
    // it holds rather than take the empty one the profile still has.
    writeProgramSettings(*SettingsFile, *secrets_, values, this,
                         [this](const SecretStorageNotice& notice) {
                             if (notice.text)
                                 boxes().showMessage(*notice.text);
                         });
}

void TForm1::ShowReportsCaption() {
    DetailGroupBox->setTitle(QStringLiteral("Reports : ") +
                             SettingsFile->ReadString(QStringLiteral("program1"),
                                                      QStringLiteral("name"),
                                                      QStringLiteral("p1")));
    DetailGroupBox->setEnabled(true);
}

void TForm1::P1NameEditChange() {
    engine_->session(1).Name = P1NameEdit->text();
}

void TForm1::P1ServerEditChange() {
    engine_->session(1).Server = P1ServerEdit->text();
    P1ServerEdit->setToolTip(P1ServerEdit->text()); // the field shows its beginning only
}

void TForm1::P2NameEditChange() {
    engine_->session(2).Name = P2NameEdit->text();
}

void TForm1::P2ServerEditChange() {
    engine_->session(2).Server = P2ServerEdit->text();
    P2ServerEdit->setToolTip(P2ServerEdit->text());
}

// The second programme's own account, in the same dialog. The reports keep
// their caption: they hold the recordings of both rows.
void TForm1::P2SelectButtonClick() {
    if (!Form2)
        return;
    Form2->SetFtpSession(&engine_->session(2));
    Form2->show();
    Form2->raise();
    Form2->activateWindow();
}

void TForm1::CreateServerSettingDialog() {
    Form2 = std::make_unique<TForm2>(*this, boxes());
    Form2->hide();
}

void TForm1::P1SelectButtonClick() {
    if (!Form2)
        return;
    Form2->SetFtpSession(&engine_->session(1));
    Form2->show();
    Form2->raise();
    Form2->activateWindow();
}

// The dialog's name and server go to the row whose Setup opened it.
void TForm1::setPostServer(const QString& server) {
    if (Form2 && Form2->EditedSession() == &engine_->session(2)) {
        row2Touched();
        P2ServerEdit->setText(server);
    } else {
        P1ServerEdit->setText(server);
    }
}

void TForm1::setPostName(const QString& name) {
    if (Form2 && Form2->EditedSession() == &engine_->session(2)) {
        row2Touched();
        P2NameEdit->setText(name);
    } else {
        P1NameEdit->setText(name);
    }
}
