// The monitoring cycle: the 100 ms tick, the schedule check and the switch
// between monitoring and idle.
#include "CycleEngine.h"

#include "Conversion.h"
#include "SleepInhibitor.h"
#include "ProgramDir.h"
#include "Schedule.h"

#include <QFile>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {

// Ticks come every tenth of a second; a longer pause between two of them
// means the computer slept (or the program was stopped).
constexpr qint64 kSleepGapMs = 60 * 1000;
// Missed programmes named in one box, and looked for at most.
constexpr int kMissedNamed = 3;
constexpr int kMissedLookedFor = 400;
// Past the minute in which NextWindowStart still gives a start that passed.
constexpr TDateTime kPastTheGrace = 61.0 / 86400.0;

QString WhenText(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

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
    holdSleepLockWhileBusy();
}

bool CycleEngine::keepsTheComputerAwake() const {
    return sleepLock_->isHeld();
}

// The computer stays awake from a recording's first second until its MP3 is
// on the server, and while work left from earlier runs in the background.
void CycleEngine::holdSleepLockWhileBusy() {
    const bool busy = (AppState != Waiting && AppState != Idle && AppState != Playing) ||
                      !backgroundId_.isEmpty();
    if (busy)
        sleepLock_->acquire(QStringLiteral("Recording and uploading %1").arg(MainSession->Name));
    else if (sleepLock_->isHeld() || sleepLock_->isAsking())
        sleepLock_->release();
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
    if (stage != Idle && stage != Playing)
        beatHeart();
    RunHandler([this] { TryPendingUpload(); });
    holdSleepLockWhileBusy();
}

void CycleEngine::CheckStart() {
    const QDateTime nowLocal = now();
    const TDateTime nowWall = DateTimeFromLocal(nowLocal);
    const int offset = nowLocal.offsetFromUtc();
    const auto last = std::exchange(lastWaitingTick_, WallTick{nowWall, offset, nowLocal});
    const TDateTime start = NextWindowStart(post_, StartMargin, nowWall);
    const TDateTime end = NextWindowEnd(post_, EndMargin, nowWall);
    if (start == 0 || end == 0)
        return;
    // A start stays the next one for a minute after it passed; once it has
    // been recorded, the line names the next day's.
    showNextAction(NextAction::Start,
                   DateTimeToMs(start) == DateTimeToMs(startedFor_)
                       ? NextWindowStart(post_, StartMargin, start + kPastTheGrace)
                       : start);
    if (last && last->at.msecsTo(nowLocal) > kSleepGapMs) {
        // The computer slept: a programme that passed meanwhile is reported,
        // and one still on is recorded for the rest of its window.
        reportMissedWindows(last->wall, nowWall,
                            QStringLiteral("the computer was asleep from %1 to %2")
                                .arg(WhenText(last->at), WhenText(nowLocal)));
        lateStartAfter_ = last->wall;
    }
    const auto lateStartAfter = std::exchange(lateStartAfter_, std::nullopt);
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
        StartRecording(start, end);
        return;
    }
    if (!lateStartAfter)
        return;
    if (const auto window = WindowUnderWay(post_, StartMargin, EndMargin, nowWall);
        window && DateTimeToMs(window->start) != DateTimeToMs(startedFor_) &&
        DateTimeToMs(window->start) > DateTimeToMs(*lateStartAfter)) {
        startedFor_ = window->start;
        recordingEnd_ = window->end;
        StartRecording(window->start, window->end,
                       QStringLiteral("started late, at %1: the programme began at %2")
                           .arg(nowLocal.toString(QStringLiteral("HH:mm:ss")),
                                DecodeDateTime(window->start).time.addSecs(10).toString(
                                    QStringLiteral("HH:mm:ss"))));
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
    StartRecording(start, recordingEnd_);
    return true;
}

void CycleEngine::CheckEnd() {
    const QDateTime nowLocal = now();
    if (lastRecordingTick_.isValid() && lastRecordingTick_.msecsTo(nowLocal) > kSleepGapMs)
        noteSleep(lastRecordingTick_, nowLocal);
    lastRecordingTick_ = nowLocal;
    const TDateTime end = ScheduledEnd();
    if (end == 0)
        return;
    showNextAction(NextAction::End, end);
    // The end rolls to the next day once it is a minute past. A recording
    // whose end no tick saw in time (the machine slept, or the end fell into
    // the hour skipped when the clocks go forward) still stops at the end it
    // began with, instead of running on for a day.
    const qint64 nowMs = DateTimeToMs(DateTimeFromLocal(nowLocal));
    if (nowMs > DateTimeToMs(end) || (recordingEnd_ != 0 && nowMs > DateTimeToMs(recordingEnd_)))
        StopRecording();
}

