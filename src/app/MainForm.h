#pragma once

#include "AppState.h"
#include "Clock.h"
#include "DateTime.h"
#include "FtpClient.h"
#include "FtpSession.h"
#include "MciInterpreter.h"
#include "MemIniFile.h"
#include "MessageBoxes.h"
#include "PendingUploads.h"
#include "Schedule.h"
#include "SecretStore.h"
#include "ServerSetting.h"

#include <QMainWindow>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QTimer;

// What the main window is built with. Tests pass their own clock, boxes and
// program location; an empty member means the real one.
struct MainFormServices {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<MessageBoxes> boxes;
    QString executablePath;              // moves the program directory and the settings file
    std::unique_ptr<MciInterpreter> mci; // the sound layer; the system's when empty
    quint16 ftpPort = 21;
    std::optional<FtpClient::Timeouts> ftpTimeouts;
    std::unique_ptr<SecretStore> secrets; // the desktop's secret service when empty
};

// The main window. Its method names are the program's own; the state that the
// cycle shares between them lives in members named like the module variables
// they stand for, so that a test can build a fresh window twice in a process.
class TForm1 : public QMainWindow, public ServerSettingHost {
    Q_OBJECT

public:
    explicit TForm1(MainFormServices services = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // --- state shared by the cycle ---
    TAppState AppState = TAppState(0);
    qint32 RecChannels = 0;
    qint32 RecSamplesPerSec = 0;
    quint8 RecQuality = 0;
    quint8 ActionMode = 0;
    TDateTime StartMargin = 0;
    TDateTime EndMargin = 0;
    std::unique_ptr<TFtpSession> MainSession;
    std::unique_ptr<MemIniFile> SettingsFile;
    // The server setting dialog, made hidden at start-up right after this window.
    std::unique_ptr<TForm2> Form2;
    // The converter's exit code of the latest conversion (-1: not started).
    int LastConverterExitCode = 0;

    // --- start-up and shutdown ---
    void FormCreate();
    void FormDestroy();
    void CreateServerSettingDialog();
    void ExitClick();
    // Closes the window at a shutdown or logout (SIGTERM, SIGHUP), when no one
    // is there to read a box: what goes wrong at the end goes to stderr.
    void CloseAtShutdown();

    // --- recording and action menus ---
    void SelectQualityHigh();
    void SelectQualityMiddle();
    void SelectQualityLow();
    void SelectActionRecOnly();
    void SelectActionRecEnc();
    void SelectActionRecEncUpload();

    // --- schedule and monitoring cycle ---
    TDateTime ScheduledStart() const;
    TDateTime ScheduledEnd() const;
    void SetAppState(TAppState state);
    void ShowAppState(const QString& text);
    void TimerTask();
    void StartMonitoring();
    void StopMonitoring();
    void MonitorStartButtonClick();
    void MonitorStopButtonClick();
    void CheckStart();
    void CheckEnd();
    void PauseTimer();
    void ResumeTimer();

    // --- stages of the cycle ---
    void MCISend(const QString& command);
    void StartRecording();
    void StopRecording();
    QString MakeMp3FileName();
    void EncodeRecording();
    void FtpConnect();
    void FtpChangeDir();
    void FtpUpload();
    void FtpDisconnect();

    // --- settings ---
    void LoadSettings();
    void SaveSettings() override;
    void setPostServer(const QString& server) override;
    void setPostName(const QString& name) override;
    void ShowReportsCaption();
    void P1NameEditChange();
    void P1ServerEditChange();
    void P2SelectButtonClick();
    void P1SelectButtonClick();

    // --- upload status and progress ---
    void IdFTP1Status(FtpStatus status, const QString& text);
    void IdFTP1WorkBegin(qint64 total);
    void IdFTP1Work(qint64 count);
    void IdFTP1WorkEnd();

    // --- playback ---
    void File1PlayButtonClick();
    void PlayStopButtonClick();
    void MMMCINotify();
    void PlayMp3();
    void StopMp3();

    // --- recovery: what keeps an unattended cycle going after a failure ---
    // Reports a failed stage once, closes what it left open and brings the
    // cycle back to where the next scheduled recording starts on time.
    void StageFailed(TAppState stage, const QString& text);
    // Tries a pending upload whose time has come, when no recording is near.
    void TryPendingUpload();
    PendingUploads& pendingUploads() { return *pending_; }
    MciInterpreter& mci() { return *mci_; }
    FtpClient* IdFTP1 = nullptr;
    FtpClient* RetryFtp = nullptr; // a second client for pending uploads

    Clock& clock() const { return *clock_; }
    MessageBoxes& boxes() const { return *boxes_; }
    // Runs one handler: a failure it lets go is shown in the general error box
    // and the program goes on.
    void RunHandler(const std::function<void()>& handler);
    // The same, with the failure's text handed to `onFailure` instead.
    void RunHandler(const std::function<void()>& handler,
                    const std::function<void(const QString&)>& onFailure);

    // --- controls (named as the program names them) ---
    QPushButton* MonitorStartButton = nullptr;
    QPushButton* MonitorStopButton = nullptr;
    QLabel* AppStateLabel = nullptr;
    QLabel* CurrentTimeLabel = nullptr;
    QLabel* NextActionTimeLabel = nullptr;
    QGroupBox* MonitorListGroupBox = nullptr;
    QCheckBox* P1ActiveCheckBox = nullptr;
    QLineEdit* P1StartTimeEdit = nullptr;
    QLineEdit* P1LenHourEdit = nullptr;
    QLineEdit* P1LenMinEdit = nullptr;
    QLineEdit* P1StartDateEdit = nullptr;
    QLineEdit* P1NameEdit = nullptr;
    QLineEdit* P1TimerIdEdit = nullptr;
    QLineEdit* P1ServerEdit = nullptr;
    QPushButton* P1SelectButton = nullptr;
    QCheckBox* P2ActiveCheckBox = nullptr;
    QLineEdit* P2StartTimeEdit = nullptr;
    QLineEdit* P2LenHourEdit = nullptr;
    QLineEdit* P2LenMinEdit = nullptr;
    QLineEdit* P2StartDateEdit = nullptr;
    QLineEdit* P2NameEdit = nullptr;
    QLineEdit* P2TimerIdEdit = nullptr;
    QLineEdit* P2ServerEdit = nullptr;
    QPushButton* P2SelectButton = nullptr;
    QGroupBox* DetailGroupBox = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* File1DateEdit = nullptr;
    QLineEdit* File1RecordEdit = nullptr;
    QLineEdit* File1UploadEdit = nullptr;
    QLineEdit* File1EncodedEdit = nullptr;
    QPushButton* File1PlayButton = nullptr;
    QLineEdit* Edit11 = nullptr;
    QLineEdit* Edit12 = nullptr;
    QLineEdit* Edit13 = nullptr;
    QLineEdit* Edit14 = nullptr;
    QPushButton* File2PlayButton = nullptr;
    QScrollBar* ScrollBar1 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* ActionModeText = nullptr;
    QProgressBar* FtpWorkProgressBar = nullptr;
    QLabel* FtpStatusLabel = nullptr;
    QPushButton* PlayStopButton = nullptr;
    QLabel* StaticText1 = nullptr;
    QTimer* Timer1 = nullptr;

    QAction* Exit1 = nullptr;
    QAction* RecordingHighItem = nullptr;
    QAction* RecordingMiddleItem = nullptr;
    QAction* RecordingLowItem = nullptr;
    QAction* RecOnlyItem = nullptr;
    QAction* RecEncItem = nullptr;
    QAction* RecEncUploadItem = nullptr;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void bindFtpClient();
    void bindSound();
    void endPlayback();
    void markUploaded();
    void closeFtpSession();
    void finishFtpStage(TAppState stage, std::exception_ptr failure, TAppState next);
    void showPendingUploads();
    void abortRetryUpload();
    void bindRetryClient();
    FtpClient* makeFtpClient();
    void keepUnconvertedRecording(const QString& uploadText);
    void keepInterruptedRecording();
    bool recordingIsNear() const;
    void buildMenu();
    PostTexts postTexts() const;

    std::unique_ptr<Clock> clock_;
    std::unique_ptr<MessageBoxes> boxes_;
    std::unique_ptr<SecretStore> secrets_;
    std::unique_ptr<MciInterpreter> mci_;
    std::unique_ptr<PendingUploads> pending_;
    quint16 ftpPort_ = 21;
    std::optional<FtpClient::Timeouts> ftpTimeouts_;
    int progressScale_ = 1;       // bytes per progress step, for files beyond int
    QString retryName_;           // the pending upload under way, if any
    bool closingSession_ = false; // the disconnect under way only cleans up
    bool closedAtShutdown_ = false;
    // The window of the recording under way, as it stood when it began, and
    // the start that began it (see CheckStart and CheckEnd).
    TDateTime startedFor_ = 0;
    TDateTime recordingEnd_ = 0;
    QDateTime lastWaitingTick_; // the clock at the last tick in Waiting
    bool startSkippedByClockChange(const QDateTime& lastTick, const QDateTime& now);
};
