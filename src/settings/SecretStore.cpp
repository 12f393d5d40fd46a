#include "SecretStore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <qt6keychain/keychain.h>

struct SecretStore::Outcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text; // what a read found
};

namespace {

const QString noApplication = QStringLiteral("The secret storage needs a running application");
const QString noAnswer = QStringLiteral("The secret service did not answer in time");

// Wraps `done` so that it does nothing once `context` is gone; without a
// context it is always called.
template <class Done> Done guarded(QObject* context, Done done) {
    if (!done || !context)
        return done;
    return [context = QPointer<QObject>(context), done = std::move(done)](const auto& result) {
        if (context)
            done(result);
    };
}

// On a session bus where nothing owns a secret service's name and nothing
// can be started for it, a job would wait for the bus's own time-out (25 s)
// before it fails: the answer is known at once. A bus that cannot be asked
// leaves the question to the job, as before.
std::optional<QString> NoSecretServiceOnTheBus() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    const auto ask = [&bus](const QString& method,
                            const QVariantList& arguments) -> std::optional<QVariant> {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), method);
        call.setArguments(arguments);
        const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        return reply.arguments().first();
    };
    static const QStringList services{
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
        QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd")};
    for (const QString& name : services) {
        const std::optional<QVariant> owned = ask(QStringLiteral("NameHasOwner"), {name});
        if (!owned || owned->toBool())
            return std::nullopt;
    }
    const std::optional<QVariant> startable = ask(QStringLiteral("ListActivatableNames"), {});
    if (!startable)
        return std::nullopt;
    const QStringList names = startable->toStringList();
    for (const QString& name : services)
        if (names.contains(name))
            return std::nullopt;
    return QStringLiteral("No secret service runs on the session bus: nothing owns "
                          "org.freedesktop.secrets, and nothing can be started for it");
#else
    return std::nullopt;
#endif
}

} // namespace

QString SecretStore::reasonOf(const Outcome& outcome) {
    if (!outcome.finished)
        return noAnswer;
    if (!outcome.errorString.isEmpty())
        return outcome.errorString;
    return QStringLiteral("Error %1 from the secret storage").arg(int(outcome.error));
}

SecretStore::SecretStore(QString service, std::chrono::milliseconds timeout)
    : service_(std::move(service))
    , timeout_(timeout) {}

// A job still under way finishes on its own and deletes itself; only its
// answer is lost.
SecretStore::~SecretStore() = default;

QString SecretStore::EntryKey(const QString& settingsFile, const QString& section,
                              const QString& key) {
    const QFileInfo file(settingsFile);
    QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    if (folder.isEmpty()) // no such folder (yet): its path as given, made absolute
        folder = file.absolutePath();
    return QDir(folder).filePath(file.fileName()) + u'|' + SharedEntryKey(section, key);
}

QString SecretStore::SharedEntryKey(const QString& section, const QString& key) {
    return section + u'/' + key;
}

void SecretStore::Read(const QString& entry, QObject* context, ReadDone done) {
    done = guarded(context, std::move(done));
    // Until it answers, the entry counts as unread: a save meanwhile must not
    // write an empty password over one the read is about to find.
    unreadEntries_.insert(entry);
    if (!QCoreApplication::instance()) {
        // No event loop to answer from: said at once.
        noteUnavailable(noApplication);
        if (done)
            done({ReadStatus::NoSecretService, {}, noApplication});
        return;
    }
    Call call;
    call.makeJob = [this, entry] {
        auto* job = new QKeychain::ReadPasswordJob(service_);
        job->setKey(entry);
        return job;
    };
    call.finish = [this, entry, done = std::move(done)](const Outcome& outcome) {
        ReadResult result;
        if (outcome.finished && outcome.error == QKeychain::NoError) {
            unreadEntries_.remove(entry);
            result = {ReadStatus::Found, outcome.text, {}};
        } else if (outcome.finished && outcome.error == QKeychain::EntryNotFound) {
            unreadEntries_.remove(entry);
            result = {ReadStatus::NothingStored, {}, {}};
        } else {
            const QString reason = reasonOf(outcome);
            noteUnavailable(reason);
            result = {ReadStatus::NoSecretService, {}, reason};
        }
        if (done)
            done(result);
    };
    enqueue(std::move(call));
}

