#pragma once

#include "AppState.h"
#include "Conversion.h"
#include "FtpSession.h"
#include "RecordingRecord.h"
#include "Retention.h"
#include "Worker.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <optional>

class Clock;
class RecordBook;

// Everything after a capture, for every programme: the one Worker, the order
// of its jobs (convert, upload, then the programme's feed and what leaves the
// server, and the local copies that go), which recording goes next, how each
// job ended, written to the record and the report in one call, and what the
// servers hold (published.state). This run's recordings go first, in the
// order their captures ended, with their steps on the state line; work left
// from earlier (a retry, a recording found at start-up, one whose monitoring
// was stopped) follows in the background, never during a recording nor just
// before one.
class RecordingPipeline : public QObject {
    Q_OBJECT
public:
    // What the pipeline asks of whoever runs it (the engine; a test's own).
    class Host {
    public:
        virtual ~Host() = default;
        // The state set last on the state line, and a new one for it.
        virtual TAppState stateSet() const = 0;
        virtual void setState(TAppState state) = 0;
        virtual bool anyCapture() const = 0;
        // A recording starts within the quiet before it: no background work.
        virtual bool recordingIsNear() const = 0;
        // The account of programme `number`'s uploads; null when none is known.
        virtual TFtpSession* accountOf(int number) = 0;
        // Why programme `number`'s uploads wait; empty when they go.
        virtual QString uploadsHeldOf(int number) const = 0;
        // Whether programme `number` is configured (its feed is published).
        virtual bool isConfigured(int number) const = 0;
        // The work a record names is gone from the disk: the records say so.
        virtual void dropVanishedWork() = 0;
        // The latest recording's MP3 may be played.
        virtual void setPlayable(bool playable) = 0;
        // The clock as the tick under way read it.
        virtual QDateTime now() const = 0;
    };

    RecordingPipeline(Host& host, RecordBook& records, Clock& clock,
                      Worker::TransportFactory makeTransport, QObject* parent = nullptr);

    void setConversionDeadlines(const ConversionDeadlines& deadlines);
    // Local MP3s that reached the server go after that many days.
    void setKeepDays(std::optional<int> days) { keepDays_ = days; }

    // A capture of this run's is saved (a WAV with a record at Captured):
    // converted and uploaded now if the worker is free, else after the job
    // under way.
    void captured(const QString& id) { captured_.push_back(id); }
    // Gives the worker its next job, if any. `stateAtTheTick`: the state
    // when the tick under way began; a recording that reached RecordDone in
    // this very tick goes to the worker in the next.
    void giveTheWorkerWork(TAppState stateAtTheTick = Idle);
    // The line is back in Waiting: a capture that waits goes on at once.
    // True when it did (the line says RecordDone).
    bool takeTheNextCapture();
    // Monitoring stopped: this run's work leaves the state line and goes
    // on in the background. Returns what the status line says of it.
    QString sendThisRunsWorkToTheBackground();
    // A recording starts: work left from earlier stops, to be tried after it.
    void abortBackgroundWork();
    // The run ends: what is under way stays, recorded, for the next run.
    void abort() { worker_->abort(); }

    // A programme's feed and deletions are due (a new episode, or the run began).
    void publicationDue(int number);
    // The status line names the pending work and when it comes.
    void showPendingUploads();
    // See CycleEngine::retryNow.
    int retryNow(const QString& id);

    // This run's recording whose work the state line follows, if any.
    const RecordingRecord* current() const;
    // This run's recordings are on the stages or wait for them.
    bool hasThisRunsWork() const { return !captured_.empty() || !currentId_.isEmpty(); }
    bool isBusy() const { return worker_->isBusy(); }
    bool isInTheForeground() const { return worker_->isInTheForeground(); }
    bool isBusyInBackground() const { return isBusy() && !isInTheForeground(); }
    bool hasOpenConnection() const { return worker_->hasOpenConnection(); }

signals:
    void progressChanged(int maximum, int value);
    // An upload learned something about the server that the programme's
    // account keeps: whoever owns the settings file saves it.
    void transportMemoryChanged(int programme);

private:
    bool isForeground(const QString& id) const { return !id.isEmpty() && id == currentId_; }
    void guard(const std::function<void()>& handler) const;
    void startJob(const RecordingRecord& r, bool foreground);
    void onConverted(const QString& id);
    void onUploaded(const QString& id);
    void onJobFailed(const QString& id, TAppState stage, const QString& text);
    void markStored(const QString& id, const std::optional<ServerCopy>& where);
    void backToWaiting();
    void learned(int number, const FtpTransportMemory& memory);
    void progressBegin(qint64 total);

    // --- the feeds and what stays (PipelinePublish.cpp) ---
    bool publicationIsDue() const;
    bool startDuePublication();
    void tellOfCopiesLeftElsewhere(int number, const TFtpSession& account, const ServerPlan& plan);
    void onPublished(int number, const QStringList& removed, const QStringList& refused,
                     const QString& feedLeft);
    void onPublishFailed(int number, const QString& text);
    // On the records' writer; returns the write's number (see publishedWritten_).
    quint64 writePublishedState();
    QString publishedStatePath() const;
    QByteArray feedOf(int number, const TFtpSession& account,
                      const QList<RecordingRecord>& episodes) const;
    void removeOldLocalCopies();

    Host& host_;
    RecordBook& records_;
    Clock& clock_;
    Worker* worker_ = nullptr;

    // This run's recording whose work the state line follows, if any, and
    // the captures that ended while the worker was busy, in their order.
    QString currentId_;
    std::deque<QString> captured_;
    QString stoppedOnTheWorker_; // this run's recording that Monitor Stop left on the worker
    int progressScale_ = 1;      // bytes per progress step, for files beyond int
    int progressMaximum_ = 100;

    // A programme's feed and the deletions on the server: due when a new
    // episode is there (or at start-up), and tried again like an upload
    // when they fail.
    struct Publishing {
        QDateTime due;
        int failures = 0;
        QByteArray feedHash;           // of the feed the job under way publishes
        QList<ServerRemoval> removing; // what the job under way deletes
        // The feed whose size is being written down before it is published,
        // and that write's number (see writePublishedState).
        QByteArray claiming;
        quint64 claimWrite = 0;
    };
    std::map<int, Publishing> publishing_; // by programme
    // The earliest due of publishing_, worked out again after a due changes:
    // ten ticks a second ask whether any is due, and mostly none is.
    mutable std::optional<QDateTime> earliestDue_;
    PublishedStates published_;
    bool publishedRead_ = false;
    QSet<int> toldOfCopiesElsewhere_; // programmes whose copies elsewhere were named this run
    QSet<int> toldOfFeedLeft_;        // programmes whose feed was left in a box this run
    quint64 publishedWrites_ = 0;     // writes of published.state asked for
    quint64 publishedWritten_ = 0;    // the newest of them on disk
    std::optional<int> keepDays_;
    bool localCopiesDue_ = true; // once a run, at its first quiet tick
};
