// What keeps the daily cycle going when something fails or ends too soon:
// nobody may be at the desk for days, so a failure is reported once, the
// recording it hit waits in the queue with its record, the cycle goes back
// to waiting for the next recording, and the work left over (a conversion, an
// upload) is done in the background, by this run or by the next.
#include "CycleEngine.h"

#include "BackgroundWorker.h"
#include "EarlierRuns.h"
#include "Failure.h"
#include "PendingUploads.h"
#include "ProgramDir.h"
#include "WaveRecording.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

namespace {
// No background work starts this close to a recording's start.
constexpr qint64 kQuietBeforeARecordingMs = 2 * 60 * 1000;
} // namespace

const RecordingRecord* CycleEngine::current() const {
    return currentId_.isEmpty() ? nullptr : queue_.find(currentId_);
}

const Programme& CycleEngine::programmeOf(const RecordingRecord& r) const {
    return programme(r.programme);
}

void CycleEngine::putRecord(const RecordingRecord& record) {
    // The history changes even when the disk refused: the record is kept in
    // memory all the same.
    const auto changed = qScopeGuard([this] { emit historyChanged(); });
    queue_.put(record);
}

// Changes the record of the recording under way and writes it down. A disk
// that takes no record is reported; the recording goes on from memory.
void CycleEngine::updateCurrent(const std::function<void(RecordingRecord&)>& change) {
    updateRecord(currentId_, change);
}

void CycleEngine::updateRecord(const QString& id,
                               const std::function<void(RecordingRecord&)>& change) {
    const RecordingRecord* found = id.isEmpty() ? nullptr : queue_.find(id);
    if (!found)
        return;
    RecordingRecord r = *found;
    change(r);
    RunHandler([&] { putRecord(r); });
}

void CycleEngine::StageFailed(TAppState stage, const QString& text) {
    boxes().showError(text);
    const QDateTime now = clock().now();
    const RecordingRecord* r = current();
    switch (stage) {
    case RecordDone:
    case Encoding:
        setReport(currentId_, &Report::upload, QStringLiteral("failed"));
        updateCurrent([](RecordingRecord& rec) { rec.uploadText = QStringLiteral("failed"); });
        if (r) {
            const QString wav = QDir::toNativeSeparators(WaveDir() + r->wavName);
            const QString id = r->id;
            RunHandler([&] { queue_.failed(id, now, text); });
            boxes().showMessage(QStringLiteral("The recording is kept in \"%1\"; Tavrel tries "
                                               "to convert and upload it again later.")
                                    .arg(wav));
        }
        currentId_.clear();
        break;
    case FTPConnecting:
    case FTPChDir:
    case FTPPrepared:
        // The client refuses to connect twice: close what the failed stage left.
        closeFtpSession();
        setReport(currentId_, &Report::upload, QStringLiteral("failed"));
        if (r) {
            const QString id = r->id;
            updateCurrent([](RecordingRecord& rec) { rec.uploadText = QStringLiteral("failed"); });
            RunHandler([&] { queue_.failed(id, now, text); });
        }
        currentId_.clear();
        showPendingUploads();
        break;
    case FTPDisconnecting:
        markUploaded(); // the file is on the server; only the goodbye went wrong
        break;
    default:
        break;
    }
    // Back to waiting, unless monitoring was stopped meanwhile.
    if (setState_ == stage || setState_ == Encoding)
        SetAppState(Waiting);
    ResumeTimer();
}

// The recording under way leaves the stages (monitoring was stopped): its
// work goes on in the background, at once.
void CycleEngine::leaveToTheQueue(const QString& uploadText) {
    setReport(currentId_, &Report::upload, uploadText);
    const RecordingRecord* r = current();
    if (!r)
        return;
    const bool unconverted = r->stage == RecordingRecord::Stage::Captured;
    const QString wav = QDir::toNativeSeparators(WaveDir() + r->wavName);
    updateCurrent([&](RecordingRecord& rec) {
        rec.uploadText = uploadText;
        rec.nextTry = clock().now();
    });
    currentId_.clear();
    if (unconverted)
        boxes().showMessage(QStringLiteral("The recording is kept in \"%1\"; Tavrel converts "
                                           "and uploads it in the background.")
                                .arg(wav));
}

// --- start-up -------------------------------------------------------------

EarlierRuns CycleEngine::earlierRuns() {
    std::map<int, QString> captureFiles;
    for (const Programme& p : programmes_)
        captureFiles[p.number] = WaveRecording::CaptureFileNameFor(p.alias());
    return EarlierRuns(queue_, boxes(), clock().now(), captureFiles, programme(1).session->Name);
}

void CycleEngine::recoverEarlierRuns() {
    EarlierRuns earlier = earlierRuns();
    const auto changed = qScopeGuard([&] {
        if (earlier.changedRecords())
            emit historyChanged();
    });
    earlier.recover();
}

