#pragma once

#include "AppState.h"
#include "Clock.h"
#include "DateTime.h"
#include "FtpClient.h"
#include "FtpSession.h"
#include "MciInterpreter.h"
#include "MessageBoxes.h"
#include "Programme.h"
#include "RecordingRecord.h"
#include "RecordingQueue.h"
#include "Schedule.h"

#include <QObject>
#include <array>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <optional>

class BackgroundWorker;
class EarlierRuns;
class ConversionJob;
class QTimer;
class SleepInhibitor;

// What the engine is built with. Tests pass their own clock, boxes, sound
// layer and FTP port; an empty member means the real one.
struct CycleServices {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<MessageBoxes> boxes; // how failures and notices reach the user
    std::unique_ptr<MciInterpreter> mci; // the sound layer; the system's when empty
    quint16 ftpPort = 21;
    std::optional<FtpClient::Timeouts> ftpTimeouts;
    // The D-Bus bus where the login manager that keeps the computer awake
    // is; empty: the system bus.
    QString logindBus;
};

// The recording format of each quality preset (0 High, 1 Middle, 2 Low).
struct RecordingFormat {
    qint32 channels;
    qint32 samplesPerSec;
};
RecordingFormat RecordingFormatOf(quint8 recQuality);

// The daily cycle, with no widget: the 100 ms tick, the schedule check, the
// stages (record, convert, upload) and what keeps an unattended cycle going
// after a failure. The window and the headless service both drive it: they
// hand it the post and the server profile as plain values, call its
// operations for the user's clicks, and show what its signals report.
//
// Every recording has a durable record (see RecordingQueue) from its first
// second to its upload. Each stage writes the outcome to the record before
// the next action, so a run that starts after a crash, a power cut or a stop
// finishes what the last one left: a capture becomes a WAV, a WAV is
// converted, an MP3 is uploaded. The stages of the recording under way show
// in the state line; work left from earlier (a retry, a recovery) runs in the
// background, never near a recording.
//
// Two programmes (the post's rows) may record at the same time, each into a
// capture of its own. A finished capture goes on to the stages (convert,
// upload) at once when they are free, else it waits its turn: the stages work
// on one recording at a time, so the captures never wait for them. The state
// line says "Recording" while any capture runs, else the stage.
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

    // One recording as the report rows show it, from its record.
    struct HistoryRow {
        QString id;        // the record's
        int programme = 1; // the row of the post it was recorded for
        Report report;
        bool hasMp3 = false; // its MP3 is whole in the program directory
    };

    explicit CycleEngine(CycleServices services, QObject* parent = nullptr);
    ~CycleEngine() override;

    // --- what the user set, handed in when it changes ---
    // Programme 1 is the post's first row and is always on; programme 2, the
    // second row, records only while it is active. Both record in the one
    // format of the Recording menu.
    void setPost(const PostTexts& post, int programme = 1);
    const PostTexts& post(int programme = 1) const;
    void setProgrammeActive(int programme, bool active);
    bool programmeActive(int programme) const;
    void setRecordingFormat(RecordingFormat format);
    // The accounts the uploads use (the name is also the programme's name):
    // programme 1's and programme 2's.
    std::unique_ptr<TFtpSession> MainSession;
    std::unique_ptr<TFtpSession> SecondSession;
    TFtpSession& session(int programme) const;
    // A programme's uploads wait (in the queue) while `reason` is not empty:
    // a run with no password uploads nothing rather than log in without one.
    void holdUploads(const QString& reason, int programme = 1);

    // --- start-up and end of the run ---
    // Finishes what earlier runs left (see the class comment) and starts the
    // tick. Call once the post and the profile are in place: no tick runs
    // before. The engine is Idle until then.
    void Start();
    // The run ends: work under way is left, recorded, to the next run.
    void Shutdown();

    // --- monitoring ---
    void StartMonitoring();
    // Monitoring again after a run that ended without the user's say: a
    // programme still on is recorded for the rest of its window, and one that
    // passed while Tavrel was not running is reported.
    void ResumeMonitoring();
    void StopMonitoring();
    // Whether the previous run ended while monitoring without the user
    // choosing it (a crash, a power cut, a shutdown). Read before Start().
    bool wasMonitoringWhenLastEnded() const;
    // The user ended the run (Exit, the close box): the next start is idle.
    // Throws Failure when that cannot be written down.
    void userEndedTheRun();

    // --- the tick and its stages ---
    // What the state line shows: Recording while any capture runs, else the
    // state set last (the stage of the recording on the stages, Waiting,
    // Idle, Playing).
    TAppState AppState = Idle;
    QTimer* Timer1 = nullptr;
    void TimerTask();
    void SetAppState(TAppState state);
    TDateTime ScheduledStart(int programme = 1) const;
    TDateTime ScheduledEnd(int programme = 1) const;
    qint32 RecChannels = 2;
    qint32 RecSamplesPerSec = 44100;
    TDateTime StartMargin = TimeSpan(0, 0, 10);
    TDateTime EndMargin = TimeSpan(0, 0, 10);

    // --- playback of the latest MP3, while monitoring is off ---
    void File1PlayButtonClick();
    void PlayStopButtonClick();

    // --- upload progress, as the client reports it ---
    void IdFTP1WorkBegin(qint64 total);
    void IdFTP1WorkEnd();

    // Asks the sound layer for the input's level while recording. Only a run
    // that shows it asks: each level wakes this thread.
    void reportInputLevels();

    const Report& report() const { return report_; }
    // Every recording this folder knows, newest first: the report rows.
    QList<HistoryRow> history() const;
    // Plays a recording's MP3 (a row's Play), while monitoring is off.
    void PlayRecording(const QString& mp3Name);
    bool playable() const { return playable_; }
    // The records and the work they wait for.
    RecordingQueue& pendingUploads() { return queue_; }
    MessageBoxes& boxes() const { return *boxes_; }
    MciInterpreter& mci() { return *mci_; }
    Clock& clock() const { return *clock_; }
    FtpClient* IdFTP1 = nullptr;
    // The login manager keeps the computer from sleeping for us.
    bool keepsTheComputerAwake() const;
    // Work left from earlier (a conversion, an upload) is under way.
    bool isBusyInBackground() const;
    // A background upload's connection is still open or saying goodbye.
    bool hasOpenBackgroundConnection() const;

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
    void historyChanged(); // a recording was added or moved on (see history())
    void playableChanged(bool playable); // the latest MP3 may be played
    void playingChanged(bool playing);   // PlayStop is available
    void ftpStatusChanged(const QString& text);
    void progressChanged(int maximum, int value);
    // The input's peak over the last tenth of a second, in dBFS, while a
    // recording captures (see reportInputLevels).
    void inputLevelChanged(double dbfs);
    // An upload learned something about the server that the programme's
    // profile keeps (session(programme).Transport): whoever owns the settings
    // file saves it.
    void transportMemoryChanged(int programme);

