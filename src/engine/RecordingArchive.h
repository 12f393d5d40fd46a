#pragma once

#include "RecordingRecord.h"

#include <QString>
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
    };
    void writeToFiles(const QList<RecordingRecord>& records, Appending& state) const;
    void grew(qint64 rows) { count_ += rows; }
    // The newest first, for as long as `visit` returns true.
    void visitNewestFirst(const std::function<bool(const RecordingRecord&)>& visit) const;

private:
    QString logPath() const;
    QString indexPath() const;
    std::optional<qint64> offsetAt(qint64 index) const;

    QString folder_;
    qint64 count_ = 0;
};
