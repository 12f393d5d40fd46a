#pragma once

#include "Capture.h"
#include "Clock.h"
#include "DateTime.h"
#include "EngineConfig.h"
#include "FtpSession.h"
#include "ProgrammeSchedule.h"
#include "Schedule.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <limits>
#include <memory>

class Clock;
class MciInterpreter;
class RecordBook;
struct RecordingRecord;

// One programme (a row of the post, the N of its section [program<N>]) as
// the engine runs it: its settings, held by value, its schedule and its
// capture. Its tick starts and ends the capture; what comes after a capture
// is the pipeline's, handed over when the WAV is whole and its record says
// Captured (captureSaved). Any number run side by side, each into a capture
// file of its own.
class ProgrammeRunner : public QObject {
    Q_OBJECT
public:
    // What every runner shares, owned by the engine.
    struct Services {
        RecordBook& records;
        Clock& clock;
        MciInterpreter& mci;
        ProgrammeSchedule::Margins margins;
        const RecordingFormat& format; // the format of the next recording
        QObject* notifyTarget;         // where the sound layer posts the end of a save
    };

    ProgrammeRunner(int number, Services services, QObject* parent = nullptr);
    ~ProgrammeRunner() override;

    int number() const { return number_; }
    // The MCI alias of its capture: "WAVEFILE" for programme 1, else with its number.
    QString alias() const;

    // --- its settings ---
    void setPost(const PostTexts& post) {
        post_ = post;
        lookAtTheNextTick();
    }
    const PostTexts& post() const { return post_; }
    // Programme 1 is always on; another records only while it is active.
    void setActive(bool active) {
        active_ = number_ == 1 || active;
        lookAtTheNextTick();
    }
    bool active() const { return active_; }
    void setWeekdays(const Weekdays& days) {
        schedule_.setWeekdays(days);
        lookAtTheNextTick();
    }
    const Weekdays& weekdays() const { return schedule_.weekdays(); }
    // Taken at the next start; a capture under way keeps its input.
    void setInput(const QString& input) { input_ = input; }
    const QString& input() const { return input_; }
    TFtpSession& account() { return account_; }
    const TFtpSession& account() const { return account_; }
    // Why its uploads wait, when they do (no password this run).
    void holdUploads(const QString& reason) { uploadsHeld_ = reason; }
    const QString& uploadsHeld() const { return uploadsHeld_; }

    // --- the tick ---
    enum class Action { None, Start, End };
    struct Next {
        Action kind = Action::None;
        TDateTime when = 0;
    };
    // Starts or ends its capture when the schedule calls for it, and says
    // its next start or end for the next-action line. `clocks`: the pause
    // clocks as the tick read them, once for every programme.
    Next tick(const ClockReading& now, const PauseClocks& clocks);
    // Its next start after `nowWall` (0 when none is ahead).
    TDateTime nextStart(TDateTime nowWall) const;
    // The engine may pass over it in a tick that comes steadily (see
    // ProgrammeSchedule::quietUntilWallMs) before its last tick's quiet ends:
    // such a tick would call for nothing and say `quietNext()` again.
    bool passOver(qint64 nowWallMs) {
        if (nowWallMs >= quietUntilWallMs_)
            return false;
        passedOver_ = true;
        return true;
    }
    const Next& quietNext() const { return quietNext_; }
    // Passed over at the engine's last tick, `last`: the next tick is
    // compared with that one, not with its own last.
    bool wasPassedOver() const { return passedOver_; }
    void catchUp(const ClockReading& last, const PauseClocks& clocks) {
        passedOver_ = false;
        schedule_.quietTicksUpTo(last, clocks);
    }

    bool capturing() const { return capture_->isRunning(); }
    // A capture has stopped and its WAV is being finished off this thread.
    bool isEnding() const { return capture_->isEnding(); }
    // A capture that ended a moment ago is made whole, and Captured, now.
    void finishEnding() { capture_->finishEnding(); }
    const QString& captureId() const { return capture_->recordId(); }

    // --- monitoring ---
    void monitoringStarts() {
        schedule_.monitoringStarts();
        passedOver_ = false;
        lookAtTheNextTick();
    }
    // Says that monitoring waits for it (when it is active); `resuming`: a
    // run that resumes records the rest of a window under way at once.
    void announce(bool resuming, TDateTime nowWall);
    // The windows that passed unrecorded between `from` and `to` get a
    // record each, and one box names them.
    void reportMissedWindows(TDateTime from, TDateTime to, const QString& why);
    void resumeLate() {
        schedule_.resumeLate();
        lookAtTheNextTick();
    }
    // Monitor Stop while it captures: the audio is kept aside.
    void stopByHand();
    // The run ends while it captures: what was captured is saved as it stands.
    void saveAtShutdown();

signals:
    // A capture is about to begin, and has begun (its record at Capturing).
    void captureStarting();
    void captureStarted(const QString& id);
    // The WAV is whole and its record says Captured.
    void captureSaved(const QString& id, qint64 wavBytes);
    // The capture ended with nothing saved; its record says Failed.
    void captureLost(const QString& id);

private:
    void checkStart(const ClockReading& now, const PauseClocks& clocks, Next& next);
    void checkEnd(const ClockReading& now, const PauseClocks& clocks, Next& next);
    void start(TDateTime windowStart, TDateTime windowEnd, const QString& note);
    void stop();
    void saved(const QString& id, const QStringList& pauses, const QString& wavPath,
               const QDateTime& endedAt, bool ok);
    void noteClockSetBack();
    void warnIfTheDiskIsTooSmall(const RecordingRecord& r);
    bool airsIn(const RecordingWindow& window) const;
    QDateTime now() const;
    void lookAtTheNextTick() { quietUntilWallMs_ = std::numeric_limits<qint64>::min(); }

    int number_;
    Services services_;
    PostTexts post_;
    bool active_ = false;
    QString input_; // a source name; empty: the default input
    TFtpSession account_;
    QString uploadsHeld_;
    ProgrammeSchedule schedule_;
    std::unique_ptr<Capture> capture_;
    // The clock at the last tick of its capture: a clock set back shows as
    // a tick earlier than the one before.
    QDateTime lastCaptureTick_;
    const ClockReading* tickReading_ = nullptr; // the clock as the tick under way read it
    // Until this wall-clock time its ticks call for nothing and say quietNext_.
    qint64 quietUntilWallMs_ = std::numeric_limits<qint64>::min();
    Next quietNext_;
    bool passedOver_ = false;
};
