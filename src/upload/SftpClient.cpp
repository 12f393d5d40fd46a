/*
 * Runs the blocking calls of an SFTP session on a thread of their own and reports each outcome by
 * signal. An operation passes refuseIfBusy(), sets onSuccess_, starts the watchdog and hands its
 * call to run(), which queues it to the runner; the runner's ended signal brings control back to
 * onCallEnded(), which applies onSuccess_ and emits the operation's own signal. The members belong
 * to the client's caller thread: calls get copies of what they need, and only the connection is
 * shared, so that abort() can reach it during a call.
 */
#include "SftpClient.h"

#include "FtpFailureText.h"
#include "SftpConnection.h"
#include "SftpFailures.h"

#include <QFileInfo>
#include <QThread>

// Lives on the client's thread and runs one blocking call at a time; what it
// reports reaches the client as queued signals, so a client that is gone by
// then hears nothing.
class SftpRunner : public QObject {
    Q_OBJECT
public:
    // An exception must not escape into the thread's event loop, so it is caught and carried
    // across as a pointer, null meaning success. Since ended is emitted either way, busy_ is
    // always released while the client lives.
    void execute(const SftpClient::Call& call, const std::shared_ptr<SftpConnection>& connection) {
        std::exception_ptr failure;
        try {
            call(*connection, *this);
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued signals arrive in the order sent, so the host key and the last progress are
        // handled before onCallEnded().
        emit ended(failure);
    }

signals:
    void progress(qint64 sentSoFar);
    void hostKeyMet(const QString& fingerprint);
    void ended(std::exception_ptr failure);
};

bool IsSftpServer(const QString& server) {
    return server.trimmed().startsWith(QLatin1String("sftp://"), Qt::CaseInsensitive);
}

std::optional<FtpServerAddress> ParseSftpServer(const QString& server) {
    if (!IsSftpServer(server))
        return std::nullopt;
    QString rest = server.trimmed().mid(7);
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    if (rest.isEmpty() || rest.contains(QLatin1Char('/')))
        return std::nullopt;
    return ParseFtpServer(rest);
}

SftpClient::SftpClient(QObject* parent)
    : QObject(parent) {
    watchdog_.setSingleShot(true);
    connect(&watchdog_, &QTimer::timeout, this, [this] {
        // Set before the abort, so that onCallEnded() can tell a timeout from the error the abort
        // causes in the blocked call.
        timedOut_ = true;
        if (connection_)
            connection_->abort();
    });
}

// The thread starts with the first session, so that a client never used
// (an FTP profile's connection test) costs none.
void SftpClient::startThread() {
    if (runner_)
        return;
    // Neither object has a parent: the thread may outlive the client, and a QThread must not be
    // destroyed while it runs. Both delete themselves once the thread has finished.
    thread_ = new QThread;
    runner_ = new SftpRunner;
    thread_->setObjectName(QStringLiteral("SFTP"));
    runner_->moveToThread(thread_);
    connect(thread_, &QThread::finished, runner_, &QObject::deleteLater);
    connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    connect(runner_, &SftpRunner::ended, this, &SftpClient::onCallEnded);
    connect(runner_, &SftpRunner::hostKeyMet, this, &SftpClient::onHostKeyMet);
    connect(runner_, &SftpRunner::progress, this, [this](qint64 sent) {
        // Each report starts the idle time afresh, so a long store is ended only when it stalls,
        // not for its total length.
        watchdog_.start();
        emit work(sent);
    });
    thread_->start();
}

SftpClient::~SftpClient() {
    if (!runner_)
        return;
    if (busy_ && connection_)
        connection_->abort();
    // The goodbye and the thread's end happen on the thread, after the call
    // under way (ended at once above); nothing here waits for them.
    QMetaObject::invokeMethod(
        runner_,
        [connection = std::move(connection_)] {
            // The lambda owns the connection and touches nothing of the client, which is gone by
            // the time this runs.
            if (connection)
                connection->close();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
}

// True means the caller must return at once. The refusal is emitted from the event loop, so no
// slot runs inside the caller's own call, and the members of the operation under way stay as they
// are.
bool SftpClient::refuseIfBusy(Finished finished) {
    if (!busy_)
        return false;
    const auto failure =
        std::make_exception_ptr(FtpRequestError(QStringLiteral("Another SFTP operation is under way.")));
    QTimer::singleShot(0, this, [this, finished, failure] { emit(this->*finished)(failure); });
    return true;
}

void SftpClient::startWatchdog(std::chrono::milliseconds interval) {
    // Left set, an earlier timeout would make the next call's failure look like one too.
    timedOut_ = false;
    watchdog_.setInterval(interval);
    watchdog_.start();
}

void SftpClient::run(Finished finished, Call call) {
    if (!connection_) {
        // Nothing reaches the thread, so onCallEnded() will not run; what the operation prepared
        // has to be undone here.
        watchdog_.stop();
        onSuccess_ = {};
        const auto failure = std::make_exception_ptr(FtpRequestError(QStringLiteral("Not connected.")));
        QTimer::singleShot(0, this, [this, finished, failure] { emit(this->*finished)(failure); });
        return;
    }
    busy_ = true;
    finished_ = finished;
    // The shared pointer in the lambda keeps the connection alive until the call has ended, even
    // if the client lets go of it meanwhile.
    QMetaObject::invokeMethod(
        runner_,
        [runner = runner_, call = std::move(call), connection = connection_] {
            runner->execute(call, connection);
        },
        Qt::QueuedConnection);
}

void SftpClient::onCallEnded(std::exception_ptr failure) {
    watchdog_.stop();
    busy_ = false;
    // Both are taken out before any signal is emitted, so a slot may start the next operation at
    // once without its values being overwritten.
    const Finished finished = std::exchange(finished_, nullptr);
    std::function<void()> onSuccess = std::exchange(onSuccess_, {});
    // A call that succeeded just as the watchdog fired stays a success. The timeout replaces the
    // failure before the test below, which then judges the timeout and not the abort's error.
    if (failure && timedOut_) {
        failure = std::make_exception_ptr(FtpTimeoutError(
            QStringLiteral("%1 took nothing and answered nothing for %2 seconds; the connection "
                           "was ended.")
                .arg(host_, SecondsText(watchdog_.intervalAsDuration()))));
    }
    if (failure && !FailureIs<SftpFileError>(failure) && !FailureIs<FtpRequestError>(failure) &&
        !FailureIs<FtpSizeUnknownError>(failure)) {
        // Anything but a refusal of a file operation leaves no usable session.
        connected_ = false;
    }
    if (failure) {
        // Rethrowing is how the content of an exception_ptr is reached; other failures need
        // nothing more here.
        try {
            std::rethrow_exception(failure);
        } catch (const SftpHostKeyError& e) {
            memory_.refusedHostKey = e.met();
            emit transportMemoryChanged(memory_);
        } catch (...) {
        }
    }
    // Runs before the signal, so that slots already find connected_, dir_ or size_ up to date.
    if (!failure && onSuccess)
        onSuccess();
    if (finished)
        emit(this->*finished)(failure);
}

// Reached only when the key check returned without throwing, and before the login has ended: a key
// trusted here stays trusted even if the password is then refused.
void SftpClient::onHostKeyMet(const QString& fingerprint) {
    hostKey_ = fingerprint;
    emit status(QStringLiteral("The host key of %1 is %2.").arg(host_, fingerprint));
    if (memory_.trustedHostKey.trimmed().isEmpty()) {
        // Trusted on first use: from now on only this key is accepted.
        memory_.trustedHostKey = fingerprint;
        memory_.refusedHostKey.clear();
        emit transportMemoryChanged(memory_);
    } else if (!memory_.refusedHostKey.isEmpty()) {
        // A key that passed makes the earlier refusal obsolete. The signal goes out only when the
        // memory really changed.
        memory_.refusedHostKey.clear();
        emit transportMemoryChanged(memory_);
    }
}

void SftpClient::connectToHost(const Login& login) {
    if (refuseIfBusy(&SftpClient::connectFinished))
        return;
    const std::optional<FtpServerAddress> address = ParseSftpServer(login.server);
    if (!address || address->host.isEmpty()) {
        const auto failure = std::make_exception_ptr(FtpRequestError(
            QStringLiteral("The server \"%1\" is not of the form sftp://host or sftp://host:port.")
                .arg(login.server)));
        QTimer::singleShot(0, this, [this, failure] { emit connectFinished(failure); });
        return;
    }
    SftpConnection::Target target;
    target.host = address->host;
    target.port = address->port.value_or(22);
    target.user = login.user;
    target.password = login.password;
    target.keyFile = login.keyFile;
    // The target is a copy taken now, so setTransportMemory() has to come before the connect.
    target.trustedHostKey = memory_.trustedHostKey;
    target.trustOnFirstUse = trustOnFirstUse_;
    target.connectTimeout = timeouts_.connect;
    target.idleTimeout = timeouts_.idle;
    host_ = target.host;
    // A directory belongs to one session; until changeDir() succeeds, calls are given an empty
    // one.
    dir_.clear();
    hostKey_.clear();
    connected_ = false;

    // A fresh connection for each session: an ended one stays ended. The
    // old one is let go on the thread, where its goodbye may wait.
    startThread();
    if (connection_)
        QMetaObject::invokeMethod(
            runner_, [old = std::move(connection_)] { old->close(); }, Qt::QueuedConnection);
    connection_ = std::make_shared<SftpConnection>();

    emit status(QStringLiteral("Connecting to %1 port %2 (SFTP)...").arg(target.host).arg(target.port));
    onSuccess_ = [this] {
        connected_ = true;
        emit status(QStringLiteral("Logged in to %1.").arg(host_));
    };
    // One interval covers connect, key check and login, as no progress restarts it: 60 and 60
    // seconds make 120 by default.
    startWatchdog(timeouts_.connect + timeouts_.idle);
    run(&SftpClient::connectFinished, [target](SftpConnection& c, SftpRunner& runner) {
        // Throws when the key is refused, so logIn() below is not reached and the password is not
        // used.
        const QString fingerprint = c.connectAndCheckHostKey(target);
        emit runner.hostKeyMet(fingerprint);
        c.logIn(target);
    });
}

void SftpClient::changeDir(const QString& path) {
    if (refuseIfBusy(&SftpClient::changeDirFinished))
        return;
    emit status(QStringLiteral("Changing to the directory \"%1\"...").arg(path));
    // The directory is only checked on the server and remembered here; each later call is given it
    // along with the name. After a failed change the old one stays in force.
    onSuccess_ = [this, path] { dir_ = path; };
    startWatchdog(timeouts_.idle);
    run(&SftpClient::changeDirFinished,
        [path](SftpConnection& c, SftpRunner&) { c.checkDirectory(path); });
}

void SftpClient::put(const QString& localPath) {
    if (refuseIfBusy(&SftpClient::putFinished))
        return;
    const QFileInfo info(localPath);
    emit status(QStringLiteral("Storing %1...").arg(info.fileName()));
    emit workBegin(info.size());
    onSuccess_ = [this, name = info.fileName()] {
        emit status(QStringLiteral("Stored %1.").arg(name));
    };
    // Ended whichever way the store went.
    connect(this, &SftpClient::putFinished, this, &SftpClient::workEnd, Qt::SingleShotConnection);
    startWatchdog(timeouts_.idle);
    // The runner may be captured by reference because the callback is used on its own thread while
    // it is executing this very call.
    run(&SftpClient::putFinished, [dir = dir_, localPath](SftpConnection& c, SftpRunner& runner) {
        c.put(dir, localPath, [&runner](qint64 sent) { emit runner.progress(sent); });
    });
}

void SftpClient::rename(const QString& from, const QString& to) {
    if (refuseIfBusy(&SftpClient::renameFinished))
        return;
    startWatchdog(timeouts_.idle);
    run(&SftpClient::renameFinished, [dir = dir_, from, to](SftpConnection& c, SftpRunner&) {
        c.rename(dir, from, to);
    });
}

void SftpClient::deleteFile(const QString& name) {
    if (refuseIfBusy(&SftpClient::deleteFinished))
        return;
    startWatchdog(timeouts_.idle);
    run(&SftpClient::deleteFinished,
        [dir = dir_, name](SftpConnection& c, SftpRunner&) { c.remove(dir, name); });
}

void SftpClient::sizeOf(const QString& name) {
    // endSize() stands in for sizeFinished, whose extra argument does not fit the Finished type.
    if (refuseIfBusy(&SftpClient::endSize))
        return;
    // Written on the client's thread, read here once the call has ended.
    auto bytes = std::make_shared<qint64>(-1);
    // Copied only on success, so a failed query leaves size_ at -1.
    onSuccess_ = [this, bytes] { size_ = *bytes; };
    startWatchdog(timeouts_.idle);
    run(&SftpClient::endSize, [dir = dir_, name, bytes](SftpConnection& c, SftpRunner&) {
        *bytes = c.sizeOf(dir, name);
    });
}

void SftpClient::endSize(std::exception_ptr failure) {
    // Taking the value out resets size_: a file of 1024 bytes gives sizeFinished(1024, null), and
    // the next query starts from -1 again.
    emit sizeFinished(failure ? -1 : std::exchange(size_, -1), failure);
}

void SftpClient::disconnectFromHost() {
    if (refuseIfBusy(&SftpClient::disconnectFinished))
        return;
    // With no connection there is nothing to end, so this counts as success, where other
    // operations fail with "Not connected."
    if (!connection_) {
        QTimer::singleShot(0, this, [this] { emit disconnectFinished(nullptr); });
        return;
    }
    // Cleared before the goodbye is sent, so isConnected() is false from here on, however the call
    // ends.
    connected_ = false;
    onSuccess_ = [this] { emit status(QStringLiteral("Disconnected.")); };
    startWatchdog(timeouts_.idle);
    // connection_ stays set afterwards, so the next connect or the destructor calls close() on it
    // again; it has to bear the repeat.
    run(&SftpClient::disconnectFinished, [](SftpConnection& c, SftpRunner&) { c.close(); });
}

#include "SftpClient.moc"
