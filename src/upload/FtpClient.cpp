#include "FtpClient.h"

#include "FtpFailures.h"
#include "ShownText.h"

#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <climits>

namespace {

// The store reads the file in pieces and keeps at most this much queued on
// the data socket, so memory stays flat however large the file.
constexpr qint64 chunkSize = 1024 * 1024;
constexpr qint64 maxQueuedBytes = 2 * chunkSize;

// The control connection is read in pieces of this size, with the event loop
// turning between them, so a flood of replies cannot hold the thread.
constexpr qint64 controlReadSize = 64 * 1024;
// A server that sends data on a data connection we only write to is ignored;
// buffering what it sends would let it fill our memory.
constexpr qint64 dataReadBufferSize = 4096;

// A CR, LF or NUL would end the command early and let the rest of the text be
// read by the server as a command of its own.
bool canTravelInCommand(const QString& text) {
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')) &&
           !text.contains(QChar(0));
}

std::exception_ptr unsafeText(const QString& what) {
    return std::make_exception_ptr(FtpRequestError(
        QStringLiteral("The %1 contains a line break or NUL character, which cannot be sent to "
                       "an FTP server. Nothing was sent.")
            .arg(what)));
}

QString seconds(std::chrono::milliseconds timeout) {
    return QString::number(std::chrono::duration<double>(timeout).count());
}

// Addresses of an IPv4 connection may show as IPv4-mapped IPv6; PORT and the
// peer check need the plain IPv4 form.
std::optional<quint32> ipv4Of(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? std::optional(v4) : std::nullopt;
}

bool isStoreComplete(int code) {
    return code == 226 || code == 225 || code == 250;
}

// The same failure with a sentence added to its text, its type kept.
std::exception_ptr withSentence(std::exception_ptr failure, const QString& sentence) {
    try {
        std::rethrow_exception(failure);
    } catch (const FtpReplyError& e) {
        return std::make_exception_ptr(FtpReplyError(e.code(), e.text() + sentence));
    } catch (const FtpTimeoutError& e) {
        return std::make_exception_ptr(FtpTimeoutError(e.text() + sentence));
    } catch (const FtpConnectionError& e) {
        return std::make_exception_ptr(FtpConnectionError(e.text() + sentence));
    } catch (const FtpLocalFileError& e) {
        return std::make_exception_ptr(FtpLocalFileError(e.text() + sentence));
    } catch (const FtpRequestError& e) {
        return std::make_exception_ptr(FtpRequestError(e.text() + sentence));
    } catch (...) {
        return failure;
    }
}

} // namespace

FtpClient::FtpClient(QObject* parent)
    : QObject(parent) {
    qRegisterMetaType<std::exception_ptr>();
    connectTimer_.setSingleShot(true);
    replyTimer_.setSingleShot(true);
    dataTimer_.setSingleShot(true);
    deadlineTimer_.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; a deadline we name in a
    // failure text should not.
    deadlineTimer_.setTimerType(Qt::PreciseTimer);
    connect(&connectTimer_, &QTimer::timeout, this, [this] {
        failConnect(std::make_exception_ptr(
            FtpTimeoutError(QStringLiteral("The FTP server %1 could not be reached within %2 "
                                           "seconds.")
                                .arg(host_, seconds(timeouts_.connect)))));
    });
    connect(&replyTimer_, &QTimer::timeout, this, &FtpClient::onReplyTimeout);
    connect(&dataTimer_, &QTimer::timeout, this, &FtpClient::onDataTimeout);
    connect(&deadlineTimer_, &QTimer::timeout, this, &FtpClient::onDeadline);
}

FtpClient::~FtpClient() {
    // Nobody is left to hear about an operation cut short by our end.
    blockSignals(true);
    resetStore();
    dropControl();
}

bool FtpClient::isConnected() const {
    return control_ && control_->state() == QAbstractSocket::ConnectedState;
}

// ---------------------------------------------------------------------------
// Operations and their completion

