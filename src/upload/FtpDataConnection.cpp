#include "FtpDataConnection.h"

#include "FtpControlChannel.h"
#include "FtpFailureText.h"
#include "FtpFailures.h"
#include "FtpTls.h"

#include <QDir>
#include <QSslSocket>
#include <QTcpServer>
#include <algorithm>

namespace {

// The store reads the file in pieces and keeps at most this much queued on
// the data socket, so memory stays flat however large the file. A plain
// piece is handed to the socket as it is, without a copy.
constexpr qint64 chunkSize = 1024 * 1024;
constexpr qint64 maxQueuedBytes = 2 * chunkSize;
// Under TLS a piece is the plaintext of four full records (16 KiB each),
// encrypted and handed to the system at once; only what the system will not
// take yet waits in the socket. Larger pieces cost page faults, smaller ones
// more calls through QSslSocket than the copies they save.
constexpr qint64 tlsChunkSize = 4 * 16 * 1024;
constexpr qint64 tlsMaxQueuedBytes = tlsChunkSize;
// The most that one turn of the event loop sends, so the window keeps
// answering while the system takes all it is given.
constexpr qint64 maxBytesPerTurn = 2 * 1024 * 1024;

// A server that sends data on a data connection we only write to is ignored;
// buffering what it sends would let it fill our memory.
constexpr qint64 dataReadBufferSize = 4096;
// Once the server has confirmed a store, its end of the data connection has
// this long to finish closing before ours is dropped.
constexpr std::chrono::milliseconds dataCloseGrace{2000};
// How long the end of a TLS 1.3 data stream waits for the server's session
// ticket (see endStream); servers that send none cost this much a store.
constexpr std::chrono::milliseconds ticketGrace{1000};

bool sameHost(const QHostAddress& a, const QHostAddress& b) {
    return a.isEqual(b, QHostAddress::TolerantConversion);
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

FtpDataConnection::FtpDataConnection(const FtpControlChannel& control, const FtpTls& tls,
                                     QObject* parent)
    : QObject(parent)
    , control_(control)
    , tls_(tls) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &FtpDataConnection::onTimeout);
}

void FtpDataConnection::start(std::unique_ptr<QFile> file, const QString& host) {
    file_ = std::move(file);
    host_ = host;
    fileSize_ = file_->size();
    strangers_ = 0;
    strangerAddresses_.clear();
}

void FtpDataConnection::beginAttempt(bool passive) {
    passive_ = passive;
    storAccepted_ = false;
    connected_ = false;
    closed_ = false;
}

std::exception_ptr FtpDataConnection::listen(const QHostAddress& local) {
    listener_ = new DataListener(this);
    if (!listener_->listen(local, 0))
        return std::make_exception_ptr(FtpConnectionError(
            QStringLiteral("Could not open a local port for the data connection: %1.")
                .arg(listener_->errorString())));
    connect(listener_, &QTcpServer::newConnection, this, &FtpDataConnection::onConnection);
    return nullptr;
}

quint16 FtpDataConnection::listeningPort() const {
    return listener_->serverPort();
}

void FtpDataConnection::connectToServer(quint16 port) {
    socket_ = new QSslSocket(this);
    prepareSocket();
    connect(socket_, &QSslSocket::connected, this, &FtpDataConnection::onPassiveConnected);
    timer_.start(timeout_);
    socket_->connectToHost(control_.socket()->peerAddress(), port);
}

void FtpDataConnection::watch() {
    timer_.start(timeout_);
}

// STOR goes out once the data connection stands, so a data port that cannot
// be reached leaves the conversation in step for active mode.
void FtpDataConnection::onPassiveConnected() {
    timer_.stop();
    connected_ = true;
    emit passiveConnected();
}

void FtpDataConnection::storeAccepted() {
    storAccepted_ = true;
    if (!connected_ && !timer_.isActive())
        timer_.start(timeout_);
    startTransferWhenReady();
}

