#include "Worker.h"

#include "Failure.h"
#include "FtpFailures.h"
#include "ProgramDir.h"
#include "Transport.h"

#include <QFile>
#include <QTemporaryDir>
#include <utility>

Worker::Worker(TransportFactory makeTransport, ForegroundTest inTheForeground, QObject* parent)
    : QObject(parent)
    , makeTransport_(std::move(makeTransport))
    , inTheForeground_(std::move(inTheForeground)) {}

Worker::~Worker() {
    abort();
}

bool Worker::hasOpenConnection() const {
    for (const Transport* t : findChildren<Transport*>(Qt::FindDirectChildrenOnly))
        if (t->isOpen() || t->isBusy())
            return true;
    return false;
}

void Worker::begin(const QString& id, TAppState firstStep) {
    abort();
    id_ = id;
    enter(firstStep);
}

void Worker::enter(TAppState stage) {
    stage_ = stage;
    if (isInTheForeground())
        emit step(id_, stage);
}

QString Worker::finish() {
    stage_ = Idle;
    publication_.reset();
    scratch_.reset();
    return std::exchange(id_, QString());
}

void Worker::fail(std::exception_ptr failure) {
    fail(FailureText(failure));
}

void Worker::fail(const QString& text) {
    const TAppState stage = stage_;
    const std::optional<int> publishing =
        publication_ ? std::optional<int>(publication_->programme) : std::nullopt;
    const QString id = finish();
    retireTransport();
    if (publishing)
        emit publishFailed(*publishing, text);
    else
        emit failed(id, stage, text);
}

// --- conversion -------------------------------------------------------------

void Worker::convert(const QString& id, const QString& wavName, const QString& mp3Name,
                     std::optional<Mp3Tags> tags) {
    begin(id, Encoding);
    // A job of its own for each recording: its scratch files carry the
    // recording's id, so no converter writes into another's file.
    auto* job = new ConversionJob(this, id);
    conversion_ = job;
    job->setDeadlines(deadlines_);
    connect(job, &ConversionJob::tagsNotWritten, this, &Worker::tagsNotWritten);
    connect(job, &ConversionJob::converterStarted, this, [this, job](qint64 pid) {
        emit converterStarted(id_, pid, job->outputFileName());
    });
    connect(job, &ConversionJob::finished, this, [this, job](const QString& failure) {
        conversion_ = nullptr;
        job->deleteLater();
        if (!failure.isEmpty())
            return fail(failure);
        emit converted(finish());
    });
    try {
        job->start(wavName, mp3Name, std::move(tags));
    } catch (const std::exception&) {
        conversion_ = nullptr;
        job->deleteLater();
        fail(std::current_exception());
    }
}

// --- upload -----------------------------------------------------------------

Transport* Worker::newTransport(int programme) {
    Transport* t = makeTransport_(programme);
    t->setParent(this);
    transport_ = t;
    connect(t, &Transport::status, this, &Worker::status);
    connect(t, &Transport::workBegin, this, &Worker::workBegin);
    connect(t, &Transport::work, this, &Worker::work);
    connect(t, &Transport::workEnd, this, &Worker::workEnd);
    connect(t, &Transport::learned, this,
            [this, programme](const FtpTransportMemory& memory) { emit learned(programme, memory); });
    return t;
}

void Worker::upload(const Upload& job) {
    begin(job.id, FTPConnecting);
    upload_ = job;
    Transport* t = newTransport(job.programme);
    connect(t, &Transport::openFinished, this, &Worker::onOpened);
    connect(t, &Transport::changeDirFinished, this, [this](std::exception_ptr failure) {
        if (failure)
            return fail(failure);
        enter(FTPPrepared);
        transport_->put(Mp3Dir() + upload_.mp3Name);
    });
    connect(t, &Transport::putFinished, this, &Worker::onStored);
    connect(t, &Transport::closeFinished, this, [this] {
        // The file is on the server; a goodbye that went wrong changes nothing.
        Transport* done = std::exchange(transport_, nullptr);
        done->disconnect(this);
        done->deleteLater();
        emit uploaded(finish());
    });
    t->open(job.account);
}

void Worker::onOpened(std::exception_ptr failure) {
    if (failure && isInTheForeground() && FailureIs<FtpReplyError>(failure)) {
        // The server said no at login and has closed the connection; the
        // change of directory says so in its turn, as the user has always
        // read it.
        emit loginRefused(id_);
        failure = nullptr;
    }
    if (failure)
        return fail(failure);
    enter(FTPChDir);
    transport_->changeDir(upload_.account.UploadPath);
}

void Worker::onStored(std::exception_ptr failure) {
    if (failure)
        return fail(failure);
    // Written down first, so that no later run uploads it again.
    emit stored(id_, ServerCopy{upload_.account.Server, upload_.account.UserName,
                                upload_.account.UploadPath, upload_.mp3Name});
    enter(FTPDisconnecting);
    transport_->close();
}

// --- publication -----------------------------------------------------------

