#pragma once

#include "AppState.h"
#include "Clock.h"
#include "DateTime.h"
#include "FtpClient.h"
#include "FtpSession.h"
#include "MciInterpreter.h"
#include "MessageBoxes.h"
#include "PendingUploads.h"
#include "Schedule.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

// What the engine is built with. Tests pass their own clock, boxes, sound
// layer and FTP port; an empty member means the real one.
struct CycleServices {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<MessageBoxes> boxes; // how failures and notices reach the user
    std::unique_ptr<MciInterpreter> mci; // the sound layer; the system's when empty
    quint16 ftpPort = 21;
    std::optional<FtpClient::Timeouts> ftpTimeouts;
};

// The recording format of each quality preset (0 High, 1 Middle, 2 Low).
struct RecordingFormat {
    qint32 channels;
    qint32 samplesPerSec;
};
RecordingFormat RecordingFormatOf(quint8 recQuality);

// What the box after a silent or broken recording says: "The recording of
// <name> on <date> was silent from 09:31 to 10:00." (times of day, from the
// recording's start plus the verdict's offsets).
QString RecordingVerdictText(const QString& name, const QDateTime& start,
                             const RecordingVerdict& verdict);

// The daily cycle, with no widget: the 100 ms tick, the schedule check, the
// stages (record, convert, upload) and what keeps an unattended cycle going
// after a failure (recovery, pending uploads and their retry). The window and
// the headless service both drive it: they hand it the post and the server
// profile as plain values, call its operations for the user's clicks, and
// show what its signals report. Its method names are the program's own; the
// state the stages share lives in members named like the module variables
// they stand for.
class CycleEngine : public QObject {
    Q_OBJECT

public:
    // The first report row: "Monitored on", Record, Upload, MP3 File.
    struct Report {
        QString date;
        QString record;
        QString upload;
        QString mp3Name;
    };

    explicit CycleEngine(CycleServices services, QObject* parent = nullptr);
    ~CycleEngine() override;

    // --- state shared by the stages ---
    TAppState AppState = TAppState(0);
    qint32 RecChannels = 2;
    qint32 RecSamplesPerSec = 44100;
    TDateTime StartMargin = TimeSpan(0, 0, 10);
    TDateTime EndMargin = TimeSpan(0, 0, 10);
    std::unique_ptr<TFtpSession> MainSession;
    // The converter's exit code of the latest conversion (-1: not started).
    int LastConverterExitCode = 0;
    // The tick. It runs from Start() on; a stage pauses it while it waits.
    QTimer* Timer1 = nullptr;

    // --- what the user set, handed in when it changes ---
    void setPost(const PostTexts& post) { post_ = post; }
    const PostTexts& post() const { return post_; }
    void setRecordingFormat(RecordingFormat format);
    // Uploads wait (in the pending list) while `reason` is not empty: a run
    // with no password uploads nothing rather than log in without one.
    void holdUploads(const QString& reason) { uploadsHeld_ = reason; }

    // --- start-up and end of the run ---
    // Keeps what an earlier run could not finish (a recording cut short,
    // uploads still to be made) and starts the tick. Call once the post and
    // the profile are in place: no tick runs before.
    void Start();
    // The run ends: an upload this run can no longer make is left to the next.
    void Shutdown();

    // --- the cycle ---
    TDateTime ScheduledStart() const;
    TDateTime ScheduledEnd() const;
    void SetAppState(TAppState state);
    void TimerTask();
    void StartMonitoring();
    void StopMonitoring();
    void CheckStart();
    void CheckEnd();
    void PauseTimer();
    void ResumeTimer();

    // --- stages ---
    void MCISend(const QString& command);
    void StartRecording();
    void StopRecording();
    QString MakeMp3FileName();
    void EncodeRecording();
    void FtpConnect();
    void FtpChangeDir();
    void FtpUpload();
    void FtpDisconnect();

    // --- upload status and progress ---
    void IdFTP1Status(FtpStatus status, const QString& text);
    void IdFTP1WorkBegin(qint64 total);
    void IdFTP1Work(qint64 count);
    void IdFTP1WorkEnd();

    // --- playback of the latest MP3, while monitoring is off ---
    void File1PlayButtonClick();
    void PlayStopButtonClick();
    void MMMCINotify();
    void PlayMp3();
    void StopMp3();