void SecretStore::Write(const QString& entry, const QString& secret, QObject* context,
                        WriteDone done) {
    done = guarded(context, std::move(done));
    if (!QCoreApplication::instance()) {
        noteUnavailable(noApplication);
        if (done)
            done({false, noApplication});
        return;
    }
    if (secret.isEmpty() && unreadEntries_.contains(entry)) {
        answerLater([done = std::move(done)] {
            if (done)
                done({false, QStringLiteral("The stored secret could not be read, so it is kept")});
        });
        return;
    }
    Call call;
    call.makeJob = [this, entry, secret] {
        auto* job = new QKeychain::WritePasswordJob(service_);
        job->setKey(entry);
        job->setTextData(secret);
        return job;
    };
    call.finish = [this, entry, done = std::move(done)](const Outcome& outcome) {
        WriteResult result{true, {}};
        if (outcome.finished && outcome.error == QKeychain::NoError) {
            unreadEntries_.remove(entry);
        } else {
            result = {false, reasonOf(outcome)};
            noteUnavailable(result.reason);
        }
        if (done)
            done(result);
    };
    enqueue(std::move(call));
}

void SecretStore::Remove(const QString& entry, QObject* context, RemoveDone done) {
    done = guarded(context, std::move(done));
    if (!QCoreApplication::instance()) {
        noteUnavailable(noApplication);
        if (done)
            done(false);
        return;
    }
    Call call;
    call.makeJob = [this, entry] {
        auto* job = new QKeychain::DeletePasswordJob(service_);
        job->setKey(entry);
        return job;
    };
    call.finish = [this, entry, done = std::move(done)](const Outcome& outcome) {
        const bool removed = outcome.finished && (outcome.error == QKeychain::NoError ||
                                                  outcome.error == QKeychain::EntryNotFound);
        if (removed)
            unreadEntries_.remove(entry);
        else
            noteUnavailable(reasonOf(outcome));
        if (done)
            done(removed);
    };
    enqueue(std::move(call));
}

bool SecretStore::IsBusy() const {
    return running_ || !calls_.empty() || answersDue_ > 0;
}

void SecretStore::enqueue(Call call) {
    call.deadline = QDeadlineTimer(timeout_);
    calls_.push_back(std::move(call));
    // Started from the event loop, so that no answer ever comes from inside
    // the call that asked.
    if (calls_.size() == 1 && !running_)
        QTimer::singleShot(0, this, &SecretStore::startNext);
}

void SecretStore::startNext() {
    if (running_)
        return;
    while (!calls_.empty()) {
        running_ = std::move(calls_.front());
        calls_.pop_front();
        const quint64 number = ++runningNumber_;
        if (running_->deadline.hasExpired()) {
            // Its time went by while the ones before it waited for the storage.
            settle({});
            continue;
        }
        if (const std::optional<QString> none = NoSecretServiceOnTheBus()) {
            settle({true, QKeychain::NoBackendAvailable, *none, {}});
            continue;
        }
        QKeychain::Job* job = running_->makeJob();
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        connect(job, &QKeychain::Job::finished, this, [this, number](QKeychain::Job* done) {
            if (number != runningNumber_ || !running_)
                return; // it had already timed out
            Outcome outcome{true, done->error(), done->errorString(), {}};
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
                outcome.text = read->textData();
            settle(outcome);
            startNext();
        });
        // A job that outlives its time is left to finish and delete itself;
        // its answer is ignored. The storage orders its jobs, so a later
        // write still lands after it.
        QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(
                               running_->deadline.remainingTimeAsDuration()),
                           this, [this, number] {
                               if (number != runningNumber_ || !running_)
                                   return;
                               settle({});
                               startNext();
                           });
        job->start();
        return;
    }
    if (answersDue_ == 0)
        emit idle();
}

// Ends the running call with `outcome`; its report may ask for more.
void SecretStore::settle(const Outcome& outcome) {
    Call call = std::move(*running_);
    running_.reset();
    call.finish(outcome);
}

void SecretStore::answerLater(std::function<void()> report) {
    ++answersDue_;
    QTimer::singleShot(0, this, [this, report = std::move(report)] {
        --answersDue_;
        report();
        if (!IsBusy())
            emit idle();
    });
}

void SecretStore::noteUnavailable(const QString& reason) {
    unavailableReason_ = reason;
}

std::optional<QString> SecretStore::TakeUnavailableNotice() {
    if (noticeGiven_ || !unavailableReason_)
        return std::nullopt;
    noticeGiven_ = true;
    return unavailableReason_;
}
