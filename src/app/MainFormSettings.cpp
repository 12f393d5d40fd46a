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
#include <algorithm>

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

    settings_ = readProgramSettings(*SettingsFile);
    if (const auto quality = recQualityFromRecMode(settings_.RecMode))
        RecQuality = *quality;
    if (const auto mode = actionModeFromStored(settings_.ActionMode)) {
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
    engine_->configure(EngineConfigFrom(settings_));
    // A file without the second programme leaves its row as built, unticked.
    showPostRows(false);

    connect(engine_.get(), &CycleEngine::transportMemoryChanged, this,
            &TForm1::SaveLearnedTransport, Qt::UniqueConnection);

    // The recordings need no password and start on time; a programme's
    // uploads wait in the pending uploads until its password is known.
    for (const ProgrammeRowSettings& row : settings_.Programmes)
        awaitPassword(row.Number, row.PasswordFrom);
    if (unreadable)
        boxes().showError(*unreadable);
    for (const QString& broken : SettingsFile->BrokenValues())
        boxes().showError(broken);
    for (const QString& notice : WeekdaysNotices(settings_))
        boxes().showMessage(notice);
    for (const Notice& notice :
         SettingsNotices(settings_, QDir::toNativeSeparators(SettingsFilePath())))
        engine_->notifier().tell(notice);
}

void TForm1::showPostRows(bool secondRemoved) {
    const ProgrammeRowSettings& first = settings_.first();
    P1NameEdit->setText(first.Session.Name);
    P1ServerEdit->setText(first.Session.Server);
    P1StartTimeEdit->setText(first.StartTime);
    P1LenHourEdit->setText(first.LengthHour);
    P1LenMinEdit->setText(first.LengthMin);
    P1StartDateEdit->setText(first.StartDate);
    loadRowChoices(1, first.Weekdays, first.Input);
    const ProgrammeRowSettings* second = settings_.programme(2);
    if (!second && !secondRemoved)
        return;
    const ProgrammeRowSettings& shown = second ? *second : unsetSecondRow_;
    P2NameEdit->setText(shown.Session.Name);
    P2ServerEdit->setText(shown.Session.Server);
    P2StartTimeEdit->setText(shown.StartTime);
    P2LenHourEdit->setText(shown.LengthHour);
    P2LenMinEdit->setText(shown.LengthMin);
    P2StartDateEdit->setText(shown.StartDate);
    P2ActiveCheckBox->setChecked(shown.Active);
    loadRowChoices(2, shown.Weekdays, shown.Input);
}

ProgrammeRowSettings* TForm1::programmeRow(int programme) {
    if (ProgrammeRowSettings* row = settings_.programme(programme))
        return row;
    return programme == 2 ? &unsetSecondRow_ : nullptr;
}

void TForm1::accountChanged(int programme) {
    if (const ProgrammeRowSettings* row = programmeRow(programme))
        engine_->setAccount(programme, row->Session);
}

void TForm1::takePostRows() const {
    const auto take = [this](ProgrammeRowSettings& row, int programme) {
        const PostTexts post = postTexts(programme);
        row.StartDate = post.startDate;
        row.StartTime = post.startTime;
        row.LengthHour = post.lengthHour;
        row.LengthMin = post.lengthMin;
        const RowChoices& choices = rowChoices(programme);
        row.Weekdays = choices.weekdays;
        row.Input = choices.input;
    };
    take(settings_.first(), 1);
    if (ProgrammeRowSettings* second = settings_.programme(2)) {
        take(*second, 2);
        second->Active = P2ActiveCheckBox->isChecked();
    }
    settings_.RecMode = recModeFromRecQuality(RecQuality);
    settings_.ActionMode = storedActionMode(ActionMode);
}

const ProgramSettings& TForm1::settings() const {
    takePostRows();
    return settings_;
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
    // A programme removed while its password was read has none to take.
    if (ProgrammeRowSettings* row = programmeRow(programme)) {
        // A password typed into Setup while the read was under way is the newer one.
        if (row->Session.Password.isEmpty()) {
            row->Session.Password = password.text;
            accountChanged(programme);
            const auto edited = setupAccounts_.find(programme);
            if (edited != setupAccounts_.end() && Form2 && Form2->isVisible() &&
                Form2->EditedSession() == &edited->second) {
                if (edited->second.Password.isEmpty())
                    edited->second.Password = password.text;
                QLineEdit* shown = Form2->PassWordEdit;
                if (shown->text().isEmpty() && !shown->isModified())
                    shown->setText(password.text);
            }
        }
        row->PasswordFrom = password.from;
    }
    // Without a secret storage the uploads go with what the profile has, as
    // they always did; the user is told once.
    engine_->holdUploads(QString(), programme);
    if (const auto reason = secrets_->TakeUnavailableNotice())
        boxes().showMessage(noSecretStorageText(*reason));
}

