#include "FtpClient.h"

#include "FtpFailureText.h"
#include "FtpFailures.h"
#include "ShownText.h"

#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSslSocket>
#include <algorithm>
#include <climits>

namespace {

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

// Addresses of an IPv4 connection may show as IPv4-mapped IPv6; PORT needs
// the plain IPv4 form.
std::optional<quint32> ipv4Of(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? std::optional(v4) : std::nullopt;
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

// The "type" fact of an MLST reply (RFC 3659, 7.2) in lower case: "file",
// "dir", ...; empty when the reply names none.
QString mlstType(const QString& text) {
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // The facts stand on the line that starts with a space, before the name.
        if (!line.startsWith(QLatin1Char(' ')))
            continue;
        const QString facts = line.mid(1).section(QLatin1Char(' '), 0, 0);
        for (const QString& fact : facts.split(QLatin1Char(';')))
            if (fact.startsWith(QLatin1String("type="), Qt::CaseInsensitive))
                return fact.mid(5).toLower();
    }
    return {};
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
    return FtpTls::fingerprint(certificate);
}

FtpClient::FtpClient(QObject* parent)
    : QObject(parent)
    , control_(this)
    , data_(control_, tls_, this) {
    qRegisterMetaType<std::exception_ptr>();
    qRegisterMetaType<FtpTransportMemory>();
    setTimeouts(timeouts_);
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, [this] {
        failConnect(std::make_exception_ptr(
            FtpTimeoutError(QStringLiteral("The FTP server %1 could not be reached within %2 "
                                           "seconds.")
                                .arg(host_, SecondsText(timeouts_.connect)))));
    });
    connect(&control_, &FtpControlChannel::connected, this, &FtpClient::onControlConnected);
    connect(&control_, &FtpControlChannel::encrypted, this, &FtpClient::onControlEncrypted);
    connect(&control_, &FtpControlChannel::errorOccurred, this, &FtpClient::onControlError);
    connect(&control_, &FtpControlChannel::sslErrors, this, &FtpClient::onControlSslErrors);
    connect(&control_, &FtpControlChannel::unreadable, this, &FtpClient::onUnreadableReply);
    connect(&control_, &FtpControlChannel::replyTimedOut, this, &FtpClient::onReplyTimeout);
    connect(&control_, &FtpControlChannel::deadlinePassed, this, &FtpClient::onDeadline);

    connect(&data_, &FtpDataConnection::workBegin, this, [this](qint64 total) {
        lastStorePassive_ = data_.isPassive();
        emit workBegin(total);
    });
    connect(&data_, &FtpDataConnection::work, this, &FtpClient::work);
    connect(&data_, &FtpDataConnection::workEnd, this, &FtpClient::workEnd);
    connect(&data_, &FtpDataConnection::passiveConnected, this, &FtpClient::sendStor);
    connect(&data_, &FtpDataConnection::streamEnded, this,
            [this] { emitStatus(FtpStatus::Ready, QStringLiteral("Transfer complete")); });
    connect(&data_, &FtpDataConnection::closeSettled, this, [this] {
        if (finalReply_)
            completeStore();
    });
    connect(&data_, &FtpDataConnection::failed, this, &FtpClient::failStore);
    connect(&data_, &FtpDataConnection::modeFailed, this, &FtpClient::dataModeFailed);
    connect(&data_, &FtpDataConnection::timedOut, this, &FtpClient::closeControl);
}

FtpClient::~FtpClient() {
    // Nobody is left to hear about an operation cut short by our end.
    blockSignals(true);
    resetStore();
    dropControl();
}

void FtpClient::setTimeouts(const Timeouts& timeouts) {
    timeouts_ = timeouts;
    control_.setReplyTimeout(timeouts_.reply);
    data_.setTimeout(timeouts_.data);
}

