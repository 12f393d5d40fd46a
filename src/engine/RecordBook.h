#pragma once

#include "History.h"
#include "Notice.h"
#include "RecordingQueue.h"
#include "Retention.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class Notifier;

// The records and the report rows kept as one: a stage that ends writes its
// word once, and both the record and this run's report row take it. Shared
// by the programmes' runners and the pipeline; the engine owns it.
class RecordBook : public QObject {
    Q_OBJECT
public:
    RecordBook(RecordingQueue& queue, History& history, Notifier& notifier,
               QObject* parent = nullptr);

    // The words of a stage's end: each one given goes to the record
    // (recordText, uploadText) and to the report row of this run's recording.
    struct Words {
        std::optional<QString> record;
        std::optional<QString> upload;
    };

    RecordingQueue& queue() const { return queue_; }
    History& history() const { return history_; }
    Notifier& notifier() const { return notifier_; }

    const RecordingRecord* find(const QString& id) const { return queue_.find(id); }
    // Keeps the record and writes it down. A disk that takes no record is
    // reported; the recording goes on from memory.
    void put(const RecordingRecord& record);
    // Changes the record `id` (nothing when there is none), with its words.
    void update(const QString& id, const std::function<void(RecordingRecord&)>& change,
                const Words& words = {});
    // Only the report row's word: one a record does not keep ("doing").
    void say(const QString& id, QString RecordingReport::*field, const QString& text);

    // Every record the folder knows, newest first.
    NewestFirst newestFirst() const;

    // A notice about recording `r`: its programme, and its MP3 or its WAV
    // while it has none. Null: a notice about no recording.
    static Notice noticeAbout(const RecordingRecord* r, Notice::Kind kind, const QString& message,
                              Notice::Shown shown = Notice::Shown::LogOnly);
    void tellAbout(const RecordingRecord* r, Notice::Kind kind, const QString& message,
                   Notice::Shown shown = Notice::Shown::LogOnly);

    // Runs one handler: a failure it lets go is shown in the general error
    // box, and the cycle goes on.
    void guard(const std::function<void()>& handler) const;

signals:
    void changed(); // a recording was added or moved on

private:
    RecordingQueue& queue_;
    History& history_;
    Notifier& notifier_;
};