void TForm1::SaveLearnedTransport(int programme) {
    // The engine's account holds what its uploads learned; the window's
    // copy takes it, so that the next account handed over keeps it.
    if (ProgrammeRowSettings* row = programmeRow(programme))
        row->Session.Transport = engine_->account(programme).Transport;
    // A second row the file does not keep yet gets its section with the
    // next full save, not from an upload.
    if (!SettingsFile || !settings_.programme(programme))
        return;
    try {
        saveTransportMemory(*SettingsFile, settings_.programme(programme)->Session.Transport,
                            programme);
    } catch (const Failure& failure) {
        boxes().showError(failure.text());
    }
}

void TForm1::SaveSettings() {
    if (!SettingsFile)
        return; // the window never got as far as loading
    takePostRows();
    // A password not read yet is not written: the secret storage keeps what
    // it holds rather than take the empty one the profile still has.
    writeProgramSettings(*SettingsFile, *secrets_, settings_, this,
                         [this](const SecretStorageNotice& notice) {
                             if (notice.text)
                                 boxes().showMessage(*notice.text);
                         });
}

void TForm1::applySettings(const ProgramSettings& edited) {
    RunHandler([&] {
        takePostRows();
        const QList<int> before = settings_.numbers();
        ProgramSettings next = edited;
        if (!next.programme(1))
            next.Programmes.push_back(settings_.first());
        // Programme 1 first, then the others in the order of their numbers.
        std::stable_sort(next.Programmes.begin(), next.Programmes.end(),
                         [](const auto& a, const auto& b) { return a.Number < b.Number; });
        next.first().Active = true;
        next.RecMode = settings_.RecMode;
        next.ActionMode = settings_.ActionMode;
        settings_ = std::move(next);
        const bool secondRemoved = before.contains(2) && !settings_.programme(2);
        if (secondRemoved)
            unsetSecondRow_ = UnsetSecondRow();
        if (SettingsFile)
            for (const int number : before)
                if (!settings_.programme(number))
                    removeProgramme(*SettingsFile, *secrets_, number);
        showPostRows(secondRemoved);
        engine_->configure(EngineConfigFrom(settings_));
        SaveSettings();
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
    programmeRow(1)->Session.Name = P1NameEdit->text();
    accountChanged(1);
}

void TForm1::P1ServerEditChange() {
    programmeRow(1)->Session.Server = P1ServerEdit->text();
    accountChanged(1);
    P1ServerEdit->setToolTip(P1ServerEdit->text()); // the field shows its beginning only
}

void TForm1::P2NameEditChange() {
    programmeRow(2)->Session.Name = P2NameEdit->text();
    accountChanged(2);
}

void TForm1::P2ServerEditChange() {
    programmeRow(2)->Session.Server = P2ServerEdit->text();
    accountChanged(2);
    P2ServerEdit->setToolTip(P2ServerEdit->text());
}

void TForm1::CreateServerSettingDialog() {
    Form2 = std::make_unique<TForm2>(*this, boxes());
    Form2->hide();
}

// The dialog edits a copy of the programme's account, one for each
// programme, which its commit hands back (see takeSetupAccount).
void TForm1::openSetup(int programme) {
    const ProgrammeRowSettings* row = programmeRow(programme);
    if (!Form2 || !row)
        return;
    TFtpSession& account = setupAccounts_[programme];
    account = row->Session;
    Form2->SetFtpSession(&account);
    Form2->show();
    Form2->raise();
    Form2->activateWindow();
}

void TForm1::P1SelectButtonClick() {
    openSetup(1);
}

// The second programme's own account, in the same dialog. The reports keep
// their caption: they hold the recordings of both rows.
void TForm1::P2SelectButtonClick() {
    openSetup(2);
}

int TForm1::setupProgramme() const {
    if (Form2)
        for (const auto& [programme, account] : setupAccounts_)
            if (Form2->EditedSession() == &account)
                return programme;
    return 0;
}

int TForm1::takeSetupAccount() {
    const int programme = setupProgramme();
    if (programme == 2)
        row2Touched();
    if (ProgrammeRowSettings* row = programmeRow(programme)) {
        row->Session = setupAccounts_[programme];
        accountChanged(programme);
    }
    return programme;
}

// The dialog's name and server go to the row whose Setup opened it, with
// the rest of the account the dialog committed.
void TForm1::setPostServer(const QString& server) {
    const int programme = takeSetupAccount();
    if (programme == 2)
        P2ServerEdit->setText(server);
    else if (programme == 1)
        P1ServerEdit->setText(server);
}

void TForm1::setPostName(const QString& name) {
    const int programme = takeSetupAccount();
    if (programme == 2)
        P2NameEdit->setText(name);
    else if (programme == 1)
        P1NameEdit->setText(name);
}
