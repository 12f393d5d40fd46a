// What keeps the daily cycle going when something fails or ends too soon:
// nobody may be at the desk for days, so a failure is reported once, the
// recording it hit waits in the queue with its record, the cycle goes back
// to waiting for the next recording, and the work left over (a conversion, an
// upload) is done in the background, by this run or by the next.
#include "CycleEngine.h"

#include "BackgroundWorker.h"
#include "Failure.h"
#include "FileNames.h"
#include "Mp3FileName.h"
#include "PendingUploads.h"
#include "ProgramDir.h"
#include "WaveRecording.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

namespace {

constexpr int kNamesInOneBox = 5;
// No background work starts this close to a recording's start.
constexpr qint64 kQuietBeforeARecordingMs = 2 * 60 * 1000;

QString NamesText(const QStringList& names) {
    QString text = names.mid(0, kNamesInOneBox).join(QStringLiteral(", "));
    if (names.size() > kNamesInOneBox)
        text += QStringLiteral(" and %1 more").arg(names.size() - kNamesInOneBox);
    return text;
}

// "yymmdd-hhnn-<name>.mp3" -> "<name>"; any other name stands for itself.
QString ProgrammeNameOf(const QString& fileName) {
    const QString stem = QFileInfo(fileName).completeBaseName();
    return stem.size() > 12 && stem.at(6) == u'-' && stem.at(11) == u'-' ? stem.mid(12) : stem;
}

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

void CycleEngine::recoverEarlierRuns() {
    const QStringList setAside = queue_.load(clock().now());
    if (!setAside.isEmpty())
        boxes().showError(QStringLiteral("Records of recordings that could not be read were "
                                         "moved aside (the files they name are still looked "
                                         "after): %1")
                              .arg(NamesText(setAside)));
    RunHandler([this] { takeOverPendingList(); });
    const QList<RecordingRecord> records = queue_.all();
    // Work that never failed was cut off by the end of the last run (a crash,
    // Exit or a shutdown in the middle): the user hears where it is.
    QStringList leftUnfinished;
    for (const RecordingRecord& r : records)
        if (r.awaitsWork() && r.failures == 0)
            leftUnfinished << (r.stage == RecordingRecord::Stage::Captured ? r.wavName : r.mp3Name);
    // The newest capture of each programme owns its capture file; an older
    // one whose run ended without a save has nothing left.
    for (auto it = records.crbegin(); it != records.crend(); ++it) {
        if (it->stage == RecordingRecord::Stage::Capturing)
            RunHandler([&] { recoverRecord(*it); });
        // A run that ended between the upload and the removal of the WAV.
        else if (it->stage == RecordingRecord::Stage::Uploaded && !it->wavName.isEmpty() &&
                 QFileInfo::exists(WaveDir() + it->wavName))
            QFile::remove(WaveDir() + it->wavName);
    }
    // A capture file no record owns (the disk took no record, or an older
    // Tavrel made it) is kept aside as before.
    for (const Programme& p : programmes_) {
        const QString capture = WaveDir() + WaveRecording::CaptureFileNameFor(p.alias());
        if (!QFile::exists(capture))
            continue;
        const QString kept = WaveRecording::KeepAsUnsaved(capture);
        if (kept.isEmpty())
            throw Failure(QStringLiteral("A recording was cut short when Tavrel last ended, and "
                                         "its audio cannot be moved out of \"%1\"; the next "
                                         "recording replaces it")
                              .arg(QDir::toNativeSeparators(capture)));
        boxes().showMessage(QStringLiteral("A recording was cut short when Tavrel last ended. "
                                           "The audio captured until then is kept in \"%1\".")
                                .arg(QDir::toNativeSeparators(kept)));
    }
    RunHandler([this] { adoptStrayFiles(); });
    if (!leftUnfinished.isEmpty())
        boxes().showMessage(QStringLiteral("Tavrel ended before it had converted and uploaded "
                                           "%1; it does so now, in the background.")
                                .arg(NamesText(leftUnfinished)));
    dropVanishedWork();
}

// Work whose file is gone (deleted by hand, a disk swapped) cannot be done:
// its records say so, and one box names them all, however many they are.
void CycleEngine::dropVanishedWork() {
    QStringList gone;
    for (RecordingRecord r : queue_.all()) {
        if (!r.awaitsWork())
            continue;
        const QString file = r.stage == RecordingRecord::Stage::Captured ? r.wavName : r.mp3Name;
        if (QFileInfo::exists(ProgramDir() + file))
            continue;
        r.stage = RecordingRecord::Stage::Failed;
        r.uploadText = QStringLiteral("failed");
        r.note = QStringLiteral("the file %1 is gone").arg(file);
        RunHandler([&] { putRecord(r); });
        gone << file;
    }
    if (!gone.isEmpty())
        boxes().showError(QStringLiteral("%1 waiting to be converted or uploaded %2 gone, and %3 "
                                         "dropped: %4")
                              .arg(gone.size() == 1 ? QStringLiteral("A file")
                                                    : QStringLiteral("%1 files").arg(gone.size()),
                                   gone.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                                   gone.size() == 1 ? QStringLiteral("it is")
                                                    : QStringLiteral("they are"),
                                   NamesText(gone)));
}

// A recording that was capturing when its run ended: what the capture file
// holds becomes its WAV, to be converted and uploaded like any other.
void CycleEngine::recoverRecord(RecordingRecord r) {
    const QString capture =
        WaveDir() + WaveRecording::CaptureFileNameFor(programmeOf(r).alias());
    const QDateTime now = clock().now();
    // The run ended after the audio took the recording's name and before the
    // record said so: the WAV is whole, and only the record is behind.
    if (!QFile::exists(capture) && QFile::exists(WaveDir() + r.wavName)) {
        r.stage = RecordingRecord::Stage::Captured;
        r.recordText = QStringLiteral("done");
        r.nextTry = now;
        putRecord(r);
        return;
    }
    if (!QFile::exists(capture)) {
        r.stage = RecordingRecord::Stage::Failed;
        r.recordText = QStringLiteral("failed");
        r.uploadText = QStringLiteral("none");
        r.note = QStringLiteral("Tavrel ended during the recording, and no audio was left");
        putRecord(r);
        return;
    }
    const QDateTime cutAt = QFileInfo(capture).lastModified();
    if (QFile::exists(WaveDir() + r.wavName)) {
        const QString stem = unusedStem(QFileInfo(r.mp3Name).completeBaseName());
        r.wavName = stem + QStringLiteral(".wav");
        r.mp3Name = stem + QStringLiteral(".mp3");
    }
    if (!QFile::rename(capture, WaveDir() + r.wavName))
        throw Failure(QStringLiteral("The audio of a recording cut short cannot be moved from "
                                     "\"%1\" to \"%2\"")
                          .arg(QDir::toNativeSeparators(capture),
                               QDir::toNativeSeparators(WaveDir() + r.wavName)));
    r.stage = RecordingRecord::Stage::Captured;
    r.endedAt = cutAt;
    r.recordText = QStringLiteral("gaps");
    const QString cut = QStringLiteral("cut short when Tavrel ended at %1")
                            .arg(cutAt.toString(QStringLiteral("HH:mm:ss")));
    r.note = r.note.isEmpty() ? cut : r.note + QStringLiteral("; ") + cut;
    r.nextTry = now;
    putRecord(r);
    boxes().showMessage(QStringLiteral("A recording was cut short when Tavrel last ended. The "
                                       "audio captured until then is kept in \"%1\" and is "
                                       "converted and uploaded.")
                            .arg(QDir::toNativeSeparators(WaveDir() + r.wavName)));
}

// The list of pending uploads that earlier versions kept: each entry becomes
// a record, once, and the list goes. A damaged list is moved aside, and the
// MP3 files it named are found among the stray files.
void CycleEngine::takeOverPendingList() {
    const QString path = ProgramDir() + QStringLiteral("_pending_uploads.json");
    if (!QFileInfo(path).isFile())
        return;
    const PendingUploads list(path);
    if (list.isDamaged()) {
        const QString aside = UnusedFilePath(ProgramDir(), QStringLiteral("_pending_uploads"),
                                             QStringLiteral(".damaged.json"));
        const bool moved = QFile::rename(path, aside);
        throw Failure(list.loadError() +
                      (moved ? QStringLiteral("; it is kept as \"%1\", and the MP3 files in the "
                                              "folder are looked after without it")
                                   .arg(QDir::toNativeSeparators(aside))
                             : QString()));
    }
    if (!list.loadError().isEmpty())
        boxes().showError(list.loadError());
    for (const PendingUploads::Item& item : list.items()) {
        if (queue_.findByFile(item.mp3Name))
            continue;
        const QFileInfo mp3(Mp3Dir() + item.mp3Name);
        RecordingRecord r;
        r.id = queue_.store().newId(mp3.exists() ? mp3.lastModified() : item.nextTry, 1);
        r.name = ProgrammeNameOf(item.mp3Name);
        r.mp3Name = item.mp3Name;
        r.stage = RecordingRecord::Stage::Converted;
        r.recordText = QStringLiteral("done");
        r.uploadText = QStringLiteral("failed");
        r.failures = item.failures;
        r.nextTry = item.nextTry;
        r.lastError = item.lastError;
        putRecord(r);
    }
    QFile::remove(path);
}

// Audio that no record accounts for is never left to be forgotten: a WAV is
// converted and uploaded, and so is an MP3 made since the records began. Our
// own working files ("_" names) are not such audio, save the recording file
// of earlier versions.
void CycleEngine::adoptStrayFiles() {
    const QList<RecordingRecord> records = queue_.all();
    QSet<QString> owned;
    QDateTime recordsBegan;
    for (const RecordingRecord& r : records) {
        owned << r.wavName << r.mp3Name;
        if (r.startedAt.isValid() && (!recordsBegan.isValid() || r.startedAt < recordsBegan))
            recordsBegan = r.startedAt;
    }
    const QDir dir(ProgramDir());
    QStringList adopted;
    const QStringList names =
        dir.entryList({QStringLiteral("*.wav"), QStringLiteral("*.mp3")}, QDir::Files);
    for (const QString& name : names) {
        const bool wav = name.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive);
        if (owned.contains(name) || !IsPlainFileName(name))
            continue;
        const QFileInfo file(dir.filePath(name));
        if (name.startsWith(u'_') && name != QStringLiteral("_record.wav"))
            continue;
        if (!wav && (!recordsBegan.isValid() || file.lastModified() < recordsBegan))
            continue; // older than the records: uploaded, or not, before them
        RecordingRecord r;
        r.id = queue_.store().newId(file.lastModified(), 1);
        r.name = ProgrammeNameOf(name);
        r.recordText = QStringLiteral("done");
        r.uploadText = QStringLiteral("yet");
        r.nextTry = clock().now();
        if (wav) {
            QString stem = file.completeBaseName();
            if (name == QStringLiteral("_record.wav")) {
                r.name = programme(1).session->Name;
                stem = Mp3FileNameFor(file.lastModified(), r.name);
                stem.chop(4);
            }
            r.wavName = name;
            r.mp3Name = stem + QStringLiteral(".mp3");
            if (QFile::exists(Mp3Dir() + r.mp3Name) || owned.contains(r.mp3Name))
                r.mp3Name = unusedStem(stem) + QStringLiteral(".mp3");
            r.stage = RecordingRecord::Stage::Captured;
        } else {
            r.mp3Name = name;
            r.stage = RecordingRecord::Stage::Converted;
        }
        owned << r.wavName << r.mp3Name;
        putRecord(r);
        adopted << name;
    }
    if (!adopted.isEmpty())
        boxes().showMessage(QStringLiteral("Tavrel found audio that none of its records "
                                           "accounts for, and converts and uploads it: %1.")
                                .arg(NamesText(adopted)));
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
