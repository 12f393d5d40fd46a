// What keeps the daily cycle going when something fails: nobody may be at the
// desk for days, so a failure is reported once, what the failed stage left
// open is closed, the cycle goes back to waiting for the next recording, and
// an MP3 that did not reach the server is uploaded later.
#include "MainForm.h"

#include "ProgramDir.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Where a recording is kept when it will not become an MP3 this cycle: beside
// the MP3 it was meant to become, so the next recording does not replace it,
// and never over a file that is already there.
QString KeptWavPath(const QString& dir, const QString& mp3Name) {
    QString base = mp3Name;
    if (base.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive))
        base.chop(4);
    QString path = dir + base + QStringLiteral(".wav");
    for (int n = 2; QFile::exists(path); ++n)
        path = dir + base + QStringLiteral("-%1.wav").arg(n);
    return path;
}

} // namespace

void TForm1::StageFailed(TAppState stage, const QString& text) {
    boxes().showError(text);
    const QDateTime now = clock().now();
    switch (stage) {
    case RecordDone:
    case Encoding:
        keepUnconvertedRecording();
        break;
    case FTPConnecting:
    case FTPChDir:
    case FTPPrepared:
        // The client refuses to connect twice: close what the failed stage left.
        closeFtpSession();
        File1UploadEdit->setText(QStringLiteral("failed"));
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
// the next one, and the window says where it is.
void TForm1::keepUnconvertedRecording() {
    const QString kept = KeptWavPath(WaveDir(), MainSession->Mp3FileName);
    if (QFile::rename(WaveDir() + MainSession->WavFileName, kept))
        boxes().showMessage(
            QStringLiteral("The recording is kept in \"%1\".").arg(QDir::toNativeSeparators(kept)));
    File1UploadEdit->setText(QStringLiteral("failed"));
}

bool TForm1::recordingIsNear() const {
    if (AppState != Waiting)
        return false;
    const TDateTime start = ScheduledStart();
    if (start == 0)
        return false;
    const qint64 msToStart = DateTimeToMs(start) - DateTimeToMs(DateTimeFromLocal(clock().now()));
    return msToStart < 2 * 60 * 1000; // leave the start alone
}

void TForm1::TryPendingUpload() {
    if (!retryName_.isEmpty() || pending_->isEmpty())
        return;
    if (AppState != Waiting && AppState != Idle && AppState != Playing)
        return;
    if (recordingIsNear())
        return;
    const auto item = pending_->due(clock().now());
    if (!item)
        return;
    if (!QFile::exists(Mp3Dir() + item->mp3Name)) {
        RunHandler([&] { pending_->succeeded(item->mp3Name); }); // nothing left to upload
        boxes().showError(QStringLiteral("The pending upload \"%1\" was dropped: the file is gone")
                              .arg(item->mp3Name));
        return;
    }
    retryName_ = item->mp3Name;
    FtpStatusLabel->setText(QStringLiteral("Retrying the upload of %1").arg(retryName_));
    RetryFtp->connectToHost(MainSession->Server, MainSession->UserName, MainSession->Password);
}

void TForm1::abortRetryUpload() {
    if (retryName_.isEmpty())
        return;
    // Dropping the client closes its connections; the file stays pending.
    RetryFtp->deleteLater();
    RetryFtp = nullptr;
    retryName_.clear();
    bindRetryClient();
    showPendingUploads();
}

void TForm1::bindRetryClient() {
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
        RunHandler([this] { pending_->succeeded(retryName_); });
        if (File1EncodedEdit->text() == retryName_)
            File1UploadEdit->setText(QStringLiteral("done"));
        FtpStatusLabel->setText(QStringLiteral("Uploaded %1").arg(retryName_));
        retryName_.clear();
        client->disconnectFromHost();
    });
    connect(client, &FtpClient::disconnectFinished, this, [this, client](std::exception_ptr) {
        if (client == RetryFtp)
            showPendingUploads();
    });
}

void TForm1::showPendingUploads() {
    const auto next = pending_->nextTry();
    if (!next)
        return;
    FtpStatusLabel->setText(QStringLiteral("%1 upload(s) pending, next try %2")
                                .arg(pending_->items().size())
                                .arg(QLocale().toString(*next, QLocale::ShortFormat)));
}
