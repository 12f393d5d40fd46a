/*
 * Carries each change of a recording to two places: the queue's record and, for a recording of
 * this run, its row in the report. A change to a record goes through put(), which emits changed()
 * whether or not the write succeeds. Notices and caught failures go out through the notifier.
 */
#include "RecordBook.h"

#include "Failure.h"
#include "Notifier.h"
#include "ProgramDir.h"

#include <QDir>
#include <QScopeGuard>

RecordBook::RecordBook(RecordingQueue& queue, History& history, Notifier& notifier, QObject* parent)
    : QObject(parent)
    , queue_(queue)
    , history_(history)
    , notifier_(notifier) {}

void RecordBook::put(const RecordingRecord& record) {
    // The history changes even when the disk refused: the record is kept in
    // memory all the same.
    const auto told = qScopeGuard([this] { emit changed(); });
    queue_.put(record);
}

// The report row takes its words first, so it gets them even when the queue has no record for
// `id`.
void RecordBook::update(const QString& id, const std::function<void(RecordingRecord&)>& change,
                        const Words& words) {
    // Only this run's recordings have report words of their own.
    if (history_.isThisRuns(id)) {
        if (words.record)
            history_.setWord(id, &RecordingReport::record, *words.record);
        if (words.upload)
            history_.setWord(id, &RecordingReport::upload, *words.upload);
    }
    const RecordingRecord* found = id.isEmpty() ? nullptr : queue_.find(id);
    if (!found)
        return;
    // Worked on as a copy: the queue's own record stays as it was until put() hands the new state
    // over whole.
    RecordingRecord r = *found;
    if (words.record)
        r.recordText = *words.record;
    if (words.upload)
        r.uploadText = *words.upload;
    // Runs after the words are set, so it sees them and may replace them. It stands outside
    // guard(): what it throws reaches the caller.
    if (change)
        change(r);
    guard([&] { put(r); });
}

void RecordBook::say(const QString& id, QString RecordingReport::*field, const QString& text) {
    if (history_.isThisRuns(id))
        history_.setWord(id, field, text);
}

NewestFirst RecordBook::newestFirst() const {
    // The count is taken once, here, while the rows are read at each call, so the queue must
    // outlive the returned function. With three rows and the middle one unreadable, the calls give
    // row 0, row 2, then nothing.
    return [&queue = queue_, i = qint64(0), n = queue_.historySize()]() mutable {
        // A row that cannot be read is skipped, not taken for the end.
        while (i < n)
            if (std::optional<RecordingRecord> r = queue.historyAt(i++))
                return r;
        return std::optional<RecordingRecord>();
    };
}

Notice RecordBook::noticeAbout(const RecordingRecord* r, Notice::Kind kind, const QString& message,
                               Notice::Shown shown) {
    Notice notice;
    notice.kind = kind;
    notice.message = message;
    notice.shown = shown;
    if (!r)
        return notice;
    notice.programme = r->name;
    using Stage = RecordingRecord::Stage;
    // The stage picks the file, with no fallback: a Converted record without an MP3 name gets no
    // file, even if it has a WAV name.
    if ((r->stage == Stage::Converted || r->stage == Stage::Uploaded) && !r->mp3Name.isEmpty())
        notice.file = QDir::toNativeSeparators(Mp3Dir() + r->mp3Name);
    else if ((r->stage == Stage::Capturing || r->stage == Stage::Captured ||
              r->stage == Stage::Stopped) &&
             !r->wavName.isEmpty())
        notice.file = QDir::toNativeSeparators(WaveDir() + r->wavName);
    return notice;
}

void RecordBook::tellAbout(const RecordingRecord* r, Notice::Kind kind, const QString& message,
                           Notice::Shown shown) {
    notifier_.tell(noticeAbout(r, kind, message, shown));
}

// Stops only what derives from std::exception; anything else thrown passes through to the caller.
void RecordBook::guard(const std::function<void()>& handler) const {
    try {
        handler();
    } catch (const std::exception&) {
        notifier_.failure(FailureText(std::current_exception()));
    }
}
