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
    std::optional<qint64> suspendedMs() const override { return suspended_; }
    void set(const QDateTime& t) { now_ = t; }
    void advanceMs(qint64 ms) { now_ = now_.addMSecs(ms); }
    // From here on the clock tells sleep from a stopped program (as
    // SystemClock does on Linux); until then it cannot, as on other systems.
    void tellSuspension() { suspended_ = suspended_.value_or(0); }
    // The time up to `t` passes with the computer asleep, or with the
    // program stopped.
    void sleepUntil(const QDateTime& t) {
        suspended_ = suspended_.value_or(0) + now_.msecsTo(t);
        now_ = t;
    }
    void stopUntil(const QDateTime& t) {
        suspended_ = suspended_.value_or(0);
        now_ = t;
    }

private:
    QDateTime now_;
    std::optional<qint64> suspended_; // nothing: it cannot tell, as before
};