bool FtpClient::begin(Operation operation) {
    if (operation_ == Operation::None) {
        operation_ = operation;
        startDeadline(timeouts_.operation);
        return true;
    }
    const auto busy = std::make_exception_ptr(
        FtpRequestError(QStringLiteral("Another FTP operation is still under way.")));
    QMetaObject::invokeMethod(
        this, [this, operation, busy] { emitFinished(operation, busy); }, Qt::QueuedConnection);
    return false;
}

void FtpClient::finish(std::exception_ptr failure) {
    connectTimer_.stop();
    deadlineTimer_.stop();
    passwordReplyDue_ = false;
    resetStore();
    if (failure && operation_ == Operation::Put)
        failure = withStrangersNoted(failure);
    emitFinished(std::exchange(operation_, Operation::None), failure);
}

void FtpClient::startDeadline(std::chrono::milliseconds budget) {
    deadlineBudget_ = budget;
    deadlineTimer_.start(budget);
}

// The base time plus the file at the slowest rate we allow; QTimer counts
// milliseconds in an int, which caps it at about 24 days.
std::chrono::milliseconds FtpClient::storeBudget(qint64 fileSize) const {
    const double rate = double(timeouts_.storeMinBytesPerSecond);
    const double transferMs = rate > 0 ? double(fileSize) / rate * 1000.0 : 0.0;
    const double totalMs = double(timeouts_.operation.count()) + transferMs;
    return std::chrono::milliseconds(qint64(std::min(totalMs, double(INT_MAX))));
}

// The operation has run out of time. Whatever it waits for, the conversation
// is out of step now: only a fresh connection can be trusted again.
void FtpClient::onDeadline() {
    if (closing_)
        return completeClose();
    const QString limit = seconds(deadlineBudget_);
    switch (operation_) {
    case Operation::Connect:
        return failConnect(std::make_exception_ptr(
            FtpTimeoutError(QStringLiteral("The FTP server %1 did not complete the login within %2 "
                                           "seconds.")
                                .arg(host_, limit))));
    case Operation::ChangeDir:
        return closeControl(std::make_exception_ptr(
            FtpTimeoutError(QStringLiteral("The FTP server %1 did not complete the change of "
                                           "directory within %2 seconds.")
                                .arg(host_, limit))));
    case Operation::Put:
        if (storFailure_)
            return closeControl(storFailure_);
        return closeControl(std::make_exception_ptr(
            FtpTimeoutError(QStringLiteral("The FTP server %1 did not complete the upload within "
                                           "%2 seconds%3.")
                                .arg(host_, limit, storeProgress()))));
    case Operation::Disconnect:
        return completeClose();
    case Operation::None:
        return;
    }
}

// Failures found before anything happened on the wire still end the
// operation from the event loop, so a caller never sees its completion
// signal from inside its own call.
void FtpClient::finishLater(std::exception_ptr failure) {
    QMetaObject::invokeMethod(
        this, [this, failure] { finish(failure); }, Qt::QueuedConnection);
}

void FtpClient::emitFinished(Operation operation, std::exception_ptr failure) {
    switch (operation) {
    case Operation::Connect:
        emit connectFinished(failure);
        break;
    case Operation::ChangeDir:
        emit changeDirFinished(failure);
        break;
    case Operation::Put:
        emit putFinished(failure);
        break;
    case Operation::Disconnect:
        emit disconnectFinished(failure);
        break;
    case Operation::None:
        break;
    }
}

// ---------------------------------------------------------------------------
// Connect and login

