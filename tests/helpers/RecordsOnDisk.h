#pragma once

#include "ProgramDir.h"
#include "RecordingRecord.h"
#include "RecordingStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <optional>

// What the records in a program folder say, read by the test as the next run
// would find them: the working set's record files, oldest first (finished
// records that went to the archive are not among them; the history rows
// show those). Nothing is moved or written. The engine writes its records
// on a thread of its own, so a test that looks right after a change waits
// for them (QTRY_*).
inline QList<RecordingRecord> RecordsOnDisk(const QString& programDir = ProgramDir()) {
    QList<RecordingRecord> records;
    const QDir folder(programDir + RecordingStore::kFolderName);
    for (const QString& name :
         folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (auto r = RecordingRecord::fromJson(QJsonDocument::fromJson(file.readAll()).object()))
            records.append(*r);
    }
    return records;
}

// The records whose work waits: a WAV to convert, an MP3 to upload.
inline QList<RecordingRecord> PendingOnDisk(const QString& programDir = ProgramDir()) {
    QList<RecordingRecord> pending = RecordsOnDisk(programDir);
    pending.removeIf([](const RecordingRecord& r) { return !r.awaitsWork(); });
    return pending;
}

inline std::optional<RecordingRecord> RecordOnDisk(const QString& id,
                                                   const QString& programDir = ProgramDir()) {
    for (const RecordingRecord& r : RecordsOnDisk(programDir))
        if (r.id == id)
            return r;
    return std::nullopt;
}

// Whether an MP3 waits for its upload (or its WAV for its conversion).
inline bool IsPendingOnDisk(const QString& mp3Name, const QString& programDir = ProgramDir()) {
    for (const RecordingRecord& r : PendingOnDisk(programDir))
        if (r.mp3Name == mp3Name)
            return true;
    return false;
}

// Leaves a record in the program folder as an earlier run would have: the
// engine finds it at its next start.
inline void WriteRecordOnDisk(const RecordingRecord& r, const QString& programDir = ProgramDir()) {
    QDir().mkpath(programDir + RecordingStore::kFolderName);
    QFile file(programDir + RecordingStore::kFolderName + u'/' + r.id + QStringLiteral(".json"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the record %s", qPrintable(file.fileName()));
    file.write(QJsonDocument(r.toJson()).toJson());
}

// Every record the folder holds, the finished ones in the archive's log too,
// each once (a record on its way to the archive may be in both for a moment).
// The log is only read, line by line: a line being appended is skipped.
inline QList<RecordingRecord> AllRecordsOnDisk(const QString& programDir = ProgramDir()) {
    QList<RecordingRecord> records;
    QSet<QString> ids;
    QFile log(programDir + RecordingStore::kFolderName + QStringLiteral("/finished.log"));
    if (log.open(QIODevice::ReadOnly)) {
        while (!log.atEnd()) {
            const QByteArray line = log.readLine();
            if (!line.endsWith('\n'))
                break;
            if (auto r = RecordingRecord::fromJson(QJsonDocument::fromJson(line).object());
                r && !ids.contains(r->id)) {
                ids.insert(r->id);
                records.append(*r);
            }
        }
    }
    for (const RecordingRecord& r : RecordsOnDisk(programDir))
        if (!ids.contains(r.id)) {
            ids.insert(r.id);
            records.append(r);
        }
    return records;
}
