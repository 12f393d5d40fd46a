#include "ProgrammeSchedule.h"

#include <algorithm>
#include <utility>

namespace {

// Past the minute in which NextWindowStart still gives a start that passed.
constexpr TDateTime kPastTheGrace = 61.0 / 86400.0;

// What a pause of `pauseMs` on the wall clock was. Less than half of it gone
// by in real time: the wall clock was set. Else, suspended for less than half
// of it: the program alone stood still. Without both readings nobody can
// tell, and the pause counts as sleep, as it always did.
bool Grew(std::optional<qint64> before, std::optional<qint64> after, qint64 pauseMs) {
    return before && after && (*after - *before) * 2 >= pauseMs;
}
// The texts the plan was made from are mostly the very ones the engine
// holds: telling them apart needs no look at their characters.
// The same texts, known without reading them: a copy of the post shares them.
bool SharesPost(const PostTexts& a, const PostTexts& b) {
    const auto same = [](const QString& x, const QString& y) {
        return x.constData() == y.constData() && x.size() == y.size();
    };
    return same(a.startDate, b.startDate) && same(a.startTime, b.startTime) &&
           same(a.lengthHour, b.lengthHour) && same(a.lengthMin, b.lengthMin);
}

bool SamePost(const PostTexts& a, const PostTexts& b) {
    const auto same = [](const QString& x, const QString& y) {
        return x.isSharedWith(y) || x == y;
    };
    return same(a.startDate, b.startDate) && same(a.startTime, b.startTime) &&
           same(a.lengthHour, b.lengthHour) && same(a.lengthMin, b.lengthMin);
}

ProgrammeSchedule::Sleep PauseBetween(TDateTime fromWall, TDateTime toWall, const QDateTime& from,
                                      const QDateTime& to, qint64 pauseMs,
                                      const PauseClocks& before, const PauseClocks& after) {
    ProgrammeSchedule::Sleep pause{fromWall, toWall, from, to};
    const bool known = before.sinceBootMs && after.sinceBootMs;
    pause.clockSet = known && !Grew(before.sinceBootMs, after.sinceBootMs, pauseMs);
    pause.programStopped = !pause.clockSet && before.suspendedMs && after.suspendedMs &&
                           !Grew(before.suspendedMs, after.suspendedMs, pauseMs);
    return pause;
}

} // namespace

bool ProgrammeSchedule::airs(TDateTime windowStart, const Margins& margins) const {
    return weekdays_.isEveryDay() || weekdays_.has(DecodeDateTime(windowStart + margins.start).date);
}

TDateTime ProgrammeSchedule::nextStart(const PostTexts& post, const Margins& margins,
                                       TDateTime now) const {
    TDateTime start = NextWindowStart(post, margins.start, now);
    // A week holds every day of the set; an empty set has no next start.
    for (int day = 0; start != 0 && day < 8; ++day) {
        if (airs(start, margins))
            return start;
        start = NextWindowStart(post, margins.start, start + kPastTheGrace);
    }
    return 0;
}

QList<RecordingWindow> ProgrammeSchedule::windowsBetween(const PostTexts& post,
                                                         const Margins& margins, TDateTime from,
                                                         TDateTime to, int limit) const {
    QList<RecordingWindow> windows =
        WindowsBetween(post, margins.start, margins.end, from, to, limit);
    windows.removeIf([&](const RecordingWindow& w) { return !airs(w.start, margins); });
    return windows;
}

void ProgrammeSchedule::monitoringStarts() {
    startedFor_ = 0;
    lastWaitingTick_.reset();
    quietUntilWallMs_.reset();
}

void ProgrammeSchedule::quietTicksUpTo(const ClockReading& last, const PauseClocks& clocks) {
    if (!lastWaitingTick_)
        return;
    lastWaitingTick_->at = last;
    lastWaitingTick_->clocks = clocks;
    lastWallIsStale_ = true;
}

