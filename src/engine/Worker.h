#pragma once

#include "AppState.h"
#include "Conversion.h"
#include "FtpSession.h"
#include "Mp3Tags.h"
#include "RecordingRecord.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QTemporaryDir;
class Transport;

// Everything that follows a capture, one job at a time: convert a captured
// recording to its MP3, upload a converted one, then publish the programme's
// feed and delete what it keeps no longer on the server. The recording under way, a
// retry, a recording found at start-up and the other programmes' recordings
// all come this one way. Each job owns its scratch files, has a deadline and
// reports its end for its own recording; which job comes next, and what the
// records say, is the pipeline's.
//
// A job in the foreground is the one the state line follows: its steps are
// reported (step), and a login the server refuses goes on to the change of
// directory, which then fails for want of a connection, so the user reads
// both. A job in the background says only how it ended. Which recording is
// in the foreground is its owner's to say (inTheForeground), asked each time.
class Worker : public QObject {
    Q_OBJECT
public:
    // Makes the transport for one upload of programme `programme`.
    using TransportFactory = std::function<Transport*(int programme)>;

    struct Upload {
        QString id;
        int programme = 1;
        TFtpSession account; // server, user, password, directory, what was learned
        QString mp3Name;     // in Mp3Dir()
    };

    // A programme's feed, replaced whole beside its MP3s, and the MP3s that
    // leave the server after it.
    struct Publication {
        int programme = 1;
        TFtpSession account;
        QString feedName;   // its name on the server
        QString uploadName; // the name it is stored under before the rename
        QByteArray feed;
        QStringList toRemove;
        // Before the feed replaces the one on the server, that one must be
        // this folder's: missing, or of a size this folder wrote there. Not
        // asked for a folder whose state predates that check.
        bool checkFeedThere = true;
        QSet<qint64> ownFeedSizes;
    };

    // Whether the recording `id` is the one the state line follows.
    using ForegroundTest = std::function<bool(const QString& id)>;

    explicit Worker(TransportFactory makeTransport, ForegroundTest inTheForeground = {},
                    QObject* parent = nullptr);
    ~Worker() override;

    void setConversionDeadlines(const ConversionDeadlines& deadlines) { deadlines_ = deadlines; }

    // Converts WaveDir()+wavName to Mp3Dir()+mp3Name for the record `id`.
    void convert(const QString& id, const QString& wavName, const QString& mp3Name,
                 std::optional<Mp3Tags> tags);
    void upload(const Upload& job);
    // Always in the background: the state line follows recordings only.
    void publish(const Publication& job);
    // Ends the job under way at once; nothing more is reported of it.
    void abort();
    const QString& busyWith() const { return id_; }
    bool isBusy() const { return !id_.isEmpty(); }
    bool isInTheForeground() const { return isBusy() && inTheForeground_ && inTheForeground_(id_); }
    // A transport is still open or saying goodbye.
    bool hasOpenConnection() const;
    // The transport of the upload under way, if any (tests shorten its deadlines).
    Transport* transport() const { return transport_; }

signals:
    // A foreground job's step: Encoding, FTPConnecting, FTPChDir,
    // FTPPrepared, FTPDisconnecting.
    void step(const QString& id, TAppState stage);
    // The converter runs as `pid`, writing Mp3Dir()+`output`.
    void converterStarted(const QString& id, qint64 pid, const QString& output);
    void converted(const QString& id);
    // The server refused the login of a foreground job.
    void loginRefused(const QString& id);
    // The MP3 is on the server, at `where`; written down before anything else.
    void stored(const QString& id, const ServerCopy& where);
    // The upload is over: stored, and the goodbye said (or failed).
    void uploaded(const QString& id);
    // The job failed at `stage` (Encoding, or an FTP step); `text` says why.
    void failed(const QString& id, TAppState stage, const QString& text);
    void tagsNotWritten(const QString& why);
    // The feed is in place; `removed` left the server, which refused to
    // delete `refused` (gone already, or not the program's to delete).
    // `feedLeft` says why the feed there was left as it was, when it was.
    void published(int programme, const QStringList& removed, const QStringList& refused,
                   const QString& feedLeft);
    void publishFailed(int programme, const QString& text);

    // The upload's conversation and progress, as the transport reports them.
    void status(const QString& text);
    void workBegin(qint64 total);
    void work(qint64 sentSoFar);
    void workEnd();
    void learned(int programme, const FtpTransportMemory& memory);

private:
    void begin(const QString& id, TAppState firstStep);
    void enter(TAppState stage);
    void fail(std::exception_ptr failure);
    void fail(const QString& text);
    QString finish();
    void retireTransport();
    void onOpened(std::exception_ptr failure);
    void onStored(std::exception_ptr failure);
    Transport* newTransport(int programme);
    void onFeedRenamed(std::exception_ptr failure);
    // Whether the feed on the server may be replaced; else it is left, and the
    // publication goes on with the old episodes.
    bool feedThereIsOurs(qint64 bytes, std::exception_ptr failure);
    void removeNextOldEpisode();

    TransportFactory makeTransport_;
    ForegroundTest inTheForeground_;
    ConversionDeadlines deadlines_;
    ConversionJob* conversion_ = nullptr; // the conversion under way's
    Transport* transport_ = nullptr;      // the upload under way's
    QString id_;
    TAppState stage_ = Idle;
    Upload upload_;
    // The publication under way's, while there is one.
    std::optional<Publication> publication_;
    std::unique_ptr<QTemporaryDir> scratch_;
    enum class PublishStep { Feed, ReplacingFeed, OldEpisodes };
    PublishStep publishing_ = PublishStep::Feed;
    QStringList removed_;
    QStringList refused_;
    QString feedLeft_;
};
