// The FTP stages. The client works asynchronously: each stage starts its
// operation on one tick and the operation's end sets the next state, so the
// front end keeps answering during a long upload.
#include "CycleEngine.h"

#include "Failure.h"
#include "FtpFailures.h"
#include "ProgramDir.h"

#include <QFile>
#include <algorithm>
#include <limits>
#include <utility>

namespace {
// A file too large for the bar's int is shown in steps this much coarser.
constexpr int kProgressStepGrowth = 1024;
} // namespace

FtpClient* CycleEngine::makeFtpClient() {
    auto* client = new FtpClient(this);
    client->setPort(ftpPort_);
    if (ftpTimeouts_)
        client->setTimeouts(*ftpTimeouts_);
    keepTransportMemory(client);
    return client;
}

void CycleEngine::bindFtpClient() {
    IdFTP1 = makeFtpClient();
    connect(IdFTP1, &FtpClient::status, this,
            [this](FtpStatus status, const QString& text) { IdFTP1Status(status, text); });
    connect(IdFTP1, &FtpClient::workBegin, this, [this](qint64 total) { IdFTP1WorkBegin(total); });
    connect(IdFTP1, &FtpClient::work, this, [this](qint64 count) { IdFTP1Work(count); });
    connect(IdFTP1, &FtpClient::workEnd, this, [this] { IdFTP1WorkEnd(); });

    connect(IdFTP1, &FtpClient::connectFinished, this, [this](std::exception_ptr failure) {
        RunHandler([&] {
            if (FailureIs<FtpReplyError>(failure)) {
                // The server said no at login; the client has closed the
                // connection, and the change of directory will say so.
                boxes().showMessage(QStringLiteral("FTPConnect error"));
                failure = nullptr;
            }
            finishFtpStage(FTPConnecting, failure, FTPChDir);
        });
    });
    connect(IdFTP1, &FtpClient::changeDirFinished, this, [this](std::exception_ptr failure) {
        RunHandler([&] { finishFtpStage(FTPChDir, failure, FTPPrepared); });
    });
    connect(IdFTP1, &FtpClient::putFinished, this, [this](std::exception_ptr failure) {
        // On the server now: that is written down before anything else, so
        // that no later run uploads it again.
        if (!failure)
            markStored(currentId_);
        RunHandler([&] { finishFtpStage(FTPPrepared, failure, FTPDisconnecting); });
    });
    connect(IdFTP1, &FtpClient::disconnectFinished, this, [this](std::exception_ptr failure) {
        if (std::exchange(closingSession_, false))
            return; // a session closed after a failure or a stop, not the last stage
        RunHandler([&] { finishFtpStage(FTPDisconnecting, failure, Waiting); });
    });
}

void CycleEngine::FtpConnect() {
    if (IdFTP1->isBusy())
        return; // the operation this stage started has not ended yet
    const RecordingRecord* r = current();
    if (!r)
        throw Failure(QStringLiteral("The recording has no record to upload from"));
    const Programme& p = programmeOf(*r);
    if (!p.uploadsHeld.isEmpty())
        throw Failure(p.uploadsHeld); // the MP3 waits in the pending uploads
    PauseTimer();
    connectToProfileServer(IdFTP1, p);
}

void CycleEngine::FtpChangeDir() {
    if (IdFTP1->isBusy())
        return; // the operation this stage started has not ended yet
    const RecordingRecord* r = current();
    if (!r)
        throw Failure(QStringLiteral("The recording has no record to upload from"));
    PauseTimer();
    IdFTP1->changeDir(programmeOf(*r).session->UploadPath);
}

void CycleEngine::FtpUpload() {
    // The tick keeps running during the store, as it should for a window
    // that must not freeze; while the store is under way the stage does not
    // start another one.
    if (IdFTP1->isBusy())
        return;
    const RecordingRecord* r = current();
    if (!r)
        throw Failure(QStringLiteral("The recording has no record to upload from"));
    IdFTP1->put(Mp3Dir() + r->mp3Name);
}

void CycleEngine::FtpDisconnect() {
    if (IdFTP1->isBusy())
        return; // the operation this stage started has not ended yet
    PauseTimer();
    IdFTP1->disconnectFromHost();
}

void CycleEngine::finishFtpStage(TAppState stage, std::exception_ptr failure, TAppState next) {
    if (setState_ != stage) {
        // Monitoring was stopped while the operation ran: close the session
        // and leave the file to the pending uploads, unless it is on the server.
        const bool stored = stage == FTPDisconnecting || (stage == FTPPrepared && !failure);
        if (stored)
            markUploaded();
        else
            RunHandler([this] { leaveToTheQueue(QStringLiteral("stopped")); });
        closeFtpSession();
        showPendingUploads();
        ResumeTimer();
        return;
    }
    if (failure) {
        StageFailed(stage, FailureText(failure));
        return;
    }
    if (stage == FTPDisconnecting)
        markUploaded();
    SetAppState(next);
    ResumeTimer();
}

// Closes a session that a failed or stopped cycle left open: the client
// refuses to connect twice, and the next cycle must find it closed.
void CycleEngine::closeFtpSession() {
    if (!IdFTP1->isConnected() || IdFTP1->isBusy())
        return;
    closingSession_ = true;
    IdFTP1->disconnectFromHost();
}

// The MP3 is on the server: the record says so first, then the recording,
// no longer needed, goes.
void CycleEngine::markStored(const QString& id) {
    const RecordingRecord* found = queue_.find(id);
    if (!found || found->stage == RecordingRecord::Stage::Uploaded)
        return;
    RecordingRecord r = *found;
    r.stage = RecordingRecord::Stage::Uploaded;
    r.uploadText = QStringLiteral("done");
    r.nextTry = QDateTime();
    RunHandler([&] { putRecord(r); });
    QFile::remove(WaveDir() + r.wavName);
}

// The cycle of the recording under way is over: the row says done.
void CycleEngine::markUploaded() {
    markStored(currentId_);
    setReport(currentId_, &Report::upload, QStringLiteral("done"));
    currentId_.clear();
    setPlayable(true);
}

void CycleEngine::IdFTP1Status(FtpStatus, const QString& text) {
    emit ftpStatusChanged(text);
}

void CycleEngine::IdFTP1WorkBegin(qint64 total) {
    // The bar counts in int; a file beyond that is shown in larger steps.
    progressScale_ = 1;
    while (total / progressScale_ > std::numeric_limits<int>::max())
        progressScale_ *= kProgressStepGrowth;
    // An empty file keeps the bar empty and still: a range of 0..0 would
    // show Qt's moving "busy" bar instead.
    progressMaximum_ = std::max(1, int(total / progressScale_));
    emit progressChanged(progressMaximum_, 0);
}

void CycleEngine::IdFTP1Work(qint64 count) {
    emit progressChanged(progressMaximum_, int(count / progressScale_));
}

void CycleEngine::IdFTP1WorkEnd() {
    emit progressChanged(progressMaximum_, 0);
}
