#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// Where an upload put a recording's MP3: the server as the account named it
// (its scheme and port included), the user it logged in as, the upload
// directory and the name it stored. Retention and the feed go by this, never
// by today's settings: a directory changed since holds copies of its own.
struct ServerCopy {
    QString server;
    QString user;
    QString directory;
    QString name;

    // The same directory of the same account, whatever blanks or trailing
    // slashes the settings gave it.
    bool sameDirectory(const ServerCopy& other) const;
    // "ftp.example.org, /radio" for the user.
    QString placeText() const;
    // The directory as one text, equal for the same directory (sameDirectory).
    QString placeKey() const;
};

// One occurrence of a programme, from the moment its capture starts to the
// moment its MP3 is on the server: what it was meant to record, the files it
// owns, the stage it reached and how each stage ended. Its durable copy (see
// RecordingStore) is what lets a later run finish what a crash, a power cut or
// a stop left half done.
struct RecordingRecord {
    // How far the recording got. Each stage names what exists on disk and is
    // whole; the work after it is what a later run does again if need be.
    enum class Stage {
        Capturing, // audio streams into the capture file
        Captured,  // the WAV is whole under wavName; the MP3 is still to make
        Converted, // the MP3 is whole under mp3Name; the upload is still to make
        Uploaded,  // the MP3 is on the server; nothing left to do
        Missed,    // the programme passed with nothing recorded (see note)
        Failed,    // nothing was captured; nothing left to do
        Stopped,   // stopped by the user while capturing; the audio is kept (see note)
    };

    QString id; // also the record's file name, without ".json"
    int programme = 1;
    QString name; // the programme's name as it was when the recording began
    // The window the schedule gave (margins included) and what really happened.
    QDateTime plannedStart;
    QDateTime plannedEnd;
    QDateTime startedAt;
    QDateTime endedAt;
    QString wavName; // bare names in the program directory
    QString mp3Name;
    Stage stage = Stage::Capturing;
    // The report row's words for this recording.
    QString recordText = QStringLiteral("yet");
    QString uploadText = QStringLiteral("yet");
    // Work still to do (a conversion or an upload) waits for nextTry; each
    // failed try pushes it further (see RetryDelaySeconds).
    int failures = 0;
    QDateTime nextTry;
    QString lastError;
    // Why the programme was missed, or what cut a recording short.
    QString note;
    // The converter at work on it, while one is: its process id and the
    // scratch file it writes, so that a run after a crash can end a converter
    // the last one left running before it converts again.
    qint64 converterPid = 0;
    QString converterOutput;
    // The MP3's size when it reached the server, for the feed; 0 when not
    // known (uploaded before the size was kept).
    qint64 mp3Bytes = 0;
    // Where the MP3 was stored; nothing for a recording uploaded before
    // that was kept, whose copy on the server is therefore never deleted.
    std::optional<ServerCopy> stored;

    bool isFinished() const { return stage >= Stage::Uploaded; }
    // Still has work that a background try may do: a conversion or an upload.
    bool awaitsWork() const { return stage == Stage::Captured || stage == Stage::Converted; }

    QJsonObject toJson() const;
    // Nothing when the object is not a record this program could have
    // written (unknown stage, missing id, a file name that is not plain).
    static std::optional<RecordingRecord> fromJson(const QJsonObject& object);
};

QString StageName(RecordingRecord::Stage stage);

// The programme's own start (its From), in the zone of that moment: the
// date of its report row, its feed item and its tags, also when the capture
// began the evening before (a programme at 00:00) or late. Programmes start
// on a whole minute and the lead margin is less than one, so it is the
// planned start rounded up to the minute.
QDateTime ProgrammeStartOf(const RecordingRecord& r);

// The wait after the n-th failed try of a recording's work: 5 min, 15 min,
// then an hour, so that a server that is down for days is not hammered.
qint64 RetryDelaySeconds(int failures);
