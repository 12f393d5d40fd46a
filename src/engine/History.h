#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <map>

class RecordingQueue;

// One recording as the report rows show it: "Monitored on", Record, Upload,
// MP3 File.
struct RecordingReport {
    QString date;
    QString record;
    QString upload;
    QString mp3Name;
};

// A row of the history: one recording, from its record and this run's words.
struct HistoryRow {
    QString id;        // the record's
    int programme = 1; // the row of the post it was recorded for
    RecordingReport report;
    bool hasMp3 = false; // its MP3 is whole in the program directory
    // Its conversion (converting) or its upload waits for a later try.
    bool waits = false;
    bool converting = false;
    QString notes;       // why it is not whole, missed or failed; empty when nothing went wrong
};

struct RecordingRecord;
// What went wrong with a recording, for its history row: its note (a gap,
// silence, why it was missed) and its failed tries with the last reason.
QString RecordingNotes(const RecordingRecord& r);

// The report rows: every recording the folder knows, newest first, read a page
// at a time from the records and the archive, with the words of this run's
// recordings laid over them (they say more than a record while a recording is
// under way, "doing"). The report is the newest recording of this run's.
class History : public QObject {
    Q_OBJECT
public:
    explicit History(const RecordingQueue& queue, QObject* parent = nullptr);

    // A recording of this run's begins: its words, and the report turns to it.
    void begin(const QString& id, const RecordingReport& words);
    // One of this run's recording's words changed.
    void setWord(const QString& id, QString RecordingReport::*field, const QString& text);
    // Whether a recording is this run's, and its words.
    bool isThisRuns(const QString& id) const { return live_.count(id) > 0; }
    const RecordingReport* wordsOf(const QString& id) const;

    const RecordingReport& report() const { return report_; }
    const QString& reportId() const { return reportId_; }

    qint64 size() const;
    QList<HistoryRow> page(qint64 first, qint64 count) const;

signals:
    void reportChanged();
    void recordingReportChanged(const QString& id, const RecordingReport& report);
    void changed(); // a recording was added or moved on

private:
    const RecordingQueue& queue_;
    std::map<QString, RecordingReport> live_;
    QString reportId_;
    RecordingReport report_;
};
