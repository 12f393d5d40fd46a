#include "FtpClient.h"

#include "FtpFailures.h"
#include "ShownText.h"

#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <algorithm>
#include <climits>

namespace {

// The store reads the file in pieces and keeps at most this much queued on
// the data socket, so memory stays flat however large the file.
constexpr qint64 chunkSize = 1024 * 1024;
constexpr qint64 maxQueuedBytes = 2 * chunkSize;
constexpr qint64 tlsChunkSize = 256 * 1024;

// The control connection is read in pieces of this size, with the event loop
// turning between them, so a flood of replies cannot hold the thread.
constexpr qint64 controlReadSize = 64 * 1024;
// A server that sends data on a data connection we only write to is ignored;
// buffering what it sends would let it fill our memory.
constexpr qint64 dataReadBufferSize = 4096;
// Once the server has confirmed a store, its end of the data connection has
// this long to finish closing before ours is dropped.
constexpr std::chrono::milliseconds dataCloseGrace{2000};
// How long the end of a TLS 1.3 data stream waits for the server's session
// ticket (see endDataStream); servers that send none cost this much a store.
constexpr std::chrono::milliseconds ticketGrace{1000};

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

// Whole seconds once there are ten or more: a budget that grows with the
// file's size would otherwise read "129.799 seconds".
QString seconds(std::chrono::milliseconds timeout) {
    const double value = std::chrono::duration<double>(timeout).count();
    return value >= 10 ? QString::number(qRound64(value)) : QString::number(value);
}

// Addresses of an IPv4 connection may show as IPv4-mapped IPv6; PORT needs
// the plain IPv4 form.
std::optional<quint32> ipv4Of(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? std::optional(v4) : std::nullopt;
}

bool sameHost(const QHostAddress& a, const QHostAddress& b) {
    return a.isEqual(b, QHostAddress::TolerantConversion);
}

bool isStoreComplete(int code) {
    return code == 226 || code == 225 || code == 250;
}

bool isTimeout(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FtpTimeoutError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The same failure with a sentence added to its text, its type kept.
std::exception_ptr withSentence(std::exception_ptr failure, const QString& sentence) {
    try {
        std::rethrow_exception(failure);
    } catch (const FtpReplyError& e) {
        return std::make_exception_ptr(FtpReplyError(e.code(), e.text() + sentence));
    } catch (const FtpTimeoutError& e) {
        return std::make_exception_ptr(FtpTimeoutError(e.text() + sentence));
    } catch (const FtpCertificateError& e) {
        return std::make_exception_ptr(FtpCertificateError(e.text() + sentence, e.fingerprint()));
    } catch (const FtpTlsError& e) {
        return std::make_exception_ptr(FtpTlsError(e.text() + sentence));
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

std::optional<quint16> portNumber(const QString& text) {
    bool ok = false;
    const uint port = text.toUInt(&ok);
    const bool digitsOnly =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    if (!ok || !digitsOnly || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

// A server connecting to our data port: the socket is made a QSslSocket, so
// that a data connection under TLS can be encrypted like one we opened.
class DataListener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

} // namespace

std::optional<FtpServerAddress> ParseFtpServer(const QString& server) {
    const QString text = server.trimmed();
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return FtpServerAddress{text, std::nullopt};
        const QString host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (rest.isEmpty())
            return FtpServerAddress{host, std::nullopt};
        if (!rest.startsWith(QLatin1Char(':')))
            return std::nullopt;
        const auto port = portNumber(rest.mid(1));
        return port ? std::optional(FtpServerAddress{host, port}) : std::nullopt;
    }
    // More than one colon: an IPv6 address, which carries no port unbracketed.
    if (text.count(QLatin1Char(':')) != 1)
        return FtpServerAddress{text, std::nullopt};
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const auto port = portNumber(text.mid(colon + 1));
    if (!port)
        return std::nullopt;
    return FtpServerAddress{text.left(colon), port};
}

QString FtpClient::fingerprint(const QSslCertificate& certificate) {
    if (certificate.isNull())
        return {};
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

FtpClient::FtpClient(QObject* parent)
    : QObject(parent)
    , ssl_(QSslConfiguration::defaultConfiguration()) {
    qRegisterMetaType<std::exception_ptr>();
    qRegisterMetaType<FtpTransportMemory>();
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

void FtpClient::learn(const std::function<void(FtpTransportMemory&)>& change) {
    const FtpTransportMemory before = memory_;
    change(memory_);
    if (!(memory_ == before))
        emit transportMemoryChanged(memory_);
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
    if (failure && operation_ == Operation::Put)
        failure = withStrangersNoted(failure);
    resetStore();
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
    case Operation::Delete:
        return closeControl(std::make_exception_ptr(
            FtpTimeoutError(QStringLiteral("The FTP server %1 did not complete the deletion "
                                           "within %2 seconds.")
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
    case Operation::Delete:
        emit deleteFinished(failure);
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

void FtpClient::connectToHost(const QString& server, const QString& user, const QString& password) {
    if (!begin(Operation::Connect))
        return;
    if (control_) {
        finishLater(std::make_exception_ptr(FtpRequestError(
            QStringLiteral("Already connected to the FTP server %1. Disconnect first.")
                .arg(host_))));
        return;
    }
    if (server.trimmed().isEmpty())
        return finishLater(
            std::make_exception_ptr(FtpRequestError(QStringLiteral("No FTP server name is set."))));
    if (!canTravelInCommand(server))
        return finishLater(unsafeText(QStringLiteral("FTP server name")));
    if (!canTravelInCommand(user))
        return finishLater(unsafeText(QStringLiteral("user name")));
    if (!canTravelInCommand(password))
        return finishLater(unsafeText(QStringLiteral("password")));
    const std::optional<FtpServerAddress> address = ParseFtpServer(server);
    if (!address || address->host.isEmpty())
        return finishLater(std::make_exception_ptr(FtpRequestError(
            QStringLiteral("The FTP server \"%1\" is not a server name, or its port is not a "
                           "number from 1 to 65535.")
                .arg(server.trimmed()))));

    host_ = address->host;
    serverPort_ = address->port.value_or(port_);
    user_ = user;
    password_ = password;
    currentDir_.reset();
    openSession([this] {
        emitStatus(FtpStatus::Ready, QStringLiteral("Connection established"));
        finish();
    });
}

// Connects, secures the connection when the server offers TLS, logs in and
// selects binary transfers; then `onLoggedIn` goes on. A failure on the way
// ends the current operation with the connection closed.
void FtpClient::openSession(std::function<void()> onLoggedIn) {
    onLoggedIn_ = std::move(onLoggedIn);
    tls_ = false;
    trustedFingerprint_.clear();
    tlsFailure_ = nullptr;
    addresses_.clear();
    nextAddress_ = 0;
    connectTimer_.start(timeouts_.connect);

    QHostAddress numeric;
    if (numeric.setAddress(host_)) {
        addresses_ << numeric;
        return connectToNextAddress();
    }

    emitStatus(FtpStatus::Resolving, QStringLiteral("Resolving hostname %1.").arg(host_));
    hostLookupId_ = QHostInfo::lookupHost(host_, this, [this](const QHostInfo& info) {
        hostLookupId_ = -1;
        if (info.error() != QHostInfo::NoError)
            return failConnect(std::make_exception_ptr(FtpConnectionError(
                QStringLiteral("The FTP server name \"%1\" could not be found.").arg(host_))));
        // IPv4 first, as before there was IPv6; a host with IPv6 only is
        // reached over IPv6 (EPRT and EPSV carry its addresses).
        for (const QHostAddress& a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol)
                addresses_ << a;
        for (const QHostAddress& a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv6Protocol)
                addresses_ << a;
        if (addresses_.isEmpty())
            return failConnect(std::make_exception_ptr(FtpConnectionError(
                QStringLiteral("The FTP server name \"%1\" has no address.").arg(host_))));
        connectToNextAddress();
    });
}

void FtpClient::connectToNextAddress() {
    const QHostAddress address = addresses_.at(nextAddress_++);
    emitStatus(FtpStatus::Connecting, QStringLiteral("Connecting to %1.").arg(address.toString()));
    control_ = new QSslSocket(this);
    control_->setReadBufferSize(controlReadSize);
    connect(control_, &QSslSocket::connected, this, &FtpClient::onControlConnected);
    connect(control_, &QSslSocket::readyRead, this, &FtpClient::onControlReadyRead);
    connect(control_, &QSslSocket::errorOccurred, this, &FtpClient::onControlError);
    connect(control_, &QSslSocket::sslErrors, this, &FtpClient::onControlSslErrors);
    control_->connectToHost(address, serverPort_);
}

void FtpClient::onControlConnected() {
    connectTimer_.stop();
    emitStatus(FtpStatus::Connected, QStringLiteral("Connected."));
    expectReply([this](const FtpReply& greeting) {
        if (greeting.code == 220)
            return askForTls();
        failConnect(refusal(greeting));
    });
}

QSslConfiguration FtpClient::tlsConfiguration() const {
    QSslConfiguration configuration = ssl_;
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // The data connections resume this session; servers demand it (vsftpd
    // does by default), so none can be slipped in by anyone else.
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    return configuration;
}

// Explicit TLS before anything secret is sent. A server that does not know
// AUTH gets the plain conversation, unless it spoke TLS before: then someone
// may be in between, and the password stays here.
void FtpClient::askForTls() {
    send(QStringLiteral("AUTH TLS"), [this](const FtpReply& reply) {
        if (reply.code != 234) {
            if (memory_.tlsSeen)
                return failConnect(std::make_exception_ptr(FtpTlsError(
                    QStringLiteral("The FTP server %1 did not accept TLS (reply %2), although it "
                                   "did before. The password was not sent: without encryption "
                                   "anyone on the way could read it.")
                        .arg(host_)
                        .arg(reply.code))));
            return login();
        }
        handshaking_ = true;
        control_->setSslConfiguration(tlsConfiguration());
        control_->setPeerVerifyName(host_);
        connect(control_, &QSslSocket::encrypted, this, [this] {
            handshaking_ = false;
            replyTimer_.stop();
            tls_ = true;
            trustedFingerprint_ = fingerprint(control_->peerCertificate());
            learn([](FtpTransportMemory& m) { m.tlsSeen = true; });
            login();
        });
        // The handshake is bounded like a reply.
        replyTimer_.start(timeouts_.reply);
        control_->startClientEncryption();
    });
}

// A certificate that fails the check is accepted only when it is the one the
// profile trusts; any other ends the connection before a word is sent.
void FtpClient::onControlSslErrors(const QList<QSslError>& errors) {
    const QString seen = fingerprint(control_->peerCertificate());
    if (!seen.isEmpty() && !memory_.trustedCertificate.isEmpty() &&
        seen.compare(memory_.trustedCertificate.trimmed(), Qt::CaseInsensitive) == 0) {
        control_->ignoreSslErrors();
        return;
    }
    QStringList reasons;
    for (const QSslError& error : errors)
        if (!reasons.contains(error.errorString()) && reasons.size() < 3)
            reasons << error.errorString();
    QString text = QStringLiteral("The certificate of the FTP server %1 did not pass the check "
                                  "(%2).")
                       .arg(host_, reasons.join(QStringLiteral("; ")));
    if (!seen.isEmpty()) {
        if (!memory_.trustedCertificate.isEmpty())
            text += QStringLiteral(" It is not the certificate trusted before.");
        text += QStringLiteral(" Its SHA-256 fingerprint is %1. If you know it is your server's, "
                               "trust it in the Setup dialog.")
                    .arg(seen);
        learn([&](FtpTransportMemory& m) { m.refusedCertificate = seen; });
    }
    tlsFailure_ = std::make_exception_ptr(FtpCertificateError(text, seen));
    // The socket ends the handshake after this; the failure is taken up
    // there, or here on the next turn of the event loop.
    QPointer<QSslSocket> socket = control_;
    QMetaObject::invokeMethod(
        this,
        [this, socket] {
            if (socket && socket == control_ && tlsFailure_)
                failTls(tlsFailure_);
        },
        Qt::QueuedConnection);
}

void FtpClient::failTls(std::exception_ptr failure) {
    tlsFailure_ = nullptr;
    handshaking_ = false;
    dropControl();
    emitStatus(FtpStatus::Disconnected, QStringLiteral("Disconnected."));
    if (isBusy())
        finish(failure);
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
    const auto queries = [this] {
        send(QStringLiteral("FEAT"), [this](const FtpReply&) {
            send(QStringLiteral("TYPE I"), [this](const FtpReply& reply) {
                if (reply.code != 200)
                    return failConnect(refusal(reply));
                send(QStringLiteral("SYST"), [this](const FtpReply&) { onLoggedIn_(); });
            });
        });
    };
    if (!tls_)
        return queries();
    // Under TLS the data connections are encrypted too (RFC 4217).
    send(QStringLiteral("PBSZ 0"), [this, queries](const FtpReply& reply) {
        if (reply.code != 200)
            return failConnect(refusal(reply));
        send(QStringLiteral("PROT P"), [this, queries](const FtpReply& reply) {
            if (reply.code != 200)
                return failConnect(refusal(reply));
            queries();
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
// Change directory, delete

void FtpClient::changeDir(const QString& path) {
    if (!begin(Operation::ChangeDir))
        return;
    if (!isConnected())
        return finishLater(std::make_exception_ptr(
            FtpRequestError(QStringLiteral("Not connected to an FTP server."))));
    if (!canTravelInCommand(path))
        return finishLater(unsafeText(QStringLiteral("upload directory")));

    send(QStringLiteral("CWD ") + path, [this, path](const FtpReply& reply) {
        if (reply.code == 200 || reply.code == 250) {
            // A store that has to connect again finds its way back here.
            currentDir_ = path;
            return finish();
        }
        finish(refusal(reply));
    });
}

void FtpClient::deleteFile(const QString& name) {
    if (!begin(Operation::Delete))
        return;
    if (!isConnected())
        return finishLater(std::make_exception_ptr(
            FtpRequestError(QStringLiteral("Not connected to an FTP server."))));
    if (!canTravelInCommand(name))
        return finishLater(unsafeText(QStringLiteral("file name")));
    send(QStringLiteral("DELE ") + name, [this](const FtpReply& reply) {
        if (reply.code == 250 || reply.code == 200)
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
    if (handshaking_) {
        // Half a handshake: nothing more can be said on this connection.
        handshaking_ = false;
        closeFailure_ = nullptr;
        dropControl();
        emitStatus(FtpStatus::Disconnected, QStringLiteral("Disconnected."));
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
    handshaking_ = false;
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
    if (tlsFailure_)
        return failTls(tlsFailure_);
    const bool connecting = connectTimer_.isActive();
    if (connecting && nextAddress_ < addresses_.size()) {
        // The next address of the name may answer where this one did not.
        dropControl();
        return connectToNextAddress();
    }
    QString text;
    if (handshaking_) {
        return failTls(std::make_exception_ptr(
            FtpTlsError(QStringLiteral("The TLS handshake with the FTP server %1 failed: %2.")
                            .arg(host_, control_->errorString()))));
    } else if (!connecting) {
        text = QStringLiteral("The connection to the FTP server %1 was lost.").arg(host_);
    } else if (control_->error() == QAbstractSocket::ConnectionRefusedError) {
        text = QStringLiteral("The FTP server %1 refused the connection on port %2.")
                   .arg(host_)
                   .arg(serverPort_);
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
    triedActive_ = triedPassive_ = false;
    firstModeFailure_ = nullptr;
    startDeadline(storeBudget(fileSize_));

    emitStatus(FtpStatus::Transfer, QStringLiteral("Starting FTP transfer"));
    // Under TLS no router can read PORT to let the server's connection in,
    // so active mode rarely gets through from a home network there: passive
    // first, as the profile has not learned otherwise. A plain connection
    // starts in active mode, as it always did.
    const bool passiveFirst = memory_.dataMode == FtpDataMode::Passive ||
                              (memory_.dataMode == FtpDataMode::Automatic && tls_);
    startDataConnection(passiveFirst);
}

void FtpClient::startDataConnection(bool passive) {
    passive_ = passive;
    (passive ? triedPassive_ : triedActive_) = true;
    storAccepted_ = false;
    dataConnected_ = false;
    dataClosed_ = false;
    finalReply_.reset();
    if (passive)
        sendEpsv();
    else
        sendPort();
}

// One data mode did not work. The other is tried once, on this connection
// when its conversation is still in step, else on a fresh one; when both
// fail, the first failure says why, the second is added to it.
void FtpClient::dataModeFailed(std::exception_ptr failure, bool inStep) {
    closeData();
    const bool bothTried = triedActive_ && triedPassive_;
    if (!firstModeFailure_)
        firstModeFailure_ = failure;
    if (bothTried) {
        std::exception_ptr outcome = firstModeFailure_;
        if (failure != firstModeFailure_)
            outcome =
                withSentence(firstModeFailure_, QStringLiteral(" %1 mode did not work either: %2")
                                                    .arg(passive_ ? QStringLiteral("Passive")
                                                                  : QStringLiteral("Active"),
                                                         FailureText(failure)));
        emitStatus(FtpStatus::Aborted, QStringLiteral("Transfer aborted"));
        // A timeout leaves no connection behind, whichever one it was on.
        if (!inStep || isTimeout(firstModeFailure_))
            return closeControl(outcome);
        return finish(outcome);
    }

    const bool nextPassive = !passive_;
    emitStatus(FtpStatus::Transfer,
               nextPassive ? QStringLiteral("No data connection in active mode; trying passive "
                                            "mode")
                           : QStringLiteral("No data connection in passive mode; trying active "
                                            "mode"));
    if (inStep)
        return startDataConnection(nextPassive);

    // The server may still be trying to reach us, or waiting for a reply
    // that never comes: a fresh connection brings the conversation back.
    dropControl();
    openSession([this, nextPassive] {
        if (!currentDir_)
            return startDataConnection(nextPassive);
        send(QStringLiteral("CWD ") + *currentDir_, [this, nextPassive](const FtpReply& reply) {
            if (reply.code == 200 || reply.code == 250)
                return startDataConnection(nextPassive);
            finish(refusal(reply));
        });
    });
}

void FtpClient::sendPort() {
    QHostAddress local = control_->localAddress();
    const std::optional<quint32> v4 = ipv4Of(local);
    if (v4)
        local = QHostAddress(*v4);

    // Listen before PORT goes out: some servers connect as soon as they read it.
    listener_ = new DataListener(this);
    if (!listener_->listen(local, 0))
        return finish(std::make_exception_ptr(FtpConnectionError(
            QStringLiteral("Could not open a local port for the data connection: %1.")
                .arg(listener_->errorString()))));
    connect(listener_, &QTcpServer::newConnection, this, &FtpClient::onDataConnection);

    const quint16 port = listener_->serverPort();
    QString command;
    if (v4) {
        command = QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
                      .arg(*v4 >> 24)
                      .arg((*v4 >> 16) & 0xff)
                      .arg((*v4 >> 8) & 0xff)
                      .arg(*v4 & 0xff)
                      .arg(port >> 8)
                      .arg(port & 0xff);
    } else {
        // PORT carries IPv4 only; EPRT (RFC 2428) carries IPv6.
        local.setScopeId(QString());
        command = QStringLiteral("EPRT |2|%1|%2|").arg(local.toString()).arg(port);
    }
    // The server may answer PORT only once it has reached us, and STOR only
    // once the data connection is up: the data timer watches both.
    dataTimer_.start(timeouts_.data);
    send(command, [this](const FtpReply& reply) {
        if (reply.code != 200)
            return dataModeFailed(refusal(reply), true);
        sendStor();
    });
    replyTimer_.stop();
}

void FtpClient::sendEpsv() {
    send(QStringLiteral("EPSV"), [this](const FtpReply& reply) {
        static const QRegularExpression extended(QStringLiteral(R"(\((.)\1\1(\d{1,5})\1\))"));
        if (reply.code == 229) {
            const auto match = extended.match(reply.text);
            if (const auto port = match.hasMatch() ? portNumber(match.captured(2)) : std::nullopt)
                return connectPassiveData(*port);
            return dataModeFailed(
                std::make_exception_ptr(FtpConnectionError(
                    QStringLiteral("The FTP server's answer to EPSV names no port: %1")
                        .arg(ShownText(reply.text.trimmed())))),
                true);
        }
        // PASV can only describe an IPv4 data port.
        if (ipv4Of(control_->peerAddress()))
            return sendPasv();
        dataModeFailed(refusal(reply), true);
    });
}

void FtpClient::sendPasv() {
    send(QStringLiteral("PASV"), [this](const FtpReply& reply) {
        static const QRegularExpression numbers(
            QStringLiteral(R"((\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}))"));
        if (reply.code != 227)
            return dataModeFailed(refusal(reply), true);
        const auto match = numbers.match(reply.text);
        const uint high = match.captured(5).toUInt();
        const uint low = match.captured(6).toUInt();
        if (!match.hasMatch() || high > 255 || low > 255 || (high == 0 && low == 0))
            return dataModeFailed(
                std::make_exception_ptr(FtpConnectionError(
                    QStringLiteral("The FTP server's answer to PASV names no port: %1")
                        .arg(ShownText(reply.text.trimmed())))),
                true);
        // The address in the reply is ignored: a server behind NAT often
        // names its private one, and no other host should get our data.
        connectPassiveData(quint16(high * 256 + low));
    });
}

void FtpClient::connectPassiveData(quint16 port) {
    data_ = new QSslSocket(this);
    prepareDataSocket();
    connect(data_, &QSslSocket::connected, this, &FtpClient::onPassiveDataConnected);
    dataTimer_.start(timeouts_.data);
    data_->connectToHost(control_->peerAddress(), port);
}

// STOR goes out once the data connection stands, so a data port that cannot
// be reached leaves the conversation in step for active mode.
void FtpClient::onPassiveDataConnected() {
    dataTimer_.stop();
    dataConnected_ = true;
    sendStor();
}

void FtpClient::sendStor() {
    send(QStringLiteral("STOR ") + remoteName_, [this](const FtpReply& reply) {
        if (reply.code == 125 || reply.code == 150) {
            if (storFailure_) {
                // Let the server tell us it gave up before the next command.
                return expectReply([this](const FtpReply&) { finish(storFailure_); });
            }
            // No reply is due while the data flows; the data timer and the
            // store's deadline watch the transfer instead.
            expectReply([this](const FtpReply& final) { onStorFinalReply(final); }, false);
            storAccepted_ = true;
            if (!dataConnected_ && !dataTimer_.isActive())
                dataTimer_.start(timeouts_.data);
            return startTransferWhenReady();
        }
        if (storFailure_)
            return finish(storFailure_);
        // 425: the server could not open or accept the data connection.
        if (reply.code == 425 && !workBegun_)
            return dataModeFailed(refusal(reply), true);
        emitStatus(FtpStatus::Aborted, QStringLiteral("Transfer aborted"));
        finish(refusal(reply));
    });
    wantsPreliminary_ = true;
    // In active mode the data timer already watches for the server.
    if (!passive_ && !dataConnected_)
        replyTimer_.stop();
}

// Anyone who can reach the announced port may connect to it. A connection
// from another address than the server's is closed unheard, and the store
// keeps waiting for the server's own until the data deadline.
void FtpClient::onDataConnection() {
    while (auto* socket = listener_ ? qobject_cast<QSslSocket*>(listener_->nextPendingConnection())
                                    : nullptr) {
        const bool fromServer = sameHost(socket->peerAddress(), control_->peerAddress());
        if (fromServer && !data_) {
            // One connection is all a store takes; stop listening for more.
            listener_->close();
            data_ = socket;
            dataConnected_ = true;
            prepareDataSocket();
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

void FtpClient::prepareDataSocket() {
    data_->setParent(this);
    connect(data_, &QSslSocket::errorOccurred, this, &FtpClient::onDataError);
    connect(data_, &QSslSocket::disconnected, this, &FtpClient::onDataClosed);
    // Nothing the server sends here is wanted; it is read and dropped, so
    // that no unread byte turns our close into a reset that loses the end
    // of the file at the server.
    connect(data_, &QSslSocket::readyRead, this, [this] {
        while (data_ && data_->bytesAvailable() > 0)
            data_->read(dataReadBufferSize);
    });
    if (!tls_) {
        data_->setReadBufferSize(dataReadBufferSize);
        return;
    }
    QSslConfiguration configuration = tlsConfiguration();
    configuration.setSessionTicket(control_->sslConfiguration().sessionTicket());
    data_->setSslConfiguration(configuration);
    data_->setPeerVerifyName(host_);
    connect(data_, &QSslSocket::sslErrors, this, &FtpClient::onDataSslErrors);
    connect(data_, &QSslSocket::encrypted, this, &FtpClient::startTransferWhenReady);
    ticketSeen_ = ticketWaitOver_ = endWaitsForTicket_ = false;
    // Reported from inside OpenSSL's reading: the close it may lead to is
    // made from the event loop.
    connect(
        data_, &QSslSocket::newSessionTicketReceived, this,
        [this] {
            ticketSeen_ = true;
            if (data_ && std::exchange(endWaitsForTicket_, false)) {
                dataTimer_.stop();
                endDataStream();
            }
        },
        Qt::QueuedConnection);
    connect(data_, &QSslSocket::encryptedBytesWritten, this, [this] {
        if (data_ && workBegun_)
            sendMoreData();
    });
}

// The data connection must show the certificate the control connection
// accepted; anything else is not our server.
void FtpClient::onDataSslErrors(const QList<QSslError>&) {
    if (!trustedFingerprint_.isEmpty() &&
        fingerprint(data_->peerCertificate()) == trustedFingerprint_) {
        data_->ignoreSslErrors();
        return;
    }
    failStore(std::make_exception_ptr(FtpCertificateError(
        QStringLiteral("The data connection to the FTP server %1 showed another certificate than "
                       "its control connection (SHA-256 %2); nothing was sent.")
            .arg(host_, fingerprint(data_->peerCertificate())),
        fingerprint(data_->peerCertificate()))));
}

bool FtpClient::dataReady() const {
    return data_ && dataConnected_ && (!tls_ || data_->isEncrypted());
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
// data may only flow once the server has accepted the STOR and, under TLS,
// the data connection is encrypted. The handshake waits for that acceptance
// too: servers secure their end only once they expect the data (RFC 4217),
// and some drop a connection whose handshake comes before.
void FtpClient::startTransferWhenReady() {
    if (!data_ || !dataConnected_ || !storAccepted_ || workBegun_ || dataDone_ || storFailure_)
        return;
    if (!dataReady()) {
        // The FTP client is the TLS client whichever side connected.
        if (data_->mode() == QSslSocket::UnencryptedMode) {
            data_->startClientEncryption();
            dataTimer_.start(timeouts_.data);
        }
        return; // encrypted() comes back here
    }
    dataTimer_.stop();
    connect(data_, &QSslSocket::bytesWritten, this, &FtpClient::onDataBytesWritten);
    workBegun_ = true;
    lastStorePassive_ = passive_;
    emit workBegin(fileSize_);
    dataTimer_.start(timeouts_.data);
    sendMoreData();
}

void FtpClient::sendMoreData() {
    // Under TLS, what is queued includes what is encrypted but not yet sent.
    const auto queued = [this] {
        return data_->bytesToWrite() + (tls_ ? data_->encryptedBytesToWrite() : 0);
    };
    // QSslSocket encrypts all it is given in one go on this thread: smaller
    // pieces under TLS keep the window answering between them.
    const qint64 pieceSize = tls_ ? tlsChunkSize : chunkSize;
    while (!eof_ && queued() < (tls_ ? 2 * tlsChunkSize : maxQueuedBytes)) {
        const QByteArray piece = file_->read(pieceSize);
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
    if (!eof_ || queued() != 0 || dataDone_ || endCheckQueued_)
        return;
    // QSslSocket reports bytes written once they are encrypted, before it
    // hands them to the network: closing from inside that report sent the
    // close_notify ahead of the last records, and the server stored a file
    // cut short (or answered 426). The end is taken from the event loop,
    // once everything has really gone out.
    endCheckQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            endCheckQueued_ = false;
            if (data_ && workBegun_ && !storFailure_)
                endDataStream();
        },
        Qt::QueuedConnection);
}

void FtpClient::endDataStream() {
    const qint64 queued = data_->bytesToWrite() + (tls_ ? data_->encryptedBytesToWrite() : 0);
    if (!eof_ || queued != 0 || dataDone_)
        return; // more went out meanwhile; its report comes back here
    // A TLS 1.3 server sends session tickets once it has read our side of
    // the handshake. Closing before they arrive leaves them unread, the
    // system answers them with a reset, and the server loses the end of the
    // file still in its buffers ("426 Failure reading network stream" from
    // vsftpd, a short file from others). So the close waits for a ticket, or
    // a moment for a server that sends none.
    if (tls_ && data_->sessionProtocol() == QSsl::TlsV1_3 && !ticketSeen_ && !ticketWaitOver_) {
        if (!dataTimer_.isActive() || !endWaitsForTicket_) {
            endWaitsForTicket_ = true;
            dataTimer_.start(std::min(timeouts_.data, ticketGrace));
        }
        return;
    }
    dataDone_ = true;
    dataTimer_.stop();
    if (std::exchange(workBegun_, false))
        emit workEnd();
    emitStatus(FtpStatus::Ready, QStringLiteral("Transfer complete"));
    // A proper close: under TLS a close_notify, so the server can tell the
    // end of the file from a cut. The final reply is awaited within the
    // store's deadline, however long the server takes to write away what is
    // still on its way.
    data_->disconnectFromHost();
}

void FtpClient::onDataBytesWritten(qint64 bytes) {
    sent_ += bytes;
    emit work(sent_);
    dataTimer_.start(timeouts_.data);
    sendMoreData();
}

void FtpClient::onDataClosed() {
    if (!dataDone_)
        return; // a cut before the end is the error handler's
    dataClosed_ = true;
    if (finalReply_)
        completeStore();
}

void FtpClient::onDataError() {
    if (dataDone_) {
        // The close after the last byte may end in a reset or a missing
        // close_notify from the server; the final reply has the last word.
        return onDataClosed();
    }
    if (!dataConnected_) {
        const QString text = QStringLiteral("Could not open the data connection to the FTP server "
                                            "%1 in passive mode: %2.")
                                 .arg(host_, data_->errorString());
        return dataModeFailed(std::make_exception_ptr(FtpConnectionError(text)), true);
    }
    failStore(std::make_exception_ptr(FtpConnectionError(
        QStringLiteral("The data connection to the FTP server broke off after %1 of %2 bytes: %3.")
            .arg(sent_)
            .arg(fileSize_)
            .arg(data_->errorString()))));
}

void FtpClient::onDataTimeout() {
    if (std::exchange(endWaitsForTicket_, false)) {
        ticketWaitOver_ = true;
        return endDataStream();
    }
    if (dataDone_) {
        // The server confirmed the store; its close is no longer awaited.
        if (finalReply_)
            completeStore();
        return;
    }
    if (!dataConnected_) {
        // No data connection at all: the other mode may get through. In
        // passive mode nothing was sent for it yet; in active mode the server
        // may still be trying, so only a fresh connection is in step.
        const QString text =
            passive_ ? QStringLiteral("The data port of the FTP server %1 could not be reached "
                                      "within %2 seconds.")
                           .arg(host_, seconds(timeouts_.data))
                     : QStringLiteral("The FTP server did not open the data connection within %1 "
                                      "seconds.")
                           .arg(seconds(timeouts_.data));
        return dataModeFailed(std::make_exception_ptr(FtpTimeoutError(text)), passive_);
    }
    // The store ends at the data deadline. The server still owes the reply
    // to STOR, so the conversation is out of step: the connection goes too.
    const QString text =
        workBegun_ ? QStringLiteral("The FTP server took no data for %1 seconds; the upload "
                                    "stopped after %2 of %3 bytes.")
                         .arg(seconds(timeouts_.data))
                         .arg(sent_)
                         .arg(fileSize_)
                   : QStringLiteral("The data connection to the FTP server was not ready within "
                                    "%1 seconds.")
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
    if (!isStoreComplete(reply.code)) {
        if (reply.code == 425 && !workBegun_ && !dataDone_)
            return dataModeFailed(refusal(reply), true);
        return finish(refusal(reply));
    }
    if (!dataDone_)
        return finish(std::make_exception_ptr(FtpConnectionError(
            QStringLiteral("The FTP server ended the transfer after %1 of %2 bytes.")
                .arg(sent_)
                .arg(fileSize_))));
    finalReply_ = reply;
    if (dataClosed_ || !data_)
        return completeStore();
    // Let the server finish closing its end before ours goes.
    dataTimer_.start(std::min(timeouts_.data, dataCloseGrace));
}

void FtpClient::completeStore() {
    // The mode that worked after the other failed is where the next store starts.
    if (firstModeFailure_) {
        const FtpDataMode worked = passive_ ? FtpDataMode::Passive : FtpDataMode::Active;
        learn([worked](FtpTransportMemory& m) { m.dataMode = worked; });
    }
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
        // A store that got through has begun its close already; anything
        // else is dropped at once.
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
    dataConnected_ = false;
    dataDone_ = false;
    dataClosed_ = false;
    finalReply_.reset();
    storFailure_ = nullptr;
}
