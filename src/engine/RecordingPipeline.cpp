// Everything after a capture goes through the one Worker: this run's
// recordings first, in the order their captures ended, with their steps in
// the state line; then work left from earlier (a retry, a recording found at
// start-up, one whose monitoring was stopped), in the order the records make
// it due, never during a recording nor just before one. The worker does the
// work; this file chooses the next job and writes down how each ended.
#include "RecordingPipeline.h"

#include "Clock.h"
#include "Failure.h"
#include "History.h"
#include "Notifier.h"
#include "PendingUploads.h"
#include "ProgramDir.h"
#include "RecordBook.h"
#include "TransportRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <limits>
#include <utility>

namespace {
// A wait before the next try this long is worth a word on the desktop.
constexpr qint64 kLongWaitSeconds = 60 * 60;
// A file too large for the bar's int is shown in steps this much coarser.
constexpr int kProgressStepGrowth = 1024;
} // namespace

RecordingPipeline::RecordingPipeline(Host& host, RecordBook& records, Clock& clock,
                                     Worker::TransportFactory makeTransport, QObject* parent)
    : QObject(parent)
    , host_(host)
    , records_(records)
    , clock_(clock) {
    worker_ = new Worker(
        std::move(makeTransport), [this](const QString& id) { return isForeground(id); }, this);
    connect(worker_, &Worker::tagsNotWritten, this, [this](const QString& why) {
        records_.tellAbout(nullptr, Notice::Kind::Warning,
                           QStringLiteral("The MP3 has no tags: %1").arg(why),
                           Notice::Shown::MessageBox);
    });
    connect(worker_, &Worker::step, this, [this](const QString& id, TAppState stage) {
        if (isForeground(id))
            host_.setState(stage);
    });
    connect(worker_, &Worker::converterStarted, this,
            [this](const QString& id, qint64 pid, const QString& output) {
                records_.update(id, [&](RecordingRecord& r) {
                    r.converterPid = pid;
                    r.converterOutput = output;
                });
            });
    connect(worker_, &Worker::converted, this,
            [this](const QString& id) { guard([&] { onConverted(id); }); });
    connect(worker_, &Worker::loginRefused, this, [this](const QString& id) {
        if (isForeground(id))
            records_.notifier().news(QStringLiteral("FTPConnect error"));
    });
    connect(worker_, &Worker::stored, this,
            [this](const QString& id, const ServerCopy& where) { markStored(id, where); });
    connect(worker_, &Worker::uploaded, this,
            [this](const QString& id) { guard([&] { onUploaded(id); }); });
    connect(worker_, &Worker::failed, this,
            [this](const QString& id, TAppState stage, const QString& text) {
                guard([&] { onJobFailed(id, stage, text); });
            });
    connect(worker_, &Worker::status, this, [this](const QString& text) {
        if (worker_->isInTheForeground())
            records_.notifier().status(text);
    });
    connect(worker_, &Worker::workBegin, this, [this](qint64 total) {
        if (worker_->isInTheForeground())
            progressBegin(total);
    });
    connect(worker_, &Worker::work, this, [this](qint64 count) {
        if (worker_->isInTheForeground())
            emit progressChanged(progressMaximum_, int(count / progressScale_));
    });
    connect(worker_, &Worker::workEnd, this, [this] {
        if (worker_->isInTheForeground())
            emit progressChanged(progressMaximum_, 0);
    });
    connect(worker_, &Worker::published, this,
            [this](int number, const QStringList& removed, const QStringList& refused,
                   const QString& feedLeft) {
                guard([&] { onPublished(number, removed, refused, feedLeft); });
            });
    connect(worker_, &Worker::publishFailed, this, [this](int number, const QString& text) {
        guard([&] { onPublishFailed(number, text); });
    });
    connect(worker_, &Worker::learned, this, &RecordingPipeline::learned);
}

void RecordingPipeline::setConversionDeadlines(const ConversionDeadlines& deadlines) {
    worker_->setConversionDeadlines(deadlines);
}

void RecordingPipeline::guard(const std::function<void()>& handler) const {
    records_.guard(handler);
}

void RecordingPipeline::learned(int number, const FtpTransportMemory& memory) {
    // A programme no longer in the settings keeps nothing.
    TFtpSession* kept = host_.isConfigured(number) ? host_.accountOf(number) : nullptr;
    if (!kept)
        return;
    TFtpSession& profile = *kept;
    const TrustDecision decision =
        TransportFor(profile.Server).trust(profile.Server, profile.Transport, memory);
    profile.Transport = decision.keep;
    emit transportMemoryChanged(number);
    // Said once, where the user looks: only the user can tell whether what
    // was trusted on first use really is their server's.
    if (decision.tell) {
        records_.notifier().status(decision.tell->status);
        records_.notifier().news(decision.tell->news);
    }
}