// Anyone who can reach the announced port may connect to it. A connection
// from another address than the server's is closed unheard, and the store
// keeps waiting for the server's own until the data deadline.
void FtpDataConnection::onConnection() {
    while (auto* socket = listener_ ? qobject_cast<QSslSocket*>(listener_->nextPendingConnection())
                                    : nullptr) {
        const bool fromServer = sameHost(socket->peerAddress(), control_.socket()->peerAddress());
        if (fromServer && !socket_) {
            // One connection is all a store takes; stop listening for more.
            listener_->close();
            socket_ = socket;
            connected_ = true;
            prepareSocket();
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

void FtpDataConnection::prepareSocket() {
    socket_->setParent(this);
    connect(socket_, &QSslSocket::errorOccurred, this, &FtpDataConnection::onError);
    connect(socket_, &QSslSocket::disconnected, this, &FtpDataConnection::onClosed);
    // Nothing the server sends here is wanted; it is read and dropped, so
    // that no unread byte turns our close into a reset that loses the end
    // of the file at the server.
    connect(socket_, &QSslSocket::readyRead, this, [this] {
        while (socket_ && socket_->bytesAvailable() > 0)
            socket_->read(dataReadBufferSize);
    });
    if (!tls_.isOn()) {
        socket_->setReadBufferSize(dataReadBufferSize);
        return;
    }
    QSslConfiguration configuration = tls_.configuration();
    configuration.setSessionTicket(control_.socket()->sslConfiguration().sessionTicket());
    socket_->setSslConfiguration(configuration);
    socket_->setPeerVerifyName(host_);
    connect(socket_, &QSslSocket::sslErrors, this, &FtpDataConnection::onSslErrors);
    connect(socket_, &QSslSocket::encrypted, this, &FtpDataConnection::startTransferWhenReady);
    ticketSeen_ = ticketWaitOver_ = endWaitsForTicket_ = false;
    // Reported from inside OpenSSL's reading: the close it may lead to is
    // made from the event loop.
    connect(
        socket_, &QSslSocket::newSessionTicketReceived, this,
        [this] {
            ticketSeen_ = true;
            if (socket_ && std::exchange(endWaitsForTicket_, false)) {
                timer_.stop();
                endStream();
            }
        },
        Qt::QueuedConnection);
    // The system took encrypted bytes: the server is taking data, which is
    // what the data deadline watches, and there is room for more.
    connect(socket_, &QSslSocket::encryptedBytesWritten, this, [this] {
        if (!socket_ || !workBegun_ || sending_)
            return;
        timer_.start(timeout_);
        sendMore();
    });
}

// The data connection must show the certificate the control connection
// accepted; anything else is not our server.
void FtpDataConnection::onSslErrors() {
    if (tls_.isAccepted(socket_->peerCertificate())) {
        socket_->ignoreSslErrors();
        return;
    }
    emit failed(
        std::make_exception_ptr(FtpTls::otherDataCertificate(host_, socket_->peerCertificate())));
}

bool FtpDataConnection::isReady() const {
    return socket_ && connected_ && (!tls_.isOn() || socket_->isEncrypted());
}

// Some servers connect as soon as they read PORT, others after STOR; the
// data may only flow once the server has accepted the STOR and, under TLS,
// the data connection is encrypted. The handshake waits for that acceptance
// too: servers secure their end only once they expect the data (RFC 4217),
// and some drop a connection whose handshake comes before.
void FtpDataConnection::startTransferWhenReady() {
    if (!socket_ || !connected_ || !storAccepted_ || workBegun_ || done_ || failure_)
        return;
    if (!isReady()) {
        // The FTP client is the TLS client whichever side connected.
        if (socket_->mode() == QSslSocket::UnencryptedMode) {
            socket_->startClientEncryption();
            timer_.start(timeout_);
        }
        return; // encrypted() comes back here
    }
    timer_.stop();
    connect(socket_, &QSslSocket::bytesWritten, this, &FtpDataConnection::onBytesWritten);
    workBegun_ = true;
    emit workBegin(fileSize_);
    timer_.start(timeout_);
    sendMore();
}

// A piece buffer the socket no longer holds; plain sockets keep a written
// QByteArray shared until it is sent, so a few take turns.
QByteArray& FtpDataConnection::freePieceBuffer(qint64 size) {
    for (QByteArray& buffer : pieceBuffers_) {
        if (!buffer.isNull() && buffer.isDetached() && buffer.capacity() >= size)
            return buffer;
    }
    pieceBuffers_.emplace_back(size, Qt::Uninitialized);
    return pieceBuffers_.back();
}

void FtpDataConnection::sendMore() {
    if (sending_) {
        // A report from inside our own write: the loop below goes on.
        return;
    }
    const bool tls = tls_.isOn();
    // Under TLS, what is queued includes what is encrypted but not yet sent.
    const auto queued = [this, tls] {
        return socket_->bytesToWrite() + (tls ? socket_->encryptedBytesToWrite() : 0);
    };
    const qint64 pieceSize = tls ? tlsChunkSize : chunkSize;
    const qint64 queueLimit = tls ? tlsMaxQueuedBytes : maxQueuedBytes;
    const qint64 sentBefore = sent_;
    qint64 turn = 0;
    sending_ = true;
    while (!eof_ && socket_ && file_ && !failure_ && queued() < queueLimit &&
           turn < maxBytesPerTurn) {
        QByteArray& buffer = freePieceBuffer(pieceSize);
        buffer.resize(pieceSize);
        const qint64 read = file_->read(buffer.data(), pieceSize);
        if (read < 0) {
            sending_ = false;
            emit failed(std::make_exception_ptr(FtpLocalFileError(
                QStringLiteral("The file %1 could not be read: %2.")
                    .arg(QDir::toNativeSeparators(file_->fileName()), file_->errorString()))));
            return;
        }
        if (read == 0) {
            eof_ = true;
            break;
        }
        buffer.resize(read);
        socket_->write(buffer);
        turn += read;
        // Encrypts the piece into whole records and hands them to the system
        // now, as a TLS client writing to its socket does.
        if (tls)
            socket_->flush();
    }
    sending_ = false;
    if (!socket_ || !file_ || failure_)
        return; // the writes above ended the store
    if (sent_ != sentBefore)
        reportSent();
    if (!eof_ && turn >= maxBytesPerTurn && queued() < queueLimit && !moreQueued_) {
        // The system took it all, so no report of written bytes will come back
        // here: the next turn is asked for.
        moreQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                moreQueued_ = false;
                if (socket_ && workBegun_ && !failure_ && !done_)
                    sendMore();
            },
            Qt::QueuedConnection);
        return;
    }
    if (!eof_ || queued() != 0 || done_ || endCheckQueued_)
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
            if (socket_ && workBegun_ && !failure_)
                endStream();
        },
        Qt::QueuedConnection);
}