// The feed goes up under a name of its own and is renamed over the old one
// only once it is whole there, so that a listener fetches the old feed or
// the new one, never a part. Only then do old episodes leave the server: the
// feed that listed them is gone by then.
void Worker::publish(const Publication& job) {
    begin(QStringLiteral("feed of programme %1").arg(job.programme), FTPConnecting);
    publication_ = job;
    publishing_ = PublishStep::Feed;
    removed_.clear();
    refused_.clear();
    feedLeft_.clear();
    QString local;
    if (!job.feedName.isEmpty()) {
        scratch_ = std::make_unique<QTemporaryDir>();
        local = scratch_->filePath(job.uploadName);
        QFile file(local);
        if (!scratch_->isValid() || !file.open(QIODevice::WriteOnly) ||
            file.write(job.feed) != job.feed.size() || !file.flush())
            return fail(QStringLiteral("The feed could not be written to \"%1\": %2")
                            .arg(local, file.errorString()));
    } else {
        publishing_ = PublishStep::OldEpisodes; // nothing new for the feed
    }
    Transport* t = newTransport(job.programme);
    connect(t, &Transport::openFinished, this, [this](std::exception_ptr failure) {
        if (failure)
            return fail(failure);
        enter(FTPChDir);
        transport_->changeDir(publication_->account.UploadPath);
    });
    connect(t, &Transport::changeDirFinished, this, [this, local](std::exception_ptr failure) {
        if (failure)
            return fail(failure);
        enter(FTPPrepared);
        if (publishing_ == PublishStep::OldEpisodes)
            return removeNextOldEpisode();
        if (publication_->checkFeedThere)
            return transport_->sizeOf(publication_->feedName);
        transport_->put(local);
    });
    connect(t, &Transport::sizeFinished, this, [this, local](qint64 bytes, std::exception_ptr failure) {
        if (feedThereIsOurs(bytes, failure))
            transport_->put(local);
    });
    connect(t, &Transport::putFinished, this, [this](std::exception_ptr failure) {
        if (failure)
            return fail(failure);
        transport_->rename(publication_->uploadName, publication_->feedName);
    });
    connect(t, &Transport::renameFinished, this, &Worker::onFeedRenamed);
    connect(t, &Transport::removeFinished, this, [this](std::exception_ptr failure) {
        if (!transport_->isOpen())
            return fail(failure ? failure
                                : std::make_exception_ptr(Failure(QStringLiteral(
                                      "The server closed the connection"))));
        if (publishing_ == PublishStep::ReplacingFeed) {
            // The old feed made way: the new one takes its name at once.
            transport_->rename(publication_->uploadName, publication_->feedName);
            return;
        }
        const QString name = publication_->toRemove.takeFirst();
        (failure ? refused_ : removed_).append(name);
        removeNextOldEpisode();
    });
    connect(t, &Transport::closeFinished, this, [this] {
        Transport* done = std::exchange(transport_, nullptr);
        done->disconnect(this);
        done->deleteLater();
        const int programme = publication_->programme;
        const QStringList removed = removed_, refused = refused_;
        const QString feedLeft = feedLeft_;
        finish();
        emit published(programme, removed, refused, feedLeft);
    });
    t->open(job.account);
}

// A feed this folder did not write is another's, and may be live: a second
// computer, or a fresh folder set up from the first one's settings. It is
// left as it is, and the old episodes still go (the records say they are
// this folder's).
bool Worker::feedThereIsOurs(qint64 bytes, std::exception_ptr failure) {
    const Publication& job = *publication_;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const FtpSizeUnknownError&) {
            if (!job.ownFeedSizes.isEmpty())
                return true; // this folder has published there: as before the check
            feedLeft_ = QStringLiteral("the server cannot tell whether a feed %1 is there "
                                       "already, and this folder has never published one there")
                            .arg(job.feedName);
        } catch (...) {
            fail(std::current_exception());
            return false;
        }
    } else if (bytes < 0 || job.ownFeedSizes.contains(bytes)) {
        return true;
    } else {
        feedLeft_ =
            job.ownFeedSizes.isEmpty()
                ? QStringLiteral("a feed %1 that this folder did not write is there already")
                      .arg(job.feedName)
                : QStringLiteral("the feed %1 there is not the one this folder last wrote (it "
                                 "has %2 bytes): another computer or folder may publish into "
                                 "the same directory")
                      .arg(job.feedName)
                      .arg(bytes);
    }
    publishing_ = PublishStep::OldEpisodes;
    removeNextOldEpisode();
    return false;
}

// Servers on Windows (IIS's FTP service among them) refuse to rename onto a
// name that exists; there the old feed is deleted and the new one renamed at
// once, which leaves the feed missing for that moment only.
void Worker::onFeedRenamed(std::exception_ptr failure) {
    if (failure && publishing_ == PublishStep::Feed && transport_->isOpen() &&
        !transport_->isBusy()) {
        publishing_ = PublishStep::ReplacingFeed;
        transport_->remove(publication_->feedName);
        return;
    }
    if (failure)
        return fail(failure);
    publishing_ = PublishStep::OldEpisodes;
    removeNextOldEpisode();
}

void Worker::removeNextOldEpisode() {
    if (publication_->toRemove.isEmpty()) {
        enter(FTPDisconnecting);
        transport_->close();
        return;
    }
    transport_->remove(publication_->toRemove.first());
}

// A failed upload's transport goes; an open one says goodbye first, without
// holding up the next job, which gets a transport of its own.
void Worker::retireTransport() {
    Transport* old = std::exchange(transport_, nullptr);
    if (!old)
        return;
    old->disconnect(this);
    if (old->isOpen() && !old->isBusy()) {
        connect(old, &Transport::closeFinished, old, &QObject::deleteLater);
        old->close();
    } else {
        old->deleteLater();
    }
}

void Worker::abort() {
    if (id_.isEmpty())
        return;
    finish();
    if (ConversionJob* job = std::exchange(conversion_, nullptr)) {
        job->disconnect(this);
        job->kill();
        job->deleteLater();
    }
    if (Transport* t = std::exchange(transport_, nullptr)) {
        t->disconnect(this);
        t->deleteLater();
    }
}