// --- choosing the next job ------------------------------------------------

void RecordingPipeline::giveTheWorkerWork(TAppState stateAtTheTick) {
    if (worker_->isBusy())
        return;
    // This run's captures first, in the foreground: the state line says
    // RecordDone for a tick, then the worker takes it.
    if (!currentId_.isEmpty()) {
        if (host_.stateSet() == RecordDone && stateAtTheTick == RecordDone) {
            if (const RecordingRecord* r = current())
                return startJob(*r, true);
            backToWaiting();
        }
        return;
    }
    if (host_.stateSet() == Waiting) {
        while (!captured_.empty()) {
            const QString id = captured_.front();
            captured_.pop_front();
            const RecordingRecord* r = records_.find(id);
            if (!r || !r->awaitsWork())
                continue;
            currentId_ = id;
            host_.setState(RecordDone);
            return;
        }
    }
    // Work left from earlier waits while anything of this run's recordings
    // is under way, and in the quiet before a start.
    if (host_.anyCapture() || hasThisRunsWork())
        return;
    if (std::exchange(localCopiesDue_, false))
        guard([this] { removeOldLocalCopies(); });
    // A programme whose uploads are held (no password) keeps its MP3s; the
    // other's still go. The schedule, and the clock as a local time, are
    // asked only when there is work: ten ticks a second for months mostly
    // find none.
    std::optional<RecordingRecord> item;
    RecordingQueue& queue = records_.queue();
    if (queue.nextTry())
        item = queue.due(host_.now(), [this](const RecordingRecord& r) {
            return r.stage == RecordingRecord::Stage::Captured ||
                   host_.uploadsHeldOf(r.programme).isEmpty();
        });
    if (item) {
        if (!host_.recordingIsNear())
            startJob(*item, false);
    } else if (publicationIsDue() && !host_.recordingIsNear()) {
        startDuePublication();
    }
}

void RecordingPipeline::startJob(const RecordingRecord& r, bool foreground) {
    const bool converting = r.stage == RecordingRecord::Stage::Captured;
    if (!QFile::exists(converting ? WaveDir() + r.wavName : Mp3Dir() + r.mp3Name)) {
        if (foreground)
            backToWaiting();
        return host_.dropVanishedWork();
    }
    if (foreground) {
        records_.say(r.id, &RecordingReport::mp3Name, r.mp3Name);
        records_.say(r.id, &RecordingReport::upload, QStringLiteral("doing"));
    }
    if (converting) {
        if (!foreground)
            records_.tellAbout(&r, Notice::Kind::Retry,
                               QStringLiteral("Converting %1").arg(r.wavName),
                               Notice::Shown::StatusLine);
        std::optional<Mp3Tags> tags;
        if (const QDateTime start = ProgrammeStartOf(r); start.isValid())
            tags = Mp3Tags{r.name, start};
        worker_->convert(r.id, r.wavName, r.mp3Name, tags);
        return;
    }
    const TFtpSession* account = host_.accountOf(r.programme);
    if (const QString held = host_.uploadsHeldOf(r.programme); !held.isEmpty() || !account) {
        // Only this run's recording gets here: the MP3 waits in the pending uploads.
        host_.setState(FTPConnecting);
        onJobFailed(r.id, FTPConnecting, held);
        return;
    }
    if (!foreground)
        records_.tellAbout(&r, Notice::Kind::Retry,
                           QStringLiteral("Retrying the upload of %1").arg(r.mp3Name),
                           Notice::Shown::StatusLine);
    worker_->upload({r.id, r.programme, *account, r.mp3Name});
}

// --- how a job ended --------------------------------------------------------

void RecordingPipeline::onConverted(const QString& id) {
    const bool foreground = isForeground(id);
    if (id == stoppedOnTheWorker_)
        stoppedOnTheWorker_.clear();
    records_.update(id, [&](RecordingRecord& r) {
        r.stage = RecordingRecord::Stage::Converted;
        r.converterPid = 0;
        r.converterOutput.clear();
        if (!foreground)
            r.nextTry = clock_.now(); // the upload follows at once, in the background
    });
    if (const RecordingRecord* r = records_.find(id))
        records_.tellAbout(r, Notice::Kind::Converted,
                           QStringLiteral("Converted to %1").arg(r->mp3Name));
    if (!foreground) {
        showPendingUploads();
        return;
    }
    if (const RecordingRecord* r = current())
        startJob(*r, true);
}