void FtpClient::connectToHost(const QString& host, const QString& user, const QString& password) {
    if (!begin(Operation::Connect))
        return;
    if (control_) {
        finishLater(std::make_exception_ptr(FtpRequestError(
            QStringLiteral("Already connected to the FTP server %1. Disconnect first.")
                .arg(host_))));
        return;
    }
    if (host.trimmed().isEmpty())
        return finishLater(
            std::make_exception_ptr(FtpRequestError(QStringLiteral("No FTP server name is set."))));
    if (!canTravelInCommand(host))
        return finishLater(unsafeText(QStringLiteral("FTP server name")));
    if (!canTravelInCommand(user))
        return finishLater(unsafeText(QStringLiteral("user name")));
    if (!canTravelInCommand(password))
        return finishLater(unsafeText(QStringLiteral("password")));

    host_ = host;
    user_ = user;
    password_ = password;
    connectTimer_.start(timeouts_.connect);

    QHostAddress numeric;
    if (numeric.setAddress(host))
        return startConnect(numeric);

    emitStatus(FtpStatus::Resolving, QStringLiteral("Resolving hostname %1.").arg(host));
    hostLookupId_ = QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) {
        hostLookupId_ = -1;
        if (info.error() != QHostInfo::NoError)
            return failConnect(std::make_exception_ptr(FtpConnectionError(
                QStringLiteral("The FTP server name \"%1\" could not be found.").arg(host_))));
        // PORT can only announce an IPv4 address, so the control connection
        // has to run over IPv4.
        for (const QHostAddress& address : info.addresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                return startConnect(address);
        failConnect(std::make_exception_ptr(FtpConnectionError(
            QStringLiteral("The FTP server \"%1\" has no IPv4 address, which active-mode "
                           "uploads need.")
                .arg(host_))));
    });
}

void FtpClient::startConnect(const QHostAddress& address) {
    emitStatus(FtpStatus::Connecting, QStringLiteral("Connecting to %1.").arg(address.toString()));
    control_ = new QTcpSocket(this);
    control_->setReadBufferSize(controlReadSize);
    connect(control_, &QTcpSocket::connected, this, &FtpClient::onControlConnected);
    connect(control_, &QTcpSocket::readyRead, this, &FtpClient::onControlReadyRead);
    connect(control_, &QTcpSocket::errorOccurred, this, &FtpClient::onControlError);
    control_->connectToHost(address, port_);
}

void FtpClient::onControlConnected() {
    connectTimer_.stop();
    emitStatus(FtpStatus::Connected, QStringLiteral("Connected."));
    expectReply([this](const FtpReply& greeting) {
        if (greeting.code == 220)
            return login();
        failConnect(refusal(greeting));
    });
}

void FtpClient::login() {
    send(QStringLiteral("USER ") + user_, [this](const FtpReply& reply) {
        if (reply.code == 230 || reply.code == 232)
            return afterLogin();
        if (reply.code == 331)
            return sendPassword();
        failConnect(refusal(reply));
    });
}

void FtpClient::sendPassword() {
    // Whatever answers PASS may hold the password (servers echo it, in any
    // case, or garble it): only the reply code and our own words go on.
    passwordReplyDue_ = true;
    send(QStringLiteral("PASS ") + password_, [this](const FtpReply& reply) {
        passwordReplyDue_ = false;
        if (reply.code == 230)
            return afterLogin();
        // 332 asks for an account, and there is none to give: it fails like
        // any other refusal.
        failConnect(std::make_exception_ptr(FtpReplyError(
            reply.code,
            reply.code == 332
                ? QStringLiteral("The FTP server wants an account for this login, and none is "
                                 "set (reply 332).")
                : QStringLiteral("The FTP server refused the login (reply %1).").arg(reply.code))));
    });
}

void FtpClient::afterLogin() {
    // FEAT and SYST are asked for the servers that expect them; their answers
    // change nothing here.
    send(QStringLiteral("FEAT"), [this](const FtpReply&) {
        send(QStringLiteral("TYPE I"), [this](const FtpReply& reply) {
            if (reply.code != 200)
                return failConnect(refusal(reply));
            send(QStringLiteral("SYST"), [this](const FtpReply&) {
                emitStatus(FtpStatus::Ready, QStringLiteral("Connection established"));
                finish();
            });
        });
    });
}

// A failed connect leaves no connection behind: the next cycle must be able
// to connect again.
void FtpClient::failConnect(std::exception_ptr failure) {
    if (hostLookupId_ != -1) {
        QHostInfo::abortHostLookup(hostLookupId_);
        hostLookupId_ = -1;
    }
    closeControl(failure);
}

// ---------------------------------------------------------------------------
// Change directory

