/*
 * Carries out one conversion or one upload at a time, with a non-empty id_ marking work under way.
 * A conversion ends through the job's finished signal; an upload goes through login, directory
 * change and put, each step started by the success of the one before. Both entry points overwrite
 * id_, so the caller must wait for the end or abort before giving new work.
 */
#include "BackgroundWorker.h"

#include "Conversion.h"
#include "Failure.h"
#include "FtpClient.h"
#include "ProgramDir.h"

#include <utility>

BackgroundWorker::BackgroundWorker(ClientFactory makeClient, Login login, QObject* parent)
    : QObject(parent), makeClient_(std::move(makeClient)), login_(std::move(login)) {
    conversion_ = new ConversionJob(this);
    connect(conversion_, &ConversionJob::tagsNotWritten, this, &BackgroundWorker::tagsNotWritten);
    connect(conversion_, &ConversionJob::finished, this, [this](const QString& failure) {
        // id_ is emptied before the signal goes out, so a slot already finds the worker idle and
        // can give it the next conversion.
        const QString id = std::exchange(id_, QString());
        if (failure.isEmpty())
            emit converted(id);
        else
            emit failed(id, failure);
    });
    bindClient();
}

BackgroundWorker::~BackgroundWorker() = default;

bool BackgroundWorker::hasOpenConnection() const {
    // Retired clients stay children until they are deleted, so the search covers goodbyes that
    // client_ no longer points to.
    for (const FtpClient* client : findChildren<FtpClient*>(Qt::FindDirectChildrenOnly))
        if (client->isConnected() || client->isBusy())
            return true;
    return false;
}

void BackgroundWorker::convert(const QString& id, const QString& wavName,
                               const QString& mp3Name, std::optional<Mp3Tags> tags) {
    id_ = id;
    try {
        conversion_->start(wavName, mp3Name, tags);
    } catch (const std::exception&) {
        fail(std::current_exception());
    }
}

void BackgroundWorker::upload(const QString& id, int programme, const QString& uploadPath,
                              const QString& mp3Name) {
    id_ = id;
    uploadPath_ = uploadPath;
    mp3Path_ = Mp3Dir() + mp3Name;
    login_(client_, programme);
}

void BackgroundWorker::abort() {
    if (id_.isEmpty())
        return;
    id_.clear();
    conversion_->kill();
    // Cut off first: the old client lives until the event loop deletes it, and a late signal would
    // otherwise act on the new client_ or report work that was aborted.
    client_->disconnect(this);
    client_->deleteLater();
    bindClient();
}

void BackgroundWorker::fail(std::exception_ptr failure) {
    emit failed(std::exchange(id_, QString()), FailureText(failure));
}

void BackgroundWorker::bindClient() {
    FtpClient* client = makeClient_();
    client->setParent(this);
    client_ = client;
    connect(client, &FtpClient::connectFinished, this, [this](std::exception_ptr f) {
        if (f) {
            fail(f);
            return retireClient();
        }
        client_->changeDir(uploadPath_);
    });
    connect(client, &FtpClient::changeDirFinished, this, [this](std::exception_ptr f) {
        if (f) {
            fail(f);
            return retireClient();
        }
        client_->put(mp3Path_);
    });
    connect(client, &FtpClient::putFinished, this, [this](std::exception_ptr f) {
        if (f)
            fail(f);
        else
            emit stored(std::exchange(id_, QString()));
        retireClient();
    });
}

// A finished upload's goodbye may take its time (a server slow to answer
// QUIT, or one that never does until the deadline). The next upload must not
// wait for it, nor fail on a client still busy with it: it gets a client of
// its own, and the old one goes once its goodbye is over.
void BackgroundWorker::retireClient() {
    FtpClient* old = std::exchange(client_, nullptr);
    old->disconnect(this);
    bindClient();
    // Only a connected, idle client can say goodbye; after a failed connect, for instance, there
    // may be no connection to close, and disconnectFinished might never come to delete it.
    if (old->isConnected() && !old->isBusy()) {
        connect(old, &FtpClient::disconnectFinished, old, &QObject::deleteLater);
        old->disconnectFromHost();
    } else {
        old->deleteLater();
    }
}
