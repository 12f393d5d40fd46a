/*
 * Turns the busy flag of each tick into taking or letting go of the sleep lock. The reason text is
 * built from the programme map on first need and then kept until programmesChanged() clears it.
 * That map is held by reference, so it must outlive this object.
 */
#include "BusySleepLock.h"

#include "EventLog.h"
#include "LogBoxes.h"
#include "Notice.h"
#include "ProgrammeRunner.h"
#include "SleepInhibitor.h"

#include <QStringList>

BusySleepLock::BusySleepLock(const QString& logindBus, const Programmes& programmes,
                             EventLog& eventLog, QObject* parent)
    : QObject(parent)
    , lock_(new SleepInhibitor(logindBus, this))
    , programmes_(programmes) {
    // Said once, in the log: a machine without a login manager records all
    // the same, and a box every day would say nothing new.
    connect(lock_, &SleepInhibitor::unavailable, this, [&eventLog](const QString& text) {
        LogBoxes::log("notice", text);
        eventLog.write(NoticeKindWord(Notice::Kind::Info), {}, text);
    });
}

// A request still being asked for is released too, not just a held lock; otherwise an idle tick
// does nothing.
void BusySleepLock::holdWhile(bool busy) {
    if (busy)
        lock_->acquire(reason());
    else if (lock_->isHeld() || lock_->isAsking())
        lock_->release();
}

bool BusySleepLock::isHeld() const {
    return lock_->isHeld();
}

const QString& BusySleepLock::reason() {
    if (!reason_) {
        QStringList names;
        for (const auto& [number, runner] : programmes_)
            if (runner->active() && !names.contains(runner->account().Name))
                names << runner->account().Name;
        // Names follow programme number, without repeats: active programmes News, Jazz and News
        // give "Recording and uploading News, Jazz".
        reason_ =
            QStringLiteral("Recording and uploading %1").arg(names.join(QStringLiteral(", ")));
    }
    return *reason_;
}
