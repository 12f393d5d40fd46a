/*
 * Builds the rows of the history by laying the words of this run's recordings over what the
 * queue's records say. begin() makes an entry in live_ and turns the report to it, setWord()
 * changes one field of an entry, and page() reads the records by index and prefers a live entry
 * where one exists. report_ is a copy of the entry that reportId_ names, so a change to that entry
 * has to be copied over too. Nothing here removes an entry from live_.
 */
#include "History.h"

#include "ProgramDir.h"
#include "RecordingQueue.h"
#include "RecordingRecord.h"

#include <QFile>
#include <algorithm>

QString RecordingNotes(const RecordingRecord& r) {
    QStringList notes;
    if (!r.note.isEmpty())
        notes << r.note;
    // Two failures, the last "timeout", on an uploaded recording read "uploaded after 2 tries
    // failed (the last: timeout)".
    if (r.failures > 0 && !r.lastError.isEmpty()) {
        const QString tries = r.failures == 1 ? QStringLiteral("1 try failed")
                                              : QStringLiteral("%1 tries failed").arg(r.failures);
        if (r.stage == RecordingRecord::Stage::Uploaded)
            notes << QStringLiteral("uploaded after %1 (the last: %2)").arg(tries, r.lastError);
        else if (r.nextTry.isValid())
            notes << QStringLiteral("%1, the last: %2; the next at %3")
                         .arg(tries, r.lastError,
                              r.nextTry.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        else
            notes << QStringLiteral("%1, the last: %2").arg(tries, r.lastError);
    } else if (r.stage == RecordingRecord::Stage::Failed && !r.lastError.isEmpty()) {
        // A recording that failed with no counted tries gives its reason alone.
        notes << r.lastError;
    }
    return notes.join(QStringLiteral("; "));
}

History::History(const RecordingQueue& queue, QObject* parent)
    : QObject(parent), queue_(queue) {}

void History::begin(const QString& id, const RecordingReport& words) {
    reportId_ = id;
    report_ = live_[id] = words;
    emit recordingReportChanged(id, report_);
    emit reportChanged();
    emit changed();
}

void History::setWord(const QString& id, QString RecordingReport::*field, const QString& text) {
    if (id.isEmpty())
        return;
    // An id not seen before gets an entry here, so from then on isThisRuns() is true for it and
    // page() shows its words.
    RecordingReport& live = live_[id];
    if (live.*field == text)
        return;
    live.*field = text;
    emit recordingReportChanged(id, live);
    if (id == reportId_) {
        report_ = live;
        emit reportChanged();
    }
    emit changed();
}

const RecordingReport* History::wordsOf(const QString& id) const {
    const auto it = live_.find(id);
    return it == live_.end() ? nullptr : &it->second;
}

qint64 History::size() const {
    return queue_.historySize();
}

QList<HistoryRow> History::page(qint64 first, qint64 count) const {
    QList<HistoryRow> rows;
    // With 25 recordings, first 20 and count 10 give end 25, so indexes 20 to 24 are read.
    const qint64 end = std::min(first + count, size());
    for (qint64 index = std::max<qint64>(first, 0); index < end; ++index) {
        // An unreadable entry is left out, so a page can hold fewer rows than the indexes it
        // covers.
        const std::optional<RecordingRecord> found = queue_.historyAt(index);
        if (!found)
            continue; // an archived line that cannot be read
        const RecordingRecord& r = *found;
        HistoryRow row;
        row.id = r.id;
        row.programme = r.programme;
        row.report = {ProgrammeStartOf(r).toString(QStringLiteral("yyyyMMdd")), r.recordText,
                      r.uploadText,
                      r.mp3Name};
        if (const RecordingReport* live = wordsOf(r.id))
            row.report = *live; // this run's words say more than the record
        row.notes = RecordingNotes(r);
        row.waits = r.awaitsWork();
        row.converting = r.stage == RecordingRecord::Stage::Captured;
        // The stage alone is not enough, as the MP3 may since have gone from the disk.
        row.hasMp3 = (r.stage == RecordingRecord::Stage::Converted ||
                      r.stage == RecordingRecord::Stage::Uploaded) &&
                     QFile::exists(Mp3Dir() + r.mp3Name);
        rows << row;
    }
    return rows;
}
