// The monitoring cycle: the 100 ms tick, the schedule check and the switch
// between monitoring and idle.
#include "CycleEngine.h"

#include "ProgramSettings.h"

#include "SleepInhibitor.h"
#include "Worker.h"
#include "ProgramDir.h"
#include "Schedule.h"

#include <QFile>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {

// Missed programmes named in one box, and looked for at most.
constexpr int kMissedNamed = 3;
constexpr int kMissedLookedFor = 400;

QString WhenText(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

TDateTime CycleEngine::ScheduledStart(int number) const {
    const Programme& p = programme(number);
    return p.schedule.nextStart(p.post, margins(), DateTimeFromLocal(now()));
}

TDateTime CycleEngine::ScheduledEnd(int number) const {
    return NextWindowEnd(programme(number).post, EndMargin, DateTimeFromLocal(now()));
}

// One reading of the clock serves a whole tick. A local date-time costs a
// look at the time zone, ten times a second for months: the tick makes one
// only when something in it asks.
QDateTime CycleEngine::now() const {
    if (!tickReading_)
        return clock_->now();
    if (!tickNow_.isValid())
        tickNow_ = tickReading_->localTime();
    return tickNow_;
}

ClockReading CycleEngine::reading() const {
    return tickReading_ ? *tickReading_ : clock_->read();
}

// The line is the same for thousands of ticks in a row; it is formatted
// only when what it says changes.
void CycleEngine::showNextAction(NextAction kind, TDateTime when) {
    const qint64 ms = DateTimeToMs(when);
    if (kind == shownNextAction_ && ms == shownNextActionMs_)
        return;
    shownNextAction_ = kind;
    shownNextActionMs_ = ms;
    emit nextActionChanged(
        (kind == NextAction::Start ? QStringLiteral("Start: ") : QStringLiteral("End: ")) +
        DefaultDateTimeText(when));
}

bool CycleEngine::anyCapture() const {
    return std::any_of(programmes_.begin(), programmes_.end(),
                       [](const Programme& p) { return p.capturing(); });
}

void CycleEngine::SetAppState(TAppState state) {
    setState_ = state;
    // The worker is free: a capture that waits for it goes on at once, so
    // the state line never says Waiting while a recording waits.
    if (state == Waiting && currentId_.isEmpty() && !captured_.empty()) {
        RunHandler([this] { giveTheWorkerWork(); });
        if (!currentId_.isEmpty())
            return; // it said RecordDone
    }
    publishState(true);
}

// The state line: "Recording" while any capture runs, whatever the stages
// do meanwhile; else the state set last, said again each time it is set.
void CycleEngine::publishState(bool stateWasSet) {
    const TAppState shown = anyCapture() ? Recording : setState_;
    if (shown != AppState || (stateWasSet && shown == setState_)) {
        AppState = shown;
        emit stateChanged(shown, AppStateText(shown));
    }
    holdSleepLockWhileBusy();
}

bool CycleEngine::keepsTheComputerAwake() const {
    return sleepLock_->isHeld();
}

// The computer stays awake from a recording's first second until its MP3 is
// on the server, and while work left from earlier runs in the background.
void CycleEngine::holdSleepLockWhileBusy() {
    const bool busy = anyCapture() || !captured_.empty() || worker_->isBusy();
    if (busy) {
        QStringList names;
        for (const Programme& p : programmes_)
            if (p.active && !names.contains(p.session->Name))
                names << p.session->Name;
        sleepLock_->acquire(
            QStringLiteral("Recording and uploading %1").arg(names.join(QStringLiteral(", "))));
    }
    else if (sleepLock_->isHeld() || sleepLock_->isAsking())
        sleepLock_->release();
}

void CycleEngine::TimerTask() {
    tickReading_ = clock_->read();
    const auto endOfTick = qScopeGuard([this] {
        tickReading_.reset();
        tickNow_ = QDateTime();
    });
    // The clock line changes once a second; the nine ticks in between cost
    // next to nothing.
    if (const qint64 second = tickReading_->wallSecond(); second != shownClockSecond_) {
        shownClockSecond_ = second;
        RunHandler([&] {
            emit clockChanged(QStringLiteral("Clock: ") +
                              DefaultDateTimeText(DateTimeFromWallMs(tickReading_->wallMs())));
        });
    }
    const TAppState stateAtTheTick = setState_;
    // Each programme's schedule is looked at on every tick while monitoring,
    // whatever the worker does meanwhile: no conversion or upload delays a
    // start, not even the programme's own.
    if (monitoring_) {
        upcoming_ = {};
        // After a recording the line keeps its end time until the cycle is
        // back in Waiting; another programme's start or end still shows.
        const RecordingRecord* onTheStages =
            !anyCapture() && setState_ != Waiting ? current() : nullptr;
        lineHeldFor_ = onTheStages ? onTheStages->programme : 0;
        for (Programme& p : programmes_) {
            // A capture whose WAV is being finished calls for nothing until it is whole.
            if ((!p.active && !p.capturing()) || p.capture->isEnding())
                continue;
            RunHandler([&] { p.capturing() ? CheckEnd(p) : CheckStart(p); });
        }
        if (upcoming_.kind != NextAction::None)
            RunHandler([&] { showNextAction(upcoming_.kind, upcoming_.when); });
    }
    if (monitoring_ || worker_->isInTheForeground())
        runMarker_.beat(*tickReading_);
    RunHandler([&] { giveTheWorkerWork(stateAtTheTick); });
    if (std::exchange(spaceCheckDue_, false))
        RunHandler([&] { checkSpaceForTheNextDay(); });
    holdSleepLockWhileBusy();
}

// The line names the nearest start or end of the programmes.
void CycleEngine::consider(Upcoming& nearest, NextAction kind, TDateTime when) const {
    if (nearest.kind == NextAction::None || DateTimeToMs(when) < DateTimeToMs(nearest.when))
        nearest = {kind, when};
}

void CycleEngine::CheckStart(Programme& p) {
    const ProgrammeSchedule::WaitingTick tick =
        p.schedule.waitingTick(p.post, margins(), reading(), clock().pauseClocks());
    if (tick.nextStart && p.number != lineHeldFor_)
        consider(upcoming_, NextAction::Start, *tick.nextStart);
    if (const auto& slept = tick.slept)
        reportMissedWindows(p, slept->fromWall, slept->toWall,
                            PauseText(*slept, WhenText(slept->from), WhenText(slept->to)));
    if (const auto& start = tick.start) {
        // A start that came during the pause is late: the note says why.
        QString note = start->note;
        if (tick.slept && !note.isEmpty())
            note += QStringLiteral(", as ") +
                    PauseText(*tick.slept, WhenText(tick.slept->from), WhenText(tick.slept->to));
        StartRecording(p, start->windowStart, start->windowEnd, note);
    }
}

void CycleEngine::CheckEnd(Programme& p) {
    noteClockSetBack(p);
    const ProgrammeSchedule::RecordingTick tick =
        p.schedule.recordingTick(p.post, margins(), reading(), clock().pauseClocks());
    if (tick.slept)
        noteSleep(p, *tick.slept);
    if (tick.end)
        consider(upcoming_, NextAction::End, *tick.end);
    if (tick.stop)
        StopRecording(p);
}

// A recording ends by the wall clock, so a clock set back (by hand, or a
// time server's step) makes it run that much longer: nothing is lost, but
// the user hears why the file is longer than its window.
void CycleEngine::noteClockSetBack(Programme& p) {
    constexpr qint64 kSetBackWorthAWordMs = 60 * 1000;
    const QDateTime at = now();
    const QDateTime before = std::exchange(p.lastCaptureTick, at);
    if (!before.isValid() || at.msecsTo(before) <= kSetBackWorthAWordMs)
        return;
    tellAbout(queue_.find(p.capture->recordId()), Notice::Kind::Warning,
              QStringLiteral("The computer's clock was set back from %1 to %2 during the "
                             "recording of %3; it ends by the clock, so it runs about %4 min "
                             "longer than its window")
                  .arg(before.toString(QStringLiteral("HH:mm:ss")),
                       at.toString(QStringLiteral("HH:mm:ss")), p.session->Name)
                  .arg((at.msecsTo(before) + 30000) / 60000),
              Notice::Shown::StatusLine);
}

// Each programme that passed unrecorded between `from` and `to` gets a record
// of its own (the history shows it) and one box names them.
void CycleEngine::reportMissedWindows(Programme& p, TDateTime from, TDateTime to,
                                      const QString& why) {
    QList<RecordingWindow> missed =
        p.schedule.windowsBetween(p.post, margins(), from, to, kMissedLookedFor);
    if (missed.isEmpty())
        return;
    // A window a record speaks of already (recorded, and found at start-up)
    // was not missed; the newest records are the ones that can.
    QSet<qint64> known;
    const NewestFirst history = historyNewestFirst();
    for (int looked = 0; looked < kMissedLookedFor + 16; ++looked) {
        const std::optional<RecordingRecord> r = history();
        if (!r)
            break;
        if (r->programme == p.number && r->plannedStart.isValid())
            known.insert(DateTimeToMs(DateTimeFromLocal(r->plannedStart.toLocalTime())));
    }
    missed.removeIf(
        [&](const RecordingWindow& w) { return known.contains(DateTimeToMs(w.start)); });
    if (missed.isEmpty())
        return;
    QStringList named;
    for (const RecordingWindow& window : missed) {
        const QDateTime start = QDateTime(DecodeDateTime(window.start).date,
                                          DecodeDateTime(window.start).time);
        const QDateTime end =
            QDateTime(DecodeDateTime(window.end).date, DecodeDateTime(window.end).time);
        RecordingRecord r;
        r.id = queue_.newId(start, p.number);
        r.programme = p.number;
        r.name = p.session->Name;
        r.plannedStart = start;
        r.plannedEnd = end;
        r.stage = RecordingRecord::Stage::Missed;
        r.recordText = QStringLiteral("missed");
        r.uploadText = QStringLiteral("none");
        r.note = why;
        RunHandler([&] { putRecord(r); });
        if (named.size() < kMissedNamed)
            named << WhenText(start.addMSecs(DateTimeToMs(StartMargin)));
    }
    const QString dates = named.join(QStringLiteral(", ")) +
                          (missed.size() > named.size()
                               ? QStringLiteral(" and %1 more").arg(missed.size() - named.size())
                               : QString());
    Notice notice = noticeAbout(nullptr, Notice::Kind::Missed,
                                QStringLiteral("The programme %1 was not recorded on %2: %3.")
                                    .arg(p.session->Name, dates, why),
                                Notice::Shown::MessageBox);
    notice.programme = p.session->Name;
    notifier_->tell(notice);
}

void CycleEngine::StartMonitoring() {
    for (Programme& p : programmes_)
        p.schedule.monitoringStarts();
    monitoring_ = true;
    SetAppState(Waiting);
    runMarker_.beat(reading());
    emit monitoringChanged(true);
    const TDateTime nowWall = DateTimeFromLocal(now());
    for (const Programme& p : programmes_) {
        if (!p.active)
            continue;
        const TDateTime start = ScheduledStart(p.number);
        QString text = start == 0 ? QStringLiteral("Monitoring; no start is ahead")
                                  : QStringLiteral("Monitoring; the next recording starts %1")
                                        .arg(DefaultDateTimeText(start));
        // A run that resumes in the middle of a programme records its rest
        // at once: the first line says so, not only tomorrow's start.
        if (const auto window = WindowUnderWay(p.post, margins().start, margins().end, nowWall);
            resuming_ && window && DateTimeToMs(window->start) != DateTimeToMs(start) &&
            airsIn(p, *window))
            text = QStringLiteral("Monitoring; the programme that began at %1 is on now and is "
                                  "recorded from now on, late; the next recording after it "
                                  "starts %2")
                       .arg(DefaultDateTimeText(window->start + margins().start),
                            start == 0 ? QStringLiteral("never") : DefaultDateTimeText(start));
        Notice armed = noticeAbout(nullptr, Notice::Kind::Armed, text);
        armed.programme = p.session->Name;
        notifier_->tell(armed);
        // Recorded all the same, as on the first run ever; only the upload
        // cannot go anywhere until the row is set up.
        if (IsExampleAccount(*p.session)) {
            Notice example;
            example.kind = Notice::Kind::Warning;
            example.programme = p.session->Name;
            example.stage = QStringLiteral("setup");
            example.shown = Notice::Shown::StatusLine;
            example.message =
                QStringLiteral("%1 still has the example server settings (server \"%2\", user "
                               "\"%3\", path \"%4\"): it is recorded, and its MP3 files wait in "
                               "the pending uploads until its Setup names your own server")
                    .arg(p.session->Name, p.session->Server, p.session->UserName,
                         p.session->UploadPath);
            notifier_->tell(example);
        }
    }
}

// Whether the programme airs on the day of `window` (its days of the week).
bool CycleEngine::airsIn(const Programme& p, const RecordingWindow& window) const {
    constexpr TDateTime kASecond = 1.0 / 86400;
    return !p.schedule
                .windowsBetween(p.post, margins(), window.start - kASecond, window.end + kASecond, 1)
                .isEmpty();
}

void CycleEngine::ResumeMonitoring() {
    // When this folder was last seen alive: the marker's time, or the end of
    // the newest recording, whichever is later.
    QDateTime lastAlive = runMarker_.lastAlive();
    QList<RecordingRecord> records = queue_.all();
    if (const auto newest = queue_.newestArchived())
        records.append(*newest);
    for (const RecordingRecord& r : records) {
        const QDateTime end = r.endedAt.isValid() ? r.endedAt : r.plannedEnd;
        if (end.isValid() && (!lastAlive.isValid() || end > lastAlive))
            lastAlive = end;
    }
    resuming_ = true;
    StartMonitoring();
    resuming_ = false;
    const QDateTime at = clock().now();
    for (Programme& p : programmes_) {
        if (!p.active)
            continue;
        if (lastAlive.isValid() && lastAlive < at)
            reportMissedWindows(p, DateTimeFromLocal(lastAlive.toLocalTime()),
                                DateTimeFromLocal(at),
                                QStringLiteral("Tavrel was not running from %1 to %2")
                                    .arg(WhenText(lastAlive), WhenText(at)));
        p.schedule.resumeLate();
    }
}

void CycleEngine::StopMonitoring() {
    // A recording that ended a moment ago is let become whole first, so
    // that its work goes on in the background like any other's.
    for (Programme& p : programmes_)
        p.capture->finishEnding();
    monitoring_ = false;
    // Stopped in the middle of a recording: the sound layer keeps the audio
    // closed without a save in a file of its own and says where; the record
    // says so too.
    for (Programme& p : programmes_)
        if (p.capturing())
            stopCaptureByHand(p);
    SetAppState(Idle);
    RunHandler([this] { runMarker_.remove(); });
    emit monitoringChanged(false);
    tellAbout(nullptr, Notice::Kind::Info, QStringLiteral("Monitoring stopped"));

    // What was captured is still converted and uploaded, in the background.
    const QString goesOn = sendThisRunsWorkToTheBackground();
    showPendingUploads();
    if (!goesOn.isEmpty())
        notifier_->status(goesOn);
}

bool CycleEngine::isFinishingARecording() const {
    return std::any_of(programmes_.begin(), programmes_.end(),
                       [](const Programme& p) { return p.capture->isEnding(); });
}

bool CycleEngine::isTicking() const {
    return Timer1->isActive();
}

std::chrono::milliseconds CycleEngine::tickInterval() const {
    return Timer1->intervalAsDuration();
}

void CycleEngine::PauseTimer() {
    Timer1->stop();
}

void CycleEngine::ResumeTimer() {
    Timer1->start();
}