void FtpDataConnection::endStream() {
    const bool tls = tls_.isOn();
    const qint64 queued = socket_->bytesToWrite() + (tls ? socket_->encryptedBytesToWrite() : 0);
    if (!eof_ || queued != 0 || done_)
        return; // more went out meanwhile; its report comes back here
    // A TLS 1.3 server sends session tickets once it has read our side of
    // the handshake. Closing before they arrive leaves them unread, the
    // system answers them with a reset, and the server loses the end of the
    // file still in its buffers ("426 Failure reading network stream" from
    // vsftpd, a short file from others). So the close waits for a ticket, or
    // a moment for a server that sends none.
    if (tls && socket_->sessionProtocol() == QSsl::TlsV1_3 && !ticketSeen_ && !ticketWaitOver_) {
        if (!timer_.isActive() || !endWaitsForTicket_) {
            endWaitsForTicket_ = true;
            timer_.start(std::min(timeout_, ticketGrace));
        }
        return;
    }
    done_ = true;
    timer_.stop();
    if (std::exchange(workBegun_, false))
        emit workEnd();
    emit streamEnded();
    // A proper close: under TLS a close_notify, so the server can tell the
    // end of the file from a cut. The final reply is awaited within the
    // store's deadline, however long the server takes to write away what is
    // still on its way.
    socket_->disconnectFromHost();
}

