#include "SecretStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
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

SecretStore::ReadResult SecretStore::Read(const QString& entry) {
    if (!QCoreApplication::instance()) {
        unreadEntries_.insert(entry);
        noteUnavailable(noApplication);
        return {ReadStatus::NoSecretService, {}, noApplication};
    }
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(entry);
    QString text;
    const JobOutcome outcome = runJob(job, timeout_, [&] { text = job->textData(); });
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

SecretStore::WriteResult SecretStore::Write(const QString& entry, const QString& secret) {
    if (!QCoreApplication::instance()) {
        noteUnavailable(noApplication);
        return {false, noApplication};
    }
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

bool SecretStore::Remove(const QString& entry) {
    if (!QCoreApplication::instance()) {
        noteUnavailable(noApplication);
        return false;
    }
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(entry);
    const JobOutcome outcome = runJob(job, timeout_, [] {});
    if (outcome.finished &&
        (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound)) {
        unreadEntries_.remove(entry);
        return true;
    }
    noteUnavailable(reasonOf(outcome));
    return false;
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