bool FtpClient::isConnected() const {
    return control_.isConnected();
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
        control_.startDeadline(timeouts_.operation);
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
    control_.stopDeadline();
    passwordReplyDue_ = false;
    if (failure && operation_ == Operation::Put)
        failure = withStrangersNoted(failure);
    resetStore();
    emitFinished(std::exchange(operation_, Operation::None), failure);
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
    const QString limit = SecondsText(control_.deadlineBudget());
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
    case Operation::Rename:
        return closeControl(std::make_exception_ptr(
            FtpTimeoutError(QStringLiteral("The FTP server %1 did not complete the renaming "
                                           "within %2 seconds.")
                                .arg(host_, limit))));
    case Operation::Size:
        return closeControl(std::make_exception_ptr(
            FtpTimeoutError(QStringLiteral("The FTP server %1 did not tell the size of a file "
                                           "within %2 seconds.")
                                .arg(host_, limit))));
    case Operation::Put:
        if (data_.failure())
            return closeControl(data_.failure());
        return closeControl(std::make_exception_ptr(
            FtpTimeoutError(QStringLiteral("The FTP server %1 did not complete the upload within "
                                           "%2 seconds%3.")
                                .arg(host_, limit, data_.progress()))));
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
    case Operation::Rename:
        emit renameFinished(failure);
        break;
    case Operation::Size:
        emit sizeFinished(failure ? -1 : std::exchange(size_, -1), failure);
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
    if (control_.socket()) {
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
    tls_.reset();
    firstUseCertificate_.clear();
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
    control_.open(address, serverPort_);
}

void FtpClient::onControlConnected() {
    connectTimer_.stop();
    emitStatus(FtpStatus::Connected, QStringLiteral("Connected."));
    control_.expectReply([this](const FtpReply& greeting) {
        if (greeting.code == 220)
            return askForTls();
        failConnect(refusal(greeting));
    });
}

// Explicit TLS before anything secret is sent. A server that does not know
// AUTH gets the plain conversation, unless it spoke TLS before: then someone
// may be in between, and the password stays here.
void FtpClient::askForTls() {
    control_.send(QStringLiteral("AUTH TLS"), [this](const FtpReply& reply) {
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
        control_.socket()->setSslConfiguration(tls_.configuration());
        control_.socket()->setPeerVerifyName(host_);
        // The handshake is bounded like a reply.
        control_.startReplyTimer();
        control_.socket()->startClientEncryption();
    });
}

void FtpClient::onControlEncrypted() {
    handshaking_ = false;
    control_.stopReplyTimer();
    tls_.accept(control_.socket()->peerCertificate());
    const QString firstUse = std::exchange(firstUseCertificate_, QString());
    learn([&](FtpTransportMemory& m) {
        m.tlsSeen = true;
        if (!firstUse.isEmpty()) {
            m.trustedCertificate = firstUse;
            m.refusedCertificate.clear();
        }
    });
    if (!firstUse.isEmpty())
        emit trustedOnFirstUse(host_, firstUse);
    login();
}

// A certificate that fails the check is accepted only when it is the one the
// profile trusts; any other ends the connection before a word is sent.
void FtpClient::onControlSslErrors(const QList<QSslError>& errors) {
    QSslSocket* socket = control_.socket();
    const QString seen = FtpTls::fingerprint(socket->peerCertificate());
    if (FtpTls::isTrusted(seen, memory_.trustedCertificate)) {
        socket->ignoreSslErrors();
        return;
    }
    const bool neverSpokeTls = !memory_.tlsSeen && memory_.trustedCertificate.trimmed().isEmpty();
    if (trustOnFirstUse_ && neverSpokeTls && !seen.isEmpty() &&
        FtpTls::lacksOnlyATrustedIssuer(socket->peerCertificate(), errors)) {
        firstUseCertificate_ = seen;
        socket->ignoreSslErrors();
        return;
    }
    const FtpCertificateError failure =
        FtpTls::refused(host_, errors, seen, memory_.trustedCertificate.trimmed());
    if (!seen.isEmpty())
        learn([&](FtpTransportMemory& m) { m.refusedCertificate = seen; });
    tlsFailure_ = std::make_exception_ptr(failure);
    // The socket ends the handshake after this; the failure is taken up
    // there, or here on the next turn of the event loop.
    QPointer<QSslSocket> handshaking = socket;
    QMetaObject::invokeMethod(
        this,
        [this, handshaking] {
            if (handshaking && handshaking == control_.socket() && tlsFailure_)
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
    control_.send(QStringLiteral("USER ") + user_, [this](const FtpReply& reply) {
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
    control_.send(QStringLiteral("PASS ") + password_, [this](const FtpReply& reply) {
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
        control_.send(QStringLiteral("FEAT"), [this](const FtpReply&) {
            control_.send(QStringLiteral("TYPE I"), [this](const FtpReply& reply) {
                if (reply.code != 200)
                    return failConnect(refusal(reply));
                control_.send(QStringLiteral("SYST"), [this](const FtpReply&) { onLoggedIn_(); });
            });
        });
    };
    if (!tls_.isOn())
        return queries();
    // Under TLS the data connections are encrypted too (RFC 4217).
    control_.send(QStringLiteral("PBSZ 0"), [this, queries](const FtpReply& reply) {
        if (reply.code != 200)
            return failConnect(refusal(reply));
        control_.send(QStringLiteral("PROT P"), [this, queries](const FtpReply& reply) {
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
// Change directory, delete, rename

void FtpClient::changeDir(const QString& path) {
    if (!begin(Operation::ChangeDir))
        return;
    if (!isConnected())
        return finishLater(std::make_exception_ptr(
            FtpRequestError(QStringLiteral("Not connected to an FTP server."))));
    if (!canTravelInCommand(path))
        return finishLater(unsafeText(QStringLiteral("upload directory")));

    control_.send(QStringLiteral("CWD ") + path, [this, path](const FtpReply& reply) {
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
    control_.send(QStringLiteral("DELE ") + name, [this](const FtpReply& reply) {
        if (reply.code == 250 || reply.code == 200)
            return finish();
        finish(refusal(reply));
    });
}

void FtpClient::rename(const QString& from, const QString& to) {
    if (!begin(Operation::Rename))
        return;
    if (!isConnected())
        return finishLater(std::make_exception_ptr(
            FtpRequestError(QStringLiteral("Not connected to an FTP server."))));
    if (!canTravelInCommand(from) || !canTravelInCommand(to))
        return finishLater(unsafeText(QStringLiteral("file name")));
    control_.send(QStringLiteral("RNFR ") + from, [this, to](const FtpReply& reply) {
        if (reply.code != 350)
            return finish(refusal(reply));
        control_.send(QStringLiteral("RNTO ") + to, [this](const FtpReply& reply) {
            if (reply.code == 250 || reply.code == 200)
                return finish();
            finish(refusal(reply));
        });
    });
}

// ---------------------------------------------------------------------------
// Size

void FtpClient::sizeOf(const QString& name) {
    if (!begin(Operation::Size))
        return;
    size_ = -1;
    if (!isConnected())
        return finishLater(std::make_exception_ptr(
            FtpRequestError(QStringLiteral("Not connected to an FTP server."))));
    if (!canTravelInCommand(name))
        return finishLater(unsafeText(QStringLiteral("file name")));
    // The login chose binary type already. In ASCII type a server may refuse
    // SIZE with 550, which would read as "no such file".
    control_.send(QStringLiteral("TYPE I"), [this, name](const FtpReply& reply) {
        if (reply.code != 200)
            return finish(refusal(reply));
        control_.send(QStringLiteral("SIZE ") + name,
                      [this, name](const FtpReply& reply) { onSizeReply(name, reply); });
    });
}

void FtpClient::onSizeReply(const QString& name, const FtpReply& reply) {
    if (reply.code == 213) {
        const QString text = reply.text.trimmed();
        const bool digitsOnly =
            !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
                return c >= QLatin1Char('0') && c <= QLatin1Char('9');
            });
        bool fits = false;
        const qint64 bytes = digitsOnly ? text.toLongLong(&fits) : -1;
        if (!fits)
            return finish(std::make_exception_ptr(FtpConnectionError(
                QStringLiteral("The FTP server %1 answered SIZE for \"%2\" with no size in "
                               "bytes: \"%3\".")
                    .arg(host_, name, mentionsPassword(text) ? QString() : ShownText(text)))));
        size_ = bytes;
        return finish();
    }
    // 550 stands for "not a plain file" and for refusals too: MLST, of the
    // same RFC, tells them apart where the server knows it.
    if (reply.code == 550)
        return control_.send(
            QStringLiteral("MLST ") + name,
            [this, name, reply](const FtpReply& listing) { onMlstReply(name, reply, listing); });
    if (reply.code == 500 || reply.code == 502 || reply.code == 504)
        return finish(std::make_exception_ptr(FtpSizeUnknownError(
            QStringLiteral("The FTP server %1 cannot tell the size of a file: it does not know "
                           "the SIZE command (reply %2).")
                .arg(host_)
                .arg(reply.code))));
    finish(refusal(reply));
}

void FtpClient::onMlstReply(const QString& name, const FtpReply& sizeReply, const FtpReply& reply) {
    // No such name, or no MLST to ask: SIZE's 550 stands, and size_ with it.
    if (reply.code == 550 || (reply.code >= 500 && reply.code <= 504))
        return finish();
    if (reply.code != 250)
        return finish(refusal(reply));
    const QString type = mlstType(reply.text);
    if (type == QLatin1String("dir") || type == QLatin1String("cdir") ||
        type == QLatin1String("pdir"))
        return finish(std::make_exception_ptr(FtpSizeUnknownError(
            QStringLiteral("\"%1\" on the FTP server %2 is a directory, where a file was "
                           "expected.")
                .arg(name, host_))));
    // A listing without the type fact still says the name is there.
    if (!type.isEmpty() && type != QLatin1String("file"))
        return finish(std::make_exception_ptr(FtpSizeUnknownError(
            QStringLiteral("\"%1\" on the FTP server %2 is no plain file: its size cannot be "
                           "told.")
                .arg(name, host_))));
    const QString said = sizeReply.text.trimmed();
    finish(std::make_exception_ptr(FtpSizeUnknownError(
        QStringLiteral("The FTP server %1 did not tell the size of \"%2\", which is there "
                       "(reply 550: %3).")
            .arg(host_, name, mentionsPassword(said) ? QString() : ShownText(said)))));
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
    control_.quit([this](const FtpReply&) { completeClose(); }, timeouts_.quitReply);
}

void FtpClient::completeClose() {
    closing_ = false;
    dropControl();
    emitStatus(FtpStatus::Disconnected, QStringLiteral("Disconnected."));
    finish(std::exchange(closeFailure_, nullptr));
}

void FtpClient::dropControl() {
    handshaking_ = false;
    if (hostLookupId_ != -1) {
        QHostInfo::abortHostLookup(hostLookupId_);
        hostLookupId_ = -1;
    }
    control_.drop();
}

// ---------------------------------------------------------------------------
// The control connection's conversation

void FtpClient::onUnreadableReply(std::exception_ptr failure) {
    if (closing_)
        return completeClose();
    if (!isBusy()) {
        dropControl();
        return emitStatus(FtpStatus::Disconnected, QStringLiteral("Disconnected."));
    }
    // A garbled line quotes the server, and in place of the reply to PASS
    // it may well be the password.
    const bool quotesServer = FailureIs<FtpGarbledReplyError>(failure);
    if (quotesServer && (passwordReplyDue_ || mentionsPassword(FailureText(failure))))
        return closeControl(std::make_exception_ptr(FtpConnectionError(
            QStringLiteral("The FTP server answered the login with something that is not an "
                           "FTP reply."))));
    closeControl(failure);
}

void FtpClient::onReplyTimeout() {
    if (closing_)
        return completeClose();
    control_.forgetReply();
    // A store that failed already was only waiting for the server's word on
    // it; its own failure says more than the silence.
    if (data_.failure())
        return closeControl(data_.failure());
    // The conversation is out of step once a reply is overdue; only a fresh
    // connection can be trusted again.
    closeControl(std::make_exception_ptr(
        FtpTimeoutError(QStringLiteral("The FTP server %1 did not answer within %2 seconds.")
                            .arg(host_, SecondsText(timeouts_.reply)))));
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
                            .arg(host_, control_.socket()->errorString()))));
    } else if (!connecting) {
        text = QStringLiteral("The connection to the FTP server %1 was lost.").arg(host_);
    } else if (control_.socket()->error() == QAbstractSocket::ConnectionRefusedError) {
        text = QStringLiteral("The FTP server %1 refused the connection on port %2.")
                   .arg(host_)
                   .arg(serverPort_);
    } else {
        text = QStringLiteral("Could not connect to the FTP server %1: %2.")
                   .arg(host_, control_.socket()->errorString());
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

    auto file = std::make_unique<QFile>(localPath);
    if (remoteName_.isEmpty() || !file->open(QIODevice::ReadOnly))
        return finishLater(std::make_exception_ptr(
            FtpLocalFileError(QStringLiteral("The file %1 cannot be opened: %2.")
                                  .arg(QDir::toNativeSeparators(localPath),
                                       remoteName_.isEmpty() ? QStringLiteral("it is not a file")
                                                             : file->errorString()))));
    data_.start(std::move(file), host_);
    triedActive_ = triedPassive_ = false;
    firstModeFailure_ = nullptr;
    control_.startDeadline(storeBudget(data_.fileSize()));

    emitStatus(FtpStatus::Transfer, QStringLiteral("Starting FTP transfer"));
    // Under TLS no router can read PORT to let the server's connection in,
    // so active mode rarely gets through from a home network there: passive
    // first, as the profile has not learned otherwise. A plain connection
    // starts in active mode, as it always did.
    const bool passiveFirst = memory_.dataMode == FtpDataMode::Passive ||
                              (memory_.dataMode == FtpDataMode::Automatic && tls_.isOn());
    startDataConnection(passiveFirst);
}

void FtpClient::startDataConnection(bool passive) {
    (passive ? triedPassive_ : triedActive_) = true;
    data_.beginAttempt(passive);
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
    data_.close();
    const bool bothTried = triedActive_ && triedPassive_;
    if (!firstModeFailure_)
        firstModeFailure_ = failure;
    if (bothTried) {
        std::exception_ptr outcome = firstModeFailure_;
        if (failure != firstModeFailure_)
            outcome = withSentence(
                firstModeFailure_,
                QStringLiteral(" %1 mode did not work either: %2")
                    .arg(data_.isPassive() ? QStringLiteral("Passive") : QStringLiteral("Active"),
                         FailureText(failure)));
        emitStatus(FtpStatus::Aborted, QStringLiteral("Transfer aborted"));
        // A timeout leaves no connection behind, whichever one it was on.
        if (!inStep || isTimeout(firstModeFailure_))
            return closeControl(outcome);
        return finish(outcome);
    }

    const bool nextPassive = !data_.isPassive();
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
        control_.send(QStringLiteral("CWD ") + *currentDir_,
                      [this, nextPassive](const FtpReply& reply) {
                          if (reply.code == 200 || reply.code == 250)
                              return startDataConnection(nextPassive);
                          finish(refusal(reply));
                      });
    });
}

void FtpClient::sendPort() {
    QHostAddress local = control_.socket()->localAddress();
    const std::optional<quint32> v4 = ipv4Of(local);
    if (v4)
        local = QHostAddress(*v4);

    // Listen before PORT goes out: some servers connect as soon as they read it.
    if (const std::exception_ptr failure = data_.listen(local))
        return finish(failure);

    const quint16 port = data_.listeningPort();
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
    data_.watch();
    control_.send(command, [this](const FtpReply& reply) {
        if (reply.code != 200)
            return dataModeFailed(refusal(reply), true);
        sendStor();
    });
    control_.stopReplyTimer();
}

void FtpClient::sendEpsv() {
    control_.send(QStringLiteral("EPSV"), [this](const FtpReply& reply) {
        static const QRegularExpression extended(QStringLiteral(R"(\((.)\1\1(\d{1,5})\1\))"));
        if (reply.code == 229) {
            const auto match = extended.match(reply.text);
            if (const auto port = match.hasMatch() ? portNumber(match.captured(2)) : std::nullopt)
                return data_.connectToServer(*port);
            return dataModeFailed(
                std::make_exception_ptr(FtpConnectionError(
                    QStringLiteral("The FTP server's answer to EPSV names no port: %1")
                        .arg(ShownText(reply.text.trimmed())))),
                true);
        }
        // PASV can only describe an IPv4 data port.
        if (ipv4Of(control_.socket()->peerAddress()))
            return sendPasv();
        dataModeFailed(refusal(reply), true);
    });
}

void FtpClient::sendPasv() {
    control_.send(QStringLiteral("PASV"), [this](const FtpReply& reply) {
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
        data_.connectToServer(quint16(high * 256 + low));
    });
}

void FtpClient::sendStor() {
    control_.send(QStringLiteral("STOR ") + remoteName_, [this](const FtpReply& reply) {
        if (reply.code == 125 || reply.code == 150) {
            if (data_.failure()) {
                // Let the server tell us it gave up before the next command.
                return control_.expectReply([this](const FtpReply&) { finish(data_.failure()); });
            }
            // No reply is due while the data flows; the data timer and the
            // store's deadline watch the transfer instead.
            control_.expectReply([this](const FtpReply& final) { onStorFinalReply(final); }, false);
            return data_.storeAccepted();
        }
        if (data_.failure())
            return finish(data_.failure());
        // 425: the server could not open or accept the data connection.
        if (reply.code == 425 && !data_.hasBegun())
            return dataModeFailed(refusal(reply), true);
        emitStatus(FtpStatus::Aborted, QStringLiteral("Transfer aborted"));
        finish(refusal(reply));
    });
    control_.acceptPreliminary();
    // In active mode the data timer already watches for the server.
    if (!data_.isPassive() && !data_.isConnected())
        control_.stopReplyTimer();
}

// Said with every failure of a store that strangers tried to join, since
// they may be why it failed.
std::exception_ptr FtpClient::withStrangersNoted(std::exception_ptr failure) const {
    if (data_.strangers() == 0)
        return failure;
    return withSentence(
        failure, QStringLiteral(" %1 connection(s) to the data port came from another address "
                                "than the FTP server's (%2) and were closed.")
                     .arg(data_.strangers())
                     .arg(data_.strangerAddresses().join(QStringLiteral(", "))));
}

void FtpClient::onStorFinalReply(const FtpReply& reply) {
    if (data_.failure())
        return finish(data_.failure());
    if (!isStoreComplete(reply.code)) {
        if (reply.code == 425 && !data_.hasBegun() && !data_.isDone())
            return dataModeFailed(refusal(reply), true);
        return finish(refusal(reply));
    }
    if (!data_.isDone())
        return finish(std::make_exception_ptr(FtpConnectionError(
            QStringLiteral("The FTP server ended the transfer after %1 of %2 bytes.")
                .arg(data_.sent())
                .arg(data_.fileSize()))));
    finalReply_ = reply;
    if (data_.hasClosed())
        return completeStore();
    // Let the server finish closing its end before ours goes.
    data_.awaitClose();
}

void FtpClient::completeStore() {
    // The mode that worked after the other failed is where the next store starts.
    if (firstModeFailure_) {
        const FtpDataMode worked = data_.isPassive() ? FtpDataMode::Passive : FtpDataMode::Active;
        learn([worked](FtpTransportMemory& m) { m.dataMode = worked; });
    }
    finish(nullptr);
}

// The store cannot go on. The reply to a command already sent is still
// awaited, so the conversation stays in step for the next command.
void FtpClient::failStore(std::exception_ptr failure) {
    data_.fail(failure);
    if (control_.awaitsReply())
        control_.startReplyTimer();
    else
        finish(data_.failure());
}

void FtpClient::resetStore() {
    data_.reset();
    remoteName_.clear();
    finalReply_.reset();
}
