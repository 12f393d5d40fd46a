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

// A programme's episodes on the server, as its feed lists them, and the
// older ones to delete there.
struct ServerPlan {
    QList<RecordingRecord> episodes; // newest first
    QStringList toRemove;            // MP3 names in the upload directory
};

// Every uploaded recording of `programme` is an episode, the newest
// `keepOnServer` of them when set; each older one goes from the server
// unless `removedAlready` names it.
ServerPlan PlanServer(const NewestFirst& history, int programme, std::optional<int> keepOnServer,
                      const QSet<QString>& removedAlready);

// Whether the local MP3 of `r` may go, `keepDays` days after its recording:
// only a file the program named for that programme and whose record says it
// is on the server. Never a WAV.
bool MayRemoveLocalCopy(const RecordingRecord& r, const QDateTime& now, int keepDays);

// What reached the server of each programme's feed and retention, kept in
// the records' folder so that a restart knows what is still to do: the feed
// last renamed into place (its SHA-256) and the MP3s deleted there.
struct PublishedState {
    QByteArray feedHash;
    QSet<QString> removed;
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
