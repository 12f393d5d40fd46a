#pragma once

#include "RecordingRecord.h"

#include <QString>
#include <algorithm>
#include <functional>
#include <optional>

// Finished recordings, out of the way of the work still to do. Each is one
// compact line appended to "finished.log" in the records' folder, and the
// line's offset is appended to "finished.idx" (eight bytes each), so that
// any row of years of history is two small reads and the number of rows one
// look at a file's size: start-up and the tick never read them all.
//
// Both files only grow. A run that ended in the middle of an append leaves
// a line the index lacks, or a part of an offset; the next open() mends both.
class RecordingArchive {
public:
    // `folder`: the records' folder, with its trailing separator.
    explicit RecordingArchive(QString folder);

    // Reads the index's size and mends what a cut-short append left.
    void open();

    qint64 size() const { return count_; }
    // The record at `index`, the oldest first; nothing when it cannot be read.
    std::optional<RecordingRecord> at(qint64 index) const;
    // Appends the records, in their order, synced to disk before it returns.
    // Throws Failure when the disk refuses.
    void append(const QList<RecordingRecord>& records);

    // The same in two halves, for a writer on another thread: the files
    // (any thread; `state` lets a try after a failure go on where the last
    // one stopped, so that no line is written twice), then, on the thread
    // that reads the archive, the rows that became readable.
    struct Appending {
        bool linesWritten = false;
        QByteArray offsets;
        qint64 indexBytes = -1; // the index's size before its append
        qint64 logBytes = -1;   // the log's, before the first try of its lines
    };
    void writeToFiles(const QList<RecordingRecord>& records, Appending& state) const;
    // `latest`: the LatestStamp of the rows that became readable.
    void grew(qint64 rows, const QString& latest) {
        count_ += rows;
        latest_ = std::max(latest_, latest);
    }

    // The latest wall-clock time ("yyyyMMddHHmmss") that any record's start
    // or file name carries: a clock that comes round to an earlier time again
    // (set back, a zone moved west) is the only way a new recording's id or
    // name could meet one of the archive's, and only at or before this.
    const QString& latestStamp() const { return latest_; }
    static QString StampOf(const RecordingRecord& r);
    // The time an id ("yyyyMMdd-HHmmss-…") or a file name ("yymmdd-hhnn-…")
    // carries; empty when it carries none.
    static QString StampOfIdOrName(const QString& idOrName);
    static QString LatestStamp(const QList<RecordingRecord>& records);
    // The newest first, for as long as `visit` returns true.
    void visitNewestFirst(const std::function<bool(const RecordingRecord&)>& visit) const;
    // Every record, the oldest first, in one pass over the log: for the rare
    // look at all of them (a clock that came round), which row by row would
    // open both files for each.
    void visitAll(const std::function<void(const RecordingRecord&)>& visit) const;

private:
    QString logPath() const;
    QString indexPath() const;
    std::optional<qint64> offsetAt(qint64 index) const;

    QString latestPath() const;
    void openFiles();
    void readLatestStamp();

    QString folder_;
    qint64 count_ = 0;
    QString latest_;
};
