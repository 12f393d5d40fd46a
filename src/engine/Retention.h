#pragma once

#include "RecordingRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <optional>

// What stays, on the server and on this computer, worked out from the
// records alone: a record that says its MP3 reached the server is the only
// thing that lets a file go, and only a file the program named itself.

// The history, newest first; nothing once it ends.
using NewestFirst = std::function<std::optional<RecordingRecord>()>;

// A copy on the server that is to go: its record's id and its name there.
struct ServerRemoval {
    QString id;
    QString name;
};

// A programme's episodes on the server, as its feed lists them, and the
// older ones to delete there.
struct ServerPlan {
    QList<RecordingRecord> episodes;  // newest first
    QList<ServerRemoval> toRemove;    // in the upload directory
    QList<RecordingRecord> elsewhere; // stored in another directory, left there
    // Older than the newest `keepOnServer` but uploaded before the records
    // said where: left on the server, for no name alone says it is ours.
    qsizetype placeUnknown = 0;
};

// The uploaded recordings of `programme` in the directory `here` (its name
// left empty) are the episodes, the newest `keepOnServer` of them when set;
// each older one goes from the server, unless `removedAlready` holds its
// record's id (or, from an older version, its name). Only a copy whose record
// says it was stored in `here`, under a name the program made, ever goes.
ServerPlan PlanServer(const NewestFirst& history, int programme, std::optional<int> keepOnServer,
                      const ServerCopy& here, const QSet<QString>& removedAlready);

// Whether the local MP3 of `r` may go, `keepDays` days after its recording:
// only a file the program named for that programme and whose record says it
// is on the server. Never a WAV.
bool MayRemoveLocalCopy(const RecordingRecord& r, const QDateTime& now, int keepDays);

// What reached the server of each programme's feed and retention, kept in
// the records' folder so that a restart knows what is still to do: the feed
// last renamed into place (its SHA-256) and the records whose copies were
// deleted there (by id; an older version kept the MP3 names).
struct PublishedState {
    QByteArray feedHash;
    QSet<QString> removed;
    // The sizes of the feeds this folder put (or was about to rename into
    // place) in each directory, by ServerCopy::placeKey, the newest last: a
    // feed there of another size is not this folder's to replace.
    std::map<QString, QList<qint64>> feeds;

    // A state of a version that kept no sizes: its feed is taken for ours.
    bool keptNoFeedSizes() const { return !feedHash.isEmpty() && feeds.empty(); }
    void addFeedSize(const QString& place, qint64 bytes);
};
using PublishedStates = std::map<int, PublishedState>;

// Empty when the file is missing or unreadable: the feed is then published
// again, which is harmless.
PublishedStates ReadPublishedStates(const QString& path);
// The reason when the file cannot be written, else empty.
QString WritePublishedStates(const QString& path, const PublishedStates& states);

// The space the recordings of a day need on the program folder's disk: the
// WAV in the recording format for each programme's window (margins
// included), its MP3 beside it until the WAV goes, and a tenth more.
qint64 SpaceForRecordings(const QList<qint64>& windowSeconds, int channels, int samplesPerSec);
