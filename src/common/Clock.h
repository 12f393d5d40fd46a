#pragma once

#include <QDateTime>

// "Now" for everything that schedules: the window reads the clock only through
// this, so that tests can set and move time instead of waiting for it.
class Clock {
public:
    virtual ~Clock() = default;
    // Local date and time, to the millisecond.
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};
