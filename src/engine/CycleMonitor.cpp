// The monitoring cycle: the 100 ms tick, the schedule check and the switch
// between monitoring and idle.
#include "CycleEngine.h"

#include "Schedule.h"

#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <utility>

TDateTime CycleEngine::ScheduledStart() const {
    return NextWindowStart(post_, StartMargin, DateTimeFromLocal(now()));
}

TDateTime CycleEngine::ScheduledEnd() const {
    return NextWindowEnd(post_, EndMargin, DateTimeFromLocal(now()));
}

// One reading of the clock serves a whole tick: the local time costs a look
// at the time zone each time, ten times a second for months.
QDateTime CycleEngine::now() const {
    return tickNow_.isValid() ? tickNow_ : clock_->now();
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

void CycleEngine::SetAppState(TAppState state) {
    AppState = state;
    emit stateChanged(state, AppStateText(state));
}

void CycleEngine::TimerTask() {
    tickNow_ = clock_->now();
    const auto endOfTick = qScopeGuard([this] { tickNow_ = QDateTime(); });
    // The clock line changes once a second; the nine ticks in between cost
    // next to nothing.
    const QDateTime now = tickNow_;
    if (const qint64 second = now.toMSecsSinceEpoch() / 1000; second != shownClockSecond_) {
        shownClockSecond_ = second;
        RunHandler([&] {
            emit clockChanged(QStringLiteral("Clock: ") +
                              DefaultDateTimeText(DateTimeFromLocal(now)));
        });
    }
    const TAppState stage = AppState;
    RunHandler(
        [this, stage] {
            switch (stage) {
            case Waiting:
                CheckStart();
                break;
            case Recording:
                CheckEnd();
                break;
            case RecordDone:
                EncodeRecording();
                break;
            case FTPConnecting:
                FtpConnect();
                break;
            case FTPChDir:
                FtpChangeDir();
                break;
            case FTPPrepared:
                FtpUpload();
                break;
            case FTPDisconnecting:
                FtpDisconnect();
                break;
            case Encoding:
            case FTPUploading:
            case Idle:
            case Playing:
                break;
            }
        },
        [this, stage](const QString& text) { RunHandler([&] { StageFailed(stage, text); }); });
    RunHandler([this] { TryPendingUpload(); });
}

void CycleEngine::CheckStart() {
    const QDateTime nowLocal = now();
    const TDateTime nowWall = DateTimeFromLocal(nowLocal);
    const int offset = nowLocal.offsetFromUtc();
    const auto last = std::exchange(lastWaitingTick_, WallTick{nowWall, offset});
    const TDateTime start = NextWindowStart(post_, StartMargin, nowWall);
    const TDateTime end = NextWindowEnd(post_, EndMargin, nowWall);
    if (start == 0 || end == 0)
        return;
    showNextAction(NextAction::Start, start);
    if (last && offset > last->utcOffset && startSkippedByClockChange(last->wall, nowWall))
        return;
    // When the clocks go back, the wall clock passes the same start a second
    // time within the hour; one programme is recorded once.
    if (DateTimeToMs(start) == DateTimeToMs(startedFor_))
        return;
    const qint64 nowMs = DateTimeToMs(nowWall);
    if (nowMs > DateTimeToMs(start) && nowMs < DateTimeToMs(end)) {
        startedFor_ = start;
        recordingEnd_ = end;
        StartRecording();
    }
}

// When the clocks go forward, a start in the skipped hour never comes round
// on the wall clock. Like cron with a job whose time was skipped, the
// recording starts at the first tick after the jump and runs to the
// programme's end, or for the programme's length when that end was skipped
// too. Returns whether it started.
bool CycleEngine::startSkippedByClockChange(TDateTime before, TDateTime now) {
    const TDateTime start = NextWindowStart(post_, StartMargin, before);
    const TDateTime end = NextWindowEnd(post_, EndMargin, before);
    if (start == 0 || end == 0 || DateTimeToMs(start) == DateTimeToMs(startedFor_))
        return false;
    if (DateTimeToMs(start) <= DateTimeToMs(before) || DateTimeToMs(start) > DateTimeToMs(now))
        return false; // the jump did not pass over this start
    startedFor_ = start;
    recordingEnd_ = std::max(end, now + (end - start));
    StartRecording();
    return true;
}

void CycleEngine::CheckEnd() {
    const TDateTime end = ScheduledEnd();
    if (end == 0)
        return;
    showNextAction(NextAction::End, end);
    // The end rolls to the next day once it is a minute past. A recording
    // whose end no tick saw in time (the machine slept, or the end fell into
    // the hour skipped when the clocks go forward) still stops at the end it
    // began with, instead of running on for a day.
    const qint64 nowMs = DateTimeToMs(DateTimeFromLocal(now()));
    if (nowMs > DateTimeToMs(end) || (recordingEnd_ != 0 && nowMs > DateTimeToMs(recordingEnd_)))
        StopRecording();
}

void CycleEngine::StartMonitoring() {
    startedFor_ = 0; // a programme stopped by hand may be recorded again
    lastWaitingTick_.reset();
    SetAppState(Waiting);
    markMonitoring(true);
    emit monitoringChanged(true);
}

void CycleEngine::StopMonitoring() {
    const TAppState was = AppState;
    SetAppState(Idle);
    markMonitoring(false);
    emit monitoringChanged(false);

    // Stopped in the middle of a cycle: leave no device or connection open
    // and no audio behind. The sound layer keeps a recording closed without a
    // save in a file of its own and says where.
    switch (was) {
    case Recording:
        MCISend(QStringLiteral("STOP WAVEFILE"));
        MCISend(QStringLiteral("CLOSE WAVEFILE"));
        setReport(&Report::record, QStringLiteral("stopped"));
        break;
    case RecordDone:
        // Stopping is no failure: the recording is kept, and the row says so.
        RunHandler([this] { keepUnconvertedRecording(QStringLiteral("stopped")); });
        break;
    case FTPConnecting:
    case FTPChDir:
    case FTPPrepared:
    case FTPDisconnecting:
        if (!IdFTP1->isBusy()) { // else the operation's end takes care of it
            if (was == FTPDisconnecting)
                markUploaded(); // the store had ended well; only the goodbye was left
            else
                RunHandler([this] { pending_->enqueue(MainSession->Mp3FileName, clock_->now()); });
            closeFtpSession();
            showPendingUploads();
        }
        break;
    default:
        break;
    }
}

void CycleEngine::PauseTimer() {
    Timer1->stop();
}

void CycleEngine::ResumeTimer() {
    Timer1->start();
}
