#pragma once

#include <QDateTime>

#include <limits>
#include <optional>

#ifdef Q_OS_LINUX
#include <time.h>
#endif

// Two readings, in milliseconds since the computer started, that tell apart
// what paused the ticks: the real time gone by grows while the computer
// sleeps and while the program alone is stopped (a debugger, SIGSTOP, a frozen
// session or container), but not when the wall clock is set; the time
// suspended grows only while the computer sleeps. Nothing where the system
// cannot tell.
struct PauseClocks {
    std::optional<qint64> sinceBootMs;
    std::optional<qint64> suspendedMs;
};

// One reading of the clock: the instant, and how far the wall clock's face is
// ahead of UTC at it. The tick reads the clock ten times a second for months;
// this is what it needs, without a look at the time zone each time.
struct ClockReading {
    qint64 utcMs = 0;  // since 1970-01-01 00:00 UTC
    int utcOffset = 0; // seconds
    // The wall clock's face, as milliseconds since 1970-01-01 00:00 on it.
    qint64 wallMs() const { return utcMs + qint64(utcOffset) * 1000; }
    qint64 wallSecond() const {
        const qint64 ms = wallMs();
        return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    }
    // The reading as a local date-time; made only when asked, unless the
    // clock had it at hand.
    QDateTime localTime() const {
        return local.isValid() ? local : QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime);
    }
    QDateTime local;
};

inline ClockReading ReadingOf(const QDateTime& t) {
    return {t.toMSecsSinceEpoch(), t.offsetFromUtc(), t};
}

// "Now" for everything that schedules: the window reads the clock only through
// this, so that tests can set and move time instead of waiting for it.
class Clock {
public:
    virtual ~Clock() = default;
    // Local date and time, to the millisecond.
    virtual QDateTime now() const = 0;
    // now() as a reading (see ClockReading).
    virtual ClockReading read() const { return ReadingOf(now()); }
    // The clocks that tell what a pause of the ticks was (see PauseClocks).
    virtual PauseClocks pauseClocks() const { return {}; }
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    // The offset is looked up once in each second of UTC: the clocks change
    // on a whole second, and a new time zone is seen within one. Called by
    // one thread (the tick's).
    ClockReading read() const override { return readAt(QDateTime::currentMSecsSinceEpoch()); }
    // What read() says when the system's clock says `utcMs`.
    ClockReading readAt(qint64 utcMs) const {
        const qint64 second = utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000;
        if (second != offsetSecond_) {
            offsetSecond_ = second;
            // From the local fields: offsetFromUtc() would convert once more.
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime);
            const qint64 wallMs = (local.date().toJulianDay() - kJulianDayOf1970) * 86400000 +
                                  local.time().msecsSinceStartOfDay();
            offset_ = int((wallMs - utcMs) / 1000);
        }
        return {utcMs, offset_, {}};
    }
#ifdef Q_OS_LINUX
    // CLOCK_BOOTTIME runs on while the computer is suspended, CLOCK_MONOTONIC
    // does not; both run on while the process is stopped, and neither moves
    // when the wall clock is set.
    PauseClocks pauseClocks() const override {
        timespec boot{}, monotonic{};
        if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 ||
            ::clock_gettime(CLOCK_MONOTONIC, &monotonic) != 0)
            return {};
        const qint64 bootMs = qint64(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
        const qint64 monotonicMs = qint64(monotonic.tv_sec) * 1000 + monotonic.tv_nsec / 1000000;
        return {bootMs, bootMs - monotonicMs};
    }
#endif

private:
    static constexpr qint64 kJulianDayOf1970 = 2440588;
    mutable qint64 offsetSecond_ = std::numeric_limits<qint64>::min();
    mutable int offset_ = 0;
};