// Each programme that passed unrecorded between `from` and `to` gets a record
// of its own (the history shows it) and one box names them.
void CycleEngine::reportMissedWindows(TDateTime from, TDateTime to, const QString& why) {
    const QList<RecordingWindow> missed =
        WindowsBetween(post_, StartMargin, EndMargin, from, to, kMissedLookedFor);
    if (missed.isEmpty())
        return;
    QStringList named;
    for (const RecordingWindow& window : missed) {
        const QDateTime start = QDateTime(DecodeDateTime(window.start).date,
                                          DecodeDateTime(window.start).time);
        const QDateTime end =
            QDateTime(DecodeDateTime(window.end).date, DecodeDateTime(window.end).time);
        RecordingRecord r;
        r.id = queue_.store().newId(start, 1);
        r.name = MainSession->Name;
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
    boxes().showMessage(QStringLiteral("The programme %1 was not recorded on %2: %3.")
                            .arg(MainSession->Name, dates, why));
}

void CycleEngine::StartMonitoring() {
    startedFor_ = 0; // a programme stopped by hand may be recorded again
    lastWaitingTick_.reset();
    SetAppState(Waiting);
    RunHandler([this] { markMonitoring(true); });
    emit monitoringChanged(true);
}

void CycleEngine::ResumeMonitoring() {
    // When this folder was last seen alive: the marker's time, or the end of
    // the newest recording, whichever is later.
    QDateTime lastAlive;
    QFile marker(ProgramDir() + QStringLiteral("_monitoring"));
    if (marker.open(QIODevice::ReadOnly))
        lastAlive = QDateTime::fromString(QString::fromLatin1(marker.read(64)), Qt::ISODateWithMs);
    for (const RecordingRecord& r : queue_.all()) {
        const QDateTime end = r.endedAt.isValid() ? r.endedAt : r.plannedEnd;
        if (end.isValid() && (!lastAlive.isValid() || end > lastAlive))
            lastAlive = end;
    }
    StartMonitoring();
    const QDateTime at = clock().now();
    if (lastAlive.isValid() && lastAlive < at)
        reportMissedWindows(DateTimeFromLocal(lastAlive), DateTimeFromLocal(at),
                            QStringLiteral("Tavrel was not running from %1 to %2")
                                .arg(WhenText(lastAlive), WhenText(at)));
    lateStartAfter_ = TDateTime(-1e9); // any window under way
}

void CycleEngine::StopMonitoring() {
    const TAppState was = AppState;
    SetAppState(Idle);
    RunHandler([this] { markMonitoring(false); });
    emit monitoringChanged(false);

    // Stopped in the middle of a cycle: leave no device or connection open
    // and no audio behind.
    switch (was) {
    case Recording:
        // The sound layer keeps a recording closed without a save in a file
        // of its own and says where; the record says so too.
        MCISend(QStringLiteral("STOP WAVEFILE"));
        MCISend(QStringLiteral("CLOSE WAVEFILE"));
        setReport(&Report::record, QStringLiteral("stopped"));
        setReport(&Report::upload, QStringLiteral("none"));
        updateCurrent([&](RecordingRecord& r) {
            r.stage = RecordingRecord::Stage::Stopped;
            r.recordText = QStringLiteral("stopped");
            r.uploadText = QStringLiteral("none");
            r.endedAt = clock().now();
        });
        currentId_.clear();
        break;
    case RecordDone:
        // Stopping is no failure: the recording waits in the queue, to be
        // converted and uploaded in the background.
        RunHandler([this] { leaveToTheQueue(QStringLiteral("stopped")); });
        break;
    case Encoding:
        // The conversion runs on; its end leaves the MP3 to the queue.
        setReport(&Report::upload, QStringLiteral("stopped"));
        convertingAfterStop_ = true;
        break;
    case FTPConnecting:
    case FTPChDir:
    case FTPPrepared:
    case FTPDisconnecting:
        // The row says so at once; a store that ends well still makes it "done".
        if (was != FTPDisconnecting)
            setReport(&Report::upload, QStringLiteral("stopped"));
        if (!IdFTP1->isBusy()) { // else the operation's end takes care of it
            if (was == FTPDisconnecting)
                markUploaded(); // the store had ended well; only the goodbye was left
            else
                RunHandler([this] { leaveToTheQueue(QStringLiteral("stopped")); });
            closeFtpSession();
        }
        break;
    default:
        break;
    }
    showPendingUploads();
}

void CycleEngine::PauseTimer() {
    Timer1->stop();
}

void CycleEngine::ResumeTimer() {
    Timer1->start();
}
