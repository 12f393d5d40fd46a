#include "Worker.h"

#include "Failure.h"
#include "FtpFailures.h"
#include "ProgramDir.h"
#include "Transport.h"

#include <utility>

Worker::Worker(TransportFactory makeTransport, QObject* parent)
    : QObject(parent), makeTransport_(std::move(makeTransport)) {}

Worker::~Worker() {
    abort();
}

bool Worker::hasOpenConnection() const {
    for (const Transport* t : findChildren<Transport*>(Qt::FindDirectChildrenOnly))
        if (t->isOpen() || t->isBusy())
            return true;
    return false;
}

void Worker::begin(const QString& id, bool foreground, TAppState firstStep) {
    abort();
    id_ = id;
    foreground_ = foreground;
    enter(firstStep);
}

void Worker::enter(TAppState stage) {
    stage_ = stage;
    if (foreground_)
        emit step(id_, stage);
}

QString Worker::finish() {
    stage_ = Idle;
    return std::exchange(id_, QString());
}

void Worker::fail(std::exception_ptr failure) {
    fail(FailureText(failure));
}

void Worker::fail(const QString& text) {
    const TAppState stage = stage_;
    const QString id = finish();
    retireTransport();
    emit failed(id, stage, text);
}

// --- conversion -------------------------------------------------------------

void Worker::convert(const QString& id, const QString& wavName, const QString& mp3Name,
                     std::optional<Mp3Tags> tags, bool foreground) {
    begin(id, foreground, Encoding);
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

void Worker::upload(const Upload& job, bool foreground) {
    begin(job.id, foreground, FTPConnecting);
    upload_ = job;
    Transport* t = makeTransport_(job.programme);
    t->setParent(this);
    transport_ = t;
    connect(t, &Transport::status, this, &Worker::status);
    connect(t, &Transport::workBegin, this, &Worker::workBegin);
    connect(t, &Transport::work, this, &Worker::work);
    connect(t, &Transport::workEnd, this, &Worker::workEnd);
    const int programme = job.programme;
    connect(t, &Transport::learned, this,
            [this, programme](const FtpTransportMemory& memory) { emit learned(programme, memory); });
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
    if (failure && foreground_ && FailureIs<FtpReplyError>(failure)) {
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
    emit stored(id_);
    enter(FTPDisconnecting);
    transport_->close();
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