void FtpClient::changeDir(const QString& path) {
    if (!begin(Operation::ChangeDir))
        return;
    if (!isConnected())
        return finishLater(std::make_exception_ptr(
            FtpRequestError(QStringLiteral("Not connected to an FTP server."))));
    if (!canTravelInCommand(path))
        return finishLater(unsafeText(QStringLiteral("upload directory")));

    send(QStringLiteral("CWD ") + path, [this](const FtpReply& reply) {
        if (reply.code == 200 || reply.code == 250)
            return finish();
        finish(refusal(reply));
    });
}

// ---------------------------------------------------------------------------
// Disconnect

void FtpClient::disconnectFromHost() {
    if (!begin(Operation::Disconnect))
        return;
    if (!isConnected()) {
        dropControl();
        return finishLater(nullptr);
    }
    closeControl(nullptr);
}

// Sends QUIT while the connection is up, gives its reply a moment, closes the
// connection and ends the current operation with the given outcome.
void FtpClient::closeControl(std::exception_ptr failure) {
    connectTimer_.stop();
    resetStore();
    closeFailure_ = failure;
    if (!isConnected()) {
        dropControl();
        return finish(failure);
    }
    closing_ = true;
    emitStatus(FtpStatus::Disconnecting, QStringLiteral("Disconnecting."));
    replies_.clear();
    control_->write("QUIT\r\n");
    wantsPreliminary_ = true;
    onReply_ = [this](const FtpReply&) { completeClose(); };
    replyTimer_.start(timeouts_.quitReply);
}

void FtpClient::completeClose() {
    closing_ = false;
    dropControl();
    emitStatus(FtpStatus::Disconnected, QStringLiteral("Disconnected."));
    finish(std::exchange(closeFailure_, nullptr));
}

void FtpClient::dropControl() {
    replyTimer_.stop();
    onReply_ = nullptr;
    wantsPreliminary_ = false;
    replies_.clear();
    if (hostLookupId_ != -1) {
        QHostInfo::abortHostLookup(hostLookupId_);
        hostLookupId_ = -1;
    }
    if (control_) {
        control_->disconnect(this);
        control_->abort();
        control_->deleteLater();
        control_ = nullptr;
    }
}

// ---------------------------------------------------------------------------
// The control connection's conversation

void FtpClient::send(const QString& command, ReplyHandler onReply) {
    control_->write(command.toUtf8() + "\r\n");
    expectReply(std::move(onReply));
}

void FtpClient::expectReply(ReplyHandler onReply, bool timed) {
    onReply_ = std::move(onReply);
    wantsPreliminary_ = false;
    if (timed)
        replyTimer_.start(timeouts_.reply);
    else
        replyTimer_.stop();
}

void FtpClient::onControlReadyRead() {
    // The socket buffers at most controlReadSize, so this takes one bounded
    // piece and lets the event loop turn before the next.
    bool preliminaryOnly = false;
    try {
        while (control_ && control_->bytesAvailable() > 0) {
            replies_.append(control_->read(controlReadSize));
            while (std::optional<FtpReply> reply = replies_.next()) {
                if (reply->isPreliminary() && !wantsPreliminary_) {
                    // A 1xx only says the real answer is coming; the
                    // operation's deadline still holds.
                    preliminaryOnly = true;
                    continue;
                }
                // A reply nobody asked for (a server's farewell while idle) is
                // dropped; the connection's closing is noticed on its own.
                if (!onReply_)
                    continue;
                preliminaryOnly = false;
                replyTimer_.stop();
                std::exchange(onReply_, nullptr)(*reply);
                if (!control_)
                    return;
            }
        }
        if (preliminaryOnly && replyTimer_.isActive())
            replyTimer_.start();
    } catch (const FtpConnectionError& e) {
        // The server is not speaking FTP: nothing more it says can be trusted.
        if (closing_)
            return completeClose();
        if (!isBusy()) {
            dropControl();
            return emitStatus(FtpStatus::Disconnected, QStringLiteral("Disconnected."));
        }
        // A garbled line quotes the server, and in place of the reply to PASS
        // it may well be the password.
        const bool quotesServer = dynamic_cast<const FtpGarbledReplyError*>(&e) != nullptr;
        if (quotesServer && (passwordReplyDue_ || mentionsPassword(e.text())))
            return closeControl(std::make_exception_ptr(FtpConnectionError(
                QStringLiteral("The FTP server answered the login with something that is not an "
                               "FTP reply."))));
        closeControl(std::current_exception());
    }
}

