// What keeps the daily cycle going when something fails: nobody may be at the
// desk for days, so a failure is reported once, what the failed stage left
// open is closed, the cycle goes back to waiting for the next recording, and
// an MP3 that did not reach the server is uploaded later.
#include "CycleEngine.h"

#include "Failure.h"
#include "FileNames.h"
#include "ProgramDir.h"
#include "WaveRecording.h"

#include <QDir>
#include <QFile>

void CycleEngine::StageFailed(TAppState stage, const QString& text) {
    boxes().showError(text);
    const QDateTime now = clock().now();
    switch (stage) {
    case RecordDone:
    case Encoding:
        RunHandler([this] { keepUnconvertedRecording(QStringLiteral("failed")); });
        break;
    case FTPConnecting:
    case FTPChDir:
    case FTPPrepared:
        // The client refuses to connect twice: close what the failed stage left.
        closeFtpSession();
        setReport(&Report::upload, QStringLiteral("failed"));
        RunHandler([&] { pending_->failed(MainSession->Mp3FileName, now, text); });
        showPendingUploads();
        break;
    case FTPDisconnecting:
        markUploaded(); // the file is on the server; only the goodbye went wrong
        break;
    default:
        break;
    }
    // Back to waiting, unless monitoring was stopped meanwhile.
    if (AppState == stage || AppState == Encoding)
        SetAppState(Waiting);
    ResumeTimer();
}

// The recording will not become an MP3 this cycle: it moves out of the way of
// the next one, beside the MP3 it was meant to become and never over a file
// that is already there, and the window says where it is.
void CycleEngine::keepUnconvertedRecording(const QString& uploadText) {
    setReport(&Report::upload, uploadText);
    const QString wav = WaveDir() + MainSession->WavFileName;
    if (!QFile::exists(wav))
        return;
    QString stem = MainSession->Mp3FileName;
    if (stem.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive))
        stem.chop(4);
    QString kept = UnusedFilePath(WaveDir(), stem, QStringLiteral(".wav"));
    if (!QFile::rename(wav, kept)) {
        // The name may be what the file system refuses; a name of our own
        // still keeps the audio from the next recording.
        kept = WaveRecording::KeepAsUnsaved(wav);
        if (kept.isEmpty())
            throw Failure(QStringLiteral("The recording cannot be moved out of \"%1\"; the next "
                                         "recording replaces it")
                              .arg(QDir::toNativeSeparators(wav)));
    }
    boxes().showMessage(
        QStringLiteral("The recording is kept in \"%1\".").arg(QDir::toNativeSeparators(kept)));
}

bool CycleEngine::recordingIsNear() const {
    if (AppState != Waiting)
        return false;
    const TDateTime start = ScheduledStart();
    if (start == 0)
        return false;
    const qint64 msToStart = DateTimeToMs(start) - DateTimeToMs(DateTimeFromLocal(now()));
    return msToStart < 2 * 60 * 1000; // leave the start alone
}

void CycleEngine::TryPendingUpload() {
    if (!retryName_.isEmpty() || pending_->isEmpty() || !uploadsHeld_.isEmpty())
        return;
    if (AppState != Waiting && AppState != Idle && AppState != Playing)
        return;
    if (recordingIsNear())
        return;
    const auto item = pending_->due(now());
    if (!item)
        return;
    if (!QFile::exists(Mp3Dir() + item->mp3Name)) {
        RunHandler([&] { pending_->succeeded(item->mp3Name); }); // nothing left to upload
        boxes().showError(QStringLiteral("The pending upload \"%1\" was dropped: the file is gone")
                              .arg(item->mp3Name));
        return;
    }
    retryName_ = item->mp3Name;
    emit ftpStatusChanged(QStringLiteral("Retrying the upload of %1").arg(retryName_));
    connectToProfileServer(RetryFtp);
}

void CycleEngine::abortRetryUpload() {
    if (retryName_.isEmpty())
        return;
    // Dropping the client closes its connections; the file stays pending.
    RetryFtp->deleteLater();
    RetryFtp = nullptr;
    retryName_.clear();
    bindRetryClient();
    showPendingUploads();
}

void CycleEngine::bindRetryClient() {
    FtpClient* client = makeFtpClient();
    RetryFtp = client;
    auto failed = [this, client](std::exception_ptr failure) {
        const QString text = FailureText(failure);
        RunHandler([&] { pending_->failed(retryName_, clock().now(), text); });
        retryName_.clear();
        if (client->isConnected() && !client->isBusy())
            client->disconnectFromHost();
        showPendingUploads();
    };
    connect(client, &FtpClient::connectFinished, this,
            [this, client, failed](std::exception_ptr f) {
                if (client != RetryFtp)
                    return;
                f ? failed(f) : client->changeDir(MainSession->UploadPath);
            });
    connect(client, &FtpClient::changeDirFinished, this,
            [this, client, failed](std::exception_ptr f) {
                if (client != RetryFtp)
                    return;
                f ? failed(f) : client->put(Mp3Dir() + retryName_);
            });
    connect(client, &FtpClient::putFinished, this, [this, client, failed](std::exception_ptr f) {
        if (client != RetryFtp)
            return;
        if (f)
            return failed(f);
        // The latest recording's MP3 ends as the last stage would have ended
        // it (its WAV goes, the row says done); a recording that began since
        // owns the names, and keeps them.
        if (MainSession->Mp3FileName == retryName_)
            markUploaded();
        else
            RunHandler([this] { pending_->succeeded(retryName_); });
        emit ftpStatusChanged(QStringLiteral("Uploaded %1").arg(retryName_));
        retryName_.clear();
        client->disconnectFromHost();
    });
    connect(client, &FtpClient::disconnectFinished, this, [this, client](std::exception_ptr) {
        if (client == RetryFtp)
            showPendingUploads();
    });
}

void CycleEngine::showPendingUploads() {
    const auto next = pending_->nextTry();
    if (!next)
        return;
    emit ftpStatusChanged(
        PendingUploadsText(pending_->items().size(), *next, clock().now(), QLocale()));
}