void FtpDataConnection::onBytesWritten(qint64 bytes) {
    sent_ += bytes;
    // Within a turn of sendMore the progress is told once, at its end.
    if (sending_)
        return;
    reportSent();
    sendMore();
}

void FtpDataConnection::reportSent() {
    emit work(sent_);
    timer_.start(timeout_);
}

void FtpDataConnection::onClosed() {
    if (!done_)
        return; // a cut before the end is the error handler's
    closed_ = true;
    emit closeSettled();
}

void FtpDataConnection::onError() {
    if (done_) {
        // The close after the last byte may end in a reset or a missing
        // close_notify from the server; the final reply has the last word.
        return onClosed();
    }
    if (!connected_) {
        const QString text = QStringLiteral("Could not open the data connection to the FTP server "
                                            "%1 in passive mode: %2.")
                                 .arg(host_, socket_->errorString());
        emit modeFailed(std::make_exception_ptr(FtpConnectionError(text)), true);
        return;
    }
    emit failed(std::make_exception_ptr(FtpConnectionError(
        QStringLiteral("The data connection to the FTP server broke off after %1 of %2 bytes: %3.")
            .arg(sent_)
            .arg(fileSize_)
            .arg(socket_->errorString()))));
}

void FtpDataConnection::onTimeout() {
    if (std::exchange(endWaitsForTicket_, false)) {
        ticketWaitOver_ = true;
        return endStream();
    }
    if (done_) {
        // The server confirmed the store; its close is no longer awaited.
        emit closeSettled();
        return;
    }
    if (!connected_) {
        // No data connection at all: the other mode may get through. In
        // passive mode nothing was sent for it yet; in active mode the server
        // may still be trying, so only a fresh connection is in step.
        const QString text =
            passive_ ? QStringLiteral("The data port of the FTP server %1 could not be reached "
                                      "within %2 seconds.")
                           .arg(host_, SecondsText(timeout_))
                     : QStringLiteral("The FTP server did not open the data connection within %1 "
                                      "seconds.")
                           .arg(SecondsText(timeout_));
        emit modeFailed(std::make_exception_ptr(FtpTimeoutError(text)), passive_);
        return;
    }
    // The store ends at the data deadline. The server still owes the reply
    // to STOR, so the conversation is out of step: the connection goes too.
    const QString text =
        workBegun_ ? QStringLiteral("The FTP server took no data for %1 seconds; the upload "
                                    "stopped after %2 of %3 bytes.")
                         .arg(SecondsText(timeout_))
                         .arg(sent_)
                         .arg(fileSize_)
                   : QStringLiteral("The data connection to the FTP server was not ready within "
                                    "%1 seconds.")
                         .arg(SecondsText(timeout_));
    emit timedOut(std::make_exception_ptr(FtpTimeoutError(text)));
}

QString FtpDataConnection::progress() const {
    if (done_)
        return QStringLiteral("; all %1 bytes were sent, but it did not confirm the transfer")
            .arg(fileSize_);
    if (workBegun_)
        return QStringLiteral("; it took %1 of %2 bytes").arg(sent_).arg(fileSize_);
    if (storAccepted_)
        return QStringLiteral("; it did not open the data connection");
    return {};
}

void FtpDataConnection::awaitClose() {
    timer_.start(std::min(timeout_, dataCloseGrace));
}

void FtpDataConnection::fail(std::exception_ptr failure) {
    if (!failure_)
        failure_ = failure;
    close();
}

void FtpDataConnection::close() {
    timer_.stop();
    if (listener_) {
        listener_->close();
        listener_->deleteLater();
        listener_ = nullptr;
    }
    if (socket_) {
        socket_->disconnect(this);
        // A store that got through has begun its close already; anything
        // else is dropped at once.
        if (done_)
            socket_->disconnectFromHost();
        else
            socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    if (std::exchange(workBegun_, false))
        emit workEnd();
}

void FtpDataConnection::reset() {
    close();
    file_.reset();
    pieceBuffers_.clear();
    fileSize_ = 0;
    sent_ = 0;
    eof_ = false;
    storAccepted_ = false;
    connected_ = false;
    done_ = false;
    closed_ = false;
    failure_ = nullptr;
}