protected:
    bool event(QEvent* event) override;

private:
    // --- the schedule (CycleMonitor.cpp) ---
    Programme& programme(int number) { return programmes_[number == 2 ? 1 : 0]; }
    const Programme& programme(int number) const { return programmes_[number == 2 ? 1 : 0]; }
    bool anyCapture() const;
    bool hasWorkOnTheStages(const Programme& p) const;
    void publishState(bool stateWasSet);
    void CheckStart(Programme& p);
    void CheckEnd(Programme& p);
    ProgrammeSchedule::Margins margins() const { return {StartMargin, EndMargin}; }
    void reportMissedWindows(Programme& p, TDateTime from, TDateTime to, const QString& why);
    void PauseTimer();
    void ResumeTimer();
    void markMonitoring(bool monitoring);
    void beatHeart();
    QDateTime now() const;
    enum class NextAction { None, Start, End };
    struct Upcoming {
        NextAction kind = NextAction::None;
        TDateTime when = 0;
    };
    void consider(Upcoming& nearest, NextAction kind, TDateTime when) const;
    void showNextAction(NextAction kind, TDateTime when);
    Upcoming upcoming_; // the nearest start or end, as the tick under way finds it

    // --- the recording under way (CycleSound.cpp) ---
    void MCISend(const QString& command);
    void StartRecording(Programme& p, TDateTime windowStart, TDateTime windowEnd,
                        const QString& note = {});
    void StopRecording(Programme& p);
    void stopCaptureByHand(Programme& p);
    void saveRecordingAtShutdown(Programme& p);
    void noteSleep(Programme& p, const QDateTime& from, const QDateTime& to);
    void takeNextCapturedToTheStages();
    void PlayMp3();
    void StopMp3();
    void MMMCINotify();
    void endPlayback();

    // --- conversion and upload of the recording under way ---
    void EncodeRecording();
    void onConverted(const QString& failure);
    void FtpConnect();
    void FtpChangeDir();
    void FtpUpload();
    void FtpDisconnect();
    void finishFtpStage(TAppState stage, std::exception_ptr failure, TAppState next);
    void closeFtpSession();
    void markStored(const QString& id);
    void markUploaded();
    void IdFTP1Status(FtpStatus status, const QString& text);
    void IdFTP1Work(qint64 count);
    FtpClient* makeFtpClient();
    void bindFtpClient();
    void bindSound();

    // --- records, recovery and background work (CycleRecovery.cpp) ---
    // The record of the recording on the stages; null between recordings.
    const RecordingRecord* current() const;
    void updateCurrent(const std::function<void(RecordingRecord&)>& change);
    void updateRecord(const QString& id, const std::function<void(RecordingRecord&)>& change);
    // The programme a record was made for; the first for one it cannot tell.
    const Programme& programmeOf(const RecordingRecord& r) const;
    void putRecord(const RecordingRecord& record);
    void StageFailed(TAppState stage, const QString& text);
    void leaveToTheQueue(const QString& uploadText);
    EarlierRuns earlierRuns();
    void recoverEarlierRuns();
    void dropVanishedWork();
    void TryPendingUpload();
    void bindBackgroundWorker();
    void abortBackgroundWork();
    void tellTagsNotWritten(const QString& why);
    void showPendingUploads();
    // CycleFtpTransport.cpp: the profile's transport memory and the clients.
    void keepTransportMemory(FtpClient* client);
    void connectToProfileServer(FtpClient* client, const Programme& p);
    bool recordingIsNear() const;

    void setReport(const QString& id, QString Report::*field, const QString& text);
    void setPlayable(bool playable);

    std::unique_ptr<Clock> clock_;
    std::unique_ptr<MessageBoxes> boxes_;
    std::unique_ptr<MciInterpreter> mci_;
    quint16 ftpPort_ = 21;
    std::optional<FtpClient::Timeouts> ftpTimeouts_;
    RecordingQueue queue_;
    ConversionJob* conversion_ = nullptr; // the recording under way's
    BackgroundWorker* background_ = nullptr; // work left from earlier
    SleepInhibitor* sleepLock_ = nullptr; // held while a recording is on its way
    void holdSleepLockWhileBusy();
    std::array<Programme, 2> programmes_;
    bool monitoring_ = false;
    TAppState setState_ = Idle; // the state set last; AppState unless a capture runs
    QString playFile_; // the MP3 a row's Play asked for
    // The report texts of this run's recordings, by record id: they say more
    // than the records while a recording is under way ("doing"). report_ is
    // the newest recording's, reportId_.
    std::map<QString, Report> live_;
    QString reportId_;
    Report report_;
    bool playable_ = false;
    int progressScale_ = 1; // bytes per progress step, for files beyond int
    int progressMaximum_ = 100;

    QString currentId_;           // the recording on the stages, if any
    std::deque<QString> waitingForTheStages_; // captures ended while the stages were busy
    bool closingSession_ = false; // the disconnect under way only cleans up
    bool convertingAfterStop_ = false;
    QDateTime lastHeartbeat_;
    qint64 shownClockSecond_ = -1;
    QDateTime tickNow_; // the clock as the tick under way read it
    NextAction shownNextAction_ = NextAction::None;
    qint64 shownNextActionMs_ = 0;
};