// NextOccurrence keeps a time for a minute after it passed and then gives
// its next day's: until then, and within the minute, the plan stands.
const ProgrammeSchedule::Plan&
ProgrammeSchedule::planAt(const PostTexts& post, const Margins& margins, TDateTime nowWall) {
    const qint64 nowMs = DateTimeToMs(nowWall);
    const qint64 minute = nowMs >= 0 ? nowMs / 60000 : (nowMs - 59999) / 60000;
    if (plan_ && plan_->minute == minute && nowMs >= plan_->madeAtMs &&
        nowMs < plan_->goodUntilMs &&
        DateTimeToMs(plan_->startedFor) == DateTimeToMs(startedFor_) && plan_->days == weekdays_ &&
        plan_->margins == margins && SamePost(plan_->post, post))
        return *plan_;
    Plan plan{post, margins, weekdays_, startedFor_, minute, nowMs, 0, 0, 0, std::nullopt};
    plan.start = NextWindowStart(post, margins.start, nowWall);
    plan.end = NextWindowEnd(post, margins.end, nowWall);
    // Made again at the next tick: nothing to keep.
    plan.goodUntilMs = nowMs;
    if (plan.start != 0 && plan.end != 0) {
        // A start stays the next one for a minute after it passed; once it
        // has been recorded, the line names the next day's.
        plan.nextStart = nextStart(post, margins,
                                   DateTimeToMs(plan.start) == DateTimeToMs(startedFor_)
                                       ? plan.start + kPastTheGrace
                                       : nowWall);
        plan.goodUntilMs = std::min(DateTimeToMs(plan.start), DateTimeToMs(plan.end)) + 60000;
    }
    return *(plan_ = std::move(plan));
}

// Nearly every tick of months of Waiting comes a tenth of a second after the
// last, in the same minute and plan, before the window opens: nothing can fall
// due, and the plan already says the next start. Such a tick only notes itself.
ProgrammeSchedule::WaitingTick ProgrammeSchedule::waitingTick(const PostTexts& post,
                                                              const Margins& margins,
                                                              const ClockReading& now,
                                                              const PauseClocks& clocks) {
    if (quietUntilWallMs_ && lastWaitingTick_ && !lateStartAfter_ && plan_) {
        const qint64 gapMs = now.utcMs - lastWaitingTick_->at.utcMs;
        if (now.wallMs() < *quietUntilWallMs_ && gapMs >= 0 && gapMs <= kSleepGapMs &&
            now.utcOffset == lastWaitingTick_->at.utcOffset && plan_->days == weekdays_ &&
            plan_->margins == margins && SharesPost(plan_->post, post)) {
            // Only what the next tick compares; the rest is made if it is asked for.
            lastWaitingTick_->at.utcMs = now.utcMs;
            if (lastWaitingTick_->at.local.isValid() || now.local.isValid())
                lastWaitingTick_->at.local = now.local;
            lastWaitingTick_->clocks = clocks;
            lastWallIsStale_ = true;
            WaitingTick tick;
            tick.nextStart = plan_->nextStart;
            return tick;
        }
    }
    quietUntilWallMs_.reset();
    WaitingTick tick = fullWaitingTick(post, margins, now, clocks);
    if (!tick.start && !tick.slept && !lateStartAfter_ && plan_ && plan_->start != 0 &&
        plan_->end != 0) {
        const qint64 wallMs = now.wallMs();
        const qint64 minute = wallMs >= 0 ? wallMs / 60000 : (wallMs - 59999) / 60000;
        // The plan's times count from TDateTime's day 0; the reading's from 1970.
        static const qint64 k1970 = DateTimeToMs(DateTimeFromWallMs(0));
        const qint64 startMs = DateTimeToMs(plan_->start) - k1970;
        if (wallMs < startMs)
            quietUntilWallMs_ = std::min((minute + 1) * 60000, startMs);
    }
    return tick;
}