    // --- recovery ---
    // Reports a failed stage once, closes what it left open and brings the
    // cycle back to where the next scheduled recording starts on time.
    void StageFailed(TAppState stage, const QString& text);
    // Tries a pending upload whose time has come, when no recording is near.
    void TryPendingUpload();

    // --- monitoring across runs ---
    // Whether the previous run ended while monitoring without the user
    // choosing it (a crash, a power cut, a shutdown). Read before Start().
    bool wasMonitoringWhenLastEnded() const;
    // The user ended the run (Exit, the close box): the next start is idle.
    void userEndedTheRun();

    // Asks the sound layer for the input's level while recording. Only a run
    // that shows it asks: each level wakes this thread.
    void reportInputLevels();

    const Report& report() const { return report_; }
    bool playable() const { return playable_; }
    PendingUploads& pendingUploads() { return *pending_; }
    MciInterpreter& mci() { return *mci_; }
    Clock& clock() const { return *clock_; }
    MessageBoxes& boxes() const { return *boxes_; }
    FtpClient* IdFTP1 = nullptr;
    FtpClient* RetryFtp = nullptr; // a second client for pending uploads

    // Runs one handler: a failure it lets go is shown in the general error
    // box (or handed to `onFailure`), and the cycle goes on.
    void RunHandler(const std::function<void()>& handler);
    void RunHandler(const std::function<void()>& handler,
                    const std::function<void(const QString&)>& onFailure);

signals:
    void stateChanged(TAppState state, const QString& text);
    void clockChanged(const QString& text);
    void nextActionChanged(const QString& text);
    void monitoringChanged(bool monitoring);
    void reportChanged();
    void playableChanged(bool playable); // the latest MP3 may be played
    void playingChanged(bool playing);   // PlayStop is available
    void ftpStatusChanged(const QString& text);
    void progressChanged(int maximum, int value);
    // The input's peak over the last tenth of a second, in dBFS, while a
    // recording captures (see reportInputLevels).
    void inputLevelChanged(double dbfs);
    // An upload learned something about the server that the profile keeps
    // (MainSession->Transport): whoever owns the settings file saves it.
    void transportMemoryChanged();

protected:
    bool event(QEvent* event) override;

private:
    void setReport(QString Report::*field, const QString& text);
    void setPlayable(bool playable);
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
    // CycleFtpTransport.cpp: the profile's transport memory and the clients.
    void keepTransportMemory(FtpClient* client);
    void connectToProfileServer(FtpClient* client);
    void keepUnconvertedRecording(const QString& uploadText);
    void keepInterruptedRecording();
    bool recordingIsNear() const;
    bool startSkippedByClockChange(TDateTime before, TDateTime now);
    void markMonitoring(bool monitoring);

    std::unique_ptr<Clock> clock_;
    std::unique_ptr<MessageBoxes> boxes_;
    std::unique_ptr<MciInterpreter> mci_;
    std::unique_ptr<PendingUploads> pending_;
    quint16 ftpPort_ = 21;
    std::optional<FtpClient::Timeouts> ftpTimeouts_;
    PostTexts post_;
    QString uploadsHeld_;
    Report report_;
    bool playable_ = false;
    int progressScale_ = 1; // bytes per progress step, for files beyond int
    int progressMaximum_ = 100;
    QString retryName_;           // the pending upload under way, if any
    bool closingSession_ = false; // the disconnect under way only cleans up
    // The window of the recording under way, as it stood when it began, and
    // the start that began it (see CheckStart and CheckEnd).
    TDateTime startedFor_ = 0;
    TDateTime recordingEnd_ = 0;
    // The wall clock and its offset from UTC at the last tick in Waiting.
    struct WallTick {
        TDateTime wall;
        int utcOffset;
    };
    std::optional<WallTick> lastWaitingTick_;
    qint64 shownClockSecond_ = -1;
    QDateTime tickNow_; // the clock as the tick under way read it
    QDateTime recordingStartedAt_;
    QDateTime now() const;
    enum class NextAction { None, Start, End };
    NextAction shownNextAction_ = NextAction::None;
    qint64 shownNextActionMs_ = 0;
    void showNextAction(NextAction kind, TDateTime when);
};
