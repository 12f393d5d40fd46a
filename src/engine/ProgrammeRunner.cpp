// One programme's day: its schedule's starts and ends, its capture from the
// first second to the saved WAV, and the words the user reads about them.
#include "ProgrammeRunner.h"

#include "Clock.h"
#include "Failure.h"
#include "Mp3FileName.h"
#include "Notifier.h"
#include "ProgramDir.h"
#include "ProgramSettings.h"
#include "RecordBook.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QStorageInfo>
#include <utility>

namespace {

// Missed programmes named in one box, and looked for at most.
constexpr int kMissedNamed = 3;
constexpr int kMissedLookedFor = 400;

QString WhenText(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QDateTime LocalOf(TDateTime t) {
    const DecodedDateTime d = DecodeDateTime(t);
    return QDateTime(d.date, d.time);
}

} // namespace

ProgrammeRunner::ProgrammeRunner(int number, Services services, QObject* parent)
    : QObject(parent)
    , number_(number)
    , services_(services)
    , active_(number == 1) {
    capture_ = std::make_unique<Capture>(services_.mci, services_.notifyTarget, alias());
}

ProgrammeRunner::~ProgrammeRunner() = default;

QString ProgrammeRunner::alias() const {
    return CaptureAlias(number_);
}

QDateTime ProgrammeRunner::now() const {
    return tickReading_ ? tickReading_->localTime() : services_.clock.now();
}

TDateTime ProgrammeRunner::nextStart(TDateTime nowWall) const {
    return schedule_.nextStart(post_, services_.margins, nowWall);
}

ProgrammeRunner::Next ProgrammeRunner::tick(const ClockReading& now, const PauseClocks& clocks) {
    Next next;
    lookAtTheNextTick();
    // A capture whose WAV is being finished calls for nothing until it is whole.
    if ((!active_ && !capturing()) || capture_->isEnding())
        return next;
    // Ten times a second for every programme: no handler object on the way.
    tickReading_ = &now;
    try {
        if (capturing()) {
            checkEnd(now, clocks, next);
        } else {
            checkStart(now, clocks, next);
            const auto quiet = schedule_.quietUntilWallMs();
            if (quiet && !capturing() && !capture_->isEnding()) {
                quietUntilWallMs_ = *quiet;
                quietNext_ = next;
            }
        }
    } catch (const std::exception&) {
        services_.records.notifier().failure(FailureText(std::current_exception()));
    }
    tickReading_ = nullptr;
    return next;
}

void ProgrammeRunner::checkStart(const ClockReading& now, const PauseClocks& clocks, Next& next) {
    const ProgrammeSchedule::WaitingTick tick =
        schedule_.waitingTick(post_, services_.margins, now, clocks);
    if (tick.nextStart)
        next = {Action::Start, *tick.nextStart};
    if (const auto& slept = tick.slept)
        reportMissedWindows(slept->fromWall, slept->toWall,
                            PauseText(*slept, WhenText(slept->from), WhenText(slept->to)));
    if (const auto& start = tick.start) {
        // A start that came during the pause is late: the note says why.
        QString note = start->note;
        if (tick.slept && !note.isEmpty())
            note += QStringLiteral(", as ") +
                    PauseText(*tick.slept, WhenText(tick.slept->from), WhenText(tick.slept->to));
        this->start(start->windowStart, start->windowEnd, note);
    }
}

void ProgrammeRunner::checkEnd(const ClockReading& now, const PauseClocks& clocks, Next& next) {
    noteClockSetBack();
    const ProgrammeSchedule::RecordingTick tick =
        schedule_.recordingTick(post_, services_.margins, now, clocks);
    // A pause of the ticks: the computer slept, or Tavrel was stopped.
    // Whether audio went missing is only known when the recording ends.
    if (const auto& pause = tick.slept)
        capture_->notePause(PauseText(*pause, pause->from.toString(QStringLiteral("HH:mm:ss")),
                                      pause->to.toString(QStringLiteral("HH:mm:ss"))));
    if (tick.end)
        next = {Action::End, *tick.end};
    if (tick.stop)
        stop();
}

// A recording ends by the wall clock, so a clock set back (by hand, or a
// time server's step) makes it run that much longer: nothing is lost, but
// the user hears why the file is longer than its window.
void ProgrammeRunner::noteClockSetBack() {
    constexpr qint64 kSetBackWorthAWordMs = 60 * 1000;
    const QDateTime at = now();
    const QDateTime before = std::exchange(lastCaptureTick_, at);
    if (!before.isValid() || at.msecsTo(before) <= kSetBackWorthAWordMs)
        return;
    services_.records.tellAbout(
        services_.records.find(capture_->recordId()), Notice::Kind::Warning,
        QStringLiteral("The computer's clock was set back from %1 to %2 during the "
                       "recording of %3; it ends by the clock, so it runs about %4 min "
                       "longer than its window")
            .arg(before.toString(QStringLiteral("HH:mm:ss")),
                 at.toString(QStringLiteral("HH:mm:ss")), account_.Name)
            .arg((at.msecsTo(before) + 30000) / 60000),
        Notice::Shown::StatusLine);
}

void ProgrammeRunner::reportMissedWindows(TDateTime from, TDateTime to, const QString& why) {
    QList<RecordingWindow> missed =
        schedule_.windowsBetween(post_, services_.margins, from, to, kMissedLookedFor);
    if (missed.isEmpty())
        return;
    // A window a record speaks of already (recorded, and found at start-up)
    // was not missed; the newest records are the ones that can.
    QSet<qint64> known;
    const NewestFirst history = services_.records.newestFirst();
    for (int looked = 0; looked < kMissedLookedFor + 16; ++looked) {
        const std::optional<RecordingRecord> r = history();
        if (!r)
            break;
        if (r->programme == number_ && r->plannedStart.isValid())
            known.insert(DateTimeToMs(DateTimeFromLocal(r->plannedStart.toLocalTime())));
    }
    missed.removeIf(
        [&](const RecordingWindow& w) { return known.contains(DateTimeToMs(w.start)); });
    if (missed.isEmpty())
        return;
    RecordingQueue& queue = services_.records.queue();
    QStringList named;
    for (const RecordingWindow& window : missed) {
        RecordingRecord r;
        r.plannedStart = LocalOf(window.start);
        r.plannedEnd = LocalOf(window.end);
        r.id = queue.newId(r.plannedStart, number_);
        r.programme = number_;
        r.name = account_.Name;
        r.stage = RecordingRecord::Stage::Missed;
        r.recordText = QStringLiteral("missed");
        r.uploadText = QStringLiteral("none");
        r.note = why;
        services_.records.guard([&] { services_.records.put(r); });
        if (named.size() < kMissedNamed)
            named << WhenText(r.plannedStart.addMSecs(DateTimeToMs(services_.margins.start)));
    }
    const QString dates = named.join(QStringLiteral(", ")) +
                          (missed.size() > named.size()
                               ? QStringLiteral(" and %1 more").arg(missed.size() - named.size())
                               : QString());
    Notice notice =
        RecordBook::noticeAbout(nullptr, Notice::Kind::Missed,
                                QStringLiteral("The programme %1 was not recorded on %2: %3.")
                                    .arg(account_.Name, dates, why),
                                Notice::Shown::MessageBox);
    notice.programme = account_.Name;
    services_.records.notifier().tell(notice);
}

void ProgrammeRunner::start(TDateTime windowStart, TDateTime windowEnd, const QString& note) {
    emit captureStarting();
    RecordingQueue& queue = services_.records.queue();
    const QDateTime startedAt = services_.clock.now();
    // Named after the programme's start (its From on the post), also when it
    // begins late: after a restart, a wake-up, a stopped Tavrel, or at the
    // end of the hour the clocks skip.
    QString stem = Mp3FileNameFor(
        LocalOf(windowStart).addMSecs(DateTimeToMs(services_.margins.start)), account_.Name);
    stem.chop(4); // ".mp3"
    stem = queue.unusedStem(stem);

    // The record comes first; its write reaches the disk on the records'
    // writer while the capture already runs, for no audio may wait for a
    // sync. A crash in those few milliseconds leaves a capture file that no
    // record owns, which the next run keeps as audio (see EarlierRuns).
    RecordingRecord r;
    r.id = queue.newId(startedAt, number_);
    r.programme = number_;
    r.name = account_.Name;
    r.plannedStart = LocalOf(windowStart);
    r.plannedEnd = LocalOf(windowEnd);
    r.startedAt = startedAt;
    r.wavName = stem + QStringLiteral(".wav");
    r.mp3Name = stem + QStringLiteral(".mp3");
    r.note = note;
    schedule_.captureStarted(startedAt, services_.clock.pauseClocks());
    lastCaptureTick_ = startedAt;
    services_.records.guard([&] { services_.records.put(r); });
    capture_->begin(r.id, services_.format, input_);
    services_.records.tellAbout(
        &r, Notice::Kind::Started,
        QStringLiteral("Recording began, until %1%2")
            .arg(r.plannedEnd.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 note.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(note)));
    // The report row turns to the new recording in one step.
    services_.records.history().begin(r.id,
                                      {ProgrammeStartOf(r).toString(QStringLiteral("yyyyMMdd")),
                                       QStringLiteral("yet"), QStringLiteral("yet"), r.mp3Name});
    warnIfTheDiskIsTooSmall(r);
    emit captureStarted(r.id);
}

// Said at the start, not when the disk fills: there may still be time to
// make room. The WAV is the most the recording takes at once; its MP3 comes
// after it, a tenth of its size, and the WAV goes once the MP3 is uploaded.
void ProgrammeRunner::warnIfTheDiskIsTooSmall(const RecordingRecord& r) {
    const QStorageInfo disk(WaveDir());
    const qint64 seconds = r.plannedStart.secsTo(r.plannedEnd);
    const qint64 needed =
        seconds * services_.format.samplesPerSec * services_.format.channels * 2 * 11 / 10;
    if (!disk.isValid() || seconds <= 0 || disk.bytesAvailable() >= needed)
        return;
    constexpr qint64 kMB = 1000 * 1000;
    services_.records.tellAbout(
        &r, Notice::Kind::Warning,
        QStringLiteral("The disk of \"%1\" has room for about %2 min of the %3 min recording of "
                       "%4 (%5 MB free, about %6 MB needed); make room before the recording fills "
                       "it.")
            .arg(QDir::toNativeSeparators(WaveDir()))
            .arg(disk.bytesAvailable() * seconds / needed / 60)
            .arg((seconds + 59) / 60)
            .arg(r.name)
            .arg(disk.bytesAvailable() / kMB)
            .arg((needed + kMB - 1) / kMB),
        Notice::Shown::MessageBox);
}

void ProgrammeRunner::stop() {
    const QString id = capture_->recordId();
    const QStringList pauses = capture_->pauses();
    RecordingQueue& queue = services_.records.queue();
    const RecordingRecord* r = queue.find(id);
    // Without a record (the disk took none) the audio still gets a name.
    const QString wavName =
        r ? r->wavName : queue.unusedStem(QStringLiteral("_recording")) + QStringLiteral(".wav");
    const QString wavPath = WaveDir() + wavName;
    // The capture's last sync may be under way, and a busy disk makes it
    // last: the sound layer finishes the WAV off this thread, and the rest
    // follows once it is whole. The recording ended now, not when the disk
    // was done: a late end would count as audio the capture missed.
    const QDateTime endedAt = services_.clock.now();
    capture_->endAndSave(wavPath, [this, id, pauses, wavPath, endedAt](bool ok) {
        saved(id, pauses, wavPath, endedAt, ok);
    });
}

void ProgrammeRunner::saved(const QString& id, const QStringList& pauses, const QString& wavPath,
                            const QDateTime& endedAt, bool ok) {
    RecordBook& records = services_.records;
    const RecordingRecord* r = records.find(id);
    if (!ok) {
        // Nothing was captured: the sound layer has said why. Converting and
        // uploading a file that is not this programme would only hide it.
        records.update(id,
                       [&](RecordingRecord& rec) {
                           rec.stage = RecordingRecord::Stage::Failed;
                           rec.endedAt = endedAt;
                           if (rec.lastError.isEmpty())
                               rec.lastError = QStringLiteral("nothing was captured");
                       },
                       {QStringLiteral("failed"), QStringLiteral("none")});
        // The sound layer's box said why; the log keeps that nothing came of it.
        Notice notice = RecordBook::noticeAbout(records.find(id), Notice::Kind::Failed,
                                                QStringLiteral("Nothing was recorded"));
        notice.stage = QStringLiteral("record");
        records.notifier().tell(notice);
        emit captureLost(id);
        return;
    }
    records.queue().syncFileFirst(wavPath);
    // Said, never hidden: the recording still goes on to the server; what to
    // do with it is the user's call.
    const QDateTime startedAt = r ? r->startedAt : endedAt;
    const CaptureOutcome outcome = JudgeCapture(
        capture_->summary(),
        {startedAt, endedAt, r ? r->plannedStart : QDateTime(), r ? r->plannedEnd : QDateTime()},
        r ? r->note : QString(), pauses);
    const QString name = r ? r->name : account_.Name;
    records.update(id,
                   [&](RecordingRecord& rec) {
                       rec.stage = RecordingRecord::Stage::Captured;
                       rec.endedAt = endedAt;
                       rec.note = outcome.note;
                   },
                   {outcome.recordText, std::nullopt});
    const RecordingRecord* captured = records.find(id);
    Notice recorded = RecordBook::noticeAbout(
        captured, Notice::Kind::Recorded, QStringLiteral("Recorded (%1)").arg(outcome.recordText));
    if (!captured) {
        recorded.programme = name;
        recorded.file = QDir::toNativeSeparators(wavPath);
    }
    records.notifier().tell(recorded);
    const auto warn = [&](const QString& text) {
        Notice warning = recorded;
        warning.kind = Notice::Kind::Warning;
        warning.message = text;
        warning.shown = Notice::Shown::MessageBox;
        records.notifier().tell(warning);
    };
    if (!outcome.verdict.isFine())
        warn(RecordingVerdictMessage(name, startedAt, outcome.verdict));
    if (!outcome.note.isEmpty())
        warn(QStringLiteral("The recording of %1 on %2 is not whole: %3.")
                 .arg(name, startedAt.date().toString(QStringLiteral("yyyy-MM-dd")), outcome.note));
    emit captureSaved(id, QFileInfo(wavPath).size());
}

void ProgrammeRunner::stopByHand() {
    const QString id = capture_->recordId();
    capture_->abandon();
    services_.records.update(id,
                             [&](RecordingRecord& r) {
                                 r.stage = RecordingRecord::Stage::Stopped;
                                 r.endedAt = services_.clock.now();
                             },
                             {QStringLiteral("stopped"), QStringLiteral("none")});
    services_.records.tellAbout(
        services_.records.find(id), Notice::Kind::Info,
        QStringLiteral("Recording stopped by Monitor Stop; the audio is kept aside"));
}

void ProgrammeRunner::saveAtShutdown() {
    RecordBook& records = services_.records;
    const QString id = capture_->recordId();
    const RecordingRecord* r = records.find(id);
    if (!r)
        return capture_->abandon(); // the sound layer keeps the audio aside
    const QString wavPath = WaveDir() + r->wavName;
    const bool ok = capture_->endAndSave(wavPath);
    const QDateTime endedAt = services_.clock.now();
    if (ok)
        records.queue().syncFileFirst(wavPath);
    records.update(id, [&](RecordingRecord& rec) {
        rec.endedAt = endedAt;
        if (!ok) {
            rec.stage = RecordingRecord::Stage::Failed;
            rec.recordText = QStringLiteral("failed");
            rec.uploadText = QStringLiteral("none");
            return;
        }
        const QString cut = QStringLiteral("cut short when Tavrel ended at %1")
                                .arg(endedAt.toString(QStringLiteral("HH:mm:ss")));
        rec.stage = RecordingRecord::Stage::Captured;
        rec.recordText = QStringLiteral("gaps");
        rec.note = rec.note.isEmpty() ? cut : rec.note + QStringLiteral("; ") + cut;
        rec.nextTry = endedAt; // the next run converts and uploads it at once
    });
    records.tellAbout(
        records.find(id), Notice::Kind::Info,
        ok ? QStringLiteral("Recording cut short as Tavrel ended; the next run "
                            "converts and uploads it")
           : QStringLiteral("Recording lost as Tavrel ended: nothing could be saved"));
}

void ProgrammeRunner::announce(bool resuming, TDateTime nowWall) {
    if (!active_)
        return;
    const ProgrammeSchedule::Margins& margins = services_.margins;
    const TDateTime start = nextStart(nowWall);
    QString text = start == 0 ? QStringLiteral("Monitoring; no start is ahead")
                              : QStringLiteral("Monitoring; the next recording starts %1")
                                    .arg(DefaultDateTimeText(start));
    // A run that resumes in the middle of a programme records its rest
    // at once: the first line says so, not only tomorrow's start.
    if (const auto window = WindowUnderWay(post_, margins.start, margins.end, nowWall);
        resuming && window && DateTimeToMs(window->start) != DateTimeToMs(start) && airsIn(*window))
        text = QStringLiteral("Monitoring; the programme that began at %1 is on now and is "
                              "recorded from now on, late; the next recording after it "
                              "starts %2")
                   .arg(DefaultDateTimeText(window->start + margins.start),
                        start == 0 ? QStringLiteral("never") : DefaultDateTimeText(start));
    Notifier& notifier = services_.records.notifier();
    Notice armed = RecordBook::noticeAbout(nullptr, Notice::Kind::Armed, text);
    armed.programme = account_.Name;
    notifier.tell(armed);
    // Recorded all the same, as on the first run ever; only the upload
    // cannot go anywhere until the row is set up.
    if (IsExampleAccount(account_)) {
        Notice example;
        example.kind = Notice::Kind::Warning;
        example.programme = account_.Name;
        example.stage = QStringLiteral("setup");
        example.shown = Notice::Shown::StatusLine;
        example.message =
            QStringLiteral("%1 still has the example server settings (server \"%2\", user "
                           "\"%3\", path \"%4\"): it is recorded, and its MP3 files wait in "
                           "the pending uploads until its Setup names your own server")
                .arg(account_.Name, account_.Server, account_.UserName, account_.UploadPath);
        notifier.tell(example);
    }
}

// Whether the programme airs on the day of `window` (its days of the week).
bool ProgrammeRunner::airsIn(const RecordingWindow& window) const {
    constexpr TDateTime kASecond = 1.0 / 86400;
    return !schedule_
                .windowsBetween(post_, services_.margins, window.start - kASecond,
                                window.end + kASecond, 1)
                .isEmpty();
}
