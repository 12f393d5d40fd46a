#pragma once

#include "AppState.h"
#include "Clock.h"
#include "Conversion.h"
#include "CycleServices.h"
#include "DateTime.h"
#include "EngineConfig.h"
#include "FtpClient.h"
#include "FtpSession.h"
#include "History.h"
#include "MciInterpreter.h"
#include "MessageBoxes.h"
#include "NextDaySpace.h"
#include "NoticeListeners.h"
#include "Notifier.h"
#include "ProgrammeRunner.h"
#include "RecordBook.h"
#include "RecordingPipeline.h"
#include "RecordingQueue.h"
#include "RecordingRecord.h"
#include "Retention.h"
#include "RunMarker.h"
#include "Schedule.h"
#include "StartupRecovery.h"

#include <QObject>
#include <QSet>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class BusySleepLock;
class SoundLayerNotices;
class Mp3Player;
class Worker;

// The daily cycle, with no widget. The window and the headless service both
// drive it: they hand it the settings as plain values, call its operations
// for the user's clicks, and show what its signals report. It is a facade:
// the 100 ms tick, the state line, start-up and shutdown, monitoring,
// playback and the history are its own; each programme (any number, keyed by
// the N of its section [program<N>]) is a ProgrammeRunner that records into a
// capture of its own, and everything after a capture is the one
// RecordingPipeline's, one job at a time, so that no conversion or upload
// ever delays a start.
//
// Every recording has a durable record (see RecordingQueue) from its first
// second to its upload, so a run that starts after a crash, a power cut or a
// stop finishes what the last one left: a capture becomes a WAV, a WAV is
// converted, an MP3 is uploaded. The state line says "Recording" while any
// capture runs, else the step of this run's recording on the worker; work
// left from earlier runs in the background, never near a recording.
class CycleEngine : public QObject {
    Q_OBJECT

public:
    // The first report row: "Monitored on", Record, Upload, MP3 File.
    using Report = RecordingReport;
    // One recording as the report rows show it, from its record.
    using HistoryRow = ::HistoryRow;

    explicit CycleEngine(CycleServices services, QObject* parent = nullptr);
    ~CycleEngine() override;

    // --- what the user set, handed in when it changes ---
    // Everything at once, as the settings file holds it.
    void configure(const EngineConfig& config);
    // Programme 1 is the post's first row and is always on; another (any
    // number, keyed by the N of its section [program<N>]) records only while
    // it is active. All record in the one format of the Recording menu.
    void setPost(const PostTexts& post, int programme = 1);
    const PostTexts& post(int programme = 1) const;
    void setProgrammeActive(int programme, bool active);
    bool programmeActive(int programme) const;
    // The days a programme airs (every day unless set) and the sound input
    // it records (a source name; empty: the default input).
    void setWeekdays(int programme, const Weekdays& days);
    const Weekdays& weekdays(int programme) const;
    void setInput(int programme, const QString& input);
    const QString& input(int programme) const;
    void setRecordingFormat(RecordingFormat format);
    // The format the next recording is made in.
    RecordingFormat recordingFormat() const { return format_; }
    // How much wider than the programme its recording is, at each end (see
    // CycleServices::margins).
    ProgrammeSchedule::Margins margins() const { return margins_; }
    // The account a programme's uploads use (its name is also the
    // programme's name), set whole whenever the user changes it.
    void setAccount(int programme, const TFtpSession& account);
    const TFtpSession& account(int programme) const;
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

    // --- the state line and the tick ---
    // What the state line shows: Recording while any capture runs, else the
    // state set last (the stage of the recording on the stages, Waiting,
    // Idle, Playing).
    TAppState state() const { return AppState; }
    // One tick now: what the 100 ms timer calls from Start() to Shutdown().
    // A test that moves an injected clock ticks with this.
    void tick() { TimerTask(); }
    // Whether the timer gives ticks: not before Start() nor after
    // Shutdown(), and not while a stage has paused it.
    bool isTicking() const;
    // How often the timer ticks.
    std::chrono::milliseconds tickInterval() const;
    // A capture has stopped and its WAV is being finished off this thread;
    // the state line says Recording until it is whole.
    bool isFinishingARecording() const;

    // --- playback, while monitoring is off ---
    // Plays a recording's MP3 (a row's Play), the latest recording's when no
    // name is given. Only while Idle; else nothing.
    void play(const QString& mp3Name = {});
    // Ends the play under way; nothing when none is.
    void stopPlaying();
    // The latest recording's MP3 may be played (see playableChanged).
    bool playable() const { return playable_; }

    // Asks the sound layer for the input's level while recording. Only a run
    // that shows it asks: each level wakes this thread.
    void reportInputLevels();