void RecordingPipeline::onUploaded(const QString& id) {
    markStored(id, std::nullopt); // stored() said where, before
    if (id == stoppedOnTheWorker_)
        stoppedOnTheWorker_.clear();
    if (isForeground(id))
        return backToWaiting();
    const RecordingRecord* r = records_.find(id);
    records_.notifier().status(QStringLiteral("Uploaded %1").arg(r ? r->mp3Name : QString()));
    showPendingUploads();
}

// A failure of this run's recording is shown once, in the error box; one of
// work left from earlier only on the status line, so that a server down for
// days opens no box a day. Either way the recording waits in the queue.
void RecordingPipeline::onJobFailed(const QString& id, TAppState stage, const QString& text) {
    const bool foreground = isForeground(id);
    // The recording that Monitor Stop sent to the background is still the
    // one the user just saw: its failure is told as before the stop.
    const bool tell = foreground || id == std::exchange(stoppedOnTheWorker_, QString());
    const RecordingRecord* r = records_.find(id);
    const bool converting =
        stage == Encoding || (r && r->stage == RecordingRecord::Stage::Captured);
    // After a Monitor Stop, its word stays "stopped".
    const bool staysStopped = !foreground && r && r->uploadText == QStringLiteral("stopped");
    records_.update(
        id,
        [&](RecordingRecord& rec) {
            rec.converterPid = 0;
            rec.converterOutput.clear();
        },
        {std::nullopt, staysStopped ? std::nullopt : std::optional(QStringLiteral("failed"))});
    guard([&] { records_.queue().failed(id, clock_.now(), text); });
    r = records_.find(id);
    {
        // Said whether or not a box shows it, with the try it was, so that
        // a log and a journal show why the recording waits.
        Notice notice =
            RecordBook::noticeAbout(r, Notice::Kind::Failed, text,
                                    tell ? Notice::Shown::ErrorBox : Notice::Shown::StatusLine);
        notice.stage = converting ? QStringLiteral("convert") : QStringLiteral("upload");
        if (r) {
            notice.tries = r->failures;
            notice.longWaitNext = RetryDelaySeconds(r->failures) >= kLongWaitSeconds;
            notice.nextTry = r->nextTry;
            notice.reason = text;
            if (!tell)
                notice.message =
                    converting ? QStringLiteral("Converting %1 failed: %2").arg(r->wavName, text)
                               : QStringLiteral("Uploading %1 failed: %2").arg(r->mp3Name, text);
            else
                // The box names whose recording it is and what comes next.
                notice.message = QStringLiteral("%1. %2: the next try is at %3")
                                     .arg(text.endsWith(u'.') ? text.chopped(1) : text,
                                          r->name.isEmpty() ? r->mp3Name : r->name,
                                          r->nextTry.toString(QStringLiteral("HH:mm")));
        }
        records_.notifier().tell(notice);
    }
    if (tell && converting && r)
        records_.notifier().news(QStringLiteral("The recording is kept in \"%1\"; Tavrel tries "
                                                "to convert and upload it again later.")
                                     .arg(QDir::toNativeSeparators(WaveDir() + r->wavName)));
    showPendingUploads();
    if (foreground)
        backToWaiting();
}

// The MP3 is on the server: the record says so first, then the recording,
// no longer needed, goes.
void RecordingPipeline::markStored(const QString& id, const std::optional<ServerCopy>& where) {
    const RecordingRecord* found = records_.find(id);
    const bool storedBefore = !found || found->stage == RecordingRecord::Stage::Uploaded;
    if (storedBefore) {
        records_.say(id, &RecordingReport::upload, QStringLiteral("done"));
    } else {
        records_.update(id,
                        [&](RecordingRecord& r) {
                            r.stage = RecordingRecord::Stage::Uploaded;
                            r.nextTry = QDateTime();
                            r.mp3Bytes = QFileInfo(Mp3Dir() + r.mp3Name).size();
                            r.stored = where;
                        },
                        {std::nullopt, QStringLiteral("done")});
    }
    if (records_.history().isThisRuns(id) && id == records_.history().reportId())
        host_.setPlayable(true);
    if (storedBefore)
        return;
    const RecordingRecord r = *records_.find(id);
    const TFtpSession* account = host_.accountOf(r.programme);
    records_.tellAbout(&r, Notice::Kind::Uploaded,
                       QStringLiteral("Uploaded %1 to %2")
                           .arg(r.mp3Name, account    ? account->Server
                                           : r.stored ? r.stored->server
                                                      : QString()));
    // The feed and what stays follow, from the records, once they say so.
    publicationDue(r.programme);
    records_.queue().afterWrites([this] { localCopiesDue_ = true; });
    // Only once the record says so on disk: a run that ends before finds a
    // WAV to convert again, never a recording it cannot account for.
    if (!r.wavName.isEmpty())
        records_.queue().afterWrites([wav = WaveDir() + r.wavName] { QFile::remove(wav); });
}