void FtpClient::onReplyTimeout() {
    if (closing_)
        return completeClose();
    onReply_ = nullptr;
    // A store that failed already was only waiting for the server's word on
    // it; its own failure says more than the silence.
    if (storFailure_)
        return closeControl(storFailure_);
    // The conversation is out of step once a reply is overdue; only a fresh
    // connection can be trusted again.
    closeControl(std::make_exception_ptr(
        FtpTimeoutError(QStringLiteral("The FTP server %1 did not answer within %2 seconds.")
                            .arg(host_, seconds(timeouts_.reply)))));
}

void FtpClient::onControlError() {
    if (closing_)
        return completeClose();
    const bool connecting = connectTimer_.isActive();
    QString text;
    if (!connecting) {
        text = QStringLiteral("The connection to the FTP server %1 was lost.").arg(host_);
    } else if (control_->error() == QAbstractSocket::ConnectionRefusedError) {
        text = QStringLiteral("The FTP server %1 refused the connection on port %2.")
                   .arg(host_)
                   .arg(port_);
    } else {
        text = QStringLiteral("Could not connect to the FTP server %1: %2.")
                   .arg(host_, control_->errorString());
    }
    dropControl();
    if (!connecting)
        emitStatus(FtpStatus::Disconnected, QStringLiteral("Disconnected."));
    if (isBusy())
        finish(std::make_exception_ptr(FtpConnectionError(text)));
}

std::exception_ptr FtpClient::refusal(const FtpReply& reply) const {
    QString text = reply.text.trimmed();
    // Some servers echo what they were sent. A text that holds the password,
    // in any letter case, is not shown at all: patching it would miss other
    // spellings and mangle every text for a short password.
    if (text.isEmpty() || mentionsPassword(text))
        text = QStringLiteral("The FTP server refused the request (reply %1).").arg(reply.code);
    return std::make_exception_ptr(FtpReplyError(reply.code, ShownText(text)));
}

bool FtpClient::mentionsPassword(const QString& text) const {
    return !password_.isEmpty() && text.contains(password_, Qt::CaseInsensitive);
}

// ---------------------------------------------------------------------------
// Store

void FtpClient::put(const QString& localPath) {
    if (!begin(Operation::Put))
        return;
    if (!isConnected())
        return finishLater(std::make_exception_ptr(
            FtpRequestError(QStringLiteral("Not connected to an FTP server."))));
    remoteName_ = QFileInfo(localPath).fileName();
    if (!canTravelInCommand(remoteName_))
        return finishLater(unsafeText(QStringLiteral("file name")));

    file_ = std::make_unique<QFile>(localPath);
    if (remoteName_.isEmpty() || !file_->open(QIODevice::ReadOnly))
        return finishLater(std::make_exception_ptr(
            FtpLocalFileError(QStringLiteral("The file %1 cannot be opened: %2.")
                                  .arg(QDir::toNativeSeparators(localPath),
                                       remoteName_.isEmpty() ? QStringLiteral("it is not a file")
                                                             : file_->errorString()))));
    fileSize_ = file_->size();
    strangers_ = 0;
    strangerAddresses_.clear();
    startDeadline(storeBudget(fileSize_));

    emitStatus(FtpStatus::Transfer, QStringLiteral("Starting FTP transfer"));
    sendPort();
}

