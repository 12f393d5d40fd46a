#include "Capture.h"

#include "MciInterpreter.h"
#include "MciNotifyEvent.h"
#include "WaveRecording.h"

#include <utility>

namespace {
// Audio the recording lacks beyond this, against the time it took, was lost
// to a pause (the computer asleep, or Tavrel stopped); a reconnect to the
// sound server costs seconds.
constexpr qint64 kMissingAudioMs = 60 * 1000;
// A capture begins on the first tick of its window and takes a moment to
// open the input; a start later than this lost the window's beginning.
constexpr qint64 kLateStartMs = 2000;

void Add(QString& note, const QString& more) {
    note = note.isEmpty() ? more : note + QStringLiteral("; ") + more;
}
} // namespace

QString CaptureAlias(int programme) {
    return programme == 1 ? QStringLiteral("WAVEFILE")
                          : QStringLiteral("WAVEFILE%1").arg(programme);
}

CaptureOutcome JudgeCapture(const RecordingSummary& summary, const CaptureTimes& times,
                            const QString& earlierNote, const QStringList& pauses) {
    CaptureOutcome outcome;
    outcome.verdict = JudgeRecording(summary);
    outcome.note = earlierNote;
    // A restart within the minute a start stays due begins the recording at
    // once, with nothing but the clock to say it came late.
    if (const qint64 lateMs =
            times.plannedStart.isValid() ? times.plannedStart.msecsTo(times.startedAt) : 0;
        earlierNote.isEmpty() && lateMs > kLateStartMs)
        Add(outcome.note, QStringLiteral("it began %1 s late, at %2, after its window opened at %3")
                              .arg(lateMs / 1000)
                              .arg(times.startedAt.toString(QStringLiteral("HH:mm:ss")),
                                   times.plannedStart.toString(QStringLiteral("HH:mm:ss"))));
    // While the computer sleeps no audio arrives, and nothing says so but the
    // clock: the ticks paused, and the recording is shorter than the time it
    // took.
    const qint64 missingMs = times.startedAt.msecsTo(times.endedAt) - summary.lengthMs();
    if (!pauses.isEmpty() && missingMs > kMissingAudioMs)
        Add(outcome.note, QStringLiteral("about %1 min of it are missing, as %2")
                              .arg((missingMs + 30000) / 60000)
                              .arg(pauses.join(QStringLiteral(", and "))));
    // A file that took no more audio (a full disk) ended the capture there:
    // what the WAV holds is converted and uploaded, but it is not "done".
    if (summary.cutShortAtMs >= 0) {
        const QDateTime stopped =
            times.startedAt.addMSecs(summary.startOffsetMs(summary.cutShortAtMs));
        const qint64 windowS = times.plannedStart.isValid() && times.plannedEnd.isValid()
                                   ? times.plannedStart.secsTo(times.plannedEnd)
                                   : times.startedAt.secsTo(times.endedAt);
        Add(outcome.note,
            QStringLiteral("it stopped at %1, when the file took no more audio (%2); %3 s of the "
                           "%4 s window were recorded")
                .arg(stopped.toString(QStringLiteral("HH:mm:ss")), summary.cutShortBy)
                .arg(summary.cutShortAtMs / 1000)
                .arg(windowS));
    }
    outcome.recordText = outcome.verdict.isSilent() ? QStringLiteral("silent")
                         : outcome.verdict.hasGaps() || !outcome.note.isEmpty()
                             ? QStringLiteral("gaps")
                             : QStringLiteral("done");
    return outcome;
}

// The notification of the save that endAndSave() asked for.
class Capture::Listener final : public QObject {
public:
    explicit Listener(Capture& capture)
        : capture_(capture) {}
    bool event(QEvent* e) override {
        if (e->type() != MciNotifyEvent::eventType())
            return QObject::event(e);
        const auto* notice = static_cast<const MciNotifyEvent*>(e);
        if (notice->alias().compare(capture_.alias(), Qt::CaseInsensitive) == 0 &&
            capture_.isEnding())
            capture_.ended(notice->status() == MciNotifyEvent::Successful);
        return true;
    }

private:
    Capture& capture_;
};

Capture::Capture(MciInterpreter& mci, QObject* notifyTarget, QString alias)
    : mci_(mci)
    , notifyTarget_(notifyTarget)
    , alias_(std::move(alias))
    , listener_(std::make_unique<Listener>(*this)) {}

Capture::~Capture() = default;

void Capture::send(const QString& command) {
    mci_.send(command, notifyTarget_); // failures arrive as signals
}

void Capture::begin(const QString& recordId, const RecordingFormat& format,
                    const QString& input) {
    recordId_ = recordId;
    pauses_.clear();
    send(QStringLiteral("OPEN NEW TYPE WAVEAUDIO ALIAS %1").arg(alias_));
    send(QStringLiteral("SET %1 FORMAT TAG PCM TIME FORMAT milliseconds ALIGNMENT %2 "
                        "BITSPERSAMPLE 16 CHANNELS %3 SAMPLESPERSEC %4 BYTESPERSEC %5 ")
             .arg(alias_)
             .arg(format.channels * 2)
             .arg(format.channels)
             .arg(format.samplesPerSec)
             .arg(format.samplesPerSec * format.channels * 2));
    if (!input.isEmpty())
        send(QStringLiteral("SET %1 INPUT %2").arg(alias_, MciQuoted(input)));
    send(QStringLiteral("RECORD %1").arg(alias_));
}

void Capture::endAndSave(const QString& wavPath, std::function<void(bool saved)> saved) {
    saved_ = std::move(saved);
    send(QStringLiteral("STOP %1").arg(alias_));
    if (mci_.send(QStringLiteral("SAVE %1 %2 NOTIFY").arg(alias_, MciQuoted(wavPath)),
                  listener_.get()) != 0)
        ended(false);
}

void Capture::ended(bool saved) {
    const WaveRecording* recording = mci_.recording(alias_);
    summary_ = saved && recording ? recording->summary() : RecordingSummary();
    send(QStringLiteral("CLOSE %1").arg(alias_));
    recordId_.clear();
    if (const auto then = std::exchange(saved_, nullptr))
        then(saved);
}

void Capture::finishEnding() {
    if (isEnding())
        mci_.waitForFiles(alias_, listener_.get());
}

bool Capture::endAndSave(const QString& wavPath) {
    recordId_.clear();
    send(QStringLiteral("STOP %1").arg(alias_));
    const bool saved =
        mci_.send(QStringLiteral("SAVE %1 %2 ").arg(alias_, MciQuoted(wavPath)), notifyTarget_) ==
        0;
    summary_ = saved ? mci_.lastRecordingSummary() : RecordingSummary();
    send(QStringLiteral("CLOSE %1").arg(alias_));
    return saved;
}

void Capture::abandon() {
    recordId_.clear();
    pauses_.clear();
    send(QStringLiteral("STOP %1").arg(alias_));
    send(QStringLiteral("CLOSE %1").arg(alias_));
}
