#pragma once

#include "RecordingArchive.h"
#include "RecordingRecord.h"
#include "RecordingStore.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <set>

// Every recording this program directory knows, kept durable through a
// RecordingStore, and the one queue of work still to do for them: a WAV to
// convert, an MP3 to upload. A first try that failed and a retry after a
// restart are the same thing here: a record whose next try has a time.
//
// A record that the cycle is working on right now has no next try; one that
// a run left like that (it ended in the middle) is due at once in the next.
class RecordingQueue {
public:
    // The pending uploads as the status line and the tests see them.
    struct Item {
        QString mp3Name;
        int failures = 0;
        QDateTime nextTry;
        QString lastError;
    };

    explicit RecordingQueue(const QString& programDir);

    // Reads the records of the working set (see RecordingStore::loadAll) and
    // makes work that an earlier run left under way due at `now`. Returns
    // what was set aside.
    QStringList load(const QDateTime& now);

    // Finished records leave the working set for the archive, the oldest
    // first and only while no unfinished one is older, so that the history
    // stays in order and start-up does not grow with the years. Throws
    // Failure when the disk refuses; the records then stay where they are.
    void archiveFinished();
    const RecordingArchive& archive() const { return archive_; }
    // Every recording, the working set's and the archive's: how many, and
    // the one `index` rows from the newest.
    qint64 historySize() const;
    std::optional<RecordingRecord> historyAt(qint64 index) const;

    // Writes the record, then keeps it. Throws Failure when the disk refuses;
    // the record is kept in memory all the same, so this run still finishes
    // its work.
    void put(const RecordingRecord& recording);
    const RecordingRecord* find(const QString& id) const;
    // The record that names this MP3 or WAV, if any.
    const RecordingRecord* findByFile(const QString& fileName) const;
    // The working set: what is under way or still has work, and what
    // finished since the last archiving.
    QList<RecordingRecord> all() const;

    // A failed try of the record's work: the next one comes after the wait
    // RetryDelaySeconds gives. Throws Failure as put() does.
    void failed(const QString& id, const QDateTime& now, const QString& error);
    // The record whose work is due first at `now`, if any, among those
    // `mayRun` lets through (all when empty).
    std::optional<RecordingRecord>
    due(const QDateTime& now, const std::function<bool(const RecordingRecord&)>& mayRun = {}) const;
    std::optional<QDateTime> nextTry() const;

    QList<Item> items() const;
    bool isEmpty() const;
    bool contains(const QString& mp3Name) const;

    RecordingStore& store() { return store_; }

    // The stem of a new recording's own files (its WAV and MP3 names): `stem`,
    // else with -2, -3 and so on; never a name that is on disk or that a
    // record owns.
    QString unusedStem(const QString& stem) const;

private:
    bool waits(const RecordingRecord& r) const { return r.awaitsWork() && r.nextTry.isValid(); }

    void track(const RecordingRecord& r);

    RecordingStore store_;
    RecordingArchive archive_;
    std::map<QString, RecordingRecord> records_; // by id, so oldest first
    // The ids of the records that wait for work: the tick asks for due work
    // ten times a second, and finished records may number thousands.
    std::set<QString> waiting_;
};
