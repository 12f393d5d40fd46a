// The monitoring cycle: the 100 ms tick, the schedule check and the switch
// between monitoring and idle.
#include "CycleEngine.h"

#include "ProgramSettings.h"

#include "BusySleepLock.h"
#include "Worker.h"
#include "ProgramDir.h"
#include "Schedule.h"

#include <QFile>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {

constexpr qint64 kQuietBeforeARecordingMs = 2 * 60 * 1000;

QString WhenText(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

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

// The line is the same for thousands of ticks in a row; it is formatted
// only when what it says changes.
void CycleEngine::showNextAction(const ProgrammeRunner::Next& next) {
    const qint64 ms = DateTimeToMs(next.when);
    if (next.kind == shownNextAction_ && ms == shownNextActionMs_)
        return;
    shownNextAction_ = next.kind;
    shownNextActionMs_ = ms;
    emit nextActionChanged((next.kind == ProgrammeRunner::Action::Start ? QStringLiteral("Start: ")
                                                                        : QStringLiteral("End: ")) +
                           DefaultDateTimeText(next.when));
}

bool CycleEngine::anyCapture() const {
    return std::any_of(inOrder_.begin(), inOrder_.end(),
                       [](const ProgrammeRunner* r) { return r->capturing(); });
}

void CycleEngine::SetAppState(TAppState state) {
    setState_ = state;
    // The worker is free: a capture that waits for it goes on at once, so
    // the state line never says Waiting while a recording waits.
    if (state == Waiting && pipeline_->takeTheNextCapture())
        return; // it said RecordDone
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
    sleepLock_->holdWhile(anyCapture() || pipeline_->hasThisRunsWork() || pipeline_->isBusy());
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
        // After a recording the line keeps its end time until the cycle is
        // back in Waiting; another programme's start or end still shows.
        const RecordingRecord* onTheStages =
            setState_ != Waiting && !anyCapture() ? pipeline_->current() : nullptr;
        lineHeldFor_ = onTheStages ? onTheStages->programme : 0;
        ProgrammeRunner::Next nearest;
        const PauseClocks clocks = clock_->pauseClocks(); // two system calls: once a tick
        const ClockReading& reading = *tickReading_;
        // A tick within a pause's length of the last, on the same offset, may
        // pass over a runner that said it waits quietly until later.
        const bool steady =
            lastRunnersTick_ && reading.utcOffset == lastRunnersTick_->at.utcOffset &&
            reading.utcMs >= lastRunnersTick_->at.utcMs &&
            reading.utcMs - lastRunnersTick_->at.utcMs <= ProgrammeSchedule::kSleepGapMs;
        const qint64 wallMs = reading.wallMs();
        // A runner whose capture is lost at once may let go of another: then
        // the walk goes on from its number.
        for (std::size_t i = 0; i < inOrder_.size();) {
            ProgrammeRunner& runner = *inOrder_[i];
            const int number = runner.number();
            ProgrammeRunner::Next next;
            if (steady && runner.passOver(wallMs)) {
                next = runner.quietNext();
                ++i;
            } else {
                // Its schedule tells a pause from the engine's last tick, not its own.
                if (runner.wasPassedOver() && lastRunnersTick_)
                    runner.catchUp(lastRunnersTick_->at, lastRunnersTick_->clocks);
                const quint64 lettingGo = runnersLetGo_;
                next = runner.tick(reading, clocks);
                i = runnersLetGo_ == lettingGo
                        ? i + 1
                        : std::upper_bound(
                              inOrder_.begin(), inOrder_.end(), number,
                              [](int n, const ProgrammeRunner* r) { return n < r->number(); }) -
                              inOrder_.begin();
            }
            if (next.kind == ProgrammeRunner::Action::None ||
                (next.kind == ProgrammeRunner::Action::Start && number == lineHeldFor_))
                continue;
            // The line names the nearest start or end of the programmes.
            if (nearest.kind == ProgrammeRunner::Action::None ||
                next.when < nearest.when)
                nearest = next;
        }
        lastRunnersTick_ = RunnersTick{reading, clocks};
        if (nearest.kind != ProgrammeRunner::Action::None)
            RunHandler([&] { showNextAction(nearest); });
    }
    if (monitoring_ || pipeline_->isInTheForeground())
        runMarker_.beat(*tickReading_);
    RunHandler([&] { pipeline_->giveTheWorkerWork(stateAtTheTick); });
    if (std::exchange(spaceCheckDue_, false))
        RunHandler([&] { checkSpaceForTheNextDay(); });
    holdSleepLockWhileBusy();
}

void CycleEngine::StartMonitoring() {
    for (const auto& [number, runner] : runners_)
        runner->monitoringStarts();
    lastRunnersTick_.reset();
    monitoring_ = true;
    SetAppState(Waiting);
    runMarker_.beat(tickReading_ ? *tickReading_ : clock_->read());
    emit monitoringChanged(true);
    const TDateTime nowWall = DateTimeFromLocal(now());
    for (const auto& [number, runner] : runners_)
        runner->announce(resuming_, nowWall);
}

void CycleEngine::ResumeMonitoring() {
    const QDateTime lastAlive = recovery_->lastSeenAlive(runMarker_);
    resuming_ = true;
    StartMonitoring();
    resuming_ = false;
    const QDateTime at = clock_->now();
    for (const auto& [number, runner] : runners_) {
        if (!runner->active())
            continue;
        if (lastAlive.isValid() && lastAlive < at)
            runner->reportMissedWindows(DateTimeFromLocal(lastAlive.toLocalTime()),
                                        DateTimeFromLocal(at),
                                        QStringLiteral("Tavrel was not running from %1 to %2")
                                            .arg(WhenText(lastAlive), WhenText(at)));
        runner->resumeLate();
    }
}

void CycleEngine::StopMonitoring() {
    // A recording that ended a moment ago is let become whole first, so
    // that its work goes on in the background like any other's.
    for (const auto& [number, runner] : runners_)
        runner->finishEnding();
    monitoring_ = false;
    // Stopped in the middle of a recording: the sound layer keeps the audio
    // closed without a save in a file of its own and says where; the record
    // says so too.
    for (const auto& [number, runner] : runners_)
        if (runner->capturing())
            runner->stopByHand();
    letGoOfLeavers();
    SetAppState(Idle);
    RunHandler([this] { runMarker_.remove(); });
    emit monitoringChanged(false);
    records_->tellAbout(nullptr, Notice::Kind::Info, QStringLiteral("Monitoring stopped"));

    // What was captured is still converted and uploaded, in the background.
    const QString goesOn = pipeline_->sendThisRunsWorkToTheBackground();
    pipeline_->showPendingUploads();
    if (!goesOn.isEmpty())
        notifier_->status(goesOn);
}

// No work left from earlier starts this close to a recording's start.
bool CycleEngine::recordingIsNear() const {
    if (!monitoring_)
        return false;
    const TDateTime nowWall = DateTimeFromLocal(now());
    for (const auto& [number, runner] : runners_) {
        if (!runner->active())
            continue;
        const TDateTime start = runner->nextStart(nowWall);
        if (start == 0)
            continue;
        const qint64 msToStart = DateTimeToMs(start) - DateTimeToMs(nowWall);
        // A start that passed was met by this very tick, or was recorded already.
        if (msToStart >= 0 && msToStart < kQuietBeforeARecordingMs)
            return true; // leave the start alone
    }
    return false;
}

bool CycleEngine::isFinishingARecording() const {
    return std::any_of(runners_.begin(), runners_.end(),
                       [](const auto& entry) { return entry.second->isEnding(); });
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
