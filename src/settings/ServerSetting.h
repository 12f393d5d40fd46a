#pragma once

#include "FtpSession.h"

#include <QWidget>
#include <map>

class FtpConnectionTest;
class MessageBoxes;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// What the server setting dialog needs from the main window. The main window
// implements it; the dialog knows nothing else about it.
class ServerSettingHost {
public:
    virtual ~ServerSettingHost() = default;
    // Sets the server field of the post row whose profile the dialog edits
    // (see TForm2::EditedSession); its change handler copies a changed text
    // into the profile.
    virtual void setPostServer(const QString& server) = 0;
    // Sets that row's name field, likewise.
    virtual void setPostName(const QString& name) = 0;
    // Writes the settings file; throws Failure when it cannot.
    virtual void SaveSettings() = 0;
};

// The server setting dialog: a small modeless window that edits the server
// profile. It is created hidden at start and lives until the program ends;
// closing it by the window frame hides it without storing anything.
class TForm2 : public QWidget {
    Q_OBJECT
public:
    TForm2(ServerSettingHost& host, MessageBoxes& boxes, QWidget* parent = nullptr);

    // Binds the dialog to a profile (not owned) and fills the edits from it.
    void SetFtpSession(TFtpSession* session);
    // Copies the edits into the bound profile, mirrors name and server into the
    // main window and saves the settings. Lets a Failure of the save through.
    void CommitFtpSession();

    void SaveButtonClick();
    void CloseButtonClick();
    // Logs in with what the dialog holds (nothing is saved), changes to the
    // path, stores and deletes a small file; the steps and the outcome show
    // in TestLog, which opens below the buttons. Each profile bound has its
    // own log: another profile's test is not shown with this one.
    void TestButtonClick();
    // Trusts the certificate the test or the last upload refused, and tests
    // again; the trust is stored with the profile at the next Save or Close.
    void TrustButtonClick();
    // The test under way, for its client's settings (tests set TLS and time-outs).
    FtpConnectionTest& connectionTest() { return *test_; }

    TFtpSession* EditedSession() const { return EditedSession_; }

    QLineEdit* ItemNameEdit;
    QLineEdit* ServerEdit;
    QLineEdit* UserNameEdit;
    QLineEdit* PassWordEdit;
    QLineEdit* UploadPathEdit;
    QLineEdit* WebAddressEdit;
    QPushButton* SaveButton;
    QPushButton* CloseButton;
    QPushButton* TestButton;
    QPlainTextEdit* TestLog = nullptr;
    QPushButton* TrustButton = nullptr;

private:
    // Commits; a failed save is shown in the general error box. True on success.
    bool commitReportingFailure();

    void showTestArea();
    void hideTestArea();
    void layOutTestArea();
    void appendTestLine(const QString& text);
    static QString offerText(const QString& fingerprint);
    void resizeEvent(QResizeEvent* event) override;
    static constexpr int kMargin = 10;
    // The web address's row below the path, the buttons, and the test area
    // below them.
    static constexpr int kWebTop = 213;
    static constexpr int kButtonTop = 252;
    static constexpr int kTestTop = kButtonTop + 44;
    static constexpr int kTrustRowHeight = 41; // the trust button and the margins around it
    // The dialog's size when the test area first opens.
    static constexpr QSize kTestAreaSize{560, 484};
    bool testAreaOpened_ = false;
    void offerCertificate(const QString& fingerprint);
    // The transport memory for the server now in ServerEdit: the profile's
    // for its own server, a fresh one for another.
    FtpTransportMemory& transportForEditedServer();

    ServerSettingHost& host_;
    MessageBoxes& boxes_;
    TFtpSession* EditedSession_ = nullptr;
    FtpConnectionTest* test_;
    // What the dialog's tests learned, and for which server; it reaches the
    // profile at the commit.
    FtpTransportMemory transport_;
    QString transportServer_;
    bool transportTouched_ = false;
    QString offered_; // the certificate TrustButton would trust
    // Whose test runs, and the logs of the profiles not on show.
    const TFtpSession* testedSession_ = nullptr;
    std::map<const TFtpSession*, QString> keptLogs_;
};
