#pragma once

#include "RecordingRecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// The durable records of the recordings: one small file per recording in a
// folder of the program directory, like the messages of a mail queue. Each
// write replaces the whole file atomically (written, synced, renamed, and the
// folder synced), so that after a crash or a power cut every record is either
// its old self or its new self, never a mix.
class RecordingStore {
public:
    static inline const QString kFolderName = QStringLiteral("_recordings");
    static inline const QString kDamagedSuffix = QStringLiteral(".damaged");

    // What the writes cost, for the benchmark.
    struct Costs {
        qint64 bytesWritten = 0;
        qint64 syncs = 0;
    };

    // `folder` is the records' folder with its trailing separator; it is
    // made when the first record is written.
    explicit RecordingStore(QString folder);

    struct Loaded {
        QList<RecordingRecord> records; // oldest first
        // Records that could not be read, moved aside under a name that
        // says so, each with why ("<path>: <reason>").
        QStringList setAside;
    };
    // Reads every record. One that cannot be read costs that record only.
    Loaded loadAll();

    // Writes the record (new or changed). Throws Failure with the path and
    // the reason when the disk refuses it.
    void save(const RecordingRecord& recording);
    // Removes a record's file (it went to the archive); syncFolder() makes
    // the removals durable.
    void remove(const QString& id);
    void syncFolder();
    // An id that no record has yet, from when the recording started and the
    // programme it belongs to; sorting ids sorts records by their start.
    // `taken` names ids in use that have no file yet.
    QString newId(const QDateTime& startedAt, int programme,
                  const std::function<bool(const QString&)>& taken = {}) const;

    const QString& folder() const { return folder_; }
    const Costs& costs() const { return costs_; }

private:
    QString pathOf(const QString& id) const;
    QString setAside(const QString& path, const QString& why);

    QString folder_;
    Costs costs_;
};
