#pragma once

#include <QObject>
#include <QString>
#include <map>

class MciInterpreter;
class Notifier;
class ProgrammeRunner;
class RecordBook;
class RecordingQueue;

// What the sound layer says on its own, outside any command: a capture that
// failed, a recording kept unsaved, and the input's level for the one meter.
class SoundLayerNotices : public QObject {
    Q_OBJECT

public:
    using Programmes = std::map<int, ProgrammeRunner*>;
    SoundLayerNotices(MciInterpreter& mci, const Programmes& programmes, RecordingQueue& queue,
                      RecordBook& records, Notifier& notifier, QObject* parent = nullptr);

    // Asks for the input's level while recording. Only a run that shows it
    // asks: each level wakes this thread.
    void reportInputLevels();

signals:
    // The peak of the capture the meter follows, in dBFS.
    void inputLevelChanged(double dbfs);

private:
    void captureFailed(const QString& text);
    void unsavedRecordingKept(const QString& path);
    void showInputLevel(const QString& alias, double dbfs);
    bool capturesFrom(const QString& alias) const;

    MciInterpreter& mci_;
    const Programmes& programmes_;
    RecordingQueue& queue_;
    RecordBook& records_;
    Notifier& notifier_;
    QString meteredAlias_; // the capture whose input the meter shows
};
