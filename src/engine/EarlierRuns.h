#pragma once

#include "RecordingRecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>

class MessageBoxes;
class RecordingQueue;

// What the runs before this one left in the program directory, put in order
// at start-up so that nothing they began is lost: a record still capturing
// gets the audio of its capture file, the list of pending uploads of earlier
// versions becomes records, audio that no record accounts for is adopted, and
// work whose file has vanished is dropped and named. Every change goes to the
// records first; the work itself (a conversion, an upload) is the queue's.
class EarlierRuns {
public:
    // `captureFiles`: each programme's capture file name in WaveDir(), by
    // programme number. `programmeNames`: the names of this folder's
    // programmes, by number; a stray file belongs to the programme whose
    // name it carries, and the first programme's names a recording of an
    // older version, which kept no name of its own.
    EarlierRuns(RecordingQueue& queue, MessageBoxes& boxes, QDateTime now,
                std::map<int, QString> captureFiles, std::map<int, QString> programmeNames);

    // Whether `fileName` is named as Tavrel names a recording's MP3 or WAV:
    // "yymmdd-hhnn-<programme>" (with "-2", "-3" ... when the name was
    // taken), for one of `programmeNames`. Anything else in the folder is
    // the user's.
    static bool IsRecordingFileName(const QString& fileName, const QStringList& programmeNames);

    // Reads the records and finishes what each had not finished, with one box
    // for each kind of news. Throws Failure when a capture file that no record
    // owns cannot be kept aside.
    void recover();
    // Work whose file is gone (deleted by hand, a disk swapped) cannot be
    // done: its records say so, and one box names them all.
    void dropVanishedWork();

    // Whether any record was written: the history changed.
    bool changedRecords() const { return changed_; }

private:
    void recoverRecord(RecordingRecord r);
    void takeOverPendingList();
    RecordingRecord pendingUploadRecord(const QString& mp3Name, int failures,
                                        const QDateTime& nextTry, const QString& lastError);
    void endLeftoverConverters();
    // When the records began: the earliest start in the working set, else
    // the newest finished one's; nothing when there are no records.
    QDateTime recordsBegan() const;
    void listFolder();
    void adoptStrayFiles();
    QString captureFileOf(int programme) const;
    // The programme a file named as ours belongs to; nothing when its name
    // fits none of them.
    std::optional<int> programmeOfFile(const QString& fileName) const;
    void put(const RecordingRecord& record);
    // A failure of one step is shown, and recovery goes on with the next.
    void attempt(const std::function<void()>& step);

    RecordingQueue& queue_;
    MessageBoxes& boxes_;
    QDateTime now_;
    std::map<int, QString> captureFiles_;
    std::map<int, QString> programmes_;
    QStringList programmeNames_; // the same names, the first programme's first
    bool changed_ = false;
    QDateTime recordsBegan_;
    // What recover() found in the program folder that it may act on: our
    // scratch files, and audio that might be stray (never the years of
    // finished MP3 files, which stay on the disk only).
    QStringList scratchFiles_;
    QStringList audioFiles_;
};