void CycleEngine::dropVanishedWork() {
    EarlierRuns earlier = earlierRuns();
    earlier.dropVanishedWork();
    if (earlier.changedRecords())
        emit historyChanged();
}

// --- background work ------------------------------------------------------

bool CycleEngine::recordingIsNear() const {
    if (!monitoring_)
        return false;
    for (const Programme& p : programmes_) {
        if (!p.active)
            continue;
        const TDateTime start = ScheduledStart(p.number);
        if (start == 0)
            continue;
        const qint64 msToStart = DateTimeToMs(start) - DateTimeToMs(DateTimeFromLocal(now()));
        // A start that passed was met by this very tick, or was recorded already.
        if (msToStart >= 0 && msToStart < kQuietBeforeARecordingMs)
            return true; // leave the start alone
    }
    return false;
}

void CycleEngine::TryPendingUpload() {
    if (background_->isBusy())
        return;
    // Background work waits while anything of this run's recordings is under
    // way: a capture, the stages, a capture waiting for them.
    if (anyCapture() || !waitingForTheStages_.empty() ||
        (setState_ != Waiting && setState_ != Idle && setState_ != Playing))
        return;
    if (recordingIsNear())
        return;
    // A programme whose uploads are held (no password) keeps its MP3s; the
    // other's still go.
    const auto item = queue_.due(now(), [this](const RecordingRecord& r) {
        return r.stage == RecordingRecord::Stage::Captured || programmeOf(r).uploadsHeld.isEmpty();
    });
    if (!item)
        return;
    const RecordingRecord& r = *item;
    const bool converting = r.stage == RecordingRecord::Stage::Captured;
    if (!QFile::exists(converting ? WaveDir() + r.wavName : Mp3Dir() + r.mp3Name))
        return dropVanishedWork();
    if (converting) {
        emit ftpStatusChanged(QStringLiteral("Converting %1").arg(r.wavName));
        std::optional<Mp3Tags> tags;
        if (r.startedAt.isValid())
            tags = Mp3Tags{r.name, r.startedAt.addMSecs(DateTimeToMs(StartMargin))};
        background_->convert(r.id, r.wavName, r.mp3Name, tags);
        return;
    }
    emit ftpStatusChanged(QStringLiteral("Retrying the upload of %1").arg(r.mp3Name));
    background_->upload(r.id, r.programme, programmeOf(r).session->UploadPath, r.mp3Name);
}

void CycleEngine::bindBackgroundWorker() {
    background_ = new BackgroundWorker(
        [this] { return makeFtpClient(); },
        [this](FtpClient* client, int number) { connectToProfileServer(client, programme(number)); },
        this);
    connect(background_, &BackgroundWorker::tagsNotWritten, this, &CycleEngine::tellTagsNotWritten);
    connect(background_, &BackgroundWorker::converted, this, [this](const QString& id) {
        const RecordingRecord* found = queue_.find(id);
        if (!found)
            return;
        RecordingRecord r = *found;
        r.stage = RecordingRecord::Stage::Converted;
        r.nextTry = clock().now(); // the upload follows at once
        RunHandler([&] { putRecord(r); });
        showPendingUploads();
    });
    connect(background_, &BackgroundWorker::stored, this, [this](const QString& id) {
        markStored(id);
        const RecordingRecord* r = queue_.find(id);
        const QString mp3 = r ? r->mp3Name : QString();
        // A recording of this run's says done, as after the last stage.
        if (live_.count(id)) {
            setReport(id, &Report::upload, QStringLiteral("done"));
            if (id == reportId_)
                setPlayable(true);
        }
        emit ftpStatusChanged(QStringLiteral("Uploaded %1").arg(mp3));
        showPendingUploads();
    });
    connect(background_, &BackgroundWorker::failed, this, [this](const QString& id, const QString& text) {
        // Said before the next try is, so that a journal shows why it waits.
        if (const RecordingRecord* r = queue_.find(id))
            emit ftpStatusChanged(r->stage == RecordingRecord::Stage::Captured
                                      ? QStringLiteral("Converting %1 failed: %2").arg(r->wavName, text)
                                      : QStringLiteral("Uploading %1 failed: %2").arg(r->mp3Name, text));
        RunHandler([&] { queue_.failed(id, clock().now(), text); });
        showPendingUploads();
    });
}

void CycleEngine::abortBackgroundWork() {
    if (!background_->isBusy())
        return;
    // What was under way stays due: it is tried again after the recording.
    background_->abort();
    showPendingUploads();
}

bool CycleEngine::isBusyInBackground() const {
    return background_->isBusy();
}

bool CycleEngine::hasOpenBackgroundConnection() const {
    return background_->hasOpenConnection();
}

void CycleEngine::showPendingUploads() {
    const auto next = queue_.nextTry();
    if (!next)
        return;
    emit ftpStatusChanged(
        PendingUploadsText(queue_.items().size(), *next, clock().now(), QLocale()));
}
