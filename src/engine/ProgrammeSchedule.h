#pragma once

#include "Clock.h"
#include "DateTime.h"
#include "Schedule.h"
#include "Weekdays.h"

#include <QDateTime>
#include <QString>
#include <optional>

// Where one programme's schedule stands, and what each tick calls for: it
// turns the post's row into recordings, one for each day's window. It only
// decides; the engine records, stops and reports.
//
// Times are the post's wall-clock TDateTime, read from the local clock once
// a tick; what the post says for the wall clock is worked out again only
// when it can have changed. The wall clock is not steady: the clocks go forward and back, and
// the computer sleeps. A start that the clocks skip is recorded at the first
// tick after the jump, one they pass twice is recorded once, and a start that
// fell in a sleep is reported (and recorded for the rest of its window when
// it is still on).
//
// A programme may air on some days of the week only. A window belongs to the
// day its programme starts (one that runs over midnight to the day before);
// on a day not in the set it is neither recorded nor reported missed.
class ProgrammeSchedule {
public:
    struct Margins {
        TDateTime start; // a recording begins this long before the programme
        TDateTime end;   // and ends this long after it
        bool operator==(const Margins&) const = default;
    };

    // The ticks paused for longer than a minute on the wall clock: the
    // computer slept, the program was stopped (a debugger, SIGSTOP, a frozen
    // session), or the wall clock was set forward.
    struct Sleep {
        TDateTime fromWall;
        TDateTime toWall;
        QDateTime from;
        QDateTime to;
        // The clock says the computer was suspended for less than half the
        // pause: the program alone stood still. False when it cannot tell.
        bool programStopped = false;
        // Less than half of the pause went by in real time: the wall clock
        // was set forward (by hand, or a time server's step).
        bool clockSet = false;
    };
    // A recording to begin now, for this window.
    struct Start {
        TDateTime windowStart;
        TDateTime windowEnd;
        QString note; // why it begins late, when it does
    };

    // A tick while the programme waits for its start. What it calls for, in
    // the order the engine acts on it.
    struct WaitingTick {
        std::optional<TDateTime> nextStart; // for the next-action line
        std::optional<Sleep> slept;         // windows in it passed unrecorded
        std::optional<Start> start;
    };
    // `clocks` is Clock::pauseClocks() at this tick.
    WaitingTick waitingTick(const PostTexts& post, const Margins& margins, const ClockReading& now,
                            const PauseClocks& clocks = {});
    WaitingTick waitingTick(const PostTexts& post, const Margins& margins,
                            const QDateTime& nowLocal, const PauseClocks& clocks = {}) {
        return waitingTick(post, margins, ReadingOf(nowLocal), clocks);
    }

    // A tick while the programme's recording captures.
    struct RecordingTick {
        std::optional<Sleep> slept;       // the capture has a hole
        std::optional<TDateTime> end;     // for the next-action line
        bool stop = false;
    };
    RecordingTick recordingTick(const PostTexts& post, const Margins& margins,
                                const ClockReading& now, const PauseClocks& clocks = {});
    RecordingTick recordingTick(const PostTexts& post, const Margins& margins,
                                const QDateTime& nowLocal, const PauseClocks& clocks = {}) {
        return recordingTick(post, margins, ReadingOf(nowLocal), clocks);
    }

    // The recording began at `at` (its ticks are watched for sleep from then).
    void captureStarted(const QDateTime& at, const PauseClocks& clocks = {}) {
        lastRecordingTick_ = ReadingOf(at);
        lastRecordingClocks_ = clocks;
    }
    void setWeekdays(Weekdays days) { weekdays_ = days; }
    const Weekdays& weekdays() const { return weekdays_; }
    // The next window start on a day the programme airs, from `now` on (a
    // start stays the next one for a minute after it passed); 0 when the post
    // cannot be read.
    TDateTime nextStart(const PostTexts& post, const Margins& margins, TDateTime now) const;
    // The windows on the programme's days that began after `from` and ended
    // before `to`, oldest first, of at most `limit` looked at: the programmes
    // nobody was there to record.
    QList<RecordingWindow> windowsBetween(const PostTexts& post, const Margins& margins,
                                          TDateTime from, TDateTime to, int limit) const;

