#pragma once

#include "RecordWriter.h"
#include "RecordingArchive.h"
#include "RecordingRecord.h"
#include "RecordingStore.h"
#include "WholeFile.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

// Every recording this program directory knows, kept durable through a
// RecordingStore, and the one queue of work still to do for them: a WAV to
// convert, an MP3 to upload. A first try that failed and a retry after a
// restart are the same thing here: a record whose next try has a time.
//
// A record that the cycle is working on right now has no next try; one that
// a run left like that (it ended in the middle) is due at once in the next.
//
// The queue answers from memory at once; the disk follows on the writer's
// thread, in order (see RecordWriter). An action that must come after a
// record is on disk (removing the audio the record says is on the server)
// waits for it with afterWrites().
class RecordingQueue {
public:
    // The pending uploads as the status line and the tests see them.
    struct Item {
        QString mp3Name;
        int failures = 0;
        QDateTime nextTry;
        QString lastError;
    };

    explicit RecordingQueue(const QString& programDir,
                            std::chrono::milliseconds retryPause = std::chrono::seconds(5));

    // Reads the records of the working set (see RecordingStore::loadAll) and
    // makes work that an earlier run left under way due at `now`. Returns
    // what was set aside. The records' folder is made here, before anything
    // is written into it.
    QStringList load(const QDateTime& now);

    // Finished records leave the working set for the archive, the oldest
    // first and only while no unfinished one is older, so that the history
    // stays in order and start-up does not grow with the years. Until the
    // writer has them in the archive, the history finds them in memory; a
    // run that ends before leaves their records where they were.
    void archiveFinished();
    const RecordingArchive& archive() const { return archive_; }
    // Every recording, the working set's and the archive's: how many, and
    // the one `index` rows from the newest.
    qint64 historySize() const;
    std::optional<RecordingRecord> historyAt(qint64 index) const;
    // The newest record that left the working set, if any.
    std::optional<RecordingRecord> newestArchived() const {
        return historyAt(qint64(records_.size()));
    }

    // Keeps the record and has the writer write it.
    void put(const RecordingRecord& recording);
    // Has the writer sync a file that the records that follow speak of (a
    // WAV saved without waiting for the disk) before it writes them. A disk
    // that refuses is told by the records' own writes.
    void syncFileFirst(const QString& path) {
        writer_->enqueue(QString(), [path] { SyncFileAndFolder(path); });
    }
    // Has the writer write a file kept beside the records, in line with
    // them; `key` as for RecordWriter::enqueue. A write that throws is tried
    // again, as a record's is.
    // One that keeps failing never holds back the records behind it.
    void writeBeside(const QString& key, std::function<void()> write) {
        writer_->enqueue(key, std::move(write), RecordWriter::Order::MayStandAside);
    }
    const RecordingRecord* find(const QString& id) const;
    // The record that names this MP3 or WAV, if any.
    const RecordingRecord* findByFile(const QString& fileName) const;
    // The working set: what is under way or still has work, and what
    // finished since the last archiving.
    QList<RecordingRecord> all() const;

    // A failed try of the record's work: the next one comes after the wait
    // RetryDelaySeconds gives.
    void failed(const QString& id, const QDateTime& now, const QString& error);
    // Makes the waiting work of the record `id` (every record's, when empty)
    // due at `now`, as a user who mended the cause asks. Returns how many.
    int makeDueNow(const QString& id, const QDateTime& now);
    // The record whose work is due first at `now`, if any, among those
    // `mayRun` lets through (all when empty).
    std::optional<RecordingRecord>
    due(const QDateTime& now, const std::function<bool(const RecordingRecord&)>& mayRun = {}) const;
    std::optional<QDateTime> nextTry() const;

    QList<Item> items() const;
    bool isEmpty() const;
    bool contains(const QString& mp3Name) const;

    // An id that no record has yet, on disk or in memory (see
    // RecordingStore::newId).
    QString newId(const QDateTime& startedAt, int programme) const;
    const RecordingStore& store() const { return store_; }

    // The writer's signals tell of a disk that refuses records and of its end.
    RecordWriter& writer() { return *writer_; }
    // Runs `then` once every record given so far is on disk.
    void afterWrites(std::function<void()> then) { writer_->afterWrites(std::move(then)); }
    // Waits until every record given so far is on disk (or `atMost` passed);
    // for start-up steps that remove what a record replaces, and for tests.
    bool flush(std::chrono::milliseconds atMost = std::chrono::seconds(10)) {
        return writer_->flush(atMost);
    }

    // The stem of a new recording's own files (its WAV and MP3 names): `stem`,
    // else with -2, -3 and so on; never a name that is on disk or that a
    // record owns.
    QString unusedStem(const QString& stem) const;

private:
    bool waits(const RecordingRecord& r) const { return r.awaitsWork() && r.nextTry.isValid(); }
    // Whether a finished record has this id or names this file.
    bool isArchived(const QString& idOrFile) const;
    const QSet<QString>& archivedNames(const QString& stamp) const;

    void track(const RecordingRecord& r);

    RecordingStore store_;
    RecordingArchive archive_;
    std::map<QString, RecordingRecord> records_; // by id, so oldest first
    // Finished records on their way to the archive, oldest first: older than
    // every record of the working set.
    QList<RecordingRecord> archiving_;
    // The ids of the records that wait for work: the tick asks for due work
    // ten times a second, and finished records may number thousands.
    std::set<QString> waiting_;
    // The ids and file names of the archive, once a clock that came round
    // made them worth reading (see RecordingArchive::latestStamp).
    mutable QSet<QString> archivedNames_;
    mutable bool archivedNamesRead_ = false;
    // Last, so that it is destroyed first: its thread uses the store and the
    // archive until it has written what it holds.
    std::unique_ptr<RecordWriter> writer_;
};