// Monitoring stopped: the recording on the worker leaves the state line and
// its work goes on (the status line says so); captures that waited for it
// follow in the background.
QString RecordingPipeline::sendThisRunsWorkToTheBackground() {
    QString goesOn;
    QStringList ids(captured_.begin(), captured_.end());
    captured_.clear();
    if (!currentId_.isEmpty()) {
        // Clearing currentId_ sends the job under way to the background.
        if (worker_->busyWith() == currentId_)
            stoppedOnTheWorker_ = currentId_;
        ids.prepend(std::exchange(currentId_, QString()));
    }
    for (const QString& id : ids) {
        const bool onTheWorker = worker_->busyWith() == id;
        records_.update(id,
                        [&](RecordingRecord& rec) {
                            if (!onTheWorker)
                                rec.nextTry = clock_.now();
                        },
                        {std::nullopt, QStringLiteral("stopped")});
        const RecordingRecord* r = records_.find(id);
        if (r && onTheWorker)
            goesOn =
                QStringLiteral("Monitoring stopped; the %1 of \"%2\" under way goes on in the "
                               "background.")
                    .arg(r->stage == RecordingRecord::Stage::Captured ? QStringLiteral("conversion")
                                                                      : QStringLiteral("upload"),
                         r->stage == RecordingRecord::Stage::Captured ? r->wavName : r->mp3Name);
        else if (r && r->stage == RecordingRecord::Stage::Captured)
            records_.notifier().news(
                QStringLiteral("The recording is kept in \"%1\"; Tavrel converts "
                               "and uploads it in the background.")
                    .arg(QDir::toNativeSeparators(WaveDir() + r->wavName)));
    }
    return goesOn;
}

// --- work left from earlier -------------------------------------------------

// A recording starts: work left from earlier stops, to be tried again after
// it. This run's recordings go on.
void RecordingPipeline::abortBackgroundWork() {
    if (!worker_->isBusy() || worker_->isInTheForeground())
        return;
    const QString id = worker_->busyWith();
    worker_->abort();
    records_.update(id, [](RecordingRecord& r) {
        r.converterPid = 0;
        r.converterOutput.clear();
    });
    showPendingUploads();
}

// --- the progress bar -------------------------------------------------------

void RecordingPipeline::progressBegin(qint64 total) {
    // The bar counts in int; a file beyond that is shown in larger steps.
    progressScale_ = 1;
    while (total / progressScale_ > std::numeric_limits<int>::max())
        progressScale_ *= kProgressStepGrowth;
    // An empty file keeps the bar empty and still: a range of 0..0 would
    // show Qt's moving "busy" bar instead.
    progressMaximum_ = std::max(1, int(total / progressScale_));
    emit progressChanged(progressMaximum_, 0);
}

// --- the state line ---------------------------------------------------------

void RecordingPipeline::backToWaiting() {
    currentId_.clear();
    host_.setState(Waiting);
}

bool RecordingPipeline::takeTheNextCapture() {
    if (!currentId_.isEmpty() || captured_.empty())
        return false;
    guard([this] { giveTheWorkerWork(); });
    return !currentId_.isEmpty();
}

const RecordingRecord* RecordingPipeline::current() const {
    return currentId_.isEmpty() ? nullptr : records_.find(currentId_);
}

// True when it is read: a next try that is due says when it really comes.
void RecordingPipeline::showPendingUploads() {
    RecordingQueue& queue = records_.queue();
    const auto next = queue.nextTry();
    if (!next)
        return;
    const QDateTime at = clock_.now();
    const qsizetype count = queue.items().size();
    if (*next > at)
        return records_.notifier().status(PendingUploadsText(count, *next, at, QLocale()));
    records_.notifier().status(
        host_.anyCapture() || host_.recordingIsNear()
            ? QStringLiteral("%1 pending, tried after the recording").arg(count)
            : QStringLiteral("%1 pending, trying now").arg(count));
}

int RecordingPipeline::retryNow(const QString& id) {
    const int made = records_.queue().makeDueNow(id, clock_.now());
    if (made > 0)
        records_.tellAbout(id.isEmpty() ? nullptr : records_.find(id), Notice::Kind::Retry,
                           QStringLiteral("Trying %1 waiting recording(s) now, as asked").arg(made),
                           Notice::Shown::LogOnly);
    showPendingUploads();
    return made;
}