    // Monitoring starts: a programme stopped by hand may be recorded again,
    // and the pause while monitoring was off is no sleep.
    void monitoringStarts();
    // Monitoring resumes after a run that ended without the user's say: a
    // window still under way is recorded for the rest of it.
    void resumeLate() { lateStartAfter_ = TDateTime(-1e9); }

    // Ticks further apart than this on the wall clock are a pause (see Sleep).
    static constexpr qint64 kSleepGapMs = 60 * 1000;
    // Before this wall-clock time (ms since 1970 on it) a Waiting tick calls
    // for nothing and names the same next start, while each tick comes within
    // kSleepGapMs of the last, the offset stays and the post and days do not
    // change. None: the next tick is to be looked at.
    std::optional<qint64> quietUntilWallMs() const {
        return lastWaitingTick_ && !lateStartAfter_ && plan_ ? quietUntilWallMs_ : std::nullopt;
    }
    // The quiet ticks up to `last` were not handed in: the next tick is
    // compared with `last` for a pause, as if they had been.
    void quietTicksUpTo(const ClockReading& last, const PauseClocks& clocks);

private:
    // The programme airs on the day of the window that starts at `windowStart`.
    bool airs(TDateTime windowStart, const Margins& margins) const;
    std::optional<Start> skippedByClockChange(const PostTexts& post, const Margins& margins,
                                              TDateTime before, TDateTime now);

    // The next start and end, and the next start the line names, as they
    // stand for a stretch of the wall clock: worked out again when the post,
    // the margins, the days, the recorded start or the minute change, or
    // when the wall clock goes back, instead of on each tick.
    struct Plan {
        PostTexts post;
        Margins margins;
        Weekdays days;
        TDateTime startedFor = 0;
        qint64 minute = 0;   // of the wall clock it was made in
        qint64 madeAtMs = 0; // the wall clock it was made at
        qint64 goodUntilMs = 0;
        TDateTime start = 0;
        TDateTime end = 0;
        std::optional<TDateTime> nextStart;
    };
    const Plan& planAt(const PostTexts& post, const Margins& margins, TDateTime nowWall);
    WaitingTick fullWaitingTick(const PostTexts& post, const Margins& margins,
                                const ClockReading& now, const PauseClocks& clocks);
    // Before this wall-clock time a Waiting tick can call for nothing, while
    // the ticks keep coming and the post and the clock's offset stay.
    std::optional<qint64> quietUntilWallMs_;
    bool lastWallIsStale_ = false; // lastWaitingTick_'s wall is to be made from its reading
    std::optional<Plan> plan_;

    Weekdays weekdays_;
    // The window of the latest recording as it stood when it began, and the
    // start that began it.
    TDateTime startedFor_ = 0;
    TDateTime recordingEnd_ = 0;
    // A programme still on may be recorded for the rest of its window when
    // its window began after this: set when monitoring resumes after a
    // restart (any window), and when the computer wakes (a window whose
    // start came while it slept).
    std::optional<TDateTime> lateStartAfter_;
    // The wall clock and the reading at the last tick that waited for a start.
    struct WallTick {
        TDateTime wall;
        ClockReading at;
        PauseClocks clocks;
    };
    std::optional<WallTick> lastWaitingTick_;
    std::optional<ClockReading> lastRecordingTick_;
    PauseClocks lastRecordingClocks_;
};

// What the pause was, for the user: "the computer was asleep from `from` to
// `to`", or that Tavrel was stopped meanwhile while the computer was awake.
QString PauseText(const ProgrammeSchedule::Sleep& pause, const QString& from, const QString& to);