ProgrammeSchedule::WaitingTick ProgrammeSchedule::fullWaitingTick(const PostTexts& post,
                                                                  const Margins& margins,
                                                                  const ClockReading& now,
                                                                  const PauseClocks& clocks) {
    if (std::exchange(lastWallIsStale_, false) && lastWaitingTick_)
        lastWaitingTick_->wall = DateTimeFromWallMs(lastWaitingTick_->at.wallMs());
    WaitingTick tick;
    const TDateTime nowWall = DateTimeFromWallMs(now.wallMs());
    const auto last = std::exchange(lastWaitingTick_, WallTick{nowWall, now, clocks});
    const Plan& plan = planAt(post, margins, nowWall);
    const TDateTime start = plan.start;
    const TDateTime end = plan.end;
    if (start == 0 || end == 0)
        return tick;
    tick.nextStart = plan.nextStart;
    if (const qint64 pauseMs = last ? now.utcMs - last->at.utcMs : 0; pauseMs > kSleepGapMs) {
        // The computer slept: a programme that passed meanwhile is reported,
        // and one still on is recorded for the rest of its window.
        tick.slept = PauseBetween(last->wall, nowWall, last->at.localTime(), now.localTime(),
                                  pauseMs, last->clocks, clocks);
        lateStartAfter_ = last->wall;
    }
    const auto lateStartAfter = std::exchange(lateStartAfter_, std::nullopt);
    if (last && now.utcOffset > last->at.utcOffset) {
        if ((tick.start = skippedByClockChange(post, margins, last->wall, nowWall)))
            return tick;
    }
    // When the clocks go back, the wall clock passes the same start a second
    // time within the hour; one programme is recorded once.
    if (DateTimeToMs(start) == DateTimeToMs(startedFor_))
        return tick;
    const qint64 nowMs = DateTimeToMs(nowWall);
    if (nowMs > DateTimeToMs(start) && nowMs < DateTimeToMs(end) && airs(start, margins)) {
        startedFor_ = start;
        recordingEnd_ = end;
        tick.start = Start{start, end, {}};
        return tick;
    }
    if (!lateStartAfter)
        return tick;
    if (const auto window = WindowUnderWay(post, margins.start, margins.end, nowWall);
        window && airs(window->start, margins) &&
        DateTimeToMs(window->start) != DateTimeToMs(startedFor_) &&
        DateTimeToMs(window->start) > DateTimeToMs(*lateStartAfter)) {
        startedFor_ = window->start;
        recordingEnd_ = window->end;
        tick.start =
            Start{window->start, window->end,
                  QStringLiteral("started late, at %1: the programme began at %2")
                      .arg(DecodeDateTime(nowWall).time.toString(QStringLiteral("HH:mm:ss")),
                           DecodeDateTime(window->start)
                               .time.addSecs(10)
                               .toString(QStringLiteral("HH:mm:ss")))};
    }
    return tick;
}

// When the clocks go forward, a start in the skipped hour never comes round
// on the wall clock. Like cron with a job whose time was skipped, the
// recording starts at the first tick after the jump and runs to the
// programme's end, or for the programme's length when that end was skipped
// too.
std::optional<ProgrammeSchedule::Start>
ProgrammeSchedule::skippedByClockChange(const PostTexts& post, const Margins& margins,
                                        TDateTime before, TDateTime now) {
    const TDateTime start = NextWindowStart(post, margins.start, before);
    const TDateTime end = NextWindowEnd(post, margins.end, before);
    if (start == 0 || end == 0 || DateTimeToMs(start) == DateTimeToMs(startedFor_))
        return std::nullopt;
    if (DateTimeToMs(start) <= DateTimeToMs(before) || DateTimeToMs(start) > DateTimeToMs(now))
        return std::nullopt; // the jump did not pass over this start
    if (!airs(start, margins))
        return std::nullopt;
    startedFor_ = start;
    recordingEnd_ = std::max(end, now + (end - start));
    return Start{start, recordingEnd_, {}};
}

ProgrammeSchedule::RecordingTick ProgrammeSchedule::recordingTick(const PostTexts& post,
                                                                  const Margins& margins,
                                                                  const ClockReading& now,
                                                                  const PauseClocks& clocks) {
    RecordingTick tick;
    const TDateTime nowWall = DateTimeFromWallMs(now.wallMs());
    if (const qint64 pauseMs = lastRecordingTick_ ? now.utcMs - lastRecordingTick_->utcMs : 0;
        pauseMs > kSleepGapMs)
        tick.slept = PauseBetween(DateTimeFromWallMs(lastRecordingTick_->wallMs()), nowWall,
                                  lastRecordingTick_->localTime(), now.localTime(), pauseMs,
                                  lastRecordingClocks_, clocks);
    lastRecordingTick_ = now;
    lastRecordingClocks_ = clocks;
    const TDateTime end = planAt(post, margins, nowWall).end;
    if (end == 0)
        return tick;
    tick.end = end;
    // The end rolls to the next day once it is a minute past. A recording
    // whose end no tick saw in time (the machine slept, or the end fell into
    // the hour skipped when the clocks go forward) still stops at the end it
    // began with, instead of running on for a day.
    const qint64 nowMs = DateTimeToMs(nowWall);
    tick.stop = nowMs > DateTimeToMs(end) ||
                (recordingEnd_ != 0 && nowMs > DateTimeToMs(recordingEnd_));
    return tick;
}

QString PauseText(const ProgrammeSchedule::Sleep& pause, const QString& from, const QString& to) {
    if (pause.clockSet)
        return QStringLiteral("the computer's clock was set forward from %1 to %2 (no time went "
                              "by in between)")
            .arg(from, to);
    return pause.programStopped
               ? QStringLiteral("Tavrel was stopped from %1 to %2 (the computer was awake, but "
                                "the program did not run: a debugger, a stop signal or a frozen "
                                "session)")
                     .arg(from, to)
               : QStringLiteral("the computer was asleep from %1 to %2").arg(from, to);
}
