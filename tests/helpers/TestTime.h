#pragma once

#include "Clock.h"

#include <QDateTime>

// A local date-time written as "yyyy-MM-dd HH:mm:ss.zzz", for the clocks the
// tests set.
inline QDateTime At(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), u"yyyy-MM-dd HH:mm:ss.zzz");
}

// A clock that stands still until a test moves it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = {})
        : now_(std::move(start)) {}
    QDateTime now() const override { return now_; }
    PauseClocks pauseClocks() const override { return clocks_; }
    // Time passes up to `t`, or for `ms`, with the program running.
    void set(const QDateTime& t) { pass(t); }
    void advanceMs(qint64 ms) { pass(now_.addMSecs(ms)); }
    // From here on the clock tells sleep from a stopped program and from a
    // wall clock that was set (as SystemClock does on Linux); until then it
    // cannot, as on other systems.
    void tellSuspension() {
        clocks_.sinceBootMs = clocks_.sinceBootMs.value_or(0);
        clocks_.suspendedMs = clocks_.suspendedMs.value_or(0);
    }
    // The time up to `t` passes with the computer asleep, or with the
    // program stopped; the clock tells them apart from then on.
    void sleepUntil(const QDateTime& t) {
        tellSuspension();
        *clocks_.suspendedMs += now_.msecsTo(t);
        pass(t);
    }
    void stopUntil(const QDateTime& t) {
        tellSuspension();
        pass(t);
    }

private:
    void pass(const QDateTime& t) {
        if (clocks_.sinceBootMs)
            *clocks_.sinceBootMs += now_.msecsTo(t);
        now_ = t;
    }
    QDateTime now_;
    PauseClocks clocks_; // nothing: it cannot tell, as before
};