void FtpClient::sendPort() {
    const std::optional<quint32> local = ipv4Of(control_->localAddress());
    if (!local)
        return finish(std::make_exception_ptr(FtpConnectionError(
            QStringLiteral("Active-mode uploads need an IPv4 connection to the FTP server."))));

    // Listen before PORT goes out: some servers connect as soon as they read it.
    listener_ = new QTcpServer(this);
    if (!listener_->listen(QHostAddress(*local), 0))
        return finish(std::make_exception_ptr(FtpConnectionError(
            QStringLiteral("Could not open a local port for the data connection: %1.")
                .arg(listener_->errorString()))));
    connect(listener_, &QTcpServer::newConnection, this, &FtpClient::onDataConnection);

    const quint16 port = listener_->serverPort();
    const QString argument = QStringLiteral("%1,%2,%3,%4,%5,%6")
                                 .arg(*local >> 24)
                                 .arg((*local >> 16) & 0xff)
                                 .arg((*local >> 8) & 0xff)
                                 .arg(*local & 0xff)
                                 .arg(port >> 8)
                                 .arg(port & 0xff);
    send(QStringLiteral("PORT ") + argument, [this](const FtpReply& reply) {
        if (reply.code != 200) {
            emitStatus(FtpStatus::Aborted, QStringLiteral("Transfer aborted"));
            return finish(refusal(reply));
        }
        sendStor();
    });
}

void FtpClient::sendStor() {
    send(QStringLiteral("STOR ") + remoteName_, [this](const FtpReply& reply) {
        if (reply.code == 125 || reply.code == 150) {
            if (storFailure_) {
                // Let the server tell us it gave up before the next command.
                return expectReply([this](const FtpReply&) { finish(storFailure_); });
            }
            // No reply is due while the data flows; the data timer watches
            // the transfer instead.
            expectReply([this](const FtpReply& final) { onStorFinalReply(final); }, false);
            storAccepted_ = true;
            if (!data_)
                dataTimer_.start(timeouts_.data);
            return startTransferWhenReady();
        }
        if (storFailure_)
            return finish(storFailure_);
        emitStatus(FtpStatus::Aborted, QStringLiteral("Transfer aborted"));
        finish(refusal(reply));
    });
    wantsPreliminary_ = true;
}

// Anyone who can reach the announced port may connect to it. A connection
// from another address than the server's is closed unheard, and the store
// keeps waiting for the server's own until the data deadline.
void FtpClient::onDataConnection() {
    while (QTcpSocket* socket = listener_ ? listener_->nextPendingConnection() : nullptr) {
        const auto from = ipv4Of(socket->peerAddress());
        const bool fromServer = from && from == ipv4Of(control_->peerAddress());
        if (fromServer && !data_) {
            // One connection is all a store takes; stop listening for more.
            listener_->close();
            data_ = socket;
            data_->setParent(this);
            data_->setReadBufferSize(dataReadBufferSize);
            connect(data_, &QTcpSocket::errorOccurred, this, &FtpClient::onDataError);
            startTransferWhenReady();
            continue;
        }
        if (!fromServer) {
            ++strangers_;
            const QString address = socket->peerAddress().toString();
            if (!strangerAddresses_.contains(address) && strangerAddresses_.size() < 3)
                strangerAddresses_ << address;
        }
        socket->abort();
        socket->deleteLater();
    }
}

// Said with every failure of a store that strangers tried to join, since
// they may be why it failed.
std::exception_ptr FtpClient::withStrangersNoted(std::exception_ptr failure) const {
    if (strangers_ == 0)
        return failure;
    return withSentence(
        failure, QStringLiteral(" %1 connection(s) to the data port came from another address "
                                "than the FTP server's (%2) and were closed.")
                     .arg(strangers_)
                     .arg(strangerAddresses_.join(QStringLiteral(", "))));
}

// Some servers connect as soon as they read PORT, others after STOR; the
// data may only flow once the server has accepted the STOR.
void FtpClient::startTransferWhenReady() {
    if (!data_ || !storAccepted_ || workBegun_ || storFailure_)
        return;
    dataTimer_.stop();
    connect(data_, &QTcpSocket::bytesWritten, this, &FtpClient::onDataBytesWritten);
    workBegun_ = true;
    emit workBegin(fileSize_);
    dataTimer_.start(timeouts_.data);
    sendMoreData();
}

