#pragma once

#include "ProgrammesWindow.h"
#include "Schedule.h"
#include "SoundBackend.h"

#include <QDialog>
#include <array>
#include <functional>

class FtpConnectionTest;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// Every setting of one programme, and the two that hold for all of them. OK
// checks what was typed as Monitor Start and Setup check it; a programme that
// could not run is not handed back, and the dialog says why.
class ProgrammeEditor : public QDialog {
    Q_OBJECT
public:
    // `list`: every programme as it stands, for the names taken and the
    // settings of all; `programme` is the one edited (in the list or not).
    ProgrammeEditor(const ProgrammeList& list, const ProgrammeRowSettings& programme,
                    std::shared_ptr<CaptureBackend> sound, QWidget* parent = nullptr);
    ~ProgrammeEditor() override;

    // What the dialog holds, once accepted.
    const ProgrammeRowSettings& programme() const { return programme_; }
    std::optional<int> keepDays() const { return keepDays_; }
    const QString& notifyCommand() const { return notifyCommand_; }

    // Every sentence that keeps the typing from being saved; empty when OK may go.
    QStringList problems() const;
    // The feed's address as the engine makes it; empty without a web address.
    QString feedAddress() const;
    // The account test the Setup dialog runs, for its client's settings.
    FtpConnectionTest& connectionTest() { return *test_; }

    // What OK does once the typing passed the checks: saves it, false when
    // that failed (the dialog then stays open with what was typed).
    void setSave(std::function<bool()> save) { save_ = std::move(save); }
    void accept() override;
    void testClicked();
    void trustClicked();
    void chooseKeyFile();

    QLineEdit* NameEdit = nullptr;
    QCheckBox* ActiveCheckBox = nullptr;
    QLineEdit* StartDateEdit = nullptr;
    QLineEdit* StartTimeEdit = nullptr;
    QLineEdit* LenHourEdit = nullptr;
    QLineEdit* LenMinEdit = nullptr;
    std::array<QCheckBox*, 7> DayBoxes{}; // Monday .. Sunday
    QComboBox* InputBox = nullptr;
    QLineEdit* ServerEdit = nullptr;
    QLineEdit* UserNameEdit = nullptr;
    QLineEdit* PassWordEdit = nullptr;
    QLineEdit* UploadPathEdit = nullptr;
    QWidget* KeyFileRow = nullptr; // shown for an sftp:// server
    QLineEdit* KeyFileEdit = nullptr;
    QPushButton* KeyFileButton = nullptr;
    QLabel* KeyFileWarning = nullptr;
    QPushButton* TestButton = nullptr;
    QPlainTextEdit* TestLog = nullptr;
    QPushButton* TrustButton = nullptr;
    QLineEdit* WebAddressEdit = nullptr;
    QLineEdit* FeedAddressEdit = nullptr;
    QLineEdit* KeepOnServerEdit = nullptr;
    QLineEdit* KeepDaysEdit = nullptr;
    QLineEdit* NotifyCommandEdit = nullptr;
    QLabel* ProblemLabel = nullptr;
    QPushButton* OkButton = nullptr;

private:
    void fillInputs(const std::optional<QList<SoundInput>>& inputs);
    void askForInputs();
    // Offers to trust the certificate or host key the test or an upload refused.
    void offer(const QString& fingerprint);
    void showServerKind();
    void showKeyFileWarning();
    void showFeedAddress();
    PostTexts post() const;
    // The transport memory for the server now typed: the programme's for
    // its own server, a fresh one for another.
    FtpTransportMemory& transportForServer();

    QFormLayout* whereForm_ = nullptr;
    ProgrammeList list_;
    ProgrammeRowSettings programme_;
    std::optional<int> keepDays_;
    QString notifyCommand_;
    std::shared_ptr<CaptureBackend> sound_;
    FtpConnectionTest* test_ = nullptr;
    FtpTransportMemory transport_;
    QString transportServer_;
    std::function<bool()> save_;
    QString offered_; // the certificate or host key TrustButton would trust
};
