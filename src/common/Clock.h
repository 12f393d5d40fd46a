#pragma once

#include <QDateTime>

#include <optional>

#ifdef Q_OS_LINUX
#include <time.h>
#endif

// "Now" for everything that schedules: the window reads the clock only through
// this, so that tests can set and move time instead of waiting for it.
class Clock {
public:
    virtual ~Clock() = default;
    // Local date and time, to the millisecond.
    virtual QDateTime now() const = 0;
    // How long the computer has been suspended since it started, in
    // milliseconds, or nothing where the system cannot tell. It grows while
    // the computer sleeps, not while the program alone is stopped (a
    // debugger, SIGSTOP, a frozen session or container): that is how a pause
    // of the ticks is told apart.
    virtual std::optional<qint64> suspendedMs() const { return std::nullopt; }
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
#ifdef Q_OS_LINUX
    // CLOCK_BOOTTIME runs on while the computer is suspended, CLOCK_MONOTONIC
    // does not; both run on while the process is stopped.
    std::optional<qint64> suspendedMs() const override {
        timespec boot{}, monotonic{};
        if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 ||
            ::clock_gettime(CLOCK_MONOTONIC, &monotonic) != 0)
            return std::nullopt;
        return (qint64(boot.tv_sec) - monotonic.tv_sec) * 1000 +
               (qint64(boot.tv_nsec) - monotonic.tv_nsec) / 1000000;
    }
#endif
};
