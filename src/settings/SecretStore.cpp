#include "SecretStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {

struct JobOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
};

// Starts the job and waits until it finishes or the time is up. `onFinished`
// runs while the job still exists (it deletes itself afterwards). A job that
// outlives the wait is left to finish and delete itself; its result is lost.
template <class OnFinished>
JobOutcome runJob(QKeychain::Job* job, std::chrono::milliseconds timeout, OnFinished onFinished) {
    JobOutcome outcome;
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        outcome.finished = true;
        outcome.error = done->error();
        outcome.errorString = done->errorString();
        onFinished();
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return outcome;
}

QString reasonOf(const JobOutcome& outcome) {
    if (!outcome.finished)
        return QStringLiteral("The secret service did not answer in time");
    if (!outcome.errorString.isEmpty())
        return outcome.errorString;
    return QStringLiteral("Error %1 from the secret storage").arg(int(outcome.error));
}

const QString noApplication = QStringLiteral("The secret storage needs a running application");

} // namespace

SecretStore::SecretStore(QString service, std::chrono::milliseconds timeout)
    : service_(std::move(service))
    , timeout_(timeout) {}

QString SecretStore::EntryKey(const QString& section, const QString& key) {
    return section + u'/' + key;
}

SecretStore::ReadResult SecretStore::Read(const QString& section, const QString& key) {
    if (!QCoreApplication::instance()) {
        unreadEntries_.insert(EntryKey(section, key));
        noteUnavailable(noApplication);
        return {ReadStatus::NoSecretService, {}, noApplication};
    }
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(EntryKey(section, key));
    QString text;
    const JobOutcome outcome = runJob(job, timeout_, [&] { text = job->textData(); });
    const QString entry = EntryKey(section, key);
    if (outcome.finished && outcome.error == QKeychain::NoError) {
        unreadEntries_.remove(entry);
        return {ReadStatus::Found, text, {}};
    }
    if (outcome.finished && outcome.error == QKeychain::EntryNotFound) {
        unreadEntries_.remove(entry);
        return {ReadStatus::NothingStored, {}, {}};
    }
    unreadEntries_.insert(entry);
    const QString reason = reasonOf(outcome);
    noteUnavailable(reason);
    return {ReadStatus::NoSecretService, {}, reason};
}

SecretStore::WriteResult SecretStore::Write(const QString& section, const QString& key,
                                            const QString& secret) {
    if (!QCoreApplication::instance()) {
        noteUnavailable(noApplication);
        return {false, noApplication};
    }
    const QString entry = EntryKey(section, key);
    if (secret.isEmpty() && unreadEntries_.contains(entry))
        return {false, QStringLiteral("The stored secret could not be read, so it is kept")};
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(entry);
    job->setTextData(secret);
    const JobOutcome outcome = runJob(job, timeout_, [] {});
    if (outcome.finished && outcome.error == QKeychain::NoError) {
        unreadEntries_.remove(entry);
        return {true, {}};
    }
    const QString reason = reasonOf(outcome);
    noteUnavailable(reason);
    return {false, reason};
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