void FtpClient::sendMoreData() {
    while (!eof_ && data_->bytesToWrite() < maxQueuedBytes) {
        const QByteArray piece = file_->read(chunkSize);
        if (piece.isEmpty()) {
            if (file_->error() != QFileDevice::NoError)
                return failStore(std::make_exception_ptr(FtpLocalFileError(
                    QStringLiteral("The file %1 could not be read: %2.")
                        .arg(QDir::toNativeSeparators(file_->fileName()), file_->errorString()))));
            eof_ = true;
            break;
        }
        data_->write(piece);
    }
    if (eof_ && data_->bytesToWrite() == 0) {
        dataDone_ = true;
        closeData();
        emitStatus(FtpStatus::Ready, QStringLiteral("Transfer complete"));
        replyTimer_.start(timeouts_.reply);
    }
}

void FtpClient::onDataBytesWritten(qint64 bytes) {
    sent_ += bytes;
    emit work(sent_);
    dataTimer_.start(timeouts_.data);
    sendMoreData();
}

void FtpClient::onDataError() {
    failStore(std::make_exception_ptr(FtpConnectionError(
        QStringLiteral("The data connection to the FTP server broke off after %1 of %2 bytes: %3.")
            .arg(sent_)
            .arg(fileSize_)
            .arg(data_->errorString()))));
}

// The store ends at the data deadline. The server still owes the reply to
// STOR, so the conversation is out of step: the connection goes too.
void FtpClient::onDataTimeout() {
    const QString text =
        data_ ? QStringLiteral("The FTP server took no data for %1 seconds; the upload stopped "
                               "after %2 of %3 bytes.")
                    .arg(seconds(timeouts_.data))
                    .arg(sent_)
                    .arg(fileSize_)
              : QStringLiteral("The FTP server did not open the data connection within %1 "
                               "seconds.")
                    .arg(seconds(timeouts_.data));
    closeControl(std::make_exception_ptr(FtpTimeoutError(text)));
}

// What the store had got to, for a text that says why it ended.
QString FtpClient::storeProgress() const {
    if (dataDone_)
        return QStringLiteral("; all %1 bytes were sent, but it did not confirm the transfer")
            .arg(fileSize_);
    if (workBegun_)
        return QStringLiteral("; it took %1 of %2 bytes").arg(sent_).arg(fileSize_);
    if (storAccepted_)
        return QStringLiteral("; it did not open the data connection");
    return {};
}

void FtpClient::onStorFinalReply(const FtpReply& reply) {
    if (storFailure_)
        return finish(storFailure_);
    if (!isStoreComplete(reply.code))
        return finish(refusal(reply));
    if (!dataDone_)
        return finish(std::make_exception_ptr(FtpConnectionError(
            QStringLiteral("The FTP server ended the transfer after %1 of %2 bytes.")
                .arg(sent_)
                .arg(fileSize_))));
    finish(nullptr);
}

// The store cannot go on. The reply to a command already sent is still
// awaited, so the conversation stays in step for the next command.
void FtpClient::failStore(std::exception_ptr failure) {
    if (!storFailure_)
        storFailure_ = failure;
    closeData();
    if (onReply_)
        replyTimer_.start(timeouts_.reply);
    else
        finish(storFailure_);
}

void FtpClient::closeData() {
    dataTimer_.stop();
    if (listener_) {
        listener_->close();
        listener_->deleteLater();
        listener_ = nullptr;
    }
    if (data_) {
        data_->disconnect(this);
        // Everything queued has been handed to the system by now, so this
        // closes at once (a failed store's leftovers are dropped by abort).
        if (dataDone_)
            data_->disconnectFromHost();
        else
            data_->abort();
        data_->deleteLater();
        data_ = nullptr;
    }
    if (std::exchange(workBegun_, false))
        emit workEnd();
}

void FtpClient::resetStore() {
    closeData();
    file_.reset();
    remoteName_.clear();
    fileSize_ = 0;
    sent_ = 0;
    eof_ = false;
    storAccepted_ = false;
    dataDone_ = false;
    storFailure_ = nullptr;
}