    const Report& report() const { return history_->report(); }
    // Every recording this folder knows, newest first: the report rows. The
    // window reads a page at a time: years of recordings cost nothing.
    qint64 historySize() const;
    QList<HistoryRow> historyPage(qint64 first, qint64 count) const;
    QList<HistoryRow> history() const { return historyPage(0, historySize()); }
    // How the engine tells the user: the boxes and the status line.
    Notifier& notifier() const { return *notifier_; }
    // What the notifier says, kept for the user (the program folder's log).
    EventLog& eventLog() const { return listeners_->eventLog(); }
    MessageBoxes& boxes() const { return notifier_->boxes(); }
    // The clock's local time now (the tick's own, during a tick).
    QDateTime now() const;
    // A conversion, an upload or a publication is under way, in the
    // foreground or in the background.
    bool isWorking() const;
    // The login manager keeps the computer from sleeping for us.
    bool keepsTheComputerAwake() const;
    // Work that is not this run's recording on the state line (a retry, a
    // recovery, work whose monitoring was stopped) is under way.
    bool isBusyInBackground() const;
    // The waiting conversion or upload of the recording `id` (of every
    // recording, when empty) is tried now rather than at its next try: the
    // user mended the cause. Not during a recording nor just before one;
    // the status line says when. Returns how many were waiting.
    int retryNow(const QString& id = {});
    // An upload's connection is still open or saying goodbye.
    bool hasOpenBackgroundConnection() const;

signals:
    void stateChanged(TAppState state, const QString& text);
    void clockChanged(const QString& text);
    void nextActionChanged(const QString& text);
    void monitoringChanged(bool monitoring);
    void reportChanged();
    // The words of one of this run's recordings changed: each recording's
    // outcome, even when another's is the newest (programmes at once).
    void recordingReportChanged(const QString& id, const CycleEngine::Report& report);
    void historyChanged(); // a recording was added or moved on (see history())
    void playableChanged(bool playable); // the latest MP3 may be played
    void playingChanged(bool playing);   // PlayStop is available
    void ftpStatusChanged(const QString& text);
    void progressChanged(int maximum, int value);
    // The input's peak over the last tenth of a second, in dBFS, while a
    // recording captures (see reportInputLevels).
    void inputLevelChanged(double dbfs);
    // An upload learned something about the server that the programme's
    // profile keeps (account(programme).Transport): whoever owns the settings
    // file saves it.
    void transportMemoryChanged(int programme);

private:
    class PipelineHost;

    // Runs one handler: a failure it lets go is shown in the general error
    // box, and the cycle goes on.
    void RunHandler(const std::function<void()>& handler);

    // --- the tick, the state line and monitoring (CycleMonitor.cpp) ---
    TAppState AppState = Idle; // what state() says
    QTimer* Timer1 = nullptr;  // calls TimerTask every 100 ms
    void TimerTask();
    void SetAppState(TAppState state);
    void publishState(bool stateWasSet);
    void PauseTimer();
    void ResumeTimer();
    bool anyCapture() const;
    bool recordingIsNear() const;
    void showNextAction(const ProgrammeRunner::Next& next);
    void holdSleepLockWhileBusy();

    // --- the programmes (CycleEngine.cpp) ---
    // The programme `number`'s runner, made when the settings first name it.
    ProgrammeRunner& runner(int number);
    const ProgrammeRunner* findRunner(int number) const;
    // A programme the settings no longer hold goes once its capture is saved.
    void letGo(int number);
    void letGoOfLeavers();
    // The account of programme `number`'s uploads; a programme that left the
    // settings keeps the one it recorded with. Null when none is known.
    TFtpSession* accountOf(int number);
    QString uploadsHeldOf(int number) const;

    // --- captures, playback and the disk (CycleSound.cpp) ---
    void bindRunner(ProgrammeRunner& runner);
    void onCaptureSaved(const QString& id, qint64 wavBytes);
    void endPlayback();
    void setPlayable(bool playable);
    // `leaving`: bytes on that disk that go soon (a WAV once its MP3 is up).
    void checkSpaceForTheNextDay(qint64 leaving = 0);

    // --- start-up ---
    void recoverEarlierRuns();
    void archiveFinished();
    void dropVanishedWork();

    std::unique_ptr<Clock> clock_;
    std::unique_ptr<MciInterpreter> mci_;
    RecordingQueue queue_;
    Notifier* notifier_ = nullptr;
    NoticeListeners* listeners_ = nullptr; // the log, the desktop notices, the user's command
    History* history_ = nullptr;    // the report rows, and this run's words in them
    RecordBook* records_ = nullptr; // the records and the report's words, written as one
    std::unique_ptr<PipelineHost> pipelineHost_;
    RecordingPipeline* pipeline_ = nullptr; // everything after a capture
    Mp3Player* player_ = nullptr;
    SoundLayerNotices* sound_ = nullptr; // a failed capture, a kept file, the meter
    BusySleepLock* sleepLock_ = nullptr; // held while a recording is on its way
    RunMarker runMarker_;
    std::unique_ptr<StartupRecovery> recovery_; // what earlier runs left

    ProgrammeSchedule::Margins margins_;
    RecordingFormat format_{2, 44100};          // the format of the next recording
    std::map<int, ProgrammeRunner*> runners_;   // by number; children of the engine
    std::vector<ProgrammeRunner*> inOrder_;     // the same, for the looks of every tick
    std::map<int, TFtpSession> formerAccounts_; // of programmes that left the settings
    QSet<int> leaving_;                         // left the settings while capturing
    quint64 runnersLetGo_ = 0;                  // how many left the list so far

    bool started_ = false; // Start() was called
    bool monitoring_ = false;
    bool resuming_ = false;     // StartMonitoring() is called by ResumeMonitoring()
    TAppState setState_ = Idle; // the state set last; AppState unless a capture runs
    bool playable_ = false;
    // The programme whose recording is on the stages: the next-action line
    // keeps its end time until the cycle is back in Waiting; 0 when none.
    int lineHeldFor_ = 0;
    NextDaySpace nextDaySpace_;
    bool spaceCheckDue_ = false;
    qint64 shownClockSecond_ = -1;
    std::optional<ClockReading> tickReading_; // the clock as the tick under way read it
    mutable QDateTime tickNow_;               // the same as a local date-time, once asked for
    // The clock at the last tick that looked at the programmes.
    struct RunnersTick {
        ClockReading at;
        PauseClocks clocks;
    };
    std::optional<RunnersTick> lastRunnersTick_;
    ProgrammeRunner::Action shownNextAction_ = ProgrammeRunner::Action::None;
    qint64 shownNextActionMs_ = 0;
};
