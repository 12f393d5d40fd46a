/*
 * Keeps the words of this run's recordings by id and lays them over the stored records when a page
 * is read. State is updated before the signals go out, so a slot that reads back sees the new
 * words.
 */
#include "History.h"

#include "ProgramDir.h"
#include "RecordingQueue.h"

#include <QFile>
#include <algorithm>

History::History(const RecordingQueue& queue, QObject* parent)
    : QObject(parent), queue_(queue) {}

void History::begin(const QString& id, const RecordingReport& words) {
    reportId_ = id;
    report_ = live_[id] = words;
    emit recordingReportChanged(id, report_);
    emit reportChanged();
    emit changed();
}

// The member pointer picks the text to change, such as &RecordingReport::upload. An unchanged text
// emits nothing.
void History::setWord(const QString& id, QString RecordingReport::*field, const QString& text) {
    if (id.isEmpty())
        return;
    RecordingReport& live = live_[id];
    if (live.*field == text)
        return;
    live.*field = text;
    emit recordingReportChanged(id, live);
    if (id == reportId_) {
        // report_ is a copy, so it must follow the live entry.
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
    // The range is cut to what exists: with 12 recordings, first 10 and count 5 give rows 10 and
    // 11. Skipped records can make a page shorter still.
    const qint64 end = std::min(first + count, size());
    for (qint64 index = std::max<qint64>(first, 0); index < end; ++index) {
        const std::optional<RecordingRecord> found = queue_.historyAt(index);
        if (!found)
            continue; // an archived line that cannot be read
        const RecordingRecord& r = *found;
        HistoryRow row;
        row.id = r.id;
        row.programme = r.programme;
        const QDateTime when = r.startedAt.isValid() ? r.startedAt : r.plannedStart;
        row.report = {when.toString(QStringLiteral("yyyyMMdd")), r.recordText, r.uploadText,
                      r.mp3Name};
        if (const RecordingReport* live = wordsOf(r.id))
            row.report = *live; // this run's words say more than the record
        // The stage is tested first, so the disk is asked only about finished MP3 files.
        row.hasMp3 = (r.stage == RecordingRecord::Stage::Converted ||
                      r.stage == RecordingRecord::Stage::Uploaded) &&
                     QFile::exists(Mp3Dir() + r.mp3Name);
        rows << row;
    }
    return rows;
}
