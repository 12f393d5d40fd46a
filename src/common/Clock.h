#pragma once

#include <QDateTime>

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

// "Now" for everything that schedules: the window reads the clock only through
// this, so that tests can set and move time instead of waiting for it.
class Clock {
public:
    virtual ~Clock() = default;
    // Local date and time, to the millisecond.
    virtual QDateTime now() const = 0;
    // The clocks that tell what a pause of the ticks was (see PauseClocks).
    virtual PauseClocks pauseClocks() const { return {}; }
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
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
};
